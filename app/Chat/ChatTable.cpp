/*
 * Shows the chat's rows in a list view that keeps its own row heights in place of the base class's
 * layout, and handles text selection, links and the pointer over them. Model changes either mark a
 * full layout as due or splice heights into m_rows and m_measured, which must stay parallel. Every
 * such path then sets the scroll range, puts the remembered anchor back, measures the rows near
 * the view and records a new anchor, with m_inLayout set so that the scroll bar's own signals are
 * ignored. Mouse events go through hitAt() to a row and text position, which feed m_selection or
 * open a link. Texts, geometry and measured heights come from m_controller, and the code copes
 * with having none.
 */
#include "app/Chat/ChatTable.h"

#include "app/Chat/ChatTableContent.h"
#include "app/Chat/ChatTableDelegate.h"
#include "app/Chat/ChatTableViewController.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace kivo {
namespace {

// A function-local static returned by reference: one value for the process, written by the
// constructor and read by isTimingOn().
bool& timingSwitch()
{
    static bool on = false;
    return on;
}

// Only these three schemes are handed to the desktop. A link with another scheme, such as file, or
// with none does nothing when clicked.
bool isOpenableWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

} // namespace

ChatTable::ChatTable(QWidget* parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Row positions are kept in pixels and the scroll bar's value is used directly as an offset
    // into them.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and updateCursor() could not
    // follow a pointer that merely hovers.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);

    m_copyAction = new QAction(tr("Copy"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    // The shortcut works while the table itself has the focus, so the same keys stay free for
    // other widgets in the window, such as a text field.
    m_copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_copyAction, &QAction::triggered, this, [this] {
        if (m_controller)
            m_controller->performCopy();
    });
    m_selectAllAction = new QAction(tr("Select All"), this);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &ChatTable::selectAllText);
    addAction(m_copyAction);
    addAction(m_selectAllAction);
    updateActions();

    m_clock = Clock::system();
    // This fires for the user's scrolling and for the code's own setValue() and setRange() calls
    // alike. scrolled() tells them apart by m_inLayout.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatTable::scrolled);
    // The timing switch, process-wide: the table made last decides.
    timingSwitch() =
        !UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kTimingDefaultKey)).isNull();
}

ChatTable::~ChatTable()
{
    stopAutoscroll();
}

bool ChatTable::isTimingOn()
{
    return timingSwitch();
}

// A running autoscroll timer came from the old clock, so it is cancelled before the clock is
// replaced. Passing null goes back to the system clock. If a drag is under way, the next move
// outside the view starts a new timer.
void ChatTable::setClock(std::shared_ptr<Clock> clock)
{
    stopAutoscroll();
    m_clock = clock ? std::move(clock) : Clock::system();
}

void ChatTable::setModel(QAbstractItemModel* model)
{
    // These connections go to lambdas, so they are dropped by their handles. Left in place, a
    // replaced model would keep marking this table's layout as due.
    for (const QMetaObject::Connection& connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    // The base class connects its own slots here, before the connections below are made, so for a
    // signal both listen to, the view's slot runs first.
    QListView::setModel(model);
    m_anchor = {};
    m_layoutDue = true;
    if (!model)
        return;
    // New rows: the place in the old ones means nothing. A new order lays every row out; rows
    // inserted or removed are laid out in their place (rowsInserted, rowsAboutToBeRemoved).
    const auto due = [this] { m_layoutDue = true; };
    m_modelConnections << connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_anchor = {};
        m_layoutDue = true;
    });
    // For removed rows the heights were already taken out in rowsAboutToBeRemoved(). Placement
    // waits for this signal because the model's row count has shrunk by now. If a full layout is
    // due, that one places the rows instead.
    m_modelConnections << connect(model, &QAbstractItemModel::layoutChanged, this, due)
                       << connect(model, &QAbstractItemModel::rowsMoved, this, due)
                       << connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) {
                              if (parent == rootIndex() && !m_layoutDue)
                                  placeRows();
                          });
}

// The layout and the model disagree for a moment while rows come and go. The smaller count keeps a
// row number valid for both: with 10 heights and 8 model rows, rows 0 to 7 can be used.
int ChatTable::laidOutRowCount() const
{
    return model() ? std::min(m_rows.count(), model()->rowCount(rootIndex())) : 0;
}

// In content coordinates, where y 0 is the top of the first row. visualRect() turns this into
// viewport coordinates.
QRect ChatTable::rowRect(int row) const
{
    return QRect(0, m_rows.top(row), viewport()->width(), m_rows.height(row));
}

