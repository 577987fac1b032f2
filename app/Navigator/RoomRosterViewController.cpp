/*
 * Shows a room's member list and carries out the actions on it: adding and editing members,
 * leaving the room and deleting it. A listener registered with the room hands its events to the
 * roomDid methods, which either refresh everything through updateRoom or end in closeRoom.
 * Handlers of sheets and requests that act on the roster hold a QPointer to it, because closing
 * the conversation can destroy it in the middle of a call. Code that follows closeRoom must
 * therefore not touch members without checking first. The m_joined flag keeps the registration in
 * step with m_room.
 */
#include "app/Navigator/RoomRosterViewController.h"

#include "app/Contacts/ContactsPickerViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Navigator/EditMemberWindowController.h"
#include "app/Navigator/RoomRosterModel.h"
#include "app/Navigator/RosterCellDelegate.h"
#include "app/UIKit/AttachWindowManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/ContactsTableView.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoLaunchpadWindow.h"
#include "app/UIKit/LaunchpadDecorator.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/TokenTextField.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"
#include "platform/Log.h"

#include "ui_RoomRosterView.h"

#include <QPushButton>

#include <typeinfo>
#include <utility>

namespace kivo {
namespace {

constexpr const char* kRosterRemovedFromRoom = "You have been removed from this room.";
constexpr const char* kRosterInvalidParameters = "The provided parameters were invalid";

bool rosterErrorIsNotFound(const DravoModelError& error)
{
    // An error that carries no underlying error has no code to compare and counts as something
    // other than a missing room.
    return error.underlyingError() && error.underlyingError()->code() == 404;
}

// A warning-style confirmation: "Cancel" first (Escape), then the action.
KivoAlert* rosterConfirmation(const QString& message, const QString& informative, const char* action)
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    QPushButton* cancel = alert->addButtonWithTitle(applicationString("Cancel"));
    KivoAlert::setKeyEquivalent(cancel, QStringLiteral("\033"));
    setCancelButtonAutomationIdentifier(cancel);
    alert->addButtonWithTitle(applicationString(action));
    return alert;
}

} // namespace

// The roster's ears on its room, held by the roster; the room keeps it weakly.
class RoomRosterViewController::RoomListener : public DravoModelDelegate {
public:
    // The listener is shared with the room, so a call may still reach it after the roster has
    // gone. The QPointer is null by then, and each callback does nothing.
    explicit RoomListener(RoomRosterViewController* roster) : m_roster(roster) { }

    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (m_roster)
            m_roster->roomDidLoad(model, object);
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        // Pushes of other types are ignored; an "update" push takes the same path as an ordinary
        // load.
        if (m_roster && type == QLatin1String("update"))
            m_roster->roomDidLoad(model, object);
    }
    void didDeleteObject(const ModelPtr& model, const ModelPtr&) override
    {
        if (m_roster)
            m_roster->roomDidDelete(model);
    }
    void didFailWithError(const ModelPtr&, const DravoModelError& error) override
    {
        // The model is not passed on, so roomDidFail treats the error as one of the current room.
        if (m_roster)
            m_roster->roomDidFail(error);
    }
    void modelDidDisconnect(const ModelPtr& model, bool) override
    {
        if (m_roster)
            m_roster->roomDidDisconnect(model);
    }

private:
    QPointer<RoomRosterViewController> m_roster;
};

RoomRosterViewController::RoomRosterViewController(const std::shared_ptr<ChatRoom>& room, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::RoomRosterView>()), m_room(room)
{
    m_ui->setupUi(this);
    setAutoFillBackground(true);
    QPalette white = palette();
    // Window colours the widget itself, which is painted because of setAutoFillBackground; Base
    // colours the list's own background.
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    m_model = new RoomRosterModel(this);
    m_ui->tableView->setModel(m_model);
    m_ui->tableView->setItemDelegate(new RosterCellDelegate(m_ui->tableView));
    connect(m_ui->tableView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { didDoubleClickRow(index.row()); });
    // The listener must exist before joinRoomDelegates hands it to the room. The lists are filled
    // first, so the roster already shows its members when the first event arrives.
    m_listener = std::make_shared<RoomListener>(this);
    sortAndReload();
    joinRoomDelegates();
}

