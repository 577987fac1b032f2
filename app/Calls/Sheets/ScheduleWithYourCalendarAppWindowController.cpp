/*
 * Runs the sheet that prepares an invitation for a meeting planned in a calendar application. The
 * radio buttons, the check box and the selected dial-in rows are the state; setupInstructionsInfo
 * turns them into the mailboxes to invite and the invitation text, and has to run again after a
 * change to any of them. Two answers arrive later, the dial-in list and a newly made one-time
 * meeting ID, and both end in that same rebuild. The text then leaves by the clipboard or inside a
 * Google Calendar link, and closing stores the chosen dial-ins for the next opening.
 */
#include "app/Calls/Sheets/ScheduleWithYourCalendarAppWindowController.h"

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"
#include "app/Calls/Sheets/SchedulingMailboxes.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/DialinArrayAdditions.h"
#include "common/Models/Meetings/ExclusiveConferenceBridge.h"
#include "common/Models/Meetings/WebinarConferenceBridge.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/UserDefaults.h"

#include "ui_ScheduleWithYourCalendarAppWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

namespace kivo {

namespace schedule_sheet {

constexpr int kPopoverWidth = 280;
// Upper limit only: showDialInNumberTableView makes the popover lower when there are few rows.
constexpr int kPopoverMaximumHeight = 320;

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Makes a text fit for one query value. For example "pin+123@" becomes "pin%2B123%40"; a bare "+"
// could be read as a space and a bare "&" in the invitation would end the value early. The result
// is plain ASCII, which googleCalendarTemplateURL relies on.
QString escaped(const QString& text)
{
    // Nothing is left out: every reserved character of a query is escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Hands the dial-in list's answer to the sheet while it lives.
class DialinListDelegate : public DravoModelDelegate {
public:
    explicit DialinListDelegate(ScheduleWithYourCalendarAppWindowController* sheet) : m_sheet(sheet) { }
    void didLoadObjects(const ModelPtr&, const ModelList& objects) override
    {
        // The QPointer turns null when the sheet is destroyed, so an answer that comes after that
        // is dropped.
        if (!m_sheet)
            return;
        // The answer is a list of general models; the cast keeps the dial-ins and leaves out null
        // entries and other types.
        QList<std::shared_ptr<Dialin>> dialins;
        for (const ModelPtr& object : objects)
            if (auto dialin = std::dynamic_pointer_cast<Dialin>(object))
                dialins << dialin;
        m_sheet->didLoadDialins(dialins);
    }

private:
    QPointer<ScheduleWithYourCalendarAppWindowController> m_sheet;
};

// A help text built on first use: two titles in bold, each followed by its explanation.
const QTextDocument& tooltipText(std::unique_ptr<QTextDocument>& kept, const char* const (&texts)[4])
{
    // The document lives in the caller's member, so the returned reference stays valid as long as
    // the sheet keeps it, and later calls do no work.
    if (kept)
        return *kept;
    kept = std::make_unique<QTextDocument>();
    QTextCharFormat bold;
    bold.setFont(KivoFonts::boldSystemFont(13));
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(13));
    QTextCursor cursor(kept.get());
    // The texts must come as title, explanation, title, explanation: even indexes are bold. The
    // line breaks after them are 1, 2, 1 and 0, which leaves an empty line between the two pairs
    // and none at the end.
    for (int index = 0; index < 4; ++index)
        cursor.insertText(applicationString(texts[index])
                              + QString(index == 1       ? 2
                                            : index == 3 ? 0
                                                         : 1,
                                        u'\n'),
                          index % 2 == 0 ? bold : plain);
    return *kept;
}

} // namespace schedule_sheet

// Builds the whole sheet in a fixed order: widgets and texts, connections, then the stored
// choices. Everything the profile decides (personal meeting ID, dial-in rights, webinars) is read
// once here and kept for the life of the sheet.
ScheduleWithYourCalendarAppWindowController::ScheduleWithYourCalendarAppWindowController(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ScheduleWithYourCalendarAppWindow>()),
      m_stepTwoText(std::make_unique<QTextDocument>()), m_dialInStatusLine(std::make_unique<QTextDocument>())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("sheet_scheduleMeeting_mainWindow"));
    // Kept apart from m_ui because the text view may be deleted further down, while
    // setupInstructionsInfo and copyToClipboard go on testing this pointer.
    m_instructionsTextView = m_ui->instructionsTextView;

    // The fixed texts.
    m_ui->scheduleMeetingTitleLabel->setText(applicationString("Schedule Meeting"));
    m_ui->scheduleMeetingTitleLabel->setFont(KivoFonts::helveticaNeueMedium(15));
    m_ui->selectCalendarAppLabel->setText(applicationString("Select the calendar application you use:"));
    m_ui->popUpButton->addItem(applicationString("Google Calendar"));
    m_ui->popUpButton->addItem(applicationString("Other"));
    m_ui->meetingConfigureBox->setTitle(applicationString("Meeting Settings"));
    m_ui->selectMeetingTypeLabel->setText(applicationString("Select the meeting type:"));
    m_ui->standardMeetingButtonCell->setText(applicationString("Standard Meeting"));
    m_ui->webinarButtonCell->setText(applicationString("Webinar"));
    m_ui->selectMeetingIDLabel->setText(applicationString("Select the ID to use:"));
    m_ui->myKivoMeetingPinButtonCell->setText(applicationString("Personal Meeting ID"));
    m_ui->oneTimePinButtonCell->setText(applicationString("One-time Meeting ID"));
    m_ui->provideDialInNumbersCheckBox->setText(applicationString("Provide dial-in numbers"));
    m_ui->stepsToScheduleMeetingLabel->setText(applicationString("Steps to Schedule a Meeting"));
    m_ui->stepsToScheduleMeetingLabel->setFont(KivoFonts::boldSystemFont(13));
    m_ui->otherStep1Label->setText(applicationString("1. Create a new meeting in your calendar application."));
    m_ui->emailsToClipboardButton->setText(applicationString("Copy"));
    m_ui->otherStep3Label->setText(
        applicationString("3. Copy and paste the instructions below into the meeting invitation."));
    m_ui->meetingInfoCopyButton->setText(applicationString("Copy"));
    m_ui->scheduleWithGoogleCalendarButton->setText(applicationString("Schedule with Google"));
    m_ui->cancelButton->setText(applicationString("Cancel"));
    m_ui->closeButton->setText(applicationString("Done"));
    const QIcon help = style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this);
    for (QToolButton* button :
         {m_ui->meetingTypeHelpButton, m_ui->personalPINInfoButton, m_ui->helpButtonGoogle, m_ui->helpButtonOther}) {
        button->setIcon(help);
        button->setIconSize(QSize(16, 16));
    }
    m_ui->dialInNumberButton->setArrowType(Qt::RightArrow);
    m_ui->dialInNumberTextField->setFont(KivoFonts::systemFont(11));

    // The two choices are each a group of their own (the matrices).
    auto* meetingTypes = new QButtonGroup(this);
    // Without a group for each pair, radio buttons sharing a parent would exclude one another
    // across the two questions.
    meetingTypes->addButton(m_ui->standardMeetingButtonCell, 0);
    meetingTypes->addButton(m_ui->webinarButtonCell, 1);
    auto* meetingIds = new QButtonGroup(this);
    meetingIds->addButton(m_ui->myKivoMeetingPinButtonCell, 0);
    meetingIds->addButton(m_ui->oneTimePinButtonCell, 1);
    // activated, buttonClicked and clicked are sent for the user's actions, not for
    // setCurrentIndex or setChecked. Code that sets a control therefore has to call the matching
    // update itself, and can do so without setting off these slots.
    connect(m_ui->popUpButton, &QComboBox::activated, this,
            &ScheduleWithYourCalendarAppWindowController::selectContentViewTypeLayout);
    connect(meetingTypes, &QButtonGroup::buttonClicked, this,
            &ScheduleWithYourCalendarAppWindowController::selectMeetingType);
    // The group is passed on as a non-null sender. selectPINToUse takes a null sender as the
    // demand for a new meeting ID, so an ordinary click must not pass null.
    connect(meetingIds, &QButtonGroup::buttonClicked, this, [this, meetingIds] { selectPINToUse(meetingIds); });
    connect(m_ui->provideDialInNumbersCheckBox, &QCheckBox::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::checkOrUncheckProvideDialInNumbers);
    connect(m_ui->dialInNumberButton, &QToolButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::showDialInNumberTableView);
    connect(m_ui->emailsToClipboardButton, &QPushButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::copyEmailsToClipboard);
    connect(m_ui->meetingInfoCopyButton, &QPushButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::copyToClipboard);
    connect(m_ui->scheduleWithGoogleCalendarButton, &QPushButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::scheduleWithGoogleCalendar);
    connect(m_ui->meetingTypeHelpButton, &QToolButton::clicked, this,
            [this] { showMeetingTypeTooltipWindow(m_ui->meetingTypeHelpButton); });
    connect(m_ui->personalPINInfoButton, &QToolButton::clicked, this,
            [this] { showPersonalPinInfoTooltipWindow(m_ui->personalPINInfoButton); });
    connect(m_ui->helpButtonGoogle, &QToolButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::showHelpView);
    connect(m_ui->helpButtonOther, &QToolButton::clicked, this,
            &ScheduleWithYourCalendarAppWindowController::showHelpView);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, &ScheduleWithYourCalendarAppWindowController::closeSheet);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &ScheduleWithYourCalendarAppWindowController::closeSheet);

    // Opening.
    initializeAutomationIdentifiers();
    // Has to be set before the first text is built, since isWebinar decides which scheduling
    // mailbox is named.
    m_ui->standardMeetingButtonCell->setChecked(true);
    loadDialins();
    m_profile = Session::currentProfile();
    // An empty passcode counts as no personal meeting ID, just like a missing profile. When this
    // flag is true m_profile is not null, and setupInstructionsInfo counts on that.
    m_userHasMeetingPin = m_profile && !m_profile->bridgePasscode().isEmpty();
    m_userHasPots = m_profile && m_profile->hasPremiumPotsEnabled();
    // Null, as opposed to empty, means that no one-time meeting ID has been obtained yet;
    // selectPINToUse tests for it.
    m_oneTimePINString.clear();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const bool google = defaults.stringForKey(schedule_sheet::key(kScheduleMeetingApplicationKey))
        == applicationString("Google Calendar");
    // The indexes follow the order in which the items were added: 0 is Google Calendar, 1 is
    // Other. With nothing stored, google is false and the sheet opens on the Other page.
    m_lastSelectedItem = google ? 0 : 1;
    m_ui->popUpButton->setCurrentIndex(m_lastSelectedItem);
    updateViewForType(!google);
    if (!m_profile || !m_profile->hasFeature(QStringLiteral("webinar_feature"))) {
        // With the type choice out of sight the user cannot check the webinar button, so the
        // standard button checked above keeps isWebinar false.
        m_ui->selectMeetingTypeContainerView->hide();
        m_ui->meetingConfigureLayout->removeWidget(m_ui->selectMeetingTypeContainerView);
    }
    if (m_userHasMeetingPin)
        setupInstructionsInfo();
    else
        setupWindowWithoutInstructionsContainerView();
    (defaults.boolForKey(schedule_sheet::key(kIsScheduleCallUseOneTimePinMeetingIdKey))
         ? m_ui->oneTimePinButtonCell
         : m_ui->myKivoMeetingPinButtonCell)
        ->setChecked(true);
    // Run by hand because setChecked sends no buttonClicked. If the one-time button was restored,
    // the meeting ID is still null and a request starts now; with the personal ID only the texts
    // are built.
    selectPINToUse(meetingIds);
    m_ui->provideDialInNumbersCheckBox->setChecked(true);
    setDialInLabelHidden(!m_userHasPots);
    // setLoadingOneTimePINItems has not run when no request was started, so the indicator is put
    // in its proper state here.
    m_ui->loadingIndicator->setVisible(m_loadingOneTimePIN);
    // Built once more now that the dial-in check box is set, as it decides whether the phone lines
    // are part of the invitation.
    setupInstructionsInfo();
    // While the dial-in list is still empty this leaves Copy and Schedule disabled for users with
    // dial-in rights; didLoadDialins calls it again once there are rows to count.
    setupDialInNumbersTextField();
}