// A row at or past the usable count is answered as -1, which callers test for as a negative row.
int ChatTable::rowAtContentY(int y) const
{
    const int row = m_rows.rowAt(y);
    return row < laidOutRowCount() ? row : -1;
}

// The cast is needed because Qt asks for positions through const methods. The m_inLayout test
// stops recursion: questions asked during a layout are answered from the heights held at that
// moment.
void ChatTable::executeDueLayout() const
{
    // As a list view does, a layout that is due runs before anyone is told where rows are.
    if (m_layoutDue && !m_inLayout)
        const_cast<ChatTable*>(this)->doItemsLayout();
}

// Invalid indexes, indexes under another parent and rows not laid out yet get an empty rectangle.
QRect ChatTable::visualRect(const QModelIndex& index) const
{
    executeDueLayout();
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= laidOutRowCount())
        return {};
    return rowRect(index.row()).translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex ChatTable::indexAt(const QPoint& point) const
{
    executeDueLayout();
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = rowAtContentY(point.y() + verticalOffset());
    return row >= 0 ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Works out a target value for the scroll bar, which clamps it to its range. For a row at 500 that
// is 50 high in a view of 200, centring gives 500 + (50 - 200) / 2 = 425.
void ChatTable::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    executeDueLayout();
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= laidOutRowCount())
        return;
    const QRect rect = rowRect(index.row());
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
    case PositionAtTop: value = rect.top(); break;
    case PositionAtBottom: value = rect.top() + rect.height() - view; break;
    case PositionAtCenter: value = rect.top() + (rect.height() - view) / 2; break;
    case EnsureVisible:
        // A row already in full view leaves the value alone. One below it is brought up until its
        // bottom shows, but no further than its top. In a view of 200, a row at 500 that is 50
        // high gives 350, while one 300 high gives 500, so it is shown from its start.
        if (rect.top() < value)
            value = rect.top();
        else if (rect.top() + rect.height() > value + view)
            value = std::min(rect.top(), rect.top() + rect.height() - view);
        break;
    }
    bar->setValue(value);
}

int ChatTable::horizontalOffset() const
{
    return 0;
}

int ChatTable::verticalOffset() const
{
    return verticalScrollBar()->value();
}

// Starts from the current row or, without one, from the row at the top of the view. Steps may run
// past either end, since the result is clamped on return. Pages are measured in pixels: with rows
// of 50 and a view of 200, page up from row 10 goes from y 500 to 300, which is row 6.
QModelIndex ChatTable::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    executeDueLayout();
    const int count = laidOutRowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : rowAtContentY(verticalOffset());
    const int page = std::max(1, viewport()->height());
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious: --row; break;
    case MoveDown:
    case MoveNext: ++row; break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    case MovePageUp: row = rowAtContentY(std::max(0, rowRect(std::max(0, row)).top() - page)); break;
    case MovePageDown: {
        // Less than a page of rows remains when no row is found there, so the move ends on the
        // last row.
        const int below = rowAtContentY(rowRect(std::max(0, row)).top() + page);
        row = below >= 0 ? below : count - 1;
        break;
    }
    case MoveLeft:
    case MoveRight: break;
    }
    return model()->index(std::clamp(row, 0, count - 1), 0, rootIndex());
}

void ChatTable::setSelection(const QRect&, QItemSelectionModel::SelectionFlags)
{
    // The table keeps its own text selection; rows are never selected.
}

QRegion ChatTable::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

// Asks the delegate for one row's height. The option is reused across rows and only its index is
// changed here, so the caller must have set its width. No delegate or a negative hint gives 0, and
// paintEvent() skips such rows.
int ChatTable::rowSizeHint(QStyleOptionViewItem& option, int row) const
{
    const QModelIndex index = model()->index(row, 0, rootIndex());
    option.index = index;
    QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
    return delegate ? std::max(0, delegate->sizeHint(option, index).height()) : 0;
}

// Carries the viewport's width for the delegate to size against. The height is 0 because it is
// what is being asked for.
QStyleOptionViewItem ChatTable::rowOption() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    return option;
}

std::optional<ChatTableViewController::MeasuredState> ChatTable::measuredStateNow() const
{
    return m_controller ? std::optional(m_controller->measuredState()) : std::nullopt;
}

void ChatTable::layOutAllRows()
{
    // Taken before the rows are asked. If the controller's state changes during the loop, the
    // recorded one differs from it and the next Flushed check looks at the rows.
    m_measuredChecked = measuredStateNow();
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    std::vector<int> heights(static_cast<size_t>(count));
    m_measured.assign(static_cast<size_t>(count), true);
    QStyleOptionViewItem option = rowOption();
    for (int row = 0; row < count; ++row) {
        heights[static_cast<size_t>(row)] = rowSizeHint(option, row);
        // False marks a height that is still an estimate, to be replaced when the row comes near
        // the view. Without a controller nothing can measure, so each row counts as final.
        m_measured[static_cast<size_t>(row)] = !m_controller || m_controller->isRowHeightMeasured(row);
    }
    m_rows.reset(heights);
    m_layoutDue = false;
}

