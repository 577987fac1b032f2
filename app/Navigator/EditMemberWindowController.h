#pragma once

// The "Edit Members" window of a chat room, opened by the room's roster for administrators: every
// member, present or not, sorted by full name, with a check box, the name, the e-mail address and
// the role ("Administrator" with a button that takes the role away). The ticked members are made
// administrators or removed by two queues, one request at a time, each step started by the outcome
// of the one before; the signed-in user's own row can never be ticked. A queued member who no
// longer has a membership is skipped and the queue goes on. Every success is handed back to the
// roster (refreshData) so both show the same room; a failure stops its queue, rebuilds the rows and
// goes to the roster's common failure report.
//
// A top-level window (layout EditMemberWindow.ui) that the roster makes, titles and brings to the
// front; the roster keeps a guarded pointer and closes it (Done, the window's close button, losing
// the administrator role, the room closing, sign-out). The window deletes itself when closed.
// Answers of requests that arrive after it went are dropped. Main thread only. Logs nothing of its
// own; failures are logged by the roster's report.

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class EditMemberWindow;
}

class QPushButton;
class QTableWidget;

namespace kivo {

class ChatRoom;
class DravoModelError;
class Profile;
class RoomRosterViewController;

// One row of the editor: the member and whether their box is ticked.
struct ProfileSelectedState {
    std::shared_ptr<Profile> profile;
    bool selected = false;
};

class EditMemberWindowController : public QWidget {
    Q_OBJECT

public:
    enum Column { CheckColumn = 0, NameColumn, EmailColumn, RoleColumn };

    explicit EditMemberWindowController(const std::shared_ptr<ChatRoom>& room, QWidget* parent = nullptr);
    ~EditMemberWindowController() override;

    std::shared_ptr<ChatRoom> room() const { return m_room; }
    void setRoom(const std::shared_ptr<ChatRoom>& room) { m_room = room; }
    void setRoomRosterViewController(RoomRosterViewController* roster) { m_roster = roster; }
    RoomRosterViewController* roomRosterViewController() const { return m_roster.data(); }

    // Rebuilds the rows from the room (every tick cleared) and updates the buttons.
    void setData();
    void reloadTable();
    const QList<ProfileSelectedState>& members() const { return m_members; }
    // The row's record, null past the end.
    const ProfileSelectedState* profileSelectedStateForRow(int row) const;

    // The window's controls.
    void makeAdminButtonClicked();
    void removeMembershipButtonClicked();
    void addMemberButtonClicked();
    void doneButtonClicked();
    void checkButtonClicked(int row);
    void removeAdminButtonClicked(int row);
    // A click on a column header: the first column's ticks every row but the user's own.
    void headerClicked(int column);
    void setButtonStatus();
    // After each successful change: the room takes `room`'s values, the rows are rebuilt and the
    // roster refreshes itself from `room`.
    void updateRoom(const std::shared_ptr<ChatRoom>& room);

    // The queues' members still to be processed.
    const QList<ProfileSelectedState>& makeAdminQueue() const { return m_updateContacts; }
    const QList<ProfileSelectedState>& removeQueue() const { return m_deleteContacts; }

    QTableWidget* tableView() const;
    QPushButton* makeAdminButton() const;
    QPushButton* removeMemberButton() const;
    QPushButton* addMemberButton() const;
    QPushButton* doneButton() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void stepMakeAdmin(quint64 generation);
    void stepRemove(quint64 generation);
    void queueFailed(const DravoModelError& error, const char* logText);
    // The removed member taken out of the rows and the room's lists, then handed back.
    void deleteMembership(const std::shared_ptr<Profile>& profile);
    bool isOwnProfile(const std::shared_ptr<Profile>& profile) const;
    QList<ProfileSelectedState> selectedRows() const;

    std::unique_ptr<Ui::EditMemberWindow> m_ui;
    std::shared_ptr<ChatRoom> m_room;
    QPointer<RoomRosterViewController> m_roster;
    QList<ProfileSelectedState> m_members;
    QList<ProfileSelectedState> m_updateContacts;
    QList<ProfileSelectedState> m_deleteContacts;
    // Each click starts a new queue; answers for an older one are dropped.
    quint64 m_updateGeneration = 0;
    quint64 m_deleteGeneration = 0;
};

} // namespace kivo
