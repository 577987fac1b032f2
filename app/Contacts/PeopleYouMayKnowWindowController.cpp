/*
 * Shows suggested people as list rows and takes each row from its two buttons, through a status
 * text, to its removal. The list widget and m_rows are filled together and shrink together, so one
 * index means the same person in both. A click finds its row by profile id, swaps the buttons for
 * a status and sends a request; the answer finds the row again by id, because other rows may have
 * left meanwhile. Success starts a timer that removes the row, and failure brings the buttons
 * back. Answers and timers hold the sheet weakly and do nothing once it is gone.
 */
#include "app/Contacts/PeopleYouMayKnowWindowController.h"

#include "ui_PeopleYouMayKnowWindow.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/TableButton.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Invite.h"
#include "common/Models/People/RejectedContactSuggestion.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

namespace kivo {

namespace {

constexpr int kRowHeight = 36;
constexpr int kButtonSize = 22;

// The row buttons' images: a plus (invite) or a cross (dismiss) in a ring, darker while hovered.
QPixmap rowButtonImage(bool invite, bool hover)
{
    // The pixmap has 44 x 44 real pixels for a 22 x 22 button. With the ratio set before the
    // painter is opened, all coordinates below are in the 22-point space and the lines stay sharp
    // on dense screens.
    const qreal scale = 2;
    QPixmap image(int(kButtonSize * scale), int(kButtonSize * scale));
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = invite ? (hover ? KivoColors::blueHoverButtonColor() : KivoColors::linkColor())
                                 : (hover ? KivoColors::redButtonColor() : KivoColors::commonGrayTextColor());
    painter.setPen(QPen(colour, 1.5));
    // The ring runs from 2 to 20 with its centre at (11, 11). The inset leaves room for the pen,
    // which reaches 0.75 beyond the outline and would otherwise be cut at the edge.
    const QRectF ring(2, 2, kButtonSize - 4, kButtonSize - 4);
    painter.drawEllipse(ring);
    const QPointF c = ring.center();
    const qreal arm = 4.5;
    if (invite) {
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
    } else {
        // A diagonal arm is longer than its x and y parts: 4.5 * 0.75 = 3.375 each way gives about
        // 4.8, close to the plus sign's 4.5, so both signs look equally large.
        const qreal d = arm * 0.75;
        painter.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        painter.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
    }
    return image;
}

void setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

PersonYouMayKnowTableCellView::PersonYouMayKnowTableCellView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(6);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("label_suggestedContact_peopleYouMayKnow"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(KivoFonts::systemFont(12));
    layout->addWidget(m_text, 1);
    m_addContactButton = new TableButton(this);
    m_addContactButton->setObjectName(QStringLiteral("button_invite_peopleYouMayKnow"));
    m_cancelContactButton = new TableButton(this);
    m_cancelContactButton->setObjectName(QStringLiteral("button_dismiss_peopleYouMayKnow"));
    for (TableButton* button : {m_addContactButton, m_cancelContactButton}) {
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setImage(rowButtonImage(button == m_addContactButton, false));
        button->setCursor(Qt::PointingHandCursor);
        // The hover look comes from eventFilter(), which swaps the whole image on enter and leave.
        button->installEventFilter(this);
        layout->addWidget(button);
    }
}

// Puts a row into its starting state, both when it is built and after a failed request, so
// everything configureCellWithOnlyString() changed has to be set back here.
void PersonYouMayKnowTableCellView::setLabelToContactInfo(const QString& email)
{
    m_text->setText(email);
    setTextColour(m_text, RGBColor(128, 128, 128));
    m_addContactButton->setVisible(true);
    m_cancelContactButton->setVisible(true);
    // The button just clicked was under the pointer and may still carry its hover image, so both
    // images start again from the plain one.
    m_addContactButton->setImage(rowButtonImage(true, false));
    m_cancelContactButton->setImage(rowButtonImage(false, false));
    m_addContactButton->setToolTip(applicationString("Invite to Kivo and add to your contacts"));
    m_cancelContactButton->setToolTip(applicationString("Remove suggested contact"));
}

void PersonYouMayKnowTableCellView::configureCellWithOnlyString(const QString& status)
{
    // The hidden buttons also serve as the row's busy mark: the click handlers of the sheet refuse
    // a row whose button is hidden.
    m_addContactButton->setVisible(false);
    m_cancelContactButton->setVisible(false);
    m_text->setText(status);
    setTextColour(m_text, QColor::fromRgbF(0.0f, 0.4f, 0.8f));
}

// Redraws a button as the pointer enters or leaves it, and passes the event on so that the button
// still handles it itself.
bool PersonYouMayKnowTableCellView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        // The cast relies on the filter being installed on the two TableButtons only; watching
        // another kind of object would need a check here.
        auto* button = static_cast<TableButton*>(watched);
        button->setImage(rowButtonImage(button == m_addContactButton, event->type() == QEvent::Enter));
    }
    return QWidget::eventFilter(watched, event);
}