// The popover and the help sheet are created without a parent, so they are deleted here. The
// dial-in request may still be running and is told to forget its delegate. Deleting a null pointer
// has no effect, so parts that were not opened need no test.
ScheduleWithYourCalendarAppWindowController::~ScheduleWithYourCalendarAppWindowController()
{
    delete m_tooltipWindowController.data();
    delete m_dialInNumbersPopover.data();
    delete m_enableMeetAtKivoWindowController.data();
    if (m_findDialins)
        m_findDialins->setDelegate(nullptr);
}

// Must run before setupWindowWithoutInstructionsContainerView, which may delete two of the widgets
// in the table and set their pointers to null.
void ScheduleWithYourCalendarAppWindowController::initializeAutomationIdentifiers()
{
    setCancelButtonAutomationIdentifier(m_ui->cancelButton);
    const struct {
        QObject* control;
        const char* identifier;
    } identifiers[] = {
        {m_ui->closeButton, "button_done_scheduleMeetingScreen"},
        {m_ui->scheduleWithGoogleCalendarButton, "button_scheduleWithGoogle_scheduleMeetingScreen"},
        {m_ui->meetingInfoCopyButton, "button_copy_scheduleMeetingScreen"},
        {m_ui->myKivoMeetingPinButtonCell, "radiobutton_myKivoMeetingPIN_scheduleMeetingScreen"},
        {m_ui->oneTimePinButtonCell, "radiobutton_oneTimePIN_cheduleMeetingScreen"},
        {m_ui->dialInNumberButton, "button_internationalDialins_scheduleMeetingScreen"},
        {m_ui->provideDialInNumbersCheckBox, "checkbox_provideDialinNumbers_scheduleMeetingScreen"},
        {m_ui->popUpButton, "popUpButton_calendar_scheduleMeetingScreen"},
        {m_ui->sampleTextView, "textArea_meetingInvitation_Google_scheduleMeetingScreen"},
        {m_ui->instructionsTextView, "textArea_meetingInvitation_Other_scheduleMeetingScreen"},
        {m_ui->helpButtonGoogle, "button_help_Google_scheduleMeetingScreen"},
        {m_ui->helpButtonOther, "button_help_Other_scheduleMeetingScreen"},
        {m_ui->personalPINInfoButton, "button_help_personalPINInfo_scheduleMeetingScreen"},
        {m_ui->meetingTypeHelpButton, "button_help_meetingTypeHelp_scheduleMeetingScreen"},
        {m_ui->otherStep2Label, "staticText_ID_stepTwoOfStepsToScheduleAMeeting"},
    };
    for (const auto& each : identifiers)
        setAutomationIdentifier(each.control, QString::fromLatin1(each.identifier));
}

