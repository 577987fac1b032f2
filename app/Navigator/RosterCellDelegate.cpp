/*
 * Draws the rows of the member list and tells the view how tall they are. Both paint() and
 * sizeHint() read the row's kind from the model and branch on it, so a new kind has to be handled
 * in both. Names are measured and drawn with the same font, which keeps the star's place in step
 * with the text.
 */
#include "app/Navigator/RosterCellDelegate.h"

#include "app/Navigator/RoomImages.h"
#include "app/Navigator/RoomRosterModel.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"

#include <QPainter>

#include <cmath>

namespace kivo {
namespace {

QFont rosterNameFont()
{
    return KivoFonts::helveticaNeueNormal(13);
}

QFont rosterTitleFont()
{
    return KivoFonts::helveticaNeueMedium(13);
}

} // namespace

// Rounds up, so a name 80.2 wide gets 81 and its last letter is not shaved off.
int RosterCellDelegate::measuredNameWidth(const QString& name)
{
    return int(std::ceil(KivoGeometrics::sizeForDrawingString(name, rosterNameFont(), kRosterMemberRowHeight, 2)));
}

void RosterCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = RosterRow::Kind(index.data(RoomRosterModel::KindRole).toInt());
    const QRect row = option.rect;
    painter->save();
    // The roster's background is white; a selected row takes the kit's highlighted-cell grey.
    painter->fillRect(row,
                      option.state & QStyle::State_Selected ? KivoColors::grayHighlightedCellBackgroundColor()
                                                            : QColor(Qt::white));
    const QString text = index.data(Qt::DisplayRole).toString();
    if (kind == RosterRow::Kind::PresentTitle || kind == RosterRow::Kind::NotPresentTitle) {
        painter->setFont(rosterTitleFont());
        painter->setPen(KivoColors::rosterGrayTextColor());
        // The bottom is raised by 6, so in a 40-point row the title's text box ends 34 below the
        // top.
        painter->drawText(row.adjusted(kRosterNameLeft, 0, -kRosterNameLeft, -6), Qt::AlignLeft | Qt::AlignBottom,
                          text);
    } else if (kind != RosterRow::Kind::None) {
        const RosterMemberFrames frames = rosterMemberFrames(measuredNameWidth(text));
        painter->setFont(rosterNameFont());
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        const QRect name(row.left() + kRosterNameLeft, row.top(), frames.nameWidth, kRosterMemberRowHeight);
        // The clip is the overlap of name box and row, so neither a long name nor a narrow row
        // lets letters run on. It is lifted again before the star, which lies outside the name
        // box.
        painter->setClipRect(name.intersected(row));
        painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->setClipping(false);
        if (index.data(RoomRosterModel::IsAdminRole).toBool()) {
            const QPixmap star = roomImage(QStringLiteral("room_admin_star"), painter->device()->devicePixelRatioF());
            // Uses points, not pixels: a 28-pixel star at ratio 2 counts as 14, and in a 24-point
            // row it starts (24 - 14) / 2 = 5 below the top.
            const QSizeF size = star.deviceIndependentSize();
            painter->drawPixmap(QPointF(row.left() + frames.starX, row.top() + (row.height() - size.height()) / 2),
                                star);
        }
    }
    painter->restore();
}

// Every kind other than the two titles, None included, gets the member height.
QSize RosterCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto kind = RosterRow::Kind(index.data(RoomRosterModel::KindRole).toInt());
    const bool title = kind == RosterRow::Kind::PresentTitle || kind == RosterRow::Kind::NotPresentTitle;
    return QSize(option.rect.width(), title ? kRosterTitleRowHeight : kRosterMemberRowHeight);
}

} // namespace kivo
