/*
 * Builds the rows of a popup from a list of suggestions, tracks one selected row, and hides the
 * popup when the user turns elsewhere. beginForTextField places the window, lays out the rows and
 * installs an application-wide event filter, which cancelSuggestions removes again.
 * layoutSuggestions makes one row per suggestion in the same order, so one index serves both lists
 * and m_selectedRow. Keyboard moves and hovering both go through userSetSelectedRow, while presses
 * elsewhere reach handleApplicationMousePress through the watcher.
 */
#include "app/Contacts/SuggestionsWindowController.h"

#include "app/UIKit/HighlightingView.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/RoundedCornersView.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace kivo {

namespace {

constexpr int kTextMargin = 10;

} // namespace

// Presses anywhere in the application and the field's window losing activation, while shown.
class SuggestionsWindowController::OutsideWatcher : public QObject {
public:
    explicit OutsideWatcher(SuggestionsWindowController& owner) : m_owner(owner) { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // Only events from the window system count; those the program sends itself are ignored.
        // The second press of a double click arrives as its own event type, so both types are
        // tested.
        if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && event->spontaneous()) {
            // A press from the desktop reaches the window first, before the focus moves to the widget
            // under it: that is where it is judged (and swallowed).
            if (watched->isWindowType())
                return pressInWindow(static_cast<QWindow*>(watched), static_cast<QMouseEvent*>(event));
            if (watched->isWidgetType())
                return m_owner.handleApplicationMousePress(static_cast<QWidget*>(watched));
        }
        // Another window became active; the suggestions window itself does not count (a platform
        // may activate it although it takes no focus).
        if (type == QEvent::WindowDeactivate && watched == m_owner.m_watchedWindow
            && QApplication::activeWindow() != m_owner.m_window.get())
            m_owner.cancelSuggestions();
        return false;
    }

private:
    // Finds the widget under a press that so far is known only by its native window, so that the
    // same rules apply as for a press on a widget.
    bool pressInWindow(QWindow* window, QMouseEvent* event)
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != window)
                continue;
            // childAt gives null where no child covers the point; the top-level widget then stands
            // for itself.
            QWidget* hit = top->childAt(event->position().toPoint());
            return m_owner.handleApplicationMousePress(hit ? hit : top);
        }
        // No top-level widget belongs to this window, so the press goes on untouched.
        return false;
    }

    SuggestionsWindowController& m_owner;
};

SuggestionsWindowController::SuggestionsWindowController(QObject* parent)
    : QObject(parent),
      m_window(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus))
{
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Lets what lies behind the window show through outside the panel's rounded corners.
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setObjectName(QStringLiteral("window_suggestions_mainWindow"));
    // A placeholder size: beginForTextField sets the width and layoutSuggestions the height.
    m_window->resize(20, 20);
    m_content = new RoundedCornersView(m_window.get());
    m_content->setGeometry(0, 0, 20, 20);
}

SuggestionsWindowController::~SuggestionsWindowController()
{
    // Removes the application filter while this object still exists, because the watcher holds a
    // reference to it.
    cancelSuggestions();
}

QWidget* SuggestionsWindowController::window() const
{
    return m_window.get();
}

bool SuggestionsWindowController::isVisible() const
{
    return m_window->isVisible();
}

// Rows for people are taller than the others, which leaves space for a second line of text.
int SuggestionsWindowController::rowHeight(SearchSuggestion::Type type)
{
    using Type = SearchSuggestion::Type;
    switch (type) {
    case Type::Header: return 22;
    case Type::Contact:
    case Type::FromContact: return 38;
    case Type::Room:
    case Type::InRoom:
    case Type::Recent:
    case Type::Modifier: return 24;
    }
    return 24;
}