// Starts the request for the dial-in list and returns; the rows are filled in by didLoadDialins.
// The request is kept so that the destructor can detach the delegate from it.
void ScheduleWithYourCalendarAppWindowController::loadDialins()
{
    m_dialInNumbers.clear();
    m_dialinDelegate = std::make_shared<schedule_sheet::DialinListDelegate>(this);
    m_findDialins = Dialin::findAll(m_dialinDelegate);
}

// The calendar page

void ScheduleWithYourCalendarAppWindowController::selectContentViewTypeLayout()
{
    const int chosen = m_ui->popUpButton->currentIndex();
    // The combo box also reports a choice of the item that is already current; nothing changes
    // then.
    if (chosen == m_lastSelectedItem)
        return;
    m_lastSelectedItem = chosen;
    updateViewForType(chosen != 0);
    // Kept for the next opening; written out with the other defaults.
    UserDefaults::standardUserDefaults().setString(m_ui->popUpButton->itemText(chosen),
                                                   schedule_sheet::key(kScheduleMeetingApplicationKey));
}

// Shows the page for the chosen calendar application and moves the default button with it, so that
// Enter means "Done" on the Other page and "Schedule with Google" on the Google page.
void ScheduleWithYourCalendarAppWindowController::updateViewForType(bool other)
{
    m_ui->tabView->setCurrentWidget(other ? m_ui->otherPage : m_ui->googleCalendarPage);
    (other ? m_ui->closeButton : m_ui->scheduleWithGoogleCalendarButton)->setDefault(true);
    adjustSize();
}

// For users without a personal meeting ID: takes the third step, its Copy button and the
// invitation box off the Other page. The sheet stays usable through the mailboxes of step 2 and
// the Google page.
void ScheduleWithYourCalendarAppWindowController::setupWindowWithoutInstructionsContainerView()
{
    delete m_ui->scheduleMeetingInstructionsBox;
    delete m_ui->otherStep3Label;
    delete m_ui->meetingInfoCopyButton;
    // The generated form holds plain pointers, which do not turn null when a widget is deleted.
    // They are cleared by hand because setCopyAndScheduleEnabled tests the button and two
    // accessors hand such pointers out.
    m_ui->scheduleMeetingInstructionsBox = nullptr;
    m_ui->otherStep3Label = nullptr;
    m_ui->meetingInfoCopyButton = nullptr;
    m_ui->instructionsTextView = nullptr;
    adjustSize();
}

// Meeting type and meeting ID

bool ScheduleWithYourCalendarAppWindowController::isWebinar() const
{
    // The radio button itself is the state; there is no second copy to keep in step, here or in
    // usesOneTimeMeetingId.
    return m_ui->webinarButtonCell->isChecked();
}

bool ScheduleWithYourCalendarAppWindowController::usesOneTimeMeetingId() const
{
    return m_ui->oneTimePinButtonCell->isChecked();
}

void ScheduleWithYourCalendarAppWindowController::selectMeetingType()
{
    // A webinar always has a one-time meeting ID.
    if (isWebinar())
        m_ui->oneTimePinButtonCell->setChecked(true);
    // The null sender asks for a new bridge even if a one-time meeting ID is already at hand,
    // since webinars and standard meetings use different bridge classes and an ID made for one
    // type is not reused for the other. The buttons must be set before this call, which reads
    // them.
    selectPINToUse(nullptr);
    applyMeetingTypeControls();
}

// Brings the meeting ID choice in line with the meeting type. It can be changed only for a
// standard meeting and only while no request is running, the same condition that
// setLoadingOneTimePINItems applies.
void ScheduleWithYourCalendarAppWindowController::applyMeetingTypeControls()
{
    const bool standard = !isWebinar();
    m_ui->selectPINMatrix->setEnabled(standard && !m_loadingOneTimePIN);
    // The help stays at hand; only its image is drawn disabled.
    const QIcon help = style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this);
    m_ui->personalPINInfoButton->setIcon(standard ? help : QIcon(help.pixmap(QSize(16, 16), QIcon::Disabled)));
    m_ui->selectMeetingIDLabel->setEnabled(standard);
}

