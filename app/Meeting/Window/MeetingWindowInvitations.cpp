// The meeting window's invite and add-presenters sheets, remote mute and the meeting-ID menu (see
// the header's comment on these operations).

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Panes/ParticipationsPickerViewController.h"
#include "app/Meeting/Window/CallDecorator.h"
#include "app/Meeting/Window/MeetingInfoWindowController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/KivoPopover.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/TokenTextField.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

namespace kivo {

// What the menu and the presenters' picker hold of the window: they hand their news to it while
// it exists.
class MeetingWindowController::InvitationsReceiver : public MeetinPopoverContentViewControllerDelegate,
                                                     public ParticipationsPickerViewControllerDelegate {
public:
    // The receiver is handed out as a raw pointer to the menu and the picker, so the window itself
    // is reached through a guarded pointer that turns null once the window is destroyed.
    explicit InvitationsReceiver(MeetingWindowController* window) : m_window(window) { }

    // Forwards a menu choice to the window's method of the same name; if the window is gone, the
    // choice is dropped without effect.
    void selectedItemName(MeetingPopoverContentViewController* controller, const QString& itemName) override
    {
        if (MeetingWindowController* window = m_window.data())
            window->selectedItemName(controller, itemName);
    }
    void didSelectParticipations(ParticipationsPickerViewController* picker,
                                 const QList<std::shared_ptr<CallParticipation>>& participations) override
    {
        if (MeetingWindowController* window = m_window.data())
            window->didSelectParticipations(picker, participations);
    }

private:
    // Not an owning pointer: the window holds this receiver in m_invitationsReceiver, and QPointer
    // clears itself when the window is deleted.
    QPointer<MeetingWindowController> m_window;
};

namespace {

// How much shorter a picker is inside the launchpad sheet than on its own.
constexpr int kPickerHeightInSheet = 108;

// Keeps the picker's position and width and takes 108 off its height, so a 400 by 600 picker
// becomes 400 by 492. The cut is relative, so calling this twice on one picker would shorten it
// twice.
void shortenForSheet(QWidget* picker)
{
    picker->setGeometry(QRect(picker->pos(), QSize(picker->width(), picker->height() - kPickerHeightInSheet)));
}

} // namespace

ContactsPickerViewController* MeetingWindowController::contactsViewController() const
{
    return m_contactsViewController.data();
}

ParticipationsPickerViewController* MeetingWindowController::participationsViewController() const
{
    return m_participationsViewController.data();
}

KivoLaunchpadWindow* MeetingWindowController::addCallersWindow() const
{
    return m_addCallersWindow.data();
}

MeetingPopoverContentViewController* MeetingWindowController::meetingPinPopoverContentViewController() const
{
    return m_meetingPinPopoverContentViewController.data();
}

MeetingInfoWindowController* MeetingWindowController::meetingInfoWindowController() const
{
    return m_meetingInfoWindowController.data();
}

// Ends whichever sheet is up, invite or presenters, since both live in m_addCallersWindow. The
// code 0 marks a cancel, where a confirmed choice ends the sheet with 1; the handlers given to
// attachWindow ignore their argument, so cleanup does not depend on it.
void MeetingWindowController::cancelAddCallers()
{
    if (m_addCallersWindow)
        AttachWindowManager::endSheet(m_addCallersWindow, 0);
}

// Inviting others

void MeetingWindowController::showAddCallersWindow(QObject*)
{
    // The floating controls are hidden before the sheet check, so they go away even when the
    // request is then refused because a sheet is already attached.
    if (auto* floating = findChild<MeetingControlsWindowController*>())
        floating->hideMeetingControls();
    // This check has to come before the picker is set up: initializing closes whatever
    // m_addCallersWindow holds, which could be the sheet now on screen.
    if (WindowSheets::attachedSheet(this))
        return;
    initializeContactsPicker();
    // The completion handler may run after the window has been destroyed, so it captures a guarded
    // pointer instead of this.
    QPointer<MeetingWindowController> self(this);
    AttachWindowManager::attachWindow(m_addCallersWindow, this, nullptr, [self](void*) {
        if (self)
            self->finalizeContactsPicker();
    });
    m_contactsViewController->load();
}

void MeetingWindowController::initializeContactsPicker()
{
    // Starts from a clean state, so that a sheet and picker left from an earlier invitation are
    // not leaked when the members are overwritten below.
    finalizeContactsPicker();
    auto* picker = new ContactsPickerViewController(applicationString("Invite"), true);
    // People already in the meeting are not offered again. Without a meeting the exclusion list is
    // empty.
    picker->setProfilesToExclude(m_meeting ? m_meeting->attendees() : QList<std::shared_ptr<Profile>>());
    QPointer<MeetingWindowController> self(this);
    picker->setSelectionHandler(
        [self](ContactsPickerViewController& chosenBy, const QList<std::shared_ptr<Profile>>& contacts) {
            if (self)
                self->didSelectContacts(&chosenBy, contacts);
        });
    // The height is cut before the sheet is built around the picker, so the sheet receives it at
    // its reduced size.
    shortenForSheet(picker);
    m_contactsViewController = picker;
    m_addCallersWindow = LaunchpadDecorator::sheetWithContent(picker, applicationString("Invite Others"), false);
    picker->searchField()->setPlaceholderText(applicationString("Search All Contacts"));
    setAutomationIdentifier(picker->callButton(), QStringLiteral("button_invite_inviteOthersSheet"));
    setCancelButtonAutomationIdentifier(picker->cancelButton());
    setAutomationIdentifier(picker->searchField(), QStringLiteral("textField_searchAttendee_inviteOthersSheet"));
    picker->loadContactsFromServer();
}

void MeetingWindowController::finalizeContactsPicker()
{
    dropAddCallersWindow();
    // The picker went with its sheet; its choice reaches the window only while the window holds it.
    m_contactsViewController = nullptr;
}

void MeetingWindowController::dropAddCallersWindow()
{
    // With no sheet there is nothing to do, which lets both finalize methods run on first use and
    // more than once.
    if (!m_addCallersWindow)
        return;
    m_addCallersWindow->close();
    // Deletion is deferred to the event loop because this can be reached from a handler of the
    // picker inside the sheet, which must not be destroyed while its own code is still running.
    m_addCallersWindow->deleteLater();
    // Cleared by hand because the window object lives on until the deferred deletion, and until
    // then the pointer would still look like a current sheet.
    m_addCallersWindow = nullptr;
}

void MeetingWindowController::didSelectContacts(ContactsPickerViewController* picker,
                                                const QList<std::shared_ptr<Profile>>& contacts)
{
    // Only the picker the window currently holds may add people; a late call from one already
    // finalized is ignored.
    if (!picker || picker != m_contactsViewController)
        return;
    AttachWindowManager::endSheet(m_addCallersWindow, 1);
    // Recorded before any request is sent, so the list holds everyone chosen here, including
    // people whose request later fails or who were picked while there was no meeting.
    m_attendeesAddedByCurrentUser.append(contacts);
    const std::shared_ptr<Meeting> meeting = m_meeting;
    if (!meeting)
        return;
    // The success callback holds the meeting weakly, so a pending request does not keep it alive;
    // if it has gone by then, the update is skipped.
    const std::weak_ptr<Meeting> weakMeeting = meeting;
    for (const std::shared_ptr<Profile>& profile : contacts) {
        meeting->addAttendee(
            profile,
            [weakMeeting, profile] {
                if (const std::shared_ptr<Meeting> added = weakMeeting.lock()) {
                    // The list is read afresh in each callback because one request is sent per
                    // person. With A attending and B and C invited, B's answer stores A, B and C's
                    // answer then stores A, B, C; a list copied before the loop would lose B.
                    QList<std::shared_ptr<Profile>> attendees = added->attendees();
                    attendees.append(profile);
                    added->setAttendees(attendees);
                }
            },
            [](const DravoModelError& error) {
                // A failure leaves the attendee list as it was and does not stop the other
                // requests, so several failures bring up several alerts.
                KLOG_ERROR("error adding attendee: %s", qPrintable(error.errorMessage()));
                showModelErrorAlert(error);
            });
    }
}

// Adding presenters

void MeetingWindowController::showAddPresentersWindow(QObject*)
{
    if (auto* floating = findChild<MeetingControlsWindowController*>())
        floating->hideMeetingControls();
    // The presenters' sheet uses the same m_addCallersWindow as the invite sheet, so the two
    // cannot be open together and an attached sheet makes this request a no-op.
    if (WindowSheets::attachedSheet(this))
        return;
    initializeParticipationsPicker();
    QPointer<MeetingWindowController> self(this);
    AttachWindowManager::attachWindow(m_addCallersWindow, this, nullptr, [self](void*) {
        if (self)
            self->finalizeParticipationsPicker();
    });
}

void MeetingWindowController::initializeParticipationsPicker()
{
    finalizeParticipationsPicker();
    // One receiver serves both this picker and the meeting-ID menu. It is created by whichever
    // needs it first and then kept, because both hold only its raw pointer.
    if (!m_invitationsReceiver)
        m_invitationsReceiver = std::make_shared<InvitationsReceiver>(this);
    auto* picker = new ParticipationsPickerViewController(applicationString("Add"), false);
    picker->setDelegate(m_invitationsReceiver.get());
    shortenForSheet(picker);
    m_participationsViewController = picker;
    m_addCallersWindow = LaunchpadDecorator::sheetWithContent(picker, applicationString("Add Presenters"), false);
    picker->loadContactsFromServer();
}

void MeetingWindowController::finalizeParticipationsPicker()
{
    dropAddCallersWindow();
    // The picker can outlive its closed sheet until the deferred deletion runs, so it is cut off
    // from the receiver first. The check covers a picker that has already been destroyed.
    if (m_participationsViewController)
        m_participationsViewController->setDelegate(nullptr);
    m_participationsViewController = nullptr;
}

void MeetingWindowController::didSelectParticipations(ParticipationsPickerViewController* picker,
                                                      const QList<std::shared_ptr<CallParticipation>>& participations)
{
    if (!picker || picker != m_participationsViewController)
        return;
    // The sheet is ended before the request goes out, so it closes whether or not there is a call
    // to add speakers to.
    AttachWindowManager::endSheet(m_addCallersWindow, 1);
    QList<qint64> ids;
    for (const std::shared_ptr<CallParticipation>& participation : participations)
        if (participation->modelId())
            ids << *participation->modelId();
    if (m_call)
        m_call->addSpeakersWithParticipationIds(ids, nullptr, nullptr);
}

// Remote mute

void MeetingWindowController::userTouchedRemoteMuteProfile(const std::shared_ptr<Profile>& profile)
{
    if (!profile)
        return;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // Without a signed-in profile nobody counts as oneself, and only the meeting's setting can
    // then allow the mute.
    const bool oneself = current && profile->isEqualTo(current.get());
    // Muting oneself is always allowed, while muting others needs a meeting that grants it to the
    // current user. With no meeting, any other profile leads to the alert below.
    if ((m_meeting && m_meeting->isRemoteMuteEnabledForCurrentUser()) || oneself) {
        profile->remoteMute();
        return;
    }
    pushCallAlert(applicationString("Muting Disabled"),
                  applicationString("Muting others has been disabled by the host."), {applicationString("OK")});
}

// The meeting-ID menu

KivoPopover* MeetingWindowController::meetingPinPopover()
{
    // The popover and its content are built on the first request and reused afterwards; the
    // popover is a child of this window.
    if (!m_meetingPinPopover) {
        if (!m_invitationsReceiver)
            m_invitationsReceiver = std::make_shared<InvitationsReceiver>(this);
        m_meetingPinPopover = new KivoPopover(KivoPopover::Behavior::Transient, this);
        auto* content = new MeetingPopoverContentViewController(MeetingPopoverContentViewController::MeetingPinOptions,
                                                                m_invitationsReceiver.get(), &m_manager);
        m_meetingPinPopoverContentViewController = content;
        m_meetingPinPopover->setContentWidget(content);
    }
    if (MeetingPopoverContentViewController* content = m_meetingPinPopoverContentViewController.data()) {
        // Refreshed on each request, since the reused content may be out of date. The height is
        // read only after the update, so that the popover is sized for what it will now show.
        content->updateUI();
        m_meetingPinPopover->setContentSize(QSize(content->width(), content->preferredHeight()));
    }
    return m_meetingPinPopover;
}

void MeetingWindowController::showMeetingPinMenu(QWidget* view)
{
    // A locked bridge suppresses the menu altogether, but having no meeting does not.
    if (!view || (m_meeting && m_meeting->isBridgeLocked()))
        return;
    if (m_meetingPinPopover && m_meetingPinPopover->isShown())
        return;
    meetingPinPopover()->showRelativeToRect(view->rect(), view, Qt::TopEdge);
}

void MeetingWindowController::selectedItemName(MeetingPopoverContentViewController*, const QString& itemName)
{
    // Choices are recognized by their localized text, so these keys must yield exactly the strings
    // the menu content reports. Text that matches none of them just closes the menu.
    if (itemName == applicationString("Invite Others...")) {
        showAddCallersWindow(nullptr);
    } else if (itemName == applicationString("Meeting Info")) {
        // An info window from an earlier choice is replaced, not brought forward, so the new one
        // is built from the call the window holds now.
        if (m_meetingInfoWindowController) {
            m_meetingInfoWindowController->close();
            m_meetingInfoWindowController->deleteLater();
        }
        m_meetingInfoWindowController = new MeetingInfoWindowController(m_call, this);
        m_meetingInfoWindowController->showWindow();
    } else if (itemName == applicationString("Copy Meeting Info")) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(CallDecorator::meetingInfoStringForCall(m_call));
    } else if (itemName == applicationString("Copy Meeting Link")) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        // Without a meeting the clipboard ends up with empty text, and its former contents are
        // gone.
        clipboard->setText(m_meeting ? m_meeting->meetingUrl() : QString());
    }
    if (m_meetingPinPopover)
        m_meetingPinPopover->close();
}

} // namespace kivo
