#pragma once

// The sheet that composes what an organiser needs to schedule a meeting in their own calendar: the
// invitation text (join link, meeting ID, PIN and dial-in numbers) and the mailboxes to add as
// attendees. The user chooses the calendar (Google Calendar: a page that opens the calendar's event
// template; Other: three numbered steps with Copy buttons), the meeting type (standard or webinar,
// only for accounts with "webinar_feature"), the meeting ID (personal, or a one-time one that the
// sheet asks the service for) and whether the invitation lists dial-in numbers, and for accounts
// with premium dial-ins which ones (a popover of check boxes).
//
// Opening (the constructor): the dial-in list is asked for (GET "/international_dialin_info"); the
// calendar page comes from "ScheduleMeetingApplication" (Other when absent), the meeting-ID choice
// from "IsScheduleCallUseOneTimePinMeetingId". A profile without a personal meeting ID gets no
// invitation text on the Other page, no step 3 and no Copy for it.
//
// One-time meeting IDs: asked for (POST "/exclusive_conference_bridges", or
// "/webinar_conference_bridges" for a webinar) the first time the one-time row is chosen and on
// every change of meeting type; the rows chosen back and forth reuse it. While a request runs the
// calendar choice, the meeting-ID choice and the dial-in box are disabled; only the answer to the
// latest request counts. A failure returns the choice to the personal meeting ID (a failed webinar
// request also returns the type to Standard) and shows the error's own alert; the stored choice
// keeps the value stored when the row was clicked.
//
// Dial-in rows: the U.S. toll row, its toll-free twin, then the other entries by country (ignoring
// case), an entry with both numbers split into its toll row and its toll-free row. A list without
// a U.S. entry has no U.S. rows. Selected by the names saved under "SelectedDialIns"; with nothing
// saved or no name matching, both U.S. rows. Closing saves the selected names (premium accounts
// only). Copy and Schedule with Google are disabled on a premium account while no row is selected
// or the dial-in box is unchecked.
//
// Schedule with Google opens, through the desktop's URL opener, the calendar host's
// "/calendar/render?action=TEMPLATE" with the mailboxes ("&add=") and the text ("&details="), every
// value percent-encoded, then closes the sheet.
//
// The main window makes a new sheet for each opening (registered by MeetingSheets) and deletes it
// when it ends; the sheet ends itself (code 0) through WindowSheets::endSheet. Answers that come
// after the sheet has gone are dropped. Layout in ScheduleWithYourCalendarAppWindow.ui. Main thread
// only. Logs nothing.

#include "app/Calls/Sheets/CustomTooltipWindowController.h"
#include "app/Calls/Sheets/DialInNumbersPopoverController.h"
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"
#include "app/UIKit/KivoPopover.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QUrl>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextDocument;
class QToolButton;

namespace Ui {
class ScheduleWithYourCalendarAppWindow;
}

namespace kivo {

class Dialin;
class DravoModelDelegate;
class DravoModelError;
class Profile;

inline constexpr const char* kScheduleMeetingApplicationKey = "ScheduleMeetingApplication";
inline constexpr const char* kIsScheduleCallUseOneTimePinMeetingIdKey = "IsScheduleCallUseOneTimePinMeetingId";
inline constexpr const char* kSelectedDialInsKey = "SelectedDialIns";

class ScheduleWithYourCalendarAppWindowController : public QDialog {
    Q_OBJECT

public:
    explicit ScheduleWithYourCalendarAppWindowController(QWidget* parent = nullptr);
    ~ScheduleWithYourCalendarAppWindowController() override;

    // Actions.
    void selectContentViewTypeLayout();
    void selectMeetingType();
    // `sender` null: a change of meeting type, which always asks for a new one-time meeting ID.
    void selectPINToUse(QObject* sender);
    void checkOrUncheckProvideDialInNumbers();
    void showDialInNumberTableView();
    void userClickedDialInCheckBox(QAbstractButton* sender);
    void copyEmailsToClipboard();
    void copyToClipboard();
    void scheduleWithGoogleCalendar();
    void showMeetingTypeTooltipWindow(QObject* sender);
    void showPersonalPinInfoTooltipWindow(QObject* sender);
    void showHelpView();
    void closeSheet();

    // The dial-in list's answer.
    void didLoadDialins(const QList<std::shared_ptr<Dialin>>& dialins);

    // The mailboxes: the scheduling one (with the environment prefix; the webinar one for a
    // webinar) and the one-time meeting ID's own.
    QString scheduleEmailString() const;
    QString oneTimePINAccountString() const;
    // The event template the Google Calendar page opens.
    QUrl googleCalendarTemplateURL() const;