void PeopleYouMayKnowWindowController::registerSheet()
{
    MainWindowController::registerSheetFactory(
        MainWindowController::SheetKind::PeopleYouMayKnow,
        [](MainWindowController& main, const std::shared_ptr<void>& argument) -> QWidget* {
            // The argument arrives without its type and the cast checks nothing, so whoever opens
            // this sheet kind must pass a ContactSuggestion or null. Null gives an empty list.
            return new PeopleYouMayKnowWindowController(std::static_pointer_cast<ContactSuggestion>(argument), &main);
        });
}

// Without a clock the system clock is used; a test can pass its own to control the removals. The
// main window is held weakly and is separate from the Qt parent, which the registered factory
// leaves null.
PeopleYouMayKnowWindowController::PeopleYouMayKnowWindowController(const std::shared_ptr<ContactSuggestion>& suggestion,
                                                                   MainWindowController* parentWindowController,
                                                                   std::shared_ptr<Clock> clock, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::PeopleYouMayKnowWindow>()),
      m_parentWindowController(parentWindowController), m_clock(clock ? std::move(clock) : Clock::system())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_peopleYouMayKnow_mainWindow"));
    m_ui->titleLabel->setText(applicationString("People You May Know"));
    m_ui->titleLabel->setFont(KivoFonts::helveticaNeueMedium(15));
    m_ui->doneButton->setText(applicationString("Done"));
    m_ui->doneButton->setObjectName(QStringLiteral("button_done_peopleYouMayKnow"));
    connect(m_ui->doneButton, &QPushButton::clicked, this, &PeopleYouMayKnowWindowController::cancelButtonClicked);
    setNewSuggestedContactsArray(suggestion);
}

// Stops the removals still waiting, so that the clock does not keep timers for a sheet that no
// longer exists.
PeopleYouMayKnowWindowController::~PeopleYouMayKnowWindowController()
{
    for (Row& row : m_rows)
        if (row.removal)
            row.removal->cancel();
}

QLabel* PeopleYouMayKnowWindowController::titleLabel() const
{
    return m_ui->titleLabel;
}

QListWidget* PeopleYouMayKnowWindowController::tableView() const
{
    return m_ui->tableView;
}

QPushButton* PeopleYouMayKnowWindowController::doneButton() const
{
    return m_ui->doneButton;
}

// Builds the rows from the suggestion, in its order. A person listed twice gets one row, the
// first, since rowForProfileId() already finds the id the second time.
void PeopleYouMayKnowWindowController::setNewSuggestedContactsArray(
    const std::shared_ptr<ContactSuggestion>& suggestion)
{
    m_ui->tableView->clear();
    m_rows.clear();
    if (!suggestion)
        return;
    for (const std::shared_ptr<Profile>& profile : suggestion->suggestedProfiles()) {
        // A person without an id cannot be invited or dismissed, nor told apart from another.
        if (!profile || !profile->modelId() || rowForProfileId(*profile->modelId()))
            continue;
        const qint64 id = *profile->modelId();
        auto* item = new QListWidgetItem(m_ui->tableView);
        item->setSizeHint(QSize(0, kRowHeight));
        // Enabled but not selectable: the row's buttons work, while clicking the row itself
        // highlights nothing.
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(Qt::UserRole, id);
        auto* cell = new PersonYouMayKnowTableCellView;
        cell->setLabelToContactInfo(profile->email());
        // The handlers capture the id and not the index, because an index goes stale as soon as a
        // row above is removed.
        connect(cell->addContactButton(), &QAbstractButton::clicked, this, [this, id] { addContactButtonClicked(id); });
        connect(cell->cancelContactButton(), &QAbstractButton::clicked, this,
                [this, id] { cancelContactButtonClicked(id); });
        // The list takes ownership of the cell here, which is why Row holds it only through a
        // QPointer and its users test it for null.
        m_ui->tableView->setItemWidget(item, cell);
        // Appended in step with the list item, which keeps the indexes equal;
        // closeCellThatHadProfileId() depends on that.
        m_rows.append(Row{profile, cell, nullptr});
    }
}

// The pointer leads into m_rows and is good only until the list changes, so look the row up again
// after anything that may remove one, and do not keep it in a callback.
PeopleYouMayKnowWindowController::Row* PeopleYouMayKnowWindowController::rowForProfileId(qint64 profileId)
{
    for (Row& row : m_rows)
        if (row.profile->modelId() == profileId)
            return &row;
    return nullptr;
}

PersonYouMayKnowTableCellView* PeopleYouMayKnowWindowController::cellForProfileId(qint64 profileId) const
{
    for (const Row& row : m_rows)
        if (row.profile->modelId() == profileId)
            return row.cell.data();
    return nullptr;
}

