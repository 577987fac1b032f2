#pragma once

// The rows of a chat room's member list: "Present" (members subscribed to the room's push channel
// now), then "Not Present", each a 40-point title row followed by 24-point member rows, so there
// are always two more rows than members. The numbering is a pure function (rosterRowAt) that the
// list model, the painter and the tests share; the member lists are taken from the room sorted by
// full name, the present ones kept only while they hold a membership (a guest never does).
//
// The model holds the two lists it was given and nothing else; it never reaches the service.
// Main thread only. Logs nothing.

#include <QAbstractListModel>
#include <QList>

#include <memory>

namespace kivo {

class ChatRoom;
class Profile;

// What one row of the member list shows.
struct RosterRow {
    enum class Kind { None, PresentTitle, PresentMember, NotPresentTitle, NotPresentMember };
    Kind kind = Kind::None;
    // The member's place in its own list; -1 for a title row or a row past the end.
    int index = -1;

    bool isMember() const { return kind == Kind::PresentMember || kind == Kind::NotPresentMember; }
    bool operator==(const RosterRow&) const = default;
};

// Row `row` of a list with `present` and `notPresent` members.
RosterRow rosterRowAt(int row, int present, int notPresent);

inline constexpr int kRosterTitleRowHeight = 40;
inline constexpr int kRosterMemberRowHeight = 24;
// A member's name is cut at this width; the administrator star follows it.
inline constexpr int kRosterNameMaximumWidth = 126;
inline constexpr int kRosterNameLeft = 12;

// Where a member row puts its name and its star, from the name's measured width: the name at
// x 12, at most 126 wide; the star right at its end when it was cut, 4 points after it otherwise.
struct RosterMemberFrames {
    int nameWidth = 0;
    int starX = 0;
    bool operator==(const RosterMemberFrames&) const = default;
};
RosterMemberFrames rosterMemberFrames(int measuredNameWidth);

class RoomRosterModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KindRole = Qt::UserRole + 1, IsAdminRole };

    using Profiles = QList<std::shared_ptr<Profile>>;

    explicit RoomRosterModel(QObject* parent = nullptr);
    ~RoomRosterModel() override;

    // The room's members sorted by full name, present ones only with a membership; both lists are
    // written back into the room, then shown here.
    void takeMembersOfRoom(const std::shared_ptr<ChatRoom>& room);
    // Every present member moves to "Not Present" (the push connection was lost).
    void markEveryoneNotPresent(const std::shared_ptr<ChatRoom>& room);

    const Profiles& present() const { return m_present; }
    const Profiles& notPresent() const { return m_notPresent; }
    RosterRow rowAt(int row) const { return rosterRowAt(row, int(m_present.size()), int(m_notPresent.size())); }
    // The member of `row`, or null for a title row or a row past the end.
    std::shared_ptr<Profile> profileForRow(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::weak_ptr<ChatRoom> m_room;
    Profiles m_present;
    Profiles m_notPresent;
};

} // namespace kivo
