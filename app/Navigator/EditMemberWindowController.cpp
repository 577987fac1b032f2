/*
 * Lists a room's members with tick boxes and changes their roles or removes them, one request at a
 * time. m_members holds the rows and their ticks; setData rebuilds it from the room and
 * reloadTable builds the widgets from it, so they run in that order. The two bulk buttons copy the
 * ticked rows into a queue, whose first entry is sent and whose next one waits for the answer.
 * Successful answers end in updateRoom, which redraws the table and informs the roster. A
 * generation number for each queue tells answers of the current run from those of an earlier one.
 */
#include "app/Navigator/EditMemberWindowController.h"

#include "app/Navigator/RoomRosterViewController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/TableButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomArrayAdditions.h"
#include "common/Models/People/Profile.h"
#include "common/Services/ModelErrorAlert.h"

#include "ui_EditMemberWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidgetItem>

namespace kivo {

EditMemberWindowController::EditMemberWindowController(const std::shared_ptr<ChatRoom>& room, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ui(std::make_unique<Ui::EditMemberWindow>()), m_room(room)
{
    m_ui->setupUi(this);
    // Closing destroys the window, which is why the request callbacks below hold a QPointer and
    // test it before touching any member.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(applicationString("Edit Members"));
    m_ui->makeAdminButton->setText(applicationString("Make Administrator"));
    m_ui->removeMemberButton->setText(applicationString("Remove Member"));
    m_ui->addMemberButton->setText(applicationString("Add Members..."));
    m_ui->doneButton->setText(applicationString("Done"));
    m_ui->tableView->setHorizontalHeaderLabels(
        {QString(), applicationString("Name"), applicationString("Email"), applicationString("Role")});
    m_ui->tableView->horizontalHeader()->setSectionsMovable(false);
    // The tick and role columns keep the widths set below, while name and email share the
    // remaining space.
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(CheckColumn, QHeaderView::Fixed);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(EmailColumn, QHeaderView::Stretch);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(RoleColumn, QHeaderView::Fixed);
    m_ui->tableView->setColumnWidth(CheckColumn, 28);
    m_ui->tableView->setColumnWidth(RoleColumn, 190);
    setAutomationIdentifier(this, QStringLiteral("window_editMembers_editRoomMembersScreen"));
    setAutomationIdentifier(m_ui->makeAdminButton, QStringLiteral("button_makeAdministrator_editRoomMemberScreen"));
    setAutomationIdentifier(m_ui->removeMemberButton, QStringLiteral("button_removeMember_editRoomMemberScreen"));
    setAutomationIdentifier(m_ui->addMemberButton, QStringLiteral("button_addMembers_editRoomMemberScreen"));
    setAutomationIdentifier(m_ui->doneButton, QStringLiteral("button_done_editRoomMemberScreen"));
    setAutomationIdentifier(m_ui->tableView, QStringLiteral("scrollarea_roomMemberList_mainWindow"));

    connect(m_ui->makeAdminButton, &QPushButton::clicked, this, &EditMemberWindowController::makeAdminButtonClicked);
    connect(m_ui->removeMemberButton, &QPushButton::clicked, this,
            &EditMemberWindowController::removeMembershipButtonClicked);
    connect(m_ui->addMemberButton, &QPushButton::clicked, this, &EditMemberWindowController::addMemberButtonClicked);
    connect(m_ui->doneButton, &QPushButton::clicked, this, &EditMemberWindowController::doneButtonClicked);
    connect(m_ui->tableView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &EditMemberWindowController::headerClicked);
    setData();
    reloadTable();
}

EditMemberWindowController::~EditMemberWindowController() = default;

QTableWidget* EditMemberWindowController::tableView() const
{
    return m_ui->tableView;
}
QPushButton* EditMemberWindowController::makeAdminButton() const
{
    return m_ui->makeAdminButton;
}
QPushButton* EditMemberWindowController::removeMemberButton() const
{
    return m_ui->removeMemberButton;
}
QPushButton* EditMemberWindowController::addMemberButton() const
{
    return m_ui->addMemberButton;
}
QPushButton* EditMemberWindowController::doneButton() const
{
    return m_ui->doneButton;
}

// Compares with isSameModel, not by pointer, so another object for the same person can still
// count. Without a current profile the result is false for everyone, and no row is treated as the
// user's own.
bool EditMemberWindowController::isOwnProfile(const std::shared_ptr<Profile>& profile) const
{
    const std::shared_ptr<Profile> own = Session::currentProfile();
    return own && profile && own->isSameModel(profile.get());
}

// Rows are built anew with selected set to false, so ticks are lost here; callers that need them
// must copy them first. Without a room the list stays empty and both bulk buttons end up disabled.
void EditMemberWindowController::setData()
{
    m_members.clear();
    if (m_room)
        for (const std::shared_ptr<Profile>& profile :
             membersSortedByFullName(m_room->subscribers() + m_room->nonSubscribers()))
            m_members.append({profile, false});
    setButtonStatus();
}

// Rows are numbered as in m_members, and the tick boxes and Remove buttons carry that number.
// After adding, removing or reordering entries the table must be rebuilt, or a click would act on
// a different member.
void EditMemberWindowController::reloadTable()
{
    QTableWidget* table = m_ui->tableView;
    table->clearContents();
    table->setRowCount(int(m_members.size()));
    for (int row = 0; row < m_members.size(); ++row) {
        const ProfileSelectedState& state = m_members[row];
        auto* box = new QCheckBox;
        const bool own = isOwnProfile(state.profile);
        box->setEnabled(!own);
        // The user's own row can be neither ticked nor clicked, which keeps them out of the bulk
        // actions.
        box->setChecked(!own && state.selected);
        if (box->isChecked())
            setAutomationIdentifier(box, QStringLiteral("checkbox_selectMember_editMemberScreen"));
        // QCheckBox::clicked comes from the user and not from setChecked, so rebuilding the table
        // does not flip the stored ticks.
        connect(box, &QCheckBox::clicked, this, [this, row] { checkButtonClicked(row); });
        auto* boxCell = new QWidget;
        auto* boxLayout = new QHBoxLayout(boxCell);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(box, 0, Qt::AlignCenter);
        table->setCellWidget(row, CheckColumn, boxCell);

        auto item = [](const QString& text) {
            auto* made = new QTableWidgetItem(text);
            // With this flag alone the cell looks normal but can be neither edited nor selected.
            made->setFlags(Qt::ItemIsEnabled);
            return made;
        };
        table->setItem(row, NameColumn, item(state.profile ? state.profile->fullName() : QString()));
        table->setItem(row, EmailColumn, item(state.profile ? state.profile->email() : QString()));

        // A profile without a membership, or a window without a room, gives an empty role cell
        // with no Remove button.
        const std::shared_ptr<ChatRoomMembership> membership =
            m_room ? m_room->getMembershipByProfile(state.profile) : nullptr;
        auto* roleCell = new QWidget;
        auto* roleLayout = new QHBoxLayout(roleCell);
        roleLayout->setContentsMargins(6, 0, 6, 0);
        const bool admin = membership && membership->isAdmin();
        roleLayout->addWidget(new QLabel(admin ? applicationString("Administrator") : QString()));
        if (admin) {
            auto* remove = new TableButton;
            remove->setRowNumber(row);
            remove->setTitle(applicationString("Remove"));
            remove->setToolTip(applicationString("Remove Administrator"));
            remove->setFixedSize(60, 20);
            connect(remove, &QAbstractButton::clicked, this,
                    [this, remove] { removeAdminButtonClicked(int(remove->rowNumber())); });
            roleLayout->addWidget(remove);
        }
        roleLayout->addStretch();
        table->setCellWidget(row, RoleColumn, roleCell);
    }
}

// The pointer leads into m_members, so it must not be kept across setData or another change to
// that list. A row outside the list gives null.
const ProfileSelectedState* EditMemberWindowController::profileSelectedStateForRow(int row) const
{
    return row >= 0 && row < m_members.size() ? &m_members[row] : nullptr;
}

void EditMemberWindowController::setButtonStatus()
{
    const bool any = !selectedRows().isEmpty();
    m_ui->makeAdminButton->setEnabled(any);
    m_ui->removeMemberButton->setEnabled(any);
}

QList<ProfileSelectedState> EditMemberWindowController::selectedRows() const
{
    QList<ProfileSelectedState> selected;
    for (const ProfileSelectedState& state : m_members)
        if (state.selected)
            selected.append(state);
    return selected;
}

// Toggles the stored tick without redrawing, because the box has already changed itself through
// the click.
void EditMemberWindowController::checkButtonClicked(int row)
{
    if (row < 0 || row >= m_members.size() || isOwnProfile(m_members[row].profile))
        return;
    m_members[row].selected = !m_members[row].selected;
    setButtonStatus();
}

void EditMemberWindowController::headerClicked(int column)
{
    if (column != CheckColumn)
        return;
    // This sets ticks and does not toggle them, so a second click on the header changes nothing.
    // With three members, one of them the user, two end up ticked.
    for (ProfileSelectedState& state : m_members)
        state.selected = !isOwnProfile(state.profile);
    reloadTable();
    setButtonStatus();
}

void EditMemberWindowController::makeAdminButtonClicked()
{
    // The copy must come first, since setData drops the ticks. The raised generation then retires
    // an earlier run: if run 1 still awaits an answer when run 2 starts, that answer carries 1, no
    // longer matches and leaves the new queue alone.
    m_updateContacts = selectedRows();
    setData();
    reloadTable();
    stepMakeAdmin(++m_updateGeneration);
}

void EditMemberWindowController::removeMembershipButtonClicked()
{
    // Removals have their own queue and counter, so starting them does not cancel a running series
    // of administrator changes.
    m_deleteContacts = selectedRows();
    setData();
    reloadTable();
    stepRemove(++m_deleteGeneration);
}

// The loop just skips entries that have no membership; once a request is sent it returns, and the
// success callback calls it again. With A, B and C queued and B gone from the room, A is sent, its
// answer takes A off, then B is dropped and C is sent.
void EditMemberWindowController::stepMakeAdmin(quint64 generation)
{
    while (!m_updateContacts.isEmpty()) {
        const std::shared_ptr<Profile> profile = m_updateContacts.first().profile;
        const std::shared_ptr<ChatRoomMembership> membership =
            m_room ? m_room->getMembershipByProfile(profile) : nullptr;
        if (!membership) {
            // No longer a member: nothing to send for this one, the rest still go.
            m_updateContacts.removeFirst();
            continue;
        }
        QPointer<EditMemberWindowController> self(this);
        membership->makeAdminForChatRoom(
            m_room,
            [self, generation](const std::shared_ptr<ChatRoom>& updated) {
                if (!self || generation != self->m_updateGeneration)
                    return;
                // The entry being answered is still at the front, because it is taken off after
                // success and not when it is sent.
                if (!self->m_updateContacts.isEmpty())
                    self->m_updateContacts.removeFirst();
                // The answer is merged before the next step, so the next membership is looked up
                // in the updated room.
                self->updateRoom(updated);
                self->stepMakeAdmin(generation);
            },
            [self, generation](const DravoModelError& error) {
                if (self && generation == self->m_updateGeneration) {
                    // One failure ends the run: the entries behind it are not sent, while those
                    // already answered keep their change.
                    self->m_updateContacts.clear();
                    self->queueFailed(error, "error update membership in room %1");
                }
            });
        return;
    }
}

// Works like stepMakeAdmin, except that the room in the answer is not used: deleteMembership takes
// the member out of the local lists instead. The callback keeps its own profile, since the queue
// entry is gone by the time it is needed.
void EditMemberWindowController::stepRemove(quint64 generation)
{
    while (!m_deleteContacts.isEmpty()) {
        const std::shared_ptr<Profile> profile = m_deleteContacts.first().profile;
        const std::shared_ptr<ChatRoomMembership> membership =
            m_room ? m_room->getMembershipByProfile(profile) : nullptr;
        if (!membership) {
            m_deleteContacts.removeFirst();
            continue;
        }
        QPointer<EditMemberWindowController> self(this);
        membership->removeFromChatRoom(
            m_room,
            [self, generation, profile](const std::shared_ptr<ChatRoom>&) {
                if (!self || generation != self->m_deleteGeneration)
                    return;
                if (!self->m_deleteContacts.isEmpty())
                    self->m_deleteContacts.removeFirst();
                self->deleteMembership(profile);
                self->stepRemove(generation);
            },
            [self, generation](const DravoModelError& error) {
                if (self && generation == self->m_deleteGeneration) {
                    self->m_deleteContacts.clear();
                    self->queueFailed(error, "error delete membership in room %1");
                }
            });
        return;
    }
}

// Rebuilds the table from the room as it now stands, then leaves the alert to the roster. The log
// text must contain %1, which takes the room's name or an empty string.
void EditMemberWindowController::queueFailed(const DravoModelError& error, const char* logText)
{
    setData();
    reloadTable();
    if (m_roster)
        m_roster->showErrorAlertView(error, QString::fromLatin1(logText).arg(m_room ? m_room->name() : QString()));
}

void EditMemberWindowController::deleteMembership(const std::shared_ptr<Profile>& profile)
{
    // Matches by pointer here, whereas the room's own lists are searched with containsDravoModel.
    // When there is a room, updateRoom rebuilds these rows from it afterwards, so the room's lists
    // decide what is finally shown.
    for (qsizetype i = 0; i < m_members.size(); ++i)
        if (m_members[i].profile == profile) {
            m_members.removeAt(i);
            break;
        }
    reloadTable();
    if (!m_room)
        return;
    // The list is a copy, so it has to be set on the room again after the removal. The second list
    // is searched only if the first does not contain the profile.
    if (ChatRoom::ProfileList present = m_room->subscribers(); containsDravoModel(present, profile)) {
        removeDravoModel(present, profile);
        m_room->setSubscribers(present);
    } else if (ChatRoom::ProfileList absent = m_room->nonSubscribers(); containsDravoModel(absent, profile)) {
        removeDravoModel(absent, profile);
        m_room->setNonSubscribers(absent);
    }
    // Passing the room itself skips the merge in updateRoom but still redraws the table and
    // refreshes the roster.
    updateRoom(m_room);
}

void EditMemberWindowController::removeAdminButtonClicked(int row)
{
    const ProfileSelectedState* state = profileSelectedStateForRow(row);
    const std::shared_ptr<ChatRoomMembership> membership =
        state && m_room ? m_room->getMembershipByProfile(state->profile) : nullptr;
    if (!membership)
        return;
    // Copied out because state points into m_members, which may have been rebuilt by the time the
    // answer comes.
    const std::shared_ptr<Profile> profile = state->profile;
    QPointer<EditMemberWindowController> self(this);
    membership->removeAdminForChatRoom(
        m_room,
        [self, profile](const std::shared_ptr<ChatRoom>& updated) {
            if (!self)
                return;
            // Giving up one's own administrator role closes this window. If the updated room is
            // not open, the roster's sheet for adding members is ended too; for an open room it
            // stays.
            if (self->isOwnProfile(profile)) {
                if (updated && !updated->isOpen() && self->m_roster)
                    self->m_roster->endAddMembersSheet();
                // The window closes (and goes) on the next turn; the room is handed back now.
                self->close();
            }
            self->updateRoom(updated);
        },
        [self](const DravoModelError& error) {
            if (!self)
                return;
            // The last-administrator case is tested first and gets its own wording, missing
            // authorisation gets the error's alert, and anything else goes to the roster if there
            // is one. The table is rebuilt after each of them, which also clears the ticks.
            if (error.isLastAdmin()) {
                showModelErrorAlert(error, applicationString("Error"), applicationString("OK"),
                                    applicationString("Room must have at least one administrator."));
            } else if (error.isNotAuthorized()) {
                showModelErrorAlert(error);
            } else if (self->m_roster) {
                self->m_roster->showErrorAlertView(error,
                                                   QStringLiteral("error update membership in room %1")
                                                       .arg(self->m_room ? self->m_room->name() : QString()));
            }
            self->setData();
            self->reloadTable();
        });
}

void EditMemberWindowController::updateRoom(const std::shared_ptr<ChatRoom>& room)
{
    // The answer is merged into m_room instead of replacing it, so other holders of that object
    // see the change too. A null room skips the merge, and the roster is then given m_room.
    if (room && m_room && room != m_room)
        m_room->updateModelPropertiesWithModel(*room);
    setData();
    reloadTable();
    if (m_roster)
        m_roster->refreshData(room ? room : m_room);
}

void EditMemberWindowController::addMemberButtonClicked()
{
    if (m_roster)
        m_roster->showContactWindow();
}

void EditMemberWindowController::doneButtonClicked()
{
    close();
}

void EditMemberWindowController::closeEvent(QCloseEvent* event)
{
    // Removes the cell widgets, and with them their click connections, before the window itself is
    // destroyed.
    m_ui->tableView->clearContents();
    QWidget::closeEvent(event);
}

} // namespace kivo