// Asks the rows of a range for their heights again and answers whether any height changed. All
// asks each row, Estimated the rows not measured yet, Flushed those recorded as measured whose
// measurement the controller no longer has. The range is clamped, and an empty one changes
// nothing. The scroll bar is not touched here: on true, the caller must update the geometries and
// restore the anchor.
bool ChatTable::updateRowHeights(int first, int last, Asked asked)
{
    first = std::max(0, first);
    last = std::min(last, laidOutRowCount() - 1);
    if (asked == Asked::Flushed) {
        // Nothing lost since every row was last found measured: no row needs asking, and the
        // rows need not each be looked at.
        const std::optional<ChatTableViewController::MeasuredState> state = measuredStateNow();
        if (!state || state == m_measuredChecked)
            return false;
        // A check of part of the rows must not record the new state, or measurements lost in the
        // other rows would be passed over by later checks.
        if (first == 0 && last == laidOutRowCount() - 1)
            m_measuredChecked = state;
    }
    bool changed = false;
    QStyleOptionViewItem option = rowOption();
    for (int row = first; row <= last; ++row) {
        const bool measured = m_measured[static_cast<size_t>(row)];
        if (asked == Asked::Estimated && measured)
            continue;
        // Rows that were only estimated have no measurement to lose, and settleNearRows() measures
        // them when they come near.
        if (asked == Asked::Flushed && (!measured || !m_controller || m_controller->isRowHeightMeasured(row)))
            continue;
        const int height = rowSizeHint(option, row);
        m_measured[static_cast<size_t>(row)] = !m_controller || m_controller->isRowHeightMeasured(row);
        if (height != m_rows.height(row)) {
            m_rows.setHeight(row, height);
            changed = true;
        }
    }
    return changed;
}

// Remembers what the view shows so that it can be found again after heights change. At the end of
// a scrollable table that is the bottom itself. Elsewhere it is the row at the top edge and how
// far the view has moved into it: scrolled to 530 over a row at 500 that is 60 high, the offset is
// 30 and the height 60.
ChatTable::Anchor ChatTable::currentAnchor() const
{
    Anchor anchor;
    const QScrollBar* bar = verticalScrollBar();
    if (laidOutRowCount() == 0)
        return anchor;
    if (bar->maximum() > 0 && bar->value() >= bar->maximum()) {
        anchor.bottom = true;
        return anchor;
    }
    const int row = rowAtContentY(bar->value());
    if (row < 0)
        return anchor;
    const QRect rect = rowRect(row);
    anchor.row = row;
    anchor.offset = bar->value() - rect.top();
    anchor.height = rect.height();
    return anchor;
}

// Needs the new heights and scroll range in place, because the scroll bar clamps the value to its
// range. If an anchored row at 500, with offset 30 of height 60, is now 120 high, the offset
// becomes 60 and the view goes to 560. An anchor whose row no longer exists leaves the scroll bar
// as it is.
void ChatTable::restoreAnchor(const Anchor& anchor)
{
    QScrollBar* bar = verticalScrollBar();
    if (anchor.bottom) {
        bar->setValue(bar->maximum());
        return;
    }
    if (anchor.row < 0 || anchor.row >= laidOutRowCount())
        return;
    const QRect rect = rowRect(anchor.row);
    // As far into the row as before, in proportion when its height changed.
    const double offset = anchor.height > 0 ? anchor.offset * rect.height() / anchor.height : anchor.offset;
    bar->setValue(rect.top() + static_cast<int>(std::lround(offset)));
}