RoomRosterViewController::~RoomRosterViewController()
{
    // The view lets go of the model first, so nothing below can make it ask for rows while the
    // roster is being taken down.
    m_ui->tableView->setModel(nullptr);
    if (m_editMemberWindowController) {
        // The editor's pointer back to the roster is cleared before it closes, so its closing
        // cannot call into an object that is being destroyed.
        m_editMemberWindowController->setRoomRosterViewController(nullptr);
        m_editMemberWindowController->close();
    }
    leaveRoomDelegates();
    endAddMembersSheet();
    for (QPointer<KivoAlert>* alert : {&m_leaveRoomAlert, &m_deleteRoomAlert})
        if (QPointer<KivoAlert> open = std::exchange(*alert, nullptr)) {
            WindowSheets::endSheet(open);
            // Ending the sheet may already have destroyed the alert, in which case the QPointer is
            // null.
            if (open)
                open->deleteLater();
        }
}

QListView* RoomRosterViewController::tableView() const
{
    return m_ui->tableView;
}

void RoomRosterViewController::joinRoomDelegates()
{
    // The flag makes repeated calls harmless: the listener is added once until leaveRoomDelegates
    // takes it away.
    if (m_room && !m_joined) {
        m_room->addDelegate(m_listener);
        m_joined = true;
    }
}

void RoomRosterViewController::leaveRoomDelegates()
{
    // Works on the current m_room, so it has to run before m_room is given another room; otherwise
    // the listener would stay registered with the old one.
    if (m_room && m_joined)
        m_room->removeDelegate(m_listener);
    m_joined = false;
}

bool RoomRosterViewController::isDelegateOfRoom() const
{
    return m_joined;
}

void RoomRosterViewController::sortAndReload()
{
    m_model->takeMembersOfRoom(m_room);
}

QString RoomRosterViewController::addMembersTitle() const
{
    return applicationString("Add Members - ") + (m_room ? m_room->name() : QString());
}

QString RoomRosterViewController::editMembersTitle() const
{
    return applicationString("Edit Members - ") + (m_room ? m_room->name() : QString());
}

void RoomRosterViewController::refreshData(const std::shared_ptr<ChatRoom>& room)
{
    // typeid compares the exact type, so an OpenChatRoom is exchanged for a plain ChatRoom but not
    // for another OpenChatRoom. In the exchange the registration moves along with the room.
    if (std::dynamic_pointer_cast<OpenChatRoom>(m_room) && room && typeid(*room) == typeid(ChatRoom)) {
        leaveRoomDelegates();
        m_room = room;
        joinRoomDelegates();
    } else if (room && m_room && room != m_room) {
        // In the other cases the roster keeps its own room object and copies the new properties
        // into it, so the listener's registration and other holders of the object remain valid.
        m_room->updateModelPropertiesWithModel(*room);
    }
    sortAndReload();
}

void RoomRosterViewController::replaceRoomWithNewRoom(const std::shared_ptr<ChatRoom>& room)
{
    // Leave, exchange, join: the order ties the registration to the right object. Unlike
    // refreshData, this takes the new room whatever its type, null included.
    leaveRoomDelegates();
    m_room = room;
    joinRoomDelegates();
    sortAndReload();
}

void RoomRosterViewController::didDoubleClickRow(int row)
{
    const std::shared_ptr<Profile> profile = m_model->profileForRow(row);
    // Title rows give a null profile, so a double click on them does nothing, as it does for a
    // member who is not registered.
    if (!profile || !profile->isRegistered())
        return;
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showConversationWithProfiles({profile});
}

// Add Members