    bool userHasMeetingPin() const { return m_userHasMeetingPin; }
    bool userHasPots() const { return m_userHasPots; }
    QString oneTimePINString() const { return m_oneTimePINString; }
    QString oneTimeMeetingUrl() const { return m_oneTimeMeetingUrl; }
    bool isLoadingOneTimePIN() const { return m_loadingOneTimePIN; }
    const QList<DialInRow>& dialInNumbers() const { return m_dialInNumbers; }
    QList<std::shared_ptr<Dialin>> getAllSelectedDialInNumbers() const;
    // The invitation text, the step-2 text and the dial-in status line with their runs.
    QString invitationText() const { return m_invitationText; }
    const QTextDocument& stepTwoText() const { return *m_stepTwoText; }
    const QTextDocument& dialInStatusLine() const { return *m_dialInStatusLine; }

    QComboBox* popUpButton() const;
    QStackedWidget* tabView() const;
    QWidget* googleCalendarPage() const;
    QWidget* otherPage() const;
    QWidget* selectMeetingTypeContainerView() const;
    QRadioButton* standardMeetingButtonCell() const;
    QRadioButton* webinarButtonCell() const;
    QLabel* selectMeetingIDLabel() const;
    QWidget* selectPINMatrix() const;
    QRadioButton* myKivoMeetingPinButtonCell() const;
    QRadioButton* oneTimePinButtonCell() const;
    QProgressBar* loadingIndicator() const;
    QCheckBox* provideDialInNumbersCheckBox() const;
    QLabel* dialInNumberTextField() const;
    QToolButton* dialInNumberButton() const;
    KivoPopover* dialInNumbersPopover() const { return m_dialInNumbersPopover.data(); }
    DialInNumbersPopoverController* dialInNumbersPopoverController() const
    {
        return m_dialInNumbersPopoverController.data();
    }
    QLabel* otherStep2Label() const;
    QLabel* otherStep3Label() const;
    QPushButton* emailsToClipboardButton() const;
    QPushButton* meetingInfoCopyButton() const;
    QTextEdit* instructionsTextView() const { return m_instructionsTextView.data(); }
    QTextEdit* sampleTextView() const;
    QPushButton* scheduleWithGoogleCalendarButton() const;
    QToolButton* helpButtonGoogle() const;
    QToolButton* helpButtonOther() const;
    QToolButton* meetingTypeHelpButton() const;
    QToolButton* personalPINInfoButton() const;
    QPushButton* cancelButton() const;
    QPushButton* closeButton() const;
    CustomTooltipWindowController* tooltipWindowController() const { return m_tooltipWindowController.data(); }
    EnableMeetAtKivoWindowController* enableMeetAtKivoWindowController() const
    {
        return m_enableMeetAtKivoWindowController.data();
    }

private:
    void initializeAutomationIdentifiers();
    void loadDialins();
    void updateViewForType(bool other);
    void setupWindowWithoutInstructionsContainerView();
    void setLoadingOneTimePINItems(bool loading);
    void didCreateBridge(int request, const QString& passcode, const QString& meetingJoinUrl);
    void didFailBridge(int request, bool webinar, const DravoModelError& error);
    void applyMeetingTypeControls();
    void setupInstructionsInfo();
    void setupDialInNumbersTextField();
    void setDialInLabelHidden(bool hidden);
    void setCopyAndScheduleEnabled(bool enabled);
    void saveSelectedDialIns();
    void showTooltip(QObject* sender, const QTextDocument& text);
    bool usesOneTimeMeetingId() const;
    bool isWebinar() const;

    std::unique_ptr<Ui::ScheduleWithYourCalendarAppWindow> m_ui;
    std::shared_ptr<Profile> m_profile;
    bool m_userHasMeetingPin = false;
    bool m_userHasPots = false;
    QString m_oneTimePINString;
    QString m_oneTimeMeetingUrl;
    bool m_loadingOneTimePIN = false;
    // Numbers the bridge requests; only the latest one's answer is used.
    int m_bridgeRequest = 0;
    QList<DialInRow> m_dialInNumbers;
    // Whether the first two rows are the U.S. toll and toll-free rows.
    bool m_hasUSRows = false;
    QStringList m_savedSelectedDialin;
    int m_lastSelectedItem = -1;
    QString m_invitationText;
    std::unique_ptr<QTextDocument> m_stepTwoText;
    std::unique_ptr<QTextDocument> m_dialInStatusLine;
    std::unique_ptr<QTextDocument> m_meetingTypeTooltipAttributedString;
    std::unique_ptr<QTextDocument> m_meetingPinTooltipAttributedString;
    QPointer<QTextEdit> m_instructionsTextView;
    QPointer<KivoPopover> m_dialInNumbersPopover;
    QPointer<DialInNumbersPopoverController> m_dialInNumbersPopoverController;
    QPointer<CustomTooltipWindowController> m_tooltipWindowController;
    QPointer<EnableMeetAtKivoWindowController> m_enableMeetAtKivoWindowController;
    std::shared_ptr<DravoModelDelegate> m_dialinDelegate;
    std::shared_ptr<Dialin> m_findDialins;
};

} // namespace kivo
