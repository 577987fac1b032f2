#pragma once

// Paints the meeting roster's rows: a group row as its title on the header grey, a participant
// row through its row object (ConferenceRosterTableCellView), which the table hands over by row.
// Row heights come from the model (20 and 30 points). Main thread only; owned by the table.
// Logs nothing.

#include <QStyledItemDelegate>

#include <functional>

namespace kivo {

class ConferenceRosterTableCellView;

class RosterRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row object of a participant row (null for group rows), and whether the row is selected.
    std::function<ConferenceRosterTableCellView*(int row)> cellAtRow;
    std::function<bool(int row)> isRowSelected;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kivo