// Acts on the current choice of meeting ID. A new bridge is requested when the one-time ID is
// chosen and none has been obtained, or when sender is null; otherwise the texts are just rebuilt.
// So switching from one-time to personal and back reuses the ID already obtained and sends no
// second request.
void ScheduleWithYourCalendarAppWindowController::selectPINToUse(QObject* sender)
{
    const bool oneTime = usesOneTimeMeetingId();
    if ((m_oneTimePINString.isNull() && oneTime) || !sender) {
        setLoadingOneTimePINItems(true);
        const bool webinar = isWebinar();
        std::shared_ptr<ExclusiveConferenceBridge> bridge =
            webinar ? std::make_shared<WebinarConferenceBridge>() : std::make_shared<ExclusiveConferenceBridge>();
        // Numbers the requests so that only the newest answer counts. If the type is switched
        // twice, requests 1 and 2 are under way; an answer to 1 no longer equals m_bridgeRequest,
        // which is 2, and is dropped whichever comes first.
        const int request = ++m_bridgeRequest;
        // The sheet can be closed before the answer comes, so the callbacks hold a guarded pointer
        // and not a bare this.
        const QPointer<ScheduleWithYourCalendarAppWindowController> self(this);
        // The success callback also holds the bridge, which keeps it alive until its passcode and
        // join address are read from it.
        bridge->saveWithSuccess(
            [self, request, bridge](const ModelPtr&, const ModelList&) {
                if (self)
                    self->didCreateBridge(request, bridge->passcode(), bridge->meetingJoinUrl());
            },
            [self, request, webinar](const DravoModelError& error) {
                if (self)
                    self->didFailBridge(request, webinar, error);
            });
    } else {
        setupInstructionsInfo();
    }
    // Stored as clicked, before any answer.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Written as 1 or 0 and read back with boolForKey when the sheet opens. Choosing a webinar
    // stores 1 as well, since selectMeetingType has checked the one-time button by then.
    defaults.setInteger(oneTime ? 1 : 0, schedule_sheet::key(kIsScheduleCallUseOneTimePinMeetingIdKey));
    defaults.synchronize();
}

void ScheduleWithYourCalendarAppWindowController::didCreateBridge(int request, const QString& passcode,
                                                                  const QString& meetingJoinUrl)
{
    // An answer to an older request is ignored entirely; the controls stay in their loading state
    // until the newest one is answered.
    if (request != m_bridgeRequest)
        return;
    // A missing passcode is kept as an empty string that is not null. Left null, it would look as
    // if no ID had been obtained, and the next click on the one-time button would send another
    // request.
    m_oneTimePINString = passcode.isNull() ? QString(QLatin1String("")) : passcode;
    m_oneTimeMeetingUrl = meetingJoinUrl;
    setLoadingOneTimePINItems(false);
    setupInstructionsInfo();
}

// Puts the sheet back into a state that needs no one-time ID. The buttons are changed with
// setChecked, which sends no buttonClicked, so the fallback does not start a new request.
void ScheduleWithYourCalendarAppWindowController::didFailBridge(int request, bool webinar, const DravoModelError& error)
{
    if (request != m_bridgeRequest)
        return;
    // Without a one-time meeting ID there is no webinar: back to a standard meeting on the personal
    // meeting ID, with its standard mailbox.
    if (webinar && isWebinar())
        m_ui->standardMeetingButtonCell->setChecked(true);
    // Comes after the meeting type was put back, because the meeting ID choice is enabled only if
    // isWebinar is already false.
    setLoadingOneTimePINItems(false);
    m_ui->myKivoMeetingPinButtonCell->setChecked(true);
    applyMeetingTypeControls();
    setupInstructionsInfo();
    // Shown last, when the buttons and the invitation already agree with each other again.
    showModelErrorAlert(error);
}

// Switches the controls between waiting for a one-time ID and normal use. The meeting type buttons
// are not disabled here, so a second request can begin while one is running; the request numbers
// deal with that.
void ScheduleWithYourCalendarAppWindowController::setLoadingOneTimePINItems(bool loading)
{
    m_loadingOneTimePIN = loading;
    m_ui->provideDialInNumbersCheckBox->setEnabled(!loading);
    m_ui->popUpButton->setEnabled(!loading);
    m_ui->selectPINMatrix->setEnabled(!loading && !isWebinar());
    m_ui->loadingIndicator->setVisible(loading);
}

// Dial-in numbers

void ScheduleWithYourCalendarAppWindowController::didLoadDialins(const QList<std::shared_ptr<Dialin>>& dialins)
{
    // Read before any row is made, since isSaved compares each dial-in's display name with these
    // names.
    m_savedSelectedDialin =
        UserDefaults::standardUserDefaults().stringArrayForKey(schedule_sheet::key(kSelectedDialInsKey));
    m_dialInNumbers.clear();
    const std::shared_ptr<Dialin> us = dialinWithIso(dialins, QStringLiteral("us"));
    std::shared_ptr<Dialin> usTollFree;
    if (us) {
        // The copy is taken first, while the entry still holds its toll-free number; after that
        // the original is reduced to the toll number. The U.S. entry thus becomes two rows.
        usTollFree = us->copyWithoutToll();
        us->setTollFree(QString());
    }
    const auto isSaved = [this](const std::shared_ptr<Dialin>& dialin) {
        return m_savedSelectedDialin.contains(dialin->dialinDisplayName());
    };
    for (const std::shared_ptr<Dialin>& dialin : dialinsSortedByCountryName(dialins)) {
        // The U.S. entry is left out of the sorted rows because it is put in front of them below.
        if (!dialin || dialin == us)
            continue;
        // An entry with both numbers gives two rows; one with a single number one row with it.
        if (!dialin->tollFree().isEmpty() && !dialin->toll().isEmpty()) {
            // The same order as for the U.S. entry: copy first, then clear. With a U.S. entry,
            // France with both numbers and Germany with one, the finished list has five rows: U.S.
            // toll, U.S. toll-free, France, France toll-free, Germany.
            const std::shared_ptr<Dialin> tollFree = dialin->copyWithoutToll();
            dialin->setTollFree(QString());
            m_dialInNumbers << DialInRow{dialin, isSaved(dialin)} << DialInRow{tollFree, isSaved(tollFree)};
        } else {
            m_dialInNumbers << DialInRow{dialin, isSaved(dialin)};
        }
    }
    // Tells setupInstructionsInfo that rows 0 and 1 are the U.S. numbers. Without a U.S. entry
    // those rows belong to other countries.
    m_hasUSRows = bool(us);
    if (us) {
        // If no row matches a saved name, as on a first opening, both U.S. rows are selected. One
        // match anywhere is enough to follow the saved names alone. Without a U.S. entry there is
        // no such default.
        const bool anyMatch = std::any_of(m_dialInNumbers.begin(), m_dialInNumbers.end(),
                                          [](const DialInRow& row) { return row.isSelected; })
            || isSaved(us) || isSaved(usTollFree);
        const bool defaults = !anyMatch;
        m_dialInNumbers.insert(0, DialInRow{us, defaults || isSaved(us)});
        m_dialInNumbers.insert(1, DialInRow{usTollFree, defaults || isSaved(usTollFree)});
    }
    // The popover's list was given a pointer to these rows, which have just been replaced. It is
    // closed here, and showDialInNumberTableView hands the rows over anew at the next opening.
    if (m_dialInNumbersPopover)
        m_dialInNumbersPopover->close();
    setupDialInNumbersTextField();
    setupInstructionsInfo();
}