void RoomRosterViewController::showContactWindow()
{
    // The sheet belongs to the main window. The chat view builds its roster before placing it
    // there (a room the user has just created asks for members at once): the roster's own window
    // would then be the unplaced chat view, and a sheet begun on it blocks the main window's
    // pointer for good once that view is placed.
    MainWindowController* main = MainWindowController::currentMainWindowController();
    QWidget* host = main && main->window() ? static_cast<QWidget*>(main->window()) : window();
    // A sheet that ended without telling us (Escape ends it with no handler) no longer counts.
    if (m_addToChatRoomWindow && !WindowSheets::isSheet(m_addToChatRoomWindow)) {
        m_addToChatRoomWindow->deleteLater();
        m_addToChatRoomWindow = nullptr;
        m_contactsPicker = nullptr;
    }
    // One sheet at a time: nothing opens while the roster's own sheet is up or while the host
    // window carries some other sheet.
    if (!m_room || m_addToChatRoomWindow || WindowSheets::attachedSheet(host))
        return;
    auto* picker = new ContactsPickerViewController(applicationString("Add"), true);
    m_contactsPicker = picker;
    KivoLaunchpadWindow* sheet = LaunchpadDecorator::sheetWithContent(picker, addMembersTitle(), false);
    m_addToChatRoomWindow = sheet;
    // Present and absent members are both left out, so the picker does not offer people who are
    // already in the room.
    picker->setProfilesToExclude(m_room->subscribers() + m_room->nonSubscribers());
    picker->loadContactsFromServer();
    QPointer<RoomRosterViewController> self(this);
    picker->setSelectionHandler(
        [self](ContactsPickerViewController& source, const QList<std::shared_ptr<Profile>>& contacts) {
            // The selection counts only if it comes from the picker now in use; one left over from
            // an earlier sheet is ignored.
            if (self && &source == self->m_contactsPicker.data())
                self->contactsPickerDidSelectContacts(contacts);
        });
    picker->searchField()->setPlaceholderText(applicationString("Search All Contacts"));
    setAutomationIdentifier(picker->callButton(), QStringLiteral("button_add_addMembersSheet"));
    setCancelButtonAutomationIdentifier(picker->cancelButton());
    setAutomationIdentifier(picker->searchField(), QStringLiteral("textfield_memberName_addRoomMemberSheet"));
    setAutomationIdentifier(picker->inviteeTable(), QStringLiteral("table_firstMember_roomMessageScreen"));
    QPointer<KivoLaunchpadWindow> guard(sheet);
    // Runs when the sheet ends, however long that takes. The window is closed and deleted even if
    // the roster has gone, which is why the guard is handled before self is checked.
    AttachWindowManager::attachWindow(sheet, host, [self, guard](void*) {
        if (guard) {
            guard->close();
            guard->deleteLater();
        }
        if (!self)
            return;
        // Cleared only if the members still refer to this sheet, so a late ending does not forget
        // a newer one.
        if (self->m_addToChatRoomWindow == guard) {
            self->m_addToChatRoomWindow = nullptr;
            self->m_contactsPicker = nullptr;
        }
        // An open member editor is brought back to the front, since the sheet was attached to
        // another window and may have left it behind.
        if (QPointer<EditMemberWindowController> editor = self->m_editMemberWindowController;
            editor && editor->isVisible()) {
            editor->raise();
            editor->activateWindow();
        }
    });
}

void RoomRosterViewController::endAddMembersSheet()
{
    // The members are not reset here; the handler given to attachWindow does that when the sheet
    // ends.
    if (m_addToChatRoomWindow)
        AttachWindowManager::endSheet(m_addToChatRoomWindow, 0);
}

void RoomRosterViewController::contactsPickerDidSelectContacts(const Profiles& contacts)
{
    // The list is stored as a queue before the first request starts. Requests go on after the
    // sheet has closed, because the queue belongs to the roster and not to the picker.
    m_addContacts = contacts;
    addNextMember();
    endAddMembersSheet();
}

void RoomRosterViewController::addNextMember()
{
    // The end of the chain: an empty queue or a missing room stops it without a message.
    if (m_addContacts.isEmpty() || !m_room)
        return;
    // Members are added one at a time. With three contacts, the first is taken and two remain; the
    // success handler takes the next, and so on until the queue is empty. Starting them one after
    // another lets each answer update the room before the next request.
    const std::shared_ptr<Profile> profile = m_addContacts.takeFirst();
    auto membership = std::make_shared<ChatRoomMembership>();
    membership->setMemberId(profile ? profile->profileId() : std::nullopt);
    membership->setMemberType(Profile::staticModelClass().name());
    membership->setRole(QStringLiteral("participant"));
    QPointer<RoomRosterViewController> self(this);
    const QString roomName = m_room->name();
    membership->addToChatRoom(
        m_room,
        [self](const std::shared_ptr<ChatRoom>& updated) {
            if (!self)
                return;
            // updateRoom may lead to other windows being refreshed, so the room is brought up to
            // date before the next member is sent.
            self->updateRoom(updated);
            self->addNextMember();
        },
        [self, roomName](const DravoModelError& error) {
            if (!self)
                return;
            // This error concerns one person, so the user is told and the rest of the queue goes
            // on. Other errors below drop the queue, as they would probably meet the remaining
            // members too.
            if (error.isRecipientMessageDisabledError()) {
                MainWindowController::showFeatureDisabledAlert(applicationString(
                    "Some users could not be added to this room because they have messaging disabled."));
                self->addNextMember();
                return;
            }
            self->m_addContacts.clear();
            self->showErrorAlertView(error, QStringLiteral("error add membership into room %1").arg(roomName));
        });
}

