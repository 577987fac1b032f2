#pragma once

// Paints the rows of a chat room's member list (RoomRosterModel): the section titles "Present" and
// "Not Present" in 40-point rows, each member in a 24-point row: the name at x 12 in the grey of
// present members or the lighter grey of absent ones, cut at 126 points, and the administrator's
// star after it (rosterMemberFrames). A selected row gets the kit's highlighted-cell grey. Main thread only; logs
// nothing.

#include <QStyledItemDelegate>

namespace kivo {

class RosterCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The measured width of a member's name, as the row lays it out.
    static int measuredNameWidth(const QString& name);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kivo