// Returns the selected dial-ins in row order. Toll and toll-free numbers of one country are rows
// of their own and count separately.
QList<std::shared_ptr<Dialin>> ScheduleWithYourCalendarAppWindowController::getAllSelectedDialInNumbers() const
{
    QList<std::shared_ptr<Dialin>> selected;
    for (const DialInRow& row : m_dialInNumbers)
        if (row.isSelected)
            selected << row.dialIn;
    return selected;
}

void ScheduleWithYourCalendarAppWindowController::checkOrUncheckProvideDialInNumbers()
{
    const bool checked = m_ui->provideDialInNumbersCheckBox->isChecked();
    if (!checked && m_userHasPots)
        setCopyAndScheduleEnabled(false);
    setDialInLabelHidden(!checked);
    // The phone lines are written only for users with a personal meeting ID, so without one the
    // text would not change.
    if (m_userHasMeetingPin)
        setupInstructionsInfo();
}

// Hiding works for everyone, showing only for users with dial-in rights. The button needs no show
// call here, as setupDialInNumbersTextField shows it while it refreshes the line.
void ScheduleWithYourCalendarAppWindowController::setDialInLabelHidden(bool hidden)
{
    if (hidden) {
        m_ui->dialInNumberTextField->hide();
        m_ui->dialInNumberButton->hide();
        return;
    }
    if (!m_userHasPots)
        return;
    m_ui->dialInNumberTextField->show();
    setupDialInNumbersTextField();
}

void ScheduleWithYourCalendarAppWindowController::setCopyAndScheduleEnabled(bool enabled)
{
    // The button is gone for users without a personal meeting ID; the Google button stays in
    // either case.
    if (m_ui->meetingInfoCopyButton)
        m_ui->meetingInfoCopyButton->setEnabled(enabled);
    m_ui->scheduleWithGoogleCalendarButton->setEnabled(enabled);
}

// Writes the line beside the dial-in button and lets the number of selected rows decide whether
// the invitation can be copied or scheduled. With the English texts, two rows give "International
// Dial-ins (2 selected)" and none gives "Select at least 1 dial-in (0 selected)".
void ScheduleWithYourCalendarAppWindowController::setupDialInNumbersTextField()
{
    if (!m_userHasPots) {
        m_ui->dialInNumberTextField->hide();
        m_ui->dialInNumberButton->hide();
        return;
    }
    const qsizetype count = getAllSelectedDialInNumbers().size();
    const QString countText = applicationString("%ld selected").replace(QLatin1String("%ld"), QString::number(count));
    const QString linkText =
        count >= 1 ? applicationString("International Dial-ins") : applicationString("Select at least 1 dial-in");
    const QString line = stringWithFormat(applicationString("%@ (%@)"), {linkText, countText});

    m_dialInStatusLine->clear();
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(11));
    QTextCursor cursor(m_dialInStatusLine.get());
    cursor.insertText(line, plain);
    // Changes the look of one stretch of the finished line. The positions are searched for and not
    // fixed, since translated texts differ in length and order; a text that is not found gives -1
    // and is left as it is.
    const auto restyle = [this](qsizetype at, qsizetype length, const QTextCharFormat& format) {
        if (at < 0)
            return;
        QTextCursor range(m_dialInStatusLine.get());
        range.setPosition(int(at));
        range.setPosition(int(at + length), QTextCursor::KeepAnchor);
        range.mergeCharFormat(format);
    };
    // Only the look of a link is set: colour and underline, with no address behind it.
    QTextCharFormat link;
    link.setForeground(KivoColors::dialInStatusLinkColor());
    link.setFontUnderline(true);
    restyle(line.indexOf(linkText), linkText.size(), link);
    const bool any = count >= 1;
    if (!any) {
        QTextCharFormat none;
        none.setForeground(KivoColors::dialInNoneSelectedColor());
        // Searched from the end, so that the count is found and not an equal text inside the first
        // part. In the English line with nothing selected, this colours "0 selected" from position
        // 27.
        restyle(line.lastIndexOf(countText), countText.size(), none);
    }
    setCopyAndScheduleEnabled(any);
    m_ui->dialInNumberButton->show();
    // The label receives the document as HTML because plain text would lose the colours and the
    // underline.
    m_ui->dialInNumberTextField->setText(m_dialInStatusLine->toHtml());
}

void ScheduleWithYourCalendarAppWindowController::showDialInNumberTableView()
{
    // The popover and its list are made at the first opening and used again after that. If the
    // popover has been destroyed in the meantime, its pointer is null and both are made anew.
    if (!m_dialInNumbersPopover) {
        m_dialInNumbersPopover = new KivoPopover(KivoPopover::Behavior::Transient);
        m_dialInNumbersPopoverController = new DialInNumbersPopoverController;
        m_dialInNumbersPopover->setContentWidget(m_dialInNumbersPopoverController);
    }
    // The list gets the address of the sheet's own rows, and clicks come back to
    // userClickedDialInCheckBox. This is done at each opening and before the height is worked out,
    // which measures the first row.
    m_dialInNumbersPopoverController->setDialins(
        &m_dialInNumbers, [this](QAbstractButton* sender) { userClickedDialInCheckBox(sender); });
    const int rowHeight = m_dialInNumbersPopoverController->checkBoxForRow(0)
        ? m_dialInNumbersPopoverController->tableView()->sizeHintForRow(0)
        : 24;
    // At 24 per row, 5 rows give 5 * 24 + 12 = 132, while 20 rows give 492 and are cut to 320. An
    // empty list gives 12, which the next line raises to 40.
    const int height = std::min(schedule_sheet::kPopoverMaximumHeight, rowHeight * int(m_dialInNumbers.size()) + 12);
    m_dialInNumbersPopover->setContentSize(QSize(schedule_sheet::kPopoverWidth, std::max(height, 40)));
    QToolButton* button = m_ui->dialInNumberButton;
    m_dialInNumbersPopover->showRelativeToRect(button->rect(), button, Qt::RightEdge);
}

