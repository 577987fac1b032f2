#pragma once

// The rows of the meeting roster: a flat list of group rows (a title, 20 points high) and
// participant rows (a participation, 30 points high); none can be selected.
//
// rowsForCall groups a call's roster (the pushed roster's participations for accounts with the
// roster feature, else the call's own) by status in the fixed order present (checked in counts
// as present), running late, dropped, left, declined, invited, inactive: the present people come
// first without a header, every other group that has people gets its header row followed by its
// people, in the order the call holds them. A status the client does not know is never a group,
// so such a participant is not listed.
//
// Main thread only. Logs nothing.

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <memory>

namespace kivo {

class Call;
class CallParticipation;

// One row: a group row has a title and no participation.
struct MeetingRosterRow {
    QString title;
    std::shared_ptr<CallParticipation> participation;

    bool isGroupRow() const { return !participation; }
};

class RosterRowModel : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kGroupRowHeight = 20;
    static constexpr int kParticipantRowHeight = 30;
    // Data roles beyond Qt's: whether the row is a group row.
    static constexpr int IsGroupRowRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    static QList<MeetingRosterRow> rowsForCall(const std::shared_ptr<Call>& call);

    const QList<MeetingRosterRow>& rows() const { return m_rows; }
    // Replaces every row.
    void setRows(QList<MeetingRosterRow> rows);
    MeetingRosterRow rowAt(int row) const { return m_rows.value(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The title or the participant's full name; the group flag; the row's height as size hint.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<MeetingRosterRow> m_rows;
};

} // namespace kivo
