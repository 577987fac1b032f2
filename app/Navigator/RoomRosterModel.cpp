/*
 * Turns a room's two member lists into one flat run of rows, with a title ahead of each list, and
 * answers the view's questions about them. Both ways of changing the lists work inside a model
 * reset and write the result back into the room, so that room and view agree. Row numbers are
 * resolved by rosterRowAt alone, for the data as well as for the member lookup.
 */
#include "app/Navigator/RoomRosterModel.h"

#include "app/UIKit/KivoColors.h"
#include "app/UIKit/Localization.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomArrayAdditions.h"
#include "common/Models/People/Profile.h"

#include <algorithm>

namespace kivo {

RosterRow rosterRowAt(int row, int present, int notPresent)
{
    // With 2 present and 1 not present, rows 0 and 3 are titles, rows 1 and 2 give present indexes
    // 0 and 1, row 4 gives index 0 of the other list, and row 5 gives None.
    if (row < 0 || present < 0 || notPresent < 0 || row >= present + notPresent + 2)
        return {};
    if (row == 0)
        return {RosterRow::Kind::PresentTitle, -1};
    if (row <= present)
        return {RosterRow::Kind::PresentMember, row - 1};
    if (row == present + 1)
        return {RosterRow::Kind::NotPresentTitle, -1};
    return {RosterRow::Kind::NotPresentMember, row - present - 2};
}

RosterMemberFrames rosterMemberFrames(int measuredNameWidth)
{
    const int width = std::max(0, measuredNameWidth);
    // A width of 100 puts the star at 12 + 100 + 4 = 116; a width of 127 is cut to 126 and puts it
    // at 138.
    if (width > kRosterNameMaximumWidth)
        return {kRosterNameMaximumWidth, kRosterNameLeft + kRosterNameMaximumWidth};
    return {width, kRosterNameLeft + width + 4};
}

RoomRosterModel::RoomRosterModel(QObject* parent) : QAbstractListModel(parent) { }

RoomRosterModel::~RoomRosterModel() = default;

void RoomRosterModel::takeMembersOfRoom(const std::shared_ptr<ChatRoom>& room)
{
    beginResetModel();
    m_room = room;
    m_present.clear();
    m_notPresent.clear();
    if (room) {
        // A subscriber without a membership is dropped here, not moved to the other list.
        for (const std::shared_ptr<Profile>& profile : membersSortedByFullName(room->subscribers()))
            if (room->getMembershipByProfile(profile))
                m_present.append(profile);
        m_notPresent = membersSortedByFullName(room->nonSubscribers());
        room->setSubscribers(m_present);
        room->setNonSubscribers(m_notPresent);
    }
    endResetModel();
}

void RoomRosterModel::markEveryoneNotPresent(const std::shared_ptr<ChatRoom>& room)
{
    beginResetModel();
    m_room = room;
    // Joined before m_present is cleared, or the members who were present would be lost; sorting
    // again merges them in by name.
    m_notPresent = membersSortedByFullName(m_notPresent + m_present);
    m_present.clear();
    if (room) {
        room->setSubscribers(m_present);
        room->setNonSubscribers(m_notPresent);
    }
    endResetModel();
}

std::shared_ptr<Profile> RoomRosterModel::profileForRow(int row) const
{
    const RosterRow at = rowAt(row);
    if (at.kind == RosterRow::Kind::PresentMember)
        return m_present.value(at.index);
    if (at.kind == RosterRow::Kind::NotPresentMember)
        return m_notPresent.value(at.index);
    return nullptr;
}

int RoomRosterModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no child rows, so a valid parent yields 0.
    return parent.isValid() ? 0 : int(m_present.size() + m_notPresent.size() + 2);
}

QVariant RoomRosterModel::data(const QModelIndex& index, int role) const
{
    const RosterRow at = rowAt(index.row());
    if (at.kind == RosterRow::Kind::None)
        return {};
    const std::shared_ptr<Profile> profile = profileForRow(index.row());
    const std::shared_ptr<ChatRoom> room = m_room.lock();
    const auto isAdmin = [&] {
        // The room is held weakly: once it is destroyed, nobody is marked as administrator.
        const std::shared_ptr<ChatRoomMembership> membership = room ? room->getMembershipByProfile(profile) : nullptr;
        return membership && membership->isAdmin();
    };
    switch (role) {
    case KindRole: return int(at.kind);
    case Qt::DisplayRole:
        if (at.kind == RosterRow::Kind::PresentTitle)
            return applicationString("Present");
        if (at.kind == RosterRow::Kind::NotPresentTitle)
            return applicationString("Not Present");
        return profile ? profile->fullName() : QString();
    case Qt::ForegroundRole:
        if (!at.isMember())
            return {};
        return at.kind == RosterRow::Kind::PresentMember ? KivoColors::rosterGrayTextColor()
                                                         : KivoColors::rosterGrayDisabledTextColor();
    case IsAdminRole: return at.isMember() && isAdmin();
    case Qt::ToolTipRole:
        return at.isMember() && isAdmin() ? QVariant(applicationString("Chat room administrator")) : QVariant();
    default: return {};
    }
}

} // namespace kivo