// Calling this again while the window is shown moves it and rebuilds the rows, which clears the
// selection; a null field changes nothing.
void SuggestionsWindowController::beginForTextField(QLineEdit* field)
{
    if (!field)
        return;
    m_parentTextField = field;
    const QPoint topLeft = field->mapToGlobal(QPoint(0, field->height() + kGapBelowField));
    // The width must be set before the layout, which takes the row width from the window.
    m_window->resize(field->width(), m_window->height());
    m_window->move(topLeft);
    layoutSuggestions();
    m_window->show();

    // The watcher is installed once per showing, so repeated calls do not filter each event twice.
    if (!m_outsideWatcher) {
        m_outsideWatcher = std::make_unique<OutsideWatcher>(*this);
        qApp->installEventFilter(m_outsideWatcher.get());
        m_watchedWindow = field->window();
    }
}

// Can be called repeatedly: the hiding and the removal of the watcher are each skipped when
// already done.
void SuggestionsWindowController::cancelSuggestions()
{
    if (m_window && m_window->isVisible())
        m_window->hide();
    if (m_outsideWatcher) {
        qApp->removeEventFilter(m_outsideWatcher.get());
        // A press being filtered right now may be what closed the window.
        m_outsideWatcher.release()->deleteLater();
        m_watchedWindow = nullptr;
    }
}

// While the window is hidden the list is only stored, and the next beginForTextField builds its
// rows. While it is shown the rows are rebuilt at once and the selection is cleared without a
// signal.
void SuggestionsWindowController::setSuggestions(const QList<SearchSuggestion>& suggestions)
{
    m_suggestions = suggestions;
    if (isVisible())
        layoutSuggestions();
}

QList<HighlightingView*> SuggestionsWindowController::rowViews() const
{
    QList<HighlightingView*> rows;
    for (const QPointer<HighlightingView>& row : m_rows)
        rows.append(row.data());
    return rows;
}

// The pointer leads into m_suggestions, so it must not be kept across a call to setSuggestions.
const SearchSuggestion* SuggestionsWindowController::selectedSuggestion() const
{
    if (m_selectedRow < 0 || m_selectedRow >= m_suggestions.size())
        return nullptr;
    return &m_suggestions[m_selectedRow];
}

// Any row out of range means no selection: with 4 rows, both 4 and -2 become -1. Header rows are
// accepted here; it is moveUp and moveDown that skip them.
void SuggestionsWindowController::setSelectedRow(int row)
{
    if (row < -1 || row >= m_rows.size())
        row = -1;
    if (row != m_selectedRow && m_selectedRow >= 0 && m_selectedRow < m_rows.size() && m_rows[m_selectedRow])
        m_rows[m_selectedRow]->setHighlighted(false);
    m_selectedRow = row;
    if (m_selectedRow >= 0 && m_rows[m_selectedRow])
        m_rows[m_selectedRow]->setHighlighted(true);
}

// The signal goes out even when the row was already selected.
void SuggestionsWindowController::userSetSelectedRow(int row)
{
    setSelectedRow(row);
    emit selectionChangedByUser();
}

// With no selection the search starts at row 0. Given header, person, header, room and row 1
// selected, row 2 is skipped and row 3 selected; from there another call finds nothing and emits
// nothing.
void SuggestionsWindowController::moveDown()
{
    for (int row = m_selectedRow + 1; row < m_rows.size(); ++row) {
        if (m_rows[row] && m_suggestions[row].type != SearchSuggestion::Type::Header) {
            userSetSelectedRow(row);
            return;
        }
    }
}

void SuggestionsWindowController::moveUp()
{
    // With no selection the search starts at the last row; from row 0 it starts at -1, so the loop
    // does not run.
    const int start = m_selectedRow < 0 ? int(m_rows.size()) - 1 : m_selectedRow - 1;
    for (int row = start; row >= 0; --row) {
        if (m_rows[row] && m_suggestions[row].type != SearchSuggestion::Type::Header) {
            userSetSelectedRow(row);
            return;
        }
    }
}

