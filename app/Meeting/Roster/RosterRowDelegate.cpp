/*
 * Draws group rows directly from the model's data and hands participant rows to their row objects,
 * which it gets through the two callbacks the table sets. The row number is the only link between
 * an index and its object, so model and table must list the same rows.
 */
#include "app/Meeting/Roster/RosterRowDelegate.h"

#include "app/Meeting/Roster/ConferenceRosterTableCellView.h"
#include "app/Meeting/Roster/RosterRowModel.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"

#include <QPainter>

namespace kivo {

void RosterRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.data(RosterRowModel::IsGroupRowRole).toBool()) {
        // The font and pen set here would otherwise carry over into the next row painted.
        painter->save();
        painter->fillRect(option.rect, KivoColors::grayHighlightedCellBackgroundColor());
        painter->setFont(KivoFonts::helveticaNeueMedium(11.0));
        painter->setPen(KivoColors::rosterGrayTextColor());
        painter->drawText(option.rect.adjusted(ConferenceRosterTableCellView::kNameX, 0, -8, 0),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    ConferenceRosterTableCellView* cell = cellAtRow ? cellAtRow(index.row()) : nullptr;
    if (!cell)
        return;
    // Painting also moves the object to its present place, which keeps it in step with scrolling.
    cell->setFrame(option.rect);
    cell->paint(*painter, option.rect, isRowSelected && isRowSelected(index.row()));
}

QSize RosterRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The model's hint has width 0 and only its height counts: in a list 280 wide, (0, 30) becomes
    // (280, 30).
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    return QSize(option.rect.width(), hint.height());
}

} // namespace kivo