// Callers set m_inLayout first, because restoring the anchor moves the scroll bar and scrolled()
// would otherwise start this again.
void ChatTable::settleNearRows(const Anchor& anchor)
{
    const int count = laidOutRowCount();
    if (!m_controller || count == 0)
        return;
    // The rows shown and those up to half the view's height above and below them are measured as
    // they come near, before they are shown: scrolling measures the few rows it brings near. Only
    // the rows measured change their heights.
    const int height = std::max(1, viewport()->height());
    // Takes y from the top of the view. With a view of 600 scrolled to 1000, the range below
    // covers content from 700 to 1900. Where no row is found, the fallback stands for the first or
    // last row.
    const auto rowAtY = [&](int y, int fallback) {
        const int row = rowAtContentY(verticalOffset() + y);
        return row >= 0 ? row : fallback;
    };
    // New heights move the rows, which can bring others near that are still estimated, so the
    // range is worked out again on each pass. The fixed number of passes keeps the loop finite.
    for (int pass = 0; pass < 8; ++pass) {
        const int first = rowAtY(-height / 2, 0);
        const int last = rowAtY(height + height / 2, count - 1);
        bool pending = false;
        for (int row = first; row <= last && !pending; ++row)
            pending = !m_measured[static_cast<size_t>(row)];
        if (!pending)
            break;
        m_controller->measureRows(first, last);
        // If no height changed, the same rows are still near and another pass would find nothing
        // new.
        if (!updateRowHeights(first, last, Asked::Estimated))
            break;
        // The range comes before the anchor: with the old, shorter range, setValue() could be cut
        // off short of the anchored place.
        updateGeometries();
        restoreAnchor(anchor);
        viewport()->update();
    }
    // Their previews are made off the main thread before they are shown.
    m_controller->preparePreviews(rowAtY(-height / 2, 0), rowAtY(height + height / 2, count - 1));
}

void ChatTable::doItemsLayout()
{
    // A nested call, made while a layout is running, replaces the heights if they are due but
    // leaves the anchor to the outer call, which still holds it and puts it back.
    if (m_inLayout) {
        if (m_layoutDue)
            layOutAllRows();
        QAbstractItemView::doItemsLayout();
        return;
    }
    m_inLayout = true;
    const Anchor anchor = m_anchor;
    if (m_layoutDue)
        layOutAllRows();
    // Past the list view's own layout: this one updates the scroll bar and the viewport.
    QAbstractItemView::doItemsLayout();
    restoreAnchor(anchor);
    settleNearRows(anchor);
    m_inLayout = false;
    // scrolled() ignored the moves made above, so the place reached is recorded here for the next
    // change.
    m_anchor = currentAnchor();
}

// Gives every row an approximate height at once without asking the delegate, so a height of 40
// scaled by 1.25 becomes 50. Only the rows near the view are then measured, and the others keep
// their scaled height until they come near.
void ChatTable::scaleRowHeights(double factor)
{
    // Written as a negation so that a NaN, which fails every comparison, is refused along with
    // zero and negative factors.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    if (m_layoutDue) {
        // Every row is laid out anew soon anyway.
        scheduleDelayedItemsLayout();
        return;
    }
    m_inLayout = true;
    const Anchor anchor = m_anchor;
    std::vector<int> heights(static_cast<size_t>(m_rows.count()));
    for (int row = 0; row < m_rows.count(); ++row)
        heights[static_cast<size_t>(row)] = static_cast<int>(std::lround(m_rows.height(row) * factor));
    m_rows.reset(heights);
    // With all rows marked as estimates, settleNearRows() asks the near ones again. The state can
    // be recorded as checked because no row counts as measured any more.
    m_measured.assign(heights.size(), false);
    m_measuredChecked = measuredStateNow();
    updateGeometries();
    restoreAnchor(anchor);
    settleNearRows(anchor);
    m_inLayout = false;
    m_anchor = currentAnchor();
    viewport()->update();
}

void ChatTable::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Changed rows may have changed height (measured again when near the view); a layout that is
    // due asks them anyway.
    if (!m_layoutDue && !m_inLayout && topLeft.isValid() && bottomRight.isValid()) {
        // Keeps the scroll bar changes below from reaching scrolled(), which would replace the
        // anchor halfway through.
        m_inLayout = true;
        const Anchor anchor = m_anchor;
        // Rows a new set of rows kept: only those whose measured height went since.
        const Asked asked = roles.contains(ChatTableModel::kRowsKeptRole) ? Asked::Flushed : Asked::All;
        if (updateRowHeights(topLeft.row(), bottomRight.row(), asked)) {
            updateGeometries();
            restoreAnchor(anchor);
            viewport()->update();
        }
        // Runs even when no height changed, since an updated row may now be marked as an estimate
        // and the near rows' previews may need preparing.
        settleNearRows(anchor);
        m_inLayout = false;
        m_anchor = currentAnchor();
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// Splices the new rows' heights in without asking the others. With an anchor on row 5 and 3 rows
// inserted at 2, the anchor becomes row 8 and the text in view stays put. An anchor at the bottom
// stays at the bottom, so rows appended while the end is shown come into view.
void ChatTable::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    if (parent != rootIndex() || m_layoutDue)
        return;
    const int added = end - start + 1;
    // The splice is valid only if the layout matched the model before this insertion: 10 heights
    // and 2 new rows require a model of 12. Otherwise everything is laid out anew when positions
    // are next asked for.
    if (added <= 0 || start > m_rows.count() || m_rows.count() + added != model()->rowCount(rootIndex())) {
        m_layoutDue = true;
        return;
    }
    std::vector<int> heights(static_cast<size_t>(added));
    std::vector<bool> measured(static_cast<size_t>(added));
    QStyleOptionViewItem option = rowOption();
    for (int i = 0; i < added; ++i) {
        heights[static_cast<size_t>(i)] = rowSizeHint(option, start + i);
        measured[static_cast<size_t>(i)] = !m_controller || m_controller->isRowHeightMeasured(start + i);
    }
    // Both containers take the new rows at the same index, since they are read by the same row
    // number.
    m_rows.insertRows(start, heights);
    m_measured.insert(m_measured.begin() + start, measured.begin(), measured.end());
    // The anchored row moves with the rows inserted before it.
    if (m_anchor.row >= start)
        m_anchor.row += added;
    placeRows();
}