void ScheduleWithYourCalendarAppWindowController::userClickedDialInCheckBox(QAbstractButton* sender)
{
    if (!sender)
        return;
    // The check box carries its row number in the "tag" property. The range test keeps a number
    // that no longer fits the list from reaching outside it.
    const int row = sender->property("tag").toInt();
    if (row < 0 || row >= m_dialInNumbers.size())
        return;
    // The row is updated first, since both refreshes below read the selection from the list and
    // not from the check box.
    m_dialInNumbers[row].isSelected = sender->isChecked();
    setupDialInNumbersTextField();
    setupInstructionsInfo();
}

// The texts

QString ScheduleWithYourCalendarAppWindowController::scheduleEmailString() const
{
    // The first mailbox to invite, which depends on the meeting type. Step 2, the clipboard and
    // the calendar link all take it from here, so they name the same address.
    return SchedulingMailboxes::hostEnvironmentString()
        + (isWebinar() ? SchedulingMailboxes::webinarScheduleMailbox() : SchedulingMailboxes::scheduleMailbox());
}

QString ScheduleWithYourCalendarAppWindowController::oneTimePINAccountString() const
{
    // The second mailbox, used only with a one-time meeting ID. The ID is part of the address:
    // 123456 gives "pin+123456@" followed by the domain, with the host environment string in
    // front.
    return SchedulingMailboxes::hostEnvironmentString() + QStringLiteral("pin+") + m_oneTimePINString + QLatin1Char('@')
        + SchedulingMailboxes::oneTimeMailboxDomain();
}

void ScheduleWithYourCalendarAppWindowController::setupInstructionsInfo()
{
    // From here on everything visible is written anew from the present state, so the method can be
    // called at any time and as often as needed.
    const bool oneTime = usesOneTimeMeetingId();

    // Step 2, the mailboxes in bold.
    QTextCharFormat plain;
    plain.setFont(KivoFonts::systemFont(13));
    QTextCharFormat bold;
    bold.setFont(KivoFonts::boldSystemFont(13));
    m_stepTwoText->clear();
    QTextCursor step(m_stepTwoText.get());
    step.insertText(applicationString("2. Add "), plain);
    step.insertText(scheduleEmailString(), bold);
    // A one-time meeting ID has a mailbox of its own, so step 2 then names two attendees and the
    // closing words change to the plural.
    if (oneTime) {
        step.insertText(applicationString(" and \n"), plain);
        step.insertText(oneTimePINAccountString(), bold);
    }
    step.insertText((oneTime ? applicationString("\nas attendees to your meeting")
                             : applicationString(" as an attendee to your meeting"))
                        + QLatin1Char('.'),
                    plain);
    m_ui->otherStep2Label->setText(m_stepTwoText->toHtml());

    // The values.
    QString pin;
    QString meetingId;
    QString link;
    if (!oneTime) {
        // The passcode is what a caller dials. A vanity name, if there is one, takes its place as
        // the displayed meeting ID, and a vanity address takes the place of the join link, but
        // neither replaces the PIN.
        pin = m_profile ? m_profile->bridgePasscode() : QString();
        meetingId = m_profile && !m_profile->vanityName().isEmpty() ? m_profile->vanityName() : pin;
        link = m_profile && !m_profile->vanityUrl().isEmpty() ? m_profile->vanityUrl()
                                                              : (m_profile ? m_profile->meetingJoinUrl() : QString());
    } else {
        pin = m_oneTimePINString;
        meetingId = m_oneTimePINString;
        link = m_oneTimeMeetingUrl;
    }
    // The formatted versions are for reading only. The one-click lines use the plain pin, since a
    // phone has to dial it.
    const QString formattedPin = formatMeetingPinString(pin);
    const QString formattedMeetingId = formatMeetingPinString(meetingId);

    QString text =
        applicationString("You have been invited to an online meeting, powered by Kivo.\n\n1. Click to join the "
                          "meeting:\n\n")
        + stringWithFormat(QStringLiteral("%@\n\n"), {link});
    // Without a personal meeting ID the invitation consists of the link and the help line. Inside
    // this block m_profile can be used without a test.
    if (m_userHasMeetingPin) {
        QStringList lines;
        if (m_ui->provideDialInNumbersCheckBox->isChecked()) {
            // The PIN line is the middle of the list. What belongs above it is prepended and what
            // belongs below is appended, so the order of the calls is not the order of the text:
            // the result reads heading, main number, PIN, one-click line, further numbers,
            // international link.
            lines.prepend(stringWithFormat(applicationString("Meeting PIN: %@\n"), {formattedPin}));
            if (m_userHasPots) {
                // Row numbers are gathered, not dial-ins, because the positions 0 and 1 have a
                // meaning of their own.
                QList<int> selected;
                for (int row = 0; row < m_dialInNumbers.size(); ++row)
                    if (m_dialInNumbers.at(row).isSelected)
                        selected << row;
                const auto number = [this](int row) { return m_dialInNumbers.at(row).dialIn->getDialinNumber(); };
                // Adds the plain PIN as the last value of a one-click line. The number 15551234567
                // with PIN 123456 gives "15551234567,,123456#", where the commas make the phone
                // pause before it sends the PIN.
                const auto oneClick = [&pin](const QString& format, QStringList values) {
                    values << pin;
                    return stringWithFormat(format, values);
                };
                // Rows that already have a line; the loop further down skips them so that no
                // number appears twice.
                QList<int> used;
                if (!selected.isEmpty()) {
                    // The main number is picked in this order: U.S. toll, U.S. toll-free, then a
                    // single selected row from another country. With U.S. toll as the main number,
                    // a selected U.S. toll-free row directly follows the one-click line.
                    const bool usToll = m_hasUSRows && selected.contains(0);
                    const bool usTollFree = m_hasUSRows && selected.contains(1);
                    if (usToll) {
                        lines.prepend(stringWithFormat(applicationString("U.S. Toll Dial-in: %@\n"), {number(0)}));
                        lines << oneClick(applicationString("\nOne-click Mobile Dial-in: %@,,%@#\n\n"), {number(0)});
                        used << 0;
                        if (usTollFree) {
                            lines << stringWithFormat(applicationString("U.S. Toll-free: %@\n"), {number(1)});
                            used << 1;
                        }
                    } else if (usTollFree) {
                        lines.prepend(stringWithFormat(applicationString("U.S. Toll-free Dial-in: %@\n"), {number(1)}));
                        lines << oneClick(applicationString("\nOne-click Mobile Dial-in: %@,,%@#\n\n"), {number(1)});
                        used << 1;
                    } else if (selected.size() == 1) {
                        // Applies when exactly one row is selected and it is not a U.S. one. Two
                        // foreign rows without a U.S. one, such as France and Germany, get no main
                        // number and no one-click line; both are simply listed below.
                        const int row = selected.first();
                        const QString name = m_dialInNumbers.at(row).dialIn->dialinDisplayName();
                        lines.prepend(stringWithFormat(applicationString("%@ Dial-in: %@\n"), {name, number(row)}));
                        lines << oneClick(applicationString("\nOne-click Mobile Dial-in (%@): %@,,%@#\n\n"),
                                          {name, number(row)});
                        used << row;
                    }
                    for (int row : selected) {
                        if (used.contains(row))
                            continue;
                        const std::shared_ptr<Dialin>& dialin = m_dialInNumbers.at(row).dialIn;
                        // Each remaining row is named by its country, marked as toll-free when it
                        // holds a toll-free number: "France Toll-free: " and the number.
                        lines << stringWithFormat(
                            QStringLiteral("%@%@: %@\n"),
                            {dialin->country(),
                             dialin->tollFree().isEmpty() ? QString() : applicationString(" Toll-free"), number(row)});
                    }
                }
                lines << stringWithFormat(applicationString("International: %@\n"),
                                          {m_profile->internationalDialinInfoUrl()});
            } else {
                // Without dial-in rights there are no rows to choose from; the one toll number of
                // the profile serves as main number and one-click number.
                const QString toll = m_profile->tollDialin();
                lines.prepend(stringWithFormat(applicationString("U.S. Toll Dial-in: %@\n"), {toll}));
                lines << stringWithFormat(applicationString("\nOne-click Mobile Dial-in: %@,,%@#\n"), {toll, pin});
            }
            // Prepended last so that it lands above the main number.
            lines.prepend(applicationString(" Or, call in using your phone:\n\n"));
        } else {
            lines << QStringLiteral("\n");
        }
        text += stringWithFormat(applicationString("Meeting ID: %@\n\n2. You can use your computer\u2019s microphone "
                                                   "and speakers, however, a headset is recommended."),
                                 {formattedMeetingId});
        // Joined without a separator, as each line brings its own line breaks.
        text += lines.join(QString());
    }
    text += applicationString("\nNeed help? Contact Customer Care at ") + SchedulingMailboxes::customerCareMailbox()
        + QLatin1Char('.');
    // Kept for googleCalendarTemplateURL, so that the calendar entry carries the same text as the
    // sheet.
    m_invitationText = text;

    const QFont font = KivoFonts::systemFont(11);
    // Null when the instructions box was removed; the text view on the Google page is filled in
    // any case.
    if (QTextEdit* instructions = m_instructionsTextView.data()) {
        instructions->setFont(font);
        instructions->setPlainText(text);
    }
    m_ui->sampleTextView->setFont(font);
    m_ui->sampleTextView->setPlainText(text);
}

