#pragma once

// The member list beside the messages of a chat room, and the room operations of the chat view's
// room menu. The chat view makes one for each room it shows (never for a meeting's chat), places
// view() (this widget, 160 points wide) in its roster slot and calls the few operations below; the
// roster owns nothing of the chat view.
//
// The list shows "Present" and "Not Present" with the members sorted by full name and a star on
// administrators (RoomRosterModel, RosterCellDelegate); a double click on a registered member opens
// the one-to-one conversation through the main window. Add Members opens the contact picker as a
// sheet on the main window (on the roster's window when there is none) and adds the chosen people one request at a time: a person with
// messaging disabled is skipped with one "Feature Disabled" alert per skip, any other failure
// empties the queue. Edit Members opens the member editor (a new one each time), Edit Chat Room
// asks the main window for the settings sheet; leaving and deleting ask first. Confirmations begun
// without a parent window are application-modal alerts of their own.
//
// From creation until it closes the room (or goes) the roster is one of the room's further
// delegates: a reload or pushed update re-sorts the list and checks that the user is still a
// member (else the room closes with "You have been removed from this room.", not in a guest
// session) and still an administrator (else the editor closes, and the add-members sheet too when
// the room is not open); a lost push connection moves everybody to "Not Present"; a deletion shows
// "Chat Room Deleted" and closes the room. Closing the room closes the editor and the sheet, closes
// the room's tab in the navigator and leaves the room's delegates.
//
// Failures are reported with alerts (the common report: 422 "The provided parameters were
// invalid", 404 the room deleted, a disabled feature nothing, anything else the error's own alert
// and a reload). Main thread only. Logs failures with the room's name, never message text.

#include "common/Models/Base/ModelProperty.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class RoomRosterView;
}

class QListView;

namespace kivo {

class ChatRoom;
class ContactsPickerViewController;
class DravoModelError;
class EditMemberWindowController;
class KivoAlert;
class KivoLaunchpadWindow;
class Profile;
class RoomRosterModel;

class RoomRosterViewController : public QWidget {
    Q_OBJECT

public:
    using Profiles = QList<std::shared_ptr<Profile>>;

    explicit RoomRosterViewController(const std::shared_ptr<ChatRoom>& room, QWidget* parent = nullptr);
    // Clears the list, closes the editor (which loses its roster), leaves the room's delegates and
    // ends the add-members sheet and any open confirmation.
    ~RoomRosterViewController() override;

    // What the chat view calls.
    QWidget* view() { return this; }
    std::shared_ptr<ChatRoom> room() const { return m_room; }
    // An open room loaded as a full room: the full room takes the open one's place among whose
    // delegates the roster is; otherwise the room takes the given room's values. Then re-sorts.
    void refreshData(const std::shared_ptr<ChatRoom>& room);
    void replaceRoomWithNewRoom(const std::shared_ptr<ChatRoom>& room);
    void addMembersItemSelected() { showContactWindow(); }
    void inviteToChatRoom() { showContactWindow(); }
    void editMembersItemSelected();
    void editRoomItemSelected();
    void leaveRoomItemSelected();
    void deleteRoomItemSelected();
    // Sign-out closes the editor's window.
    EditMemberWindowController* editMemberWindowController() const { return m_editMemberWindowController.data(); }
    void closeEditMemberWindow();

    // The add-members sheet: nothing while one is open or the window shows another sheet.
    void showContactWindow();
    KivoLaunchpadWindow* addToChatRoomWindow() const { return m_addToChatRoomWindow.data(); }
    ContactsPickerViewController* contactsPickerViewController() const { return m_contactsPicker.data(); }
    // Ends the add-members sheet with result 0, when open.
    void endAddMembersSheet();
    // The picker's choice: queued, the sheet ended, the first request sent.
    void contactsPickerDidSelectContacts(const Profiles& contacts);
    const Profiles& addContactsArray() const { return m_addContacts; }

    // The room changed (a given room's values are taken first): the main window refreshes its
    // settings, the sheet and the editor are re-titled, the list re-sorted, the editor rebuilt.
    void updateRoom(const std::shared_ptr<ChatRoom>& room);
    void closeRoom();
    // The common failure report, used by the queue, leaving and the member editor.
    void showErrorAlertView(const DravoModelError& error, const QString& logText);

    KivoAlert* leaveRoomAlert() const { return m_leaveRoomAlert.data(); }
    KivoAlert* deleteRoomAlert() const { return m_deleteRoomAlert.data(); }
    RoomRosterModel* model() const { return m_model; }
    QListView* tableView() const;
    // A double click on `row`.
    void didDoubleClickRow(int row);
    bool isDelegateOfRoom() const;

private:
    class RoomListener;
    friend class RoomListener;

    void joinRoomDelegates();
    void leaveRoomDelegates();
    void sortAndReload();
    void addNextMember();
    void leaveRoom();
    void checkAuthorization();
    void roomDidLoad(const ModelPtr& model, const ModelPtr& object);
    void roomDidDelete(const ModelPtr& model);
    void roomDidFail(const DravoModelError& error);
    void roomDidDisconnect(const ModelPtr& model);
    void showAlertViewWithMessage(const QString& message);
    void showRoomDeletedAlertView();
    QString addMembersTitle() const;
    QString editMembersTitle() const;

    std::unique_ptr<Ui::RoomRosterView> m_ui;
    RoomRosterModel* m_model = nullptr;
    std::shared_ptr<ChatRoom> m_room;
    std::shared_ptr<RoomListener> m_listener;
    bool m_joined = false;
    QPointer<EditMemberWindowController> m_editMemberWindowController;
    QPointer<ContactsPickerViewController> m_contactsPicker;
    QPointer<KivoLaunchpadWindow> m_addToChatRoomWindow;
    Profiles m_addContacts;
    QPointer<KivoAlert> m_leaveRoomAlert;
    QPointer<KivoAlert> m_deleteRoomAlert;
};

} // namespace kivo