// The room's changes

void RoomRosterViewController::updateRoom(const std::shared_ptr<ChatRoom>& room)
{
    if (!m_room)
        return;
    // Null means that m_room itself has already changed and there is nothing to copy; roomDidLoad
    // calls it that way. Passing m_room itself has the same effect.
    if (room && room != m_room)
        m_room->updateModelPropertiesWithModel(*room);
    QPointer<RoomRosterViewController> self(this);
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->updateChatRoomSettings(m_room);
    // The main window's update runs code outside the roster, which may destroy it, so self is
    // checked before members are used again.
    if (!self)
        return;
    // The room may have been renamed, so the titles of an open sheet and of the editor are built
    // again from its current name.
    if (m_addToChatRoomWindow)
        LaunchpadDecorator::configureTitleForWindow(m_addToChatRoomWindow, addMembersTitle(), false);
    sortAndReload();
    if (EditMemberWindowController* editor = m_editMemberWindowController.data()) {
        // The editor gets the room after sortAndReload has written the sorted lists back into it,
        // so it reads the same members as the roster.
        editor->setRoom(m_room);
        editor->setData();
        editor->setWindowTitle(editMembersTitle());
        editor->reloadTable();
    }
}

void RoomRosterViewController::closeRoom()
{
    closeEditMemberWindow();
    endAddMembersSheet();
    // A local copy keeps the room alive and at hand for closeConversation, even if the roster is
    // destroyed during that call.
    const std::shared_ptr<ChatRoom> room = m_room;
    leaveRoomDelegates();
    // Closing the tab may drop the chat view and this roster with it: the last step.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        if (ConversationNavigator* navigator = main->navigator())
            navigator->closeConversation(room);
}

void RoomRosterViewController::closeEditMemberWindow()
{
    if (m_editMemberWindowController)
        m_editMemberWindowController->close();
}

void RoomRosterViewController::checkAuthorization()
{
    // m_room is used without a check here, so the caller must have made sure that it is set, as
    // roomDidLoad does.
    const std::shared_ptr<ChatRoomMembership> membership = m_room->getMembershipByProfile(Session::currentProfile());
    const bool guest = Session::currentSessionIsAnonymous();
    // A guest has no membership in the normal course, so a missing one means removal only for a
    // signed-in user.
    if (!membership && !guest) {
        showAlertViewWithMessage(applicationString(kRosterRemovedFromRoom));
        closeRoom();
        return;
    }
    if (!membership || !membership->isAdmin()) {
        // Without administrator rights the editor closes in every case, but the add sheet stays
        // for a signed-in member of an open room, who may go on adding people.
        if (!m_room->isOpen() || guest)
            endAddMembersSheet();
        closeEditMemberWindow();
    }
}

void RoomRosterViewController::roomDidLoad(const ModelPtr& model, const ModelPtr& object)
{
    // Events about another model, or loads that bring something other than a ChatRoom, are
    // ignored.
    if (!m_room || model.get() != m_room.get() || !std::dynamic_pointer_cast<ChatRoom>(object))
        return;
    QPointer<RoomRosterViewController> self(this);
    checkAuthorization();
    // checkAuthorization may have closed the room and destroyed the roster with it.
    if (self)
        updateRoom(nullptr);
}

void RoomRosterViewController::roomDidDelete(const ModelPtr& model)
{
    if (!m_room || model.get() != m_room.get())
        return;
    // The alert comes first, because it needs the room's name and the roster's window, and
    // closeRoom may destroy the roster.
    showRoomDeletedAlertView();
    closeRoom();
}