// Takes the heights out while the model still holds the rows. With rows 2 to 4 going, an anchor on
// row 8 becomes row 5, and one on row 3 becomes the top of row 2, the first row after the gap. If
// nothing follows the gap, that row does not exist and restoreAnchor() leaves the scroll bar
// alone.
void ChatTable::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QListView::rowsAboutToBeRemoved(parent, start, end);
    if (parent != rootIndex() || m_layoutDue)
        return;
    const int removed = end - start + 1;
    // The model still counts the rows at this point, so the two counts must be equal here, unlike
    // in rowsInserted(), where the model is already ahead.
    if (removed <= 0 || end >= m_rows.count() || m_rows.count() != model()->rowCount(rootIndex())) {
        m_layoutDue = true;
        return;
    }
    // The rows go from the layout now; the rest are placed once the model no longer holds them.
    m_rows.removeRows(start, removed);
    // The end of an erased range is exclusive while the model's end is inclusive, hence the + 1.
    m_measured.erase(m_measured.begin() + start, m_measured.begin() + end + 1);
    if (m_anchor.row > end)
        m_anchor.row -= removed;
    else if (m_anchor.row >= start)
        m_anchor = {start, 0, 0, false};
}

// Shows rows whose heights have already been spliced. The stored anchor is used because the old
// scroll value read against the new heights would name another row. During a running layout it
// does nothing, as that layout does the same steps.
void ChatTable::placeRows()
{
    if (m_inLayout)
        return;
    m_inLayout = true;
    const Anchor anchor = m_anchor;
    updateGeometries();
    restoreAnchor(anchor);
    settleNearRows(anchor);
    m_inLayout = false;
    m_anchor = currentAnchor();
    viewport()->update();
}