void SuggestionsWindowController::layoutSuggestions()
{
    // Done before the old rows are deleted, so the index never refers to a row of the previous
    // layout.
    setSelectedRow(-1);
    for (const QPointer<HighlightingView>& row : m_rows)
        delete row.data();
    m_rows.clear();

    const int radius = int(m_content->rcvCornerRadius());
    const int width = m_window->width();
    // The rows start below the rounded corners. With a radius of 6, a header and two people sit at
    // 6, 28 and 66, y ends at 104 and the window is 110 high.
    int y = radius;
    for (int index = 0; index < m_suggestions.size(); ++index) {
        const SearchSuggestion& suggestion = m_suggestions[index];
        const bool header = suggestion.type == SearchSuggestion::Type::Header;
        auto* row = new HighlightingView(m_content);
        row->setObjectName(QStringLiteral("row_suggestion%1_mainWindow").arg(index));
        const int height = rowHeight(suggestion.type);
        row->setGeometry(0, y, width, height);
        row->setAttribute(Qt::WA_Hover);
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(kTextMargin, 2, kTextMargin, 2);
        layout->setSpacing(0);
        auto* label = new QLabel(suggestion.display, row);
        label->setFont(header ? KivoFonts::helveticaNeueBold(10) : KivoFonts::helveticaNeueNormal(13));
        if (header) {
            QPalette muted = label->palette();
            muted.setColor(QPalette::WindowText, KivoColors::commonGrayTextColor());
            label->setPalette(muted);
        }
        // Names and earlier searches may contain markup characters, which must appear literally.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        auto* detail = new QLabel(suggestion.detailedLabel, row);
        detail->setFont(KivoFonts::helveticaNeueNormal(11));
        detail->setTextFormat(Qt::PlainText);
        // A hidden label takes no space in the layout, so the first label gets the whole row.
        detail->setVisible(!suggestion.detailedLabel.isEmpty());
        QPalette muted = detail->palette();
        muted.setColor(QPalette::WindowText, KivoColors::commonGrayTextColor());
        detail->setPalette(muted);
        layout->addWidget(detail);
        row->setLabel(label);
        row->setDetailedDescription(detail);
        row->installEventFilter(this);
        // A child created after its parent was shown stays hidden until it is shown explicitly.
        row->show();
        m_rows.append(row);
        y += height;
    }
    const int height = y + radius;
    m_content->setGeometry(0, 0, width, height);
    // The top edge stays where it is; the height follows the rows.
    m_window->resize(width, height);
}

// Returns true when the press must be swallowed. Presses in the suggestions window pass through,
// since its rows handle them.
bool SuggestionsWindowController::handleApplicationMousePress(QWidget* receiver)
{
    QWidget* receiverWindow = receiver->window();
    if (receiverWindow == m_window.get())
        return false;
    QLineEdit* field = m_parentTextField.data();
    if (field && receiverWindow == field->window()) {
        const bool inField = receiver == field || field->isAncestorOf(receiver);
        // Being edited: the field is its window's focus widget, whether or not that window is
        // active at this moment.
        const bool editing = field->hasFocus() || field->window()->focusWidget() == field;
        if (editing && !inField) {
            cancelSuggestions();
            return true;
        }
        // A press in the field, or anywhere in its window while the field is not being edited,
        // leaves the suggestions open.
        return false;
    }
    cancelSuggestions();
    return false;
}

bool SuggestionsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::MouseButtonRelease: {
        const qsizetype row = m_rows.indexOf(qobject_cast<HighlightingView*>(watched));
        if (row < 0)
            break;
        // Entering a row selects it and leaving clears the selection. A release selects nothing
        // itself, so handleTabPressed works on the row that the earlier Enter selected.
        if (event->type() == QEvent::Enter)
            userSetSelectedRow(int(row));
        else if (event->type() == QEvent::Leave)
            userSetSelectedRow(-1);
        else if (m_suggestions[row].type != SearchSuggestion::Type::Header)
            handleTabPressed();
        break;
    }
    default: break;
    }
    // The events are observed, not consumed, so the row still receives them.
    return QObject::eventFilter(watched, event);
}

} // namespace kivo