QList<qint64> PeopleYouMayKnowWindowController::profileIds() const
{
    QList<qint64> ids;
    // The id can be read without a test because people without one never become rows.
    for (const Row& row : m_rows)
        ids.append(*row.profile->modelId());
    return ids;
}

// Sends the invitation for one row. An unknown id, a lost cell or a row already busy is ignored.
void PeopleYouMayKnowWindowController::addContactButtonClicked(qint64 profileId)
{
    Row* row = rowForProfileId(profileId);
    // isHidden() tells whether the button itself was hidden, whereas isVisible() would also be
    // false while the sheet is not on screen and would refuse every row then.
    if (!row || !row->cell || row->cell->addContactButton()->isHidden())
        return;
    // Changed before the request goes out, so a second click, on either button, finds the row busy
    // and cannot send another request.
    row->cell->configureCellWithOnlyString(applicationString("Invitation Sending..."));
    const QPointer<PeopleYouMayKnowWindowController> self = this;
    Invite::initWithProfile(row->profile)
        ->saveWithSuccess(
            [self, profileId](const ModelPtr& object, const ModelList&) {
                if (!self)
                    return;
                // Only an answer that is an Invite with a profile opens the conversation, in
                // whichever main window is current at that moment. Without one, the row still
                // moves on to its sent status.
                if (const auto invite = std::dynamic_pointer_cast<Invite>(object); invite && invite->profile()) {
                    if (MainWindowController* main = MainWindowController::currentMainWindowController())
                        main->showConversationWithProfiles({Session::currentProfile(), invite->profile()});
                }
                self->requestSucceeded(profileId, applicationString("Invitation Sent"));
            },
            [self, profileId](const DravoModelError& error) {
                if (!self)
                    return;
                // The row is restored before the alert appears, so it is ready for another try
                // behind it.
                self->requestFailed(profileId, "Invitation Failed");
                showModelErrorAlert(error);
            });
}

// Works like addContactButtonClicked() with the same busy check, but a successful answer only
// changes the row and opens nothing.
void PeopleYouMayKnowWindowController::cancelContactButtonClicked(qint64 profileId)
{
    Row* row = rowForProfileId(profileId);
    if (!row || !row->cell || row->cell->cancelContactButton()->isHidden())
        return;
    row->cell->configureCellWithOnlyString(applicationString("Removing..."));
    const QPointer<PeopleYouMayKnowWindowController> self = this;
    RejectedContactSuggestion::initWithProfile(row->profile)
        ->saveWithSuccess(
            [self, profileId](const ModelPtr&, const ModelList&) {
                if (self)
                    self->requestSucceeded(profileId, applicationString("Removed"));
            },
            [self, profileId](const DravoModelError& error) {
                if (!self)
                    return;
                self->requestFailed(profileId, "Removing Failed");
                showModelErrorAlert(error);
            });
}

// Shows the final status and starts the countdown to the row's removal. The buttons stay hidden,
// so no further request can start from this row during those 2,000 ms.
void PeopleYouMayKnowWindowController::requestSucceeded(qint64 profileId, const QString& status)
{
    Row* row = rowForProfileId(profileId);
    if (!row || !row->cell)
        return;
    row->cell->configureCellWithOnlyString(status);
    const QPointer<PeopleYouMayKnowWindowController> self = this;
    // The timer is kept in the row so that the destructor can cancel it. The callback gets the id,
    // since the row's index may be different by the time it fires.
    row->removal = m_clock->singleShot(kRemovalDelay, nullptr, [self, profileId] {
        if (self)
            self->closeCellThatHadProfileId(profileId);
    });
}

// Takes fixed English text for the log; the user learns of the error from the alert the callers
// show afterwards.
void PeopleYouMayKnowWindowController::requestFailed(qint64 profileId, const char* what)
{
    KLOG_ERROR("%s", what);
    // The row gets its buttons back, so the user can try again.
    if (Row* row = rowForProfileId(profileId); row && row->cell)
        row->cell->setLabelToContactInfo(row->profile->email());
}

// Removes the row from both lists. With ids 7, 8 and 9, closing 8 takes index 1 out of each, and 9
// then stands at index 1 in both. An id no longer listed changes nothing.
void PeopleYouMayKnowWindowController::closeCellThatHadProfileId(qint64 profileId)
{
    for (int index = 0; index < m_rows.size(); ++index) {
        if (m_rows[index].profile->modelId() != profileId)
            continue;
        // takeItem() hands the item over to the caller, so it has to be deleted here.
        delete m_ui->tableView->takeItem(index);
        m_rows.removeAt(index);
        // Leaves the loop at once: ids are unique, and the indexes have just shifted.
        return;
    }
}

// Requests already sent are not cancelled; while the sheet object exists, their answers are still
// handled.
void PeopleYouMayKnowWindowController::cancelButtonClicked()
{
    WindowSheets::endSheet(this, 0);
    hide();
}

} // namespace kivo