void RoomRosterViewController::roomDidFail(const DravoModelError& error)
{
    // These errors concern a single message or feature and say nothing about the room's state, so
    // they are passed over here without an alert.
    if (error.isMentionAllError() || error.isMentionPresentError() || error.isFeaturedDisabledError()
        || error.isRecipientMessageDisabledError())
        return;
    if (error.isHTTPUnprocessableEntity()) {
        showAlertViewWithMessage(applicationString(kRosterInvalidParameters));
        return;
    }
    // Without a session, the remaining errors are dropped: no alert appears and the room is not
    // closed.
    if (!Session::currentSession())
        return;
    // A 404 is taken to mean that the room was deleted and a 403 that the user was removed; both
    // close the room. Other errors are reported and leave it open.
    if (rosterErrorIsNotFound(error)) {
        showRoomDeletedAlertView();
        closeRoom();
    } else if (error.isHTTPForbidden()) {
        showAlertViewWithMessage(applicationString(kRosterRemovedFromRoom));
        closeRoom();
    } else {
        showModelErrorAlert(error);
    }
}

void RoomRosterViewController::roomDidDisconnect(const ModelPtr& model)
{
    // The listener stays registered, so a later load of the room fills the present list again
    // through updateRoom.
    if (m_room && model.get() == m_room.get())
        m_model->markEveryoneNotPresent(m_room);
}

void RoomRosterViewController::showErrorAlertView(const DravoModelError& error, const QString& logText)
{
    // Logged before the errors are sorted, so a disabled feature leaves a trace in the log
    // although the user sees nothing.
    KLOG_ERROR("Room Roster error: %s", qPrintable(logText));
    if (error.isFeaturedDisabledError())
        return;
    if (error.isHTTPUnprocessableEntity()) {
        showAlertViewWithMessage(applicationString(kRosterInvalidParameters));
    } else if (rosterErrorIsNotFound(error)) {
        showRoomDeletedAlertView();
        closeRoom();
    } else {
        showModelErrorAlert(error);
        if (m_room)
            m_room->find();
    }
}

// Alerts and confirmations

void RoomRosterViewController::showAlertViewWithMessage(const QString& message)
{
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(message);
    // The handler captures the alert alone, so it can still delete it after the roster has been
    // destroyed.
    alert->beginSheetModalForWindow(window(), [alert](int) { alert->deleteLater(); });
}

void RoomRosterViewController::showRoomDeletedAlertView()
{
    // Open questions about leaving or deleting make no sense once the room is gone. As in the
    // destructor, the members are emptied first, so the ended sheets' handlers don't act on an
    // answer.
    for (QPointer<KivoAlert>* alert : {&m_deleteRoomAlert, &m_leaveRoomAlert})
        if (QPointer<KivoAlert> open = std::exchange(*alert, nullptr))
            WindowSheets::endSheet(open);
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Warning);
    alert->setMessageText(applicationString("Chat Room Deleted"));
    alert->setInformativeText(
        applicationString("The chat room \"%1\" has been deleted.").arg(m_room ? m_room->name() : QString()));
    alert->beginSheetModalForWindow(window(), [alert](int) { alert->deleteLater(); });
}