// Copy, schedule, help and close

void ScheduleWithYourCalendarAppWindowController::copyEmailsToClipboard()
{
    // Offers the addresses that step 2 names, separated by "; " when there are two.
    QString mailboxes = scheduleEmailString();
    if (usesOneTimeMeetingId())
        mailboxes += QStringLiteral("; ") + oneTimePINAccountString();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(mailboxes);
}

void ScheduleWithYourCalendarAppWindowController::copyToClipboard()
{
    // There is nothing to copy when the instructions box was removed for lack of a personal
    // meeting ID.
    if (!m_instructionsTextView)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_instructionsTextView->toPlainText());
}

QUrl ScheduleWithYourCalendarAppWindowController::googleCalendarTemplateURL() const
{
    QString address =
        QStringLiteral("https://%1/calendar/render?action=TEMPLATE").arg(SchedulingMailboxes::calendarWebHost());
    // Each attendee is an "add" value of its own, escaped separately so that its "+" and "@" do
    // not disturb the query.
    if (usesOneTimeMeetingId())
        address += QStringLiteral("&add=") + schedule_sheet::escaped(oneTimePINAccountString());
    address += QStringLiteral("&add=") + schedule_sheet::escaped(scheduleEmailString()) + QStringLiteral("&details=")
        + schedule_sheet::escaped(m_invitationText);
    // The values are already percent-encoded, so the address is read as encoded; otherwise it
    // might be escaped a second time. Strict mode gives an invalid URL for a malformed address,
    // which scheduleWithGoogleCalendar tests before opening it.
    return QUrl::fromEncoded(address.toLatin1(), QUrl::StrictMode);
}