void ChatTable::updateGeometries()
{
    QScrollBar* bar = verticalScrollBar();
    const int view = viewport()->height();
    // About a line of text a step.
    bar->setSingleStep(20);
    bar->setPageStep(view);
    // The value is the content's y at the top of the view: 1000 pixels of rows in a view of 600
    // scroll from 0 to 400, and rows that all fit give 0 to 0.
    bar->setRange(0, std::max(0, m_rows.totalHeight() - view));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    // The scroll bar shows or hides now, as under the list view's own layout, rather than when the
    // event loop next turns (setting the policy lays the scroll area out at once): the rows are
    // then laid out for the width they are shown at.
    if (isVisible() && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
        && bar->isVisibleTo(this) != (bar->maximum() > 0))
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// Shifts the pixels already painted, so that only the uncovered strip has to be painted again.
void ChatTable::scrollContentsBy(int dx, int dy)
{
    viewport()->scroll(dx, dy);
}

void ChatTable::paintEvent(QPaintEvent* event)
{
    // A layout can move rows and the scroll bar, so it has to run before the offset is read and a
    // row is drawn.
    executeDueLayout();
    if (m_controller)
        m_controller->checkTimeTexts();
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int offset = verticalOffset();
    const QRect area = event->rect();
    const int count = laidOutRowCount();
    // The exposed area is in viewport coordinates and the rows in content coordinates, hence the
    // offset. Painting starts at the row under the area's top and ends at the first row below it,
    // so the cost follows what is shown and not the number of rows.
    for (int row = std::max(0, rowAtContentY(area.top() + offset)); row < count; ++row) {
        const QRect rect = rowRect(row).translated(0, -offset);
        if (rect.top() > area.bottom())
            break;
        if (rect.height() <= 0)
            continue;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = rect;
        option.index = index;
        if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
            delegate->paint(&painter, option, index);
    }
}

// Handles scrolling that did not come from a layout. The anchor is taken before the near rows are
// measured, so a row above the view that changes height does not push the text away, and taken
// again afterwards because the offsets may have changed.
void ChatTable::scrolled()
{
    if (m_inLayout)
        return;
    m_anchor = currentAnchor();
    m_inLayout = true;
    settleNearRows(m_anchor);
    m_inLayout = false;
    m_anchor = currentAnchor();
}

bool ChatTable::isFirstResponder() const
{
    // The focus inside its own window, whether or not that window is the active one.
    return window()->focusWidget() == this;
}

// To be called after each change of m_selection, followed by redrawOnScreenCells(), so that the
// Copy action and the painted highlight match it.
void ChatTable::updateActions()
{
    m_copyAction->setEnabled(m_selection.canCopy());
}

void ChatTable::selectAllText()
{
    m_selection.selectAll(model() ? model()->rowCount() : 0);
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::clearSelection()
{
    m_selection.clear();
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::redrawOnScreenCells()
{
    viewport()->update();
}

int ChatTable::rowAtPoint(QPoint point) const
{
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

// Turns a viewport point into a row, a point in its cell, a point in its text and a character
// index, in that order. It stops at the first step that has no answer, so a hit may have a row but
// no text. Callers test the row before using the rest.
ChatTable::Hit ChatTable::hitAt(QPoint viewportPoint) const
{
    Hit hit;
    hit.row = rowAtPoint(viewportPoint);
    if (hit.row < 0 || !m_controller)
        return hit;
    const QRect rowRect = visualRect(model()->index(hit.row, 0));
    hit.cellPoint = QPointF(viewportPoint - rowRect.topLeft());
    const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
    hit.textPoint = hit.cellPoint - g.text.topLeft();
    QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
    if (!document)
        return hit;
    // A document counts one closing paragraph separator beyond its text, so "Hello" has 6
    // characters and a text length of 5.
    hit.textLength = document->characterCount() - 1;
    // The fuzzy test answers the nearest position even beside the text, which suits selecting. The
    // clamp also turns a -1 into 0, so the index can be given to a cursor.
    const int position = document->documentLayout()->hitTest(hit.textPoint, Qt::FuzzyHit);
    hit.index = std::clamp<qsizetype>(position, 0, hit.textLength);
    return hit;
}

void ChatTable::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    // Read before setFocus(), after which the table's earlier state could no longer be told. The
    // selection is given it with the press.
    const bool hadFocus = hasFocus();
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->position().toPoint();
    const Hit hit = hitAt(m_pressPoint);
    updateCursor(m_pressPoint);
    if (hit.row < 0)
        return;
    // A triple click: a press soon after a double click, close to it.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Qt reports no triple click: the third press comes as an ordinary one. With an interval of
    // 500 ms, a press 250 ms after the double click and 2 pixels away counts.
    const bool triple = m_lastDoubleClickMs >= 0 && now - m_lastDoubleClickMs < QApplication::doubleClickInterval()
        && (m_pressPoint - m_lastDoubleClickPoint).manhattanLength() < 6;
    // Used up by this press, so a fourth quick click does not count as another triple click.
    m_lastDoubleClickMs = -1;
    m_selection.press(hit.row, hit.index, hit.textLength, hadFocus);
    if (triple && m_controller) {
        if (QTextDocument* document = m_controller->documentForRow(
                hit.row,
                m_controller->messageGeometry(hit.row, visualRect(model()->index(hit.row, 0)).size()).text.width())) {
            QTextCursor cursor(document);
            cursor.setPosition(static_cast<int>(hit.index));
            cursor.select(QTextCursor::BlockUnderCursor);
            // In a document of the paragraphs "ab" and "cd", a click in "cd" selects 2 to 5.
            // Position 2 is the separator, so the start moves to 3 and the range has length 2.
            qsizetype start = cursor.selectionStart();
            // The block selection takes the separator before the paragraph; the paragraph alone is meant.
            if (start > 0 && document->characterAt(static_cast<int>(start)) == QChar::ParagraphSeparator)
                ++start;
            m_selection.selectClickedRange(hit.row, {start, cursor.selectionEnd() - start});
        }
    }
    updateActions();
    redrawOnScreenCells();
}

// Qt sends this in place of the second press. It selects the word under the pointer, with the
// mention around it, if there is one, also offered to wordOrMention(). The time and place are
// noted before the row is tested, for the triple click check in mousePressEvent().
void ChatTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_controller) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const Hit hit = hitAt(point);
    m_lastDoubleClickMs = QDateTime::currentMSecsSinceEpoch();
    m_lastDoubleClickPoint = point;
    if (hit.row < 0)
        return;
    const QRect rowRect = visualRect(model()->index(hit.row, 0));
    QTextDocument* document =
        m_controller->documentForRow(hit.row, m_controller->messageGeometry(hit.row, rowRect.size()).text.width());
    if (!document)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(static_cast<int>(hit.index));
    cursor.select(QTextCursor::WordUnderCursor);
    const TextRange word{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    const auto mention = ChatTableContent::mentionRangeAt(*document, static_cast<int>(word.location));
    // A negative first value means that no mention lies at the word; otherwise the pair is a start
    // and a length.
    const std::optional<TextRange> mentionRange =
        mention.first >= 0 ? std::optional<TextRange>(TextRange{mention.first, mention.second}) : std::nullopt;
    m_selection.selectClickedRange(hit.row, ChatTableSelection::wordOrMention(word, mentionRange));
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::dragAt(QPoint viewportPoint)
{
    // Above or below the rows the pointer counts over the first or last row on screen.
    QPoint clamped(viewportPoint.x(), std::clamp(viewportPoint.y(), 0, viewport()->height() - 1));
    Hit hit = hitAt(clamped);
    if (hit.row < 0 && model() && model()->rowCount() > 0) {
        // When the rows end above the view's bottom, the space below them counts as the last row's
        // bottom line: with rows ending at 199 and the pointer at 450, the hit is taken at 199.
        const int last = model()->rowCount() - 1;
        const QRect lastRect = visualRect(model()->index(last, 0));
        if (clamped.y() > lastRect.bottom())
            hit = hitAt(QPoint(clamped.x(), lastRect.bottom()));
    }
    // A pointer left or right of the viewport finds no row, and the selection stays as it was last
    // dragged.
    if (hit.row < 0)
        return;
    m_selection.dragTo(hit.row, hit.index, hit.textLength);
    updateActions();
    redrawOnScreenCells();
}

void ChatTable::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_selection.isSelecting()) {
        // Kept for autoscroll(), whose timer ticks bring no mouse position of their own.
        m_lastDragPoint = point;
        dragAt(point);
        const bool outside = point.y() < 0 || point.y() >= viewport()->height();
        if (outside)
            startAutoscroll();
        else
            stopAutoscroll();
        return;
    }
    updateCursor(point);
}

// Each move outside the view calls this. A timer that is still valid is kept, so the scrolling
// pace does not depend on how often the mouse moves. The callback holds a guarded pointer in case
// the table goes before a tick.
void ChatTable::startAutoscroll()
{
    if (m_autoscrollTimer && m_autoscrollTimer->isValid())
        return;
    QPointer<ChatTable> self(this);
    m_autoscrollTimer = m_clock->repeating(std::chrono::milliseconds(30), nullptr, [self] {
        if (self)
            self->autoscroll();
    });
}

void ChatTable::stopAutoscroll()
{
    if (m_autoscrollTimer)
        m_autoscrollTimer->cancel();
    m_autoscrollTimer.reset();
}

void ChatTable::autoscroll()
{
    // Ends the timer if the selecting stopped without a mouse release reaching this table.
    if (!m_selection.isSelecting()) {
        stopAutoscroll();
        return;
    }
    const int y = m_lastDragPoint.y();
    // The farther outside the pointer, the faster the scrolling, up to 40 pixels a tick. At y -15
    // the step is -15 and at -100 it is -40; below a view of 600, y 610 gives 11.
    const int step = y < 0 ? std::max(-40, y) : std::min(40, y - viewport()->height() + 1);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    // After the scroll the same pointer place lies over other text, so the drag is repeated to
    // extend the selection to it.
    dragAt(m_lastDragPoint);
}

// A release near the press is a click, and acts on the first that applies: a search header's jump
// button, an attachment link or preview, then a web link. A longer move is a drag and opens
// nothing. The selection ends in both cases.
void ChatTable::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    stopAutoscroll();
    const QPoint point = event->position().toPoint();
    const QPoint moved = point - m_pressPoint;
    const bool click = ChatTableSelection::isClick(moved.x(), moved.y());
    const Hit hit = hitAt(point);
    if (click && hit.row >= 0 && m_controller) {
        const QRect rowRect = visualRect(model()->index(hit.row, 0));
        const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
        const ChatTableRow* row = m_controller->model().rowAt(hit.row);
        QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
        QTextCharFormat format;
        if (document && hit.textLength > 0 && g.text.contains(hit.cellPoint)) {
            // Unlike the fuzzy test in hitAt(), this one answers -1 beside the text, so a click in
            // the blank space after a link does not open it.
            const int position = document->documentLayout()->hitTest(hit.textPoint, Qt::ExactHit);
            if (position >= 0) {
                QTextCursor cursor(document);
                // A cursor's character format is that of the character before it. For a link over
                // characters 5 to 9 and a hit at 5, position 5 would read character 4, so the
                // cursor goes to 6. At the end of the text it stays within the document.
                cursor.setPosition(position + 1 <= hit.textLength ? position + 1 : position);
                format = cursor.charFormat();
            }
        }
        const bool onPreview = row && row->message && !g.preview.isEmpty() && g.preview.contains(hit.cellPoint);
        if (row && row->kind == ChatTableRow::Kind::SearchHeader
            && ChatTableDelegate::jumpButtonRect(QRectF(QPointF(0, 0), rowRect.size())).contains(hit.cellPoint)) {
            // After this event: the jump opens the hit's conversation in place of this table's view,
            // which then goes, table and all.
            QMetaObject::invokeMethod(
                this,
                [this, row = hit.row] {
                    // This runs on a later turn of the event loop, so the controller is tested
                    // again. Qt drops the queued call if the table is destroyed first.
                    if (m_controller)
                        m_controller->searchJumpTo(row);
                },
                Qt::QueuedConnection);
        } else if ((format.isAnchor() && format.boolProperty(kAttachmentLinkProperty)) || onPreview) {
            m_controller->performOpenAttachment(hit.row);
        } else if (format.isAnchor()) {
            const QUrl url(format.anchorHref());
            if (isOpenableWebLink(url))
                QDesktopServices::openUrl(url);
        }
    }
    if (m_selection.isSelecting()) {
        m_selection.release();
        updateActions();
        redrawOnScreenCells();
    }
    updateCursor(point);
}

