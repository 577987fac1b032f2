/*
 * Draws one list row from the roles its model index supplies, and reports the row's height.
 * Headings and mention entries are finished early in paint; a person's row is laid out from the
 * right edge inwards. There textRight starts at the margin, and the check box or the call
 * accessory, then the free/busy text, each move it left before the name and e-mail take what
 * remains. The order of those steps therefore decides how much room the text gets.
 */
#include "app/Contacts/ContactCellDelegate.h"

#include "app/Contacts/ContactListModel.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>

#include <cmath>

namespace kivo {

namespace {

constexpr int kMargin = 10;
constexpr int kStatusSize = 12;
constexpr int kAccessorySize = 22;

// The text is measured with the same font it is drawn in; otherwise the ellipsis would come too
// early or the text would be clipped.
void drawElided(QPainter* painter, const QRect& rect, const QFont& font, const QColor& colour, const QString& text,
                Qt::Alignment alignment)
{
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(rect, int(alignment), QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

// A round button with a handset: what the call sheet shows on the selected row.
void drawAccessory(QPainter* painter, const QRect& rect)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(KivoColors::blueHoverButtonColor());
    painter->drawEllipse(rect);
    // The 22-pixel button leaves an arc box 12 wide and 14 high, set low so that the visible upper
    // part of the arc sits near the middle.
    const QRectF arc = QRectF(rect).adjusted(5, 6, -5, -2);
    painter->setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));
    painter->setBrush(Qt::NoBrush);
    painter->drawArc(arc, 25 * 16, 130 * 16);
    // The ear and mouth pieces at the two ends of the arc.
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    const qreal piece = 4.5;
    const QPointF centre = arc.center();
    // These are the two ends of the arc above, which starts at 25 degrees and sweeps 130 to 155.
    // The sine is subtracted because y grows downwards.
    for (const qreal degrees : {25.0, 155.0}) {
        const qreal radians = qDegreesToRadians(degrees);
        const QPointF end(centre.x() + arc.width() / 2 * std::cos(radians),
                          centre.y() - arc.height() / 2 * std::sin(radians));
        painter->drawEllipse(QRectF(end.x() - piece / 2, end.y() - piece / 2 + 1, piece, piece));
    }
}

} // namespace

// paint uses this same function, so a caller testing a click gets the square that was drawn.
// QRect::right() is the last pixel inside, so a row 300 wide from 0 gives 299 - 10 - 16 = 273 as
// the box's left.
QRect ContactCellDelegate::checkBoxRect(const QRect& rowRect)
{
    const int size = 16;
    return {rowRect.right() - kMargin - size, rowRect.center().y() - size / 2, size, size};
}

QSize ContactCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // An index without a size hint yields an invalid QSize of height -1, which falls through to
    // the standard row height.
    const QSize hint = index.data(Qt::SizeHintRole).toSize();
    return {option.rect.width(), hint.height() > 0 ? hint.height() : ContactListModel::kRowHeight};
}

void ContactCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Each of the three ways out of this method must call restore(), or the font, pen and render
    // hints set here leak into the next row.
    painter->save();
    const QRect rect = option.rect;
    const QString cell = index.data(ContactListModel::CellRole).toString();
    const QString title = index.data(Qt::DisplayRole).toString();

    if (cell == QLatin1String(ContactListModel::kHeadingCell)) {
        painter->fillRect(rect, KivoColors::kivoSearchHeaderBackgroundColor());
        drawElided(painter, rect.adjusted(kMargin, 0, -kMargin, 0), KivoFonts::boldSystemFont(11),
                   KivoColors::commonGrayTextColor(), title, Qt::AlignLeft | Qt::AlignVCenter);
        painter->restore();
        return;
    }

    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(rect, selected ? KivoColors::grayHighlightedCellBackgroundColor() : QColor(Qt::white));
    painter->setPen(KivoColors::grayCellSeparatorColor());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    // Room for the status image is kept even when there is none, so names line up: the text starts
    // 10 + 12 + 8 = 30 from the row's left.
    const int textLeft = rect.left() + kMargin + kStatusSize + 8;
    int textRight = rect.right() - kMargin;
    if (cell == QLatin1String(ContactListModel::kMentionCell)) {
        drawElided(painter, QRect(textLeft, rect.top(), textRight - textLeft, rect.height()),
                   KivoFonts::boldSystemFont(13), Qt::black, title, Qt::AlignLeft | Qt::AlignVCenter);
        painter->restore();
        return;
    }

    const QVariant status = index.data(Qt::DecorationRole);
    // The test fails for the empty variant the model returns when a person has no status image.
    if (status.canConvert<QPixmap>()) {
        const QRect statusRect(rect.left() + kMargin, rect.center().y() - kStatusSize / 2, kStatusSize, kStatusSize);
        painter->drawPixmap(statusRect, status.value<QPixmap>());
    }

    const QVariant mark = index.data(Qt::CheckStateRole);
    // No value at all means the row has no check box, which differs from unchecked. A box also
    // takes the place of the call accessory.
    if (mark.isValid()) {
        QStyleOptionButton box;
        box.rect = checkBoxRect(rect);
        box.state = mark.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        const bool markable = index.data(ContactListModel::MarkableRole).toBool();
        if (markable)
            box.state |= QStyle::State_Enabled;
        // The option may come without a widget, in which case the application's style draws the
        // box.
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        // A box that cannot be ticked is drawn faded, whatever the style makes of its state.
        painter->setOpacity(markable ? 1.0 : 0.35);
        style->drawControl(QStyle::CE_CheckBox, &box, painter, option.widget);
        painter->setOpacity(1.0);
        textRight = box.rect.left() - 8;
    } else if (selected && m_showsAccessory) {
        const QRect accessory(rect.right() - kMargin - kAccessorySize, rect.center().y() - kAccessorySize / 2,
                              kAccessorySize, kAccessorySize);
        drawAccessory(painter, accessory);
        textRight = accessory.left() - 8;
    }

    const QString freeBusy = index.data(ContactListModel::FreeBusyRole).toString();
    const QFont small = KivoFonts::systemFont(11);
    if (!freeBusy.isEmpty()) {
        // Free/busy text gets at most a third of the room. In a row 300 wide without box or
        // accessory, the text runs from 30 to 289, so the limit is 259 / 3 = 86, and a text that
        // long leaves 289 - 86 - 8 - 30 = 165 for the name.
        const int width = std::min(QFontMetrics(small).horizontalAdvance(freeBusy), (textRight - textLeft) / 3);
        drawElided(painter, QRect(textRight - width, rect.top(), width, rect.height()), small,
                   KivoColors::commonGrayTextColor(), freeBusy, Qt::AlignRight | Qt::AlignVCenter);
        textRight -= width + 8;
    }
    // The name sits at the bottom of the upper half and the e-mail at the top of the lower, so
    // they meet in the middle. At height 40 they start at 4 and 21, with heights 16 and 15.
    const int half = rect.height() / 2;
    drawElided(painter, QRect(textLeft, rect.top() + 4, textRight - textLeft, half - 4), KivoFonts::boldSystemFont(13),
               Qt::black, title, Qt::AlignLeft | Qt::AlignBottom);
    drawElided(painter, QRect(textLeft, rect.top() + half + 1, textRight - textLeft, half - 5), small,
               KivoColors::commonGrayTextColor(), index.data(ContactListModel::EmailRole).toString(),
               Qt::AlignLeft | Qt::AlignTop);
    painter->restore();
}

} // namespace kivo
