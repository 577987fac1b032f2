/*
 * Flattens a call's status groups into one list and serves it to the table. rowsForCall only
 * builds rows and touches no model; setRows puts them into one.
 */
#include "app/Meeting/Roster/RosterRowModel.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"

#include <QSize>

namespace kivo {

// Two people present and one declined give four rows: both present people, the declined title,
// then that person. A null call gives no rows.
QList<MeetingRosterRow> RosterRowModel::rowsForCall(const std::shared_ptr<Call>& call)
{
    QList<MeetingRosterRow> rows;
    if (!call)
        return rows;
    // Statuses are compared by their text, so this must be the same string that statuses() uses.
    const QString present = commonString("Present");
    for (const QString& title : call->statuses()) {
        if (title != present)
            rows.append(MeetingRosterRow{title, nullptr});
        for (const std::shared_ptr<CallParticipation>& participation : call->participationsForStatus(title))
            rows.append(MeetingRosterRow{QString(), participation});
    }
    return rows;
}

void RosterRowModel::setRows(QList<MeetingRosterRow> rows)
{
    // The swap has to happen between begin and end, since views drop their old indexes and read
    // the new rows on the reset.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int RosterRowModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RosterRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    const MeetingRosterRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        if (row.isGroupRow())
            return row.title;
        // A participation may come without a profile; the name is then empty.
        const std::shared_ptr<Profile> profile = row.participation->profile();
        return profile ? profile->fullName() : QString();
    }
    case IsGroupRowRole: return row.isGroupRow();
    case Qt::SizeHintRole: return QSize(0, row.isGroupRow() ? kGroupRowHeight : kParticipantRowHeight);
    default: return QVariant();
    }
}

Qt::ItemFlags RosterRowModel::flags(const QModelIndex& index) const
{
    // Leaves out ItemIsSelectable, so Qt cannot select a row.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace kivo