// Follows the hit tests of mouseReleaseEvent(), so the hand appears over previews, links and the
// jump button. A change to what can be clicked there belongs here too. Rows of someone typing keep
// the arrow.
void ChatTable::updateCursor(QPoint viewportPoint)
{
    const Hit hit = hitAt(viewportPoint);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (hit.row >= 0 && m_controller) {
        const QRect rowRect = visualRect(model()->index(hit.row, 0));
        const ChatTableCellGeometry g = m_controller->messageGeometry(hit.row, rowRect.size());
        const ChatTableRow* row = m_controller->model().rowAt(hit.row);
        const bool message = row && row->message && !row->message->isTyping();
        if (message && !g.text.contains(hit.cellPoint)) {
            if (!g.preview.isEmpty() && g.preview.contains(hit.cellPoint))
                shape = Qt::PointingHandCursor;
        } else if (message && hit.textLength > 0) {
            QTextDocument* document = m_controller->documentForRow(hit.row, g.text.width());
            const int exact = document ? document->documentLayout()->hitTest(hit.textPoint, Qt::ExactHit) : -1;
            QTextCharFormat format;
            if (exact >= 0) {
                QTextCursor cursor(document);
                // One past the hit character for the same reason as on release: the format read is
                // that of the character before the cursor.
                cursor.setPosition(std::min<int>(exact + 1, static_cast<int>(hit.textLength)));
                format = cursor.charFormat();
            }
            if (format.isAnchor())
                shape = Qt::PointingHandCursor;
            else if (hit.index >= 1)
                shape = Qt::IBeamCursor;
        }
        // Tested apart from the message cases, so it overrides whatever shape they chose.
        if (row && row->kind == ChatTableRow::Kind::SearchHeader
            && ChatTableDelegate::jumpButtonRect(QRectF(QPointF(0, 0), rowRect.size())).contains(hit.cellPoint))
            shape = Qt::PointingHandCursor;
    }
    viewport()->setCursor(shape);
}

void ChatTable::leaveEvent(QEvent* event)
{
    viewport()->unsetCursor();
    QListView::leaveEvent(event);
}

void ChatTable::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    redrawOnScreenCells();
}

void ChatTable::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    redrawOnScreenCells();
}

void ChatTable::resizeEvent(QResizeEvent* event)
{
    // Past the list view's own handling, which would wait for its own layout.
    QAbstractItemView::resizeEvent(event);
    const int width = viewport()->width();
    // Row heights depend on the width, so a new width makes a full layout due, while a change of
    // height alone keeps the rows. The width can also change when the scroll bar shows or hides in
    // updateGeometries(). Remembering the last one keeps an unchanged width from asking for yet
    // another layout.
    if (width != m_lastWidth) {
        m_lastWidth = width;
        m_layoutDue = true;
        scheduleDelayedItemsLayout();
        emit widthChanged();
    }
}

} // namespace kivo