void RoomRosterViewController::leaveRoomItemSelected()
{
    if (!m_room)
        return;
    const QString name = m_room->name();
    // A room that can't be left gets an explanation in place of the question; a room bound to a
    // domain names that domain.
    if (!m_room->isLeavable()) {
        auto* alert = new KivoAlert;
        alert->setAlertStyle(KivoAlert::Style::Warning);
        if (!m_room->autoDomain().isEmpty()) {
            alert->setMessageText(applicationString("Cannot Leave Room"));
            alert->setInformativeText(
                applicationString("This room includes everyone in the %1 domain. You cannot leave the room.")
                    .arg(m_room->autoDomain()));
        } else {
            alert->setMessageText(applicationString("You are not allowed to leave this room."));
        }
        setOKButtonAutomationIdentifier(alert->addButtonWithTitle(applicationString("OK")));
        alert->beginSheetModalForWindow(nullptr, [alert](int) { alert->deleteLater(); });
        return;
    }
    // A second request while the question is open changes nothing; deleteRoomItemSelected instead
    // replaces its open question with a new one.
    if (m_leaveRoomAlert)
        return;
    KivoAlert* alert =
        rosterConfirmation(applicationString("Leave Chat Room - %1").arg(name),
                           applicationString("Are you sure you want to permanently leave the chat room "
                                             "\"%1\"? By leaving this chat room, you will no longer have "
                                             "access to it.")
                               .arg(name),
                           "Leave");
    // Index 1 is the "Leave" button, since rosterConfirmation adds "Cancel" first.
    setAutomationIdentifier(alert->buttons().value(1), QStringLiteral("button_leave_leaveRoomScreen"));
    m_leaveRoomAlert = alert;
    QPointer<RoomRosterViewController> self(this);
    alert->beginSheetModalForWindow(nullptr, [self, alert](int returnCode) {
        alert->deleteLater();
        // An alert that is no longer the current one was ended by the program, not answered by the
        // user, so its return code is ignored.
        if (!self || self->m_leaveRoomAlert != alert)
            return;
        self->m_leaveRoomAlert = nullptr;
        if (returnCode == 1001)
            self->leaveRoom();
    });
}

void RoomRosterViewController::leaveRoom()
{
    const std::shared_ptr<ChatRoomMembership> membership =
        m_room ? m_room->getMembershipByProfile(Session::currentProfile()) : nullptr;
    if (!membership)
        return;
    // Unregistered before the request: otherwise a load arriving after the membership is gone
    // would make checkAuthorization tell users who left by choice that they had been removed.
    leaveRoomDelegates();
    QPointer<RoomRosterViewController> self(this);
    const QString roomName = m_room->name();
    membership->removeFromChatRoom(
        m_room,
        [self](const std::shared_ptr<ChatRoom>&) {
            if (self)
                self->closeRoom();
        },
        [self, roomName](const DravoModelError& error) {
            if (!self)
                return;
            // The user is still in the room after a failure, so the roster has to listen to it
            // again.
            self->joinRoomDelegates();
            // The last administrator gets a message explaining the refusal. Errors other than
            // these two go through showErrorAlertView, which may close the room.
            if (error.isLastAdmin())
                showModelErrorAlert(error, applicationString("Error"), applicationString("OK"),
                                    applicationString("Room must have at least one administrator."));
            else if (error.isNotAuthorized())
                showModelErrorAlert(error);
            else
                self->showErrorAlertView(error, QStringLiteral("error delete membership from room %1").arg(roomName));
        });
}

void RoomRosterViewController::deleteRoomItemSelected()
{
    if (!m_room)
        return;
    if (QPointer<KivoAlert> open = std::exchange(m_deleteRoomAlert, nullptr))
        WindowSheets::endSheet(open);
    const QString name = m_room->name();
    KivoAlert* alert = rosterConfirmation(
        applicationString("Delete Chat Room - %1").arg(name),
        applicationString("Are you sure you want to permanently delete the chat room \"%1\"?").arg(name), "Delete");
    m_deleteRoomAlert = alert;
    QPointer<RoomRosterViewController> self(this);
    alert->beginSheetModalForWindow(nullptr, [self, alert](int returnCode) {
        alert->deleteLater();
        if (!self || self->m_deleteRoomAlert != alert)
            return;
        self->m_deleteRoomAlert = nullptr;
        // The room is not closed here; that happens in roomDidDelete, when the room reports its
        // deletion to the listener.
        if (returnCode == 1001 && self->m_room)
            self->m_room->deleteModel();
    });
}

// The editor and the settings sheet

void RoomRosterViewController::editMembersItemSelected()
{
    if (!m_room)
        return;
    // An editor that is still open is closed before another is made, so the roster refers to one
    // editor at a time.
    if (m_editMemberWindowController)
        m_editMemberWindowController->close();
    auto* editor = new EditMemberWindowController(m_room);
    editor->setRoomRosterViewController(this);
    editor->setWindowTitle(editMembersTitle());
    m_editMemberWindowController = editor;
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void RoomRosterViewController::editRoomItemSelected()
{
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->showEditRoomSettingsSheetWithRoom(m_room);
}

} // namespace kivo