void ScheduleWithYourCalendarAppWindowController::scheduleWithGoogleCalendar()
{
    const QUrl url = googleCalendarTemplateURL();
    if (url.isValid() && url.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(url);
    // The sheet closes whether or not the address could be opened.
    closeSheet();
}

// The texts must alternate between title and explanation, as tooltipText sets the bold type by
// position. The finished document is kept in a member and used again at the next click.
void ScheduleWithYourCalendarAppWindowController::showMeetingTypeTooltipWindow(QObject* sender)
{
    static const char* const texts[4] = {
        "Standard Meeting",
        "Meeting in which all attendees can share their screens and no one is automatically muted.",
        "Webinar",
        "Meeting in which only specific attendees can share their screen and all other attendees are muted.",
    };
    showTooltip(sender, schedule_sheet::tooltipText(m_meetingTypeTooltipAttributedString, texts));
}

void ScheduleWithYourCalendarAppWindowController::showPersonalPinInfoTooltipWindow(QObject* sender)
{
    static const char* const texts[4] = {
        "Personal Meeting ID",
        "The meeting will take place in your personal online meeting room.",
        "One-time Meeting ID",
        "The meeting will take place in a unique online meeting room.",
    };
    showTooltip(sender, schedule_sheet::tooltipText(m_meetingPinTooltipAttributedString, texts));
}

void ScheduleWithYourCalendarAppWindowController::showTooltip(QObject* sender, const QTextDocument& text)
{
    // At most one tooltip exists: the previous one is removed first, even if it belongs to the
    // other help button. If it is already gone, the guarded pointer is null and nothing happens.
    delete m_tooltipWindowController.data();
    m_tooltipWindowController = new CustomTooltipWindowController(text, this);
    m_tooltipWindowController->showWindow(sender);
}

void ScheduleWithYourCalendarAppWindowController::showHelpView()
{
    // Made once and shown again on later clicks. It has no parent, so the destructor removes it.
    if (!m_enableMeetAtKivoWindowController)
        m_enableMeetAtKivoWindowController = new EnableMeetAtKivoWindowController(true);
    // Begun on this sheet; its code means nothing here.
    WindowSheets::beginSheet(m_enableMeetAtKivoWindowController, this, {});
}

// Stores the display names of the selected rows, the same names by which didLoadDialins recognises
// them. An empty selection is stored as an empty list; nothing matches it at the next opening, so
// the U.S. rows are selected again.
void ScheduleWithYourCalendarAppWindowController::saveSelectedDialIns()
{
    QStringList names;
    for (const std::shared_ptr<Dialin>& dialin : getAllSelectedDialInNumbers())
        names << dialin->dialinDisplayName();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setStringArray(names, schedule_sheet::key(kSelectedDialInsKey));
    defaults.synchronize();
}

// Cancel, Done and scheduling with Google all end here, so the dial-in selection is stored in each
// case. Users without dial-in rights cannot choose rows, and their stored names are left alone.
void ScheduleWithYourCalendarAppWindowController::closeSheet()
{
    if (m_userHasPots)
        saveSelectedDialIns();
    delete m_tooltipWindowController.data();
    if (m_dialInNumbersPopover)
        m_dialInNumbersPopover->close();
    if (m_enableMeetAtKivoWindowController)
        WindowSheets::endSheet(m_enableMeetAtKivoWindowController);
    // The sheet itself ends last, after the tooltip, the popover and the help sheet that were
    // opened from it.
    WindowSheets::endSheet(this, 0);
}

// Parts

QComboBox* ScheduleWithYourCalendarAppWindowController::popUpButton() const
{
    return m_ui->popUpButton;
}
QStackedWidget* ScheduleWithYourCalendarAppWindowController::tabView() const
{
    return m_ui->tabView;
}
QWidget* ScheduleWithYourCalendarAppWindowController::googleCalendarPage() const
{
    return m_ui->googleCalendarPage;
}
QWidget* ScheduleWithYourCalendarAppWindowController::otherPage() const
{
    return m_ui->otherPage;
}
// Hidden but not deleted when the user has no webinars, so the pointer stays valid.
QWidget* ScheduleWithYourCalendarAppWindowController::selectMeetingTypeContainerView() const
{
    return m_ui->selectMeetingTypeContainerView;
}
QRadioButton* ScheduleWithYourCalendarAppWindowController::standardMeetingButtonCell() const
{
    return m_ui->standardMeetingButtonCell;
}
QRadioButton* ScheduleWithYourCalendarAppWindowController::webinarButtonCell() const
{
    return m_ui->webinarButtonCell;
}
QLabel* ScheduleWithYourCalendarAppWindowController::selectMeetingIDLabel() const
{
    return m_ui->selectMeetingIDLabel;
}
QWidget* ScheduleWithYourCalendarAppWindowController::selectPINMatrix() const
{
    return m_ui->selectPINMatrix;
}
QRadioButton* ScheduleWithYourCalendarAppWindowController::myKivoMeetingPinButtonCell() const
{
    return m_ui->myKivoMeetingPinButtonCell;
}
QRadioButton* ScheduleWithYourCalendarAppWindowController::oneTimePinButtonCell() const
{
    return m_ui->oneTimePinButtonCell;
}
QProgressBar* ScheduleWithYourCalendarAppWindowController::loadingIndicator() const
{
    return m_ui->loadingIndicator;
}
QCheckBox* ScheduleWithYourCalendarAppWindowController::provideDialInNumbersCheckBox() const
{
    return m_ui->provideDialInNumbersCheckBox;
}
QLabel* ScheduleWithYourCalendarAppWindowController::dialInNumberTextField() const
{
    return m_ui->dialInNumberTextField;
}
QToolButton* ScheduleWithYourCalendarAppWindowController::dialInNumberButton() const
{
    return m_ui->dialInNumberButton;
}
QLabel* ScheduleWithYourCalendarAppWindowController::otherStep2Label() const
{
    return m_ui->otherStep2Label;
}
// Null for users without a personal meeting ID, as the label is then deleted while the sheet is
// built.
QLabel* ScheduleWithYourCalendarAppWindowController::otherStep3Label() const
{
    return m_ui->otherStep3Label;
}
QPushButton* ScheduleWithYourCalendarAppWindowController::emailsToClipboardButton() const
{
    return m_ui->emailsToClipboardButton;
}
// Null in the same case as otherStep3Label; callers have to test it.
QPushButton* ScheduleWithYourCalendarAppWindowController::meetingInfoCopyButton() const
{
    return m_ui->meetingInfoCopyButton;
}
QTextEdit* ScheduleWithYourCalendarAppWindowController::sampleTextView() const
{
    return m_ui->sampleTextView;
}
QPushButton* ScheduleWithYourCalendarAppWindowController::scheduleWithGoogleCalendarButton() const
{
    return m_ui->scheduleWithGoogleCalendarButton;
}
QToolButton* ScheduleWithYourCalendarAppWindowController::helpButtonGoogle() const
{
    return m_ui->helpButtonGoogle;
}
QToolButton* ScheduleWithYourCalendarAppWindowController::helpButtonOther() const
{
    return m_ui->helpButtonOther;
}
QToolButton* ScheduleWithYourCalendarAppWindowController::meetingTypeHelpButton() const
{
    return m_ui->meetingTypeHelpButton;
}
QToolButton* ScheduleWithYourCalendarAppWindowController::personalPINInfoButton() const
{
    return m_ui->personalPINInfoButton;
}
QPushButton* ScheduleWithYourCalendarAppWindowController::cancelButton() const
{
    return m_ui->cancelButton;
}
QPushButton* ScheduleWithYourCalendarAppWindowController::closeButton() const
{
    return m_ui->closeButton;
}

} // namespace kivo
