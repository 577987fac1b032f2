/*
 * Paints the rows of the chat table and answers their tooltips. For each row, paint picks a
 * routine by the row's kind: day separator, search header or message. The controller supplies row
 * heights, message geometry, documents and previews, so little is computed here beyond labels and
 * shapes. Hover tests use the same rectangles as painting, which keeps tooltips over what is
 * drawn. Message geometry is relative to the row, so painting moves the painter to the row's
 * corner and hover tests move the rectangle instead.
 */
#include "app/Chat/ChatTableDelegate.h"

#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableCellLayout.h"
#include "app/Chat/ChatTableContent.h"
#include "app/Chat/ChatTableViewController.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

namespace kivo {
namespace {

// Leaves its font and pen set on the painter; the save and restore in paint keep them from
// reaching the next row. The single-line flag turns line breaks in a name into spaces, so a label
// cannot grow in height.
void drawLabel(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
               Qt::Alignment alignment)
{
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(rect, alignment | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// The bold or medium face at a size, made once per size: finding the family asks the font
// configuration, too slow for every row painted. Main thread only, as painting.
QFont chatDelegateFont(bool bold, double size)
{
    // The weight is part of the key, so bold and medium at one size are separate entries. Entries
    // are never dropped, so the table grows with the number of different sizes used.
    static QHash<std::pair<bool, double>, QFont> made;
    const std::pair<bool, double> key(bold, size);
    auto found = made.find(key);
    if (found == made.end())
        found = made.insert(key, bold ? KivoFonts::helveticaNeueBold(size) : KivoFonts::helveticaNeueMedium(size));
    return *found;
}

// The jump button's arrow, drawn: a blue circle with a white arrow to the right.
void drawJumpButton(QPainter* painter, const QRectF& rect)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(KivoColors::kivoMentionMeColor());
    painter->drawEllipse(rect.adjusted(1, 1, -1, -1));
    // In a button 24 wide the pen is 2 wide and the arrow reaches 4.8 either side of the centre.
    // The minimum of 1.5 takes over below a width of 18, so that the arrow of a small button stays
    // visible.
    QPen pen(Qt::white, std::max(1.5, rect.width() / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    const QPointF c = rect.center();
    const double r = rect.width() / 5;
    painter->drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    painter->drawPolyline(QPolygonF({QPointF(c.x(), c.y() - r), QPointF(c.x() + r, c.y()), QPointF(c.x(), c.y() + r)}));
    painter->restore();
}

} // namespace

ChatTableDelegate::ChatTableDelegate(ChatTableViewController& controller, QObject* parent)
    : QStyledItemDelegate(parent), m_controller(controller)
{
}

QSize ChatTableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Rounded up because a size hint holds whole numbers: a row of 41.2 gets 42, where cutting it
    // to 41 would clip its content.
    return QSize(option.rect.width(), static_cast<int>(std::ceil(m_controller.displayedRowHeight(index.row()))));
}

QRectF ChatTableDelegate::jumpButtonRect(const QRectF& rowRect)
{
    // In a row 26 high the side is 22, in any higher one it is 24. Both paintSearchHeader and
    // helpEvent use this rectangle, so the button and its hover area change together.
    const double side = rowRect.height() <= 26 ? rowRect.height() - 4 : 24;
    // 1 above the row's bottom, as designed.
    return QRectF(rowRect.left() + 22, rowRect.bottom() - 1 - side, side, side);
}

// Measures with the same cached font that paintDay draws with, and the extra 4 leaves the text
// some room. In a row 400 wide, a text of 56 gives a label 60 wide starting at 170.
QRectF ChatTableDelegate::dayLabelRect(const QRectF& rowRect, const QString& text, const ChatFontMetrics& fonts)
{
    const QFont font = chatDelegateFont(true, fonts.separatorFontSize);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text) + 4;
    return QRectF(std::round(rowRect.left() + (rowRect.width() - textWidth) / 2),
                  std::round(rowRect.top() + (rowRect.height() - fonts.separatorLabelHeight) / 2),
                  std::round(textWidth), fonts.separatorLabelHeight);
}

// The shapes are in document coordinates, so the painter must already stand at the text's corner.
// The document has to be laid out at the row's text width beforehand, since the line breaks decide
// where shapes begin and end.
QList<QRectF> ChatTableDelegate::mentionMeShapes(const QTextDocument& document)
{
    QList<QRectF> shapes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QPointF origin = document.documentLayout()->blockBoundingRect(block).topLeft();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().boolProperty(kMentionMeProperty))
                continue;
            // Fragments are positioned in the document but lines in their block, so the block's
            // start is subtracted. In a block at 20, a fragment at 25 of length 6 runs from 5 to
            // 11.
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                // A mention that wraps gets a shape on each line it touches. With lines covering 0
                // to 8 and 8 to 15, a run from 5 to 11 is split into 5 to 8 and 8 to 11.
                const int from = std::max(start, line.textStart());
                const int to = std::min(end, line.textStart() + line.textLength());
                if (from >= to)
                    continue;
                const double left = line.cursorToX(from);
                const double right = line.cursorToX(to);
                // The run's line box, 2 wider on each side, its corners rounded.
                shapes.append(QRectF(origin.x() + left - 2, origin.y() + line.y(), right - left + 4, line.height()));
            }
        }
    }
    return shapes;
}

void ChatTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ChatTableRow* row = m_controller.model().rowAt(index.row());
    // Covers the translation made in paintMessage as well as pens and fonts; without it the
    // following rows would be drawn displaced.
    painter->save();
    const QRectF rect = option.rect;
    // A row the model does not know is filled white, and the routines below can then rely on rowAt
    // giving them a row.
    if (!row) {
        painter->fillRect(rect, Qt::white);
    } else if (row->kind == ChatTableRow::Kind::Day) {
        paintDay(painter, rect, index.row());
    } else if (row->kind == ChatTableRow::Kind::SearchHeader) {
        paintSearchHeader(painter, rect, index.row());
    } else {
        paintMessage(painter, option, index.row());
    }
    painter->restore();
}

void ChatTableDelegate::paintDay(QPainter* painter, const QRectF& rect, int row) const
{
    const ChatFontMetrics& f = m_controller.fontMetrics();
    painter->fillRect(rect, Qt::white);
    const QString text = stringRelativeDateForSeparator(m_controller.model().rowAt(row)->day);
    const QFont font = chatDelegateFont(true, f.separatorFontSize);
    const QRectF label = dayLabelRect(rect, text, f);
    // The lines stand at half the label's height above the row's bottom.
    const double y = rect.bottom() - f.separatorLabelHeight / 2;
    painter->setPen(QPen(KivoColors::kivoLightGrayColor(), 1));
    // Both lines keep 22 from the row's edges and 6 from the label. In a row 400 wide with a label
    // from 170 to 230, they run from 22 to 164 and from 236 to 378.
    painter->drawLine(QPointF(rect.left() + 22, y), QPointF(label.left() - 6, y));
    painter->drawLine(QPointF(label.right() + 6, y), QPointF(rect.right() - 22, y));
    drawLabel(painter, label, text, font, KivoColors::kivoControlForegroundTextColor(), Qt::AlignHCenter);
}

void ChatTableDelegate::paintSearchHeader(QPainter* painter, const QRectF& rect, int row) const
{
    const ChatFontMetrics& f = m_controller.fontMetrics();
    const QVariantMap& header = m_controller.model().rowAt(row)->header;
    painter->fillRect(rect, KivoColors::kivoSearchHeaderBackgroundColor());
    painter->setPen(QPen(KivoColors::kivoControlForegroundTextColor(), 1));
    painter->drawLine(QPointF(rect.left(), rect.top() + 0.5), QPointF(rect.right(), rect.top() + 0.5));
    drawJumpButton(painter, jumpButtonRect(rect));
    const QFont font = chatDelegateFont(false, f.searchSeparatorFontSize);
    const double top = rect.top() + (rect.height() - f.searchSeparatorLabelHeight) / 2;
    // The name starts at 60, clear of the jump button, which ends at 46 when it is 24 wide. Its
    // rectangle and the date's both end 24 before the row's right edge.
    drawLabel(painter, QRectF(rect.left() + 60, top, rect.width() - 60 - 24, f.searchSeparatorLabelHeight),
              header.value(QStringLiteral("display_name")).toString(), font,
              KivoColors::kivoControlForegroundTextColor(), Qt::AlignLeft);
    drawLabel(painter, QRectF(rect.left(), top, rect.width() - 24, f.searchSeparatorLabelHeight),
              header.value(QStringLiteral("created_at")).toString(), font, KivoColors::kivoControlForegroundTextColor(),
              Qt::AlignRight);
}

void ChatTableDelegate::paintMessage(QPainter* painter, const QStyleOptionViewItem& option, int row) const
{
    const QRectF rect = option.rect;
    const ChatTableRow* object = m_controller.model().rowAt(row);
    const AbstractTextMessage* message = object->message.get();
    const ChatFontMetrics& f = m_controller.fontMetrics();
    painter->fillRect(rect, Qt::white);
    // From here on coordinates are relative to the row, as the geometry is. The background is
    // filled before this because its rectangle is still in the view's coordinates.
    painter->translate(rect.topLeft());
    const ChatTableCellGeometry g = m_controller.messageGeometry(row, rect.size());
    const bool outgoing = message && message->isOutgoing();
    const bool typing = message && message->isTyping();
    const QFont labelFont = chatDelegateFont(false, f.dateTimeLabelFontSize);
    const QColor labelColor = outgoing ? KivoColors::kivoControlForegroundTextColor() : QColor(Qt::black);
    QString sender;
    if (outgoing)
        sender = QCoreApplication::translate("Kivo", "Me");
    else if (message && message->profile())
        sender = message->profile()->fullName();
    drawLabel(painter, g.sender, sender, labelFont, labelColor, Qt::AlignLeft);

    // A typing row shows its sender and the indicator but no bubble, text or date label, which is
    // why helpEvent leaves such rows out.
    if (typing) {
        const QPixmap indicator = ChatTableCellLayout::typingIndicatorImage();
        // 16 from the left and 5 above the row's bottom.
        painter->drawPixmap(QPointF(16, rect.height() - 5 - indicator.height()), indicator);
    } else if (message) {
        const QColor bubbleColor = outgoing ? KivoColors::kivoChatOutgoing() : KivoColors::todoClosedBackgroundColor();
        QPainterPath bubble;
        bubble.addRoundedRect(g.bubble, ChatTableCellLayout::kBubbleRadius, ChatTableCellLayout::kBubbleRadius);
        painter->setRenderHint(QPainter::Antialiasing);
        // The bubble and its tail in one opaque colour: filled one over the other, they look as
        // their union does, without working the union out for every row painted.
        painter->fillPath(bubble, bubbleColor);
        painter->fillPath(g.tail, bubbleColor);
        // Painted over the bubble and before the document, so the flash lies behind the letters.
        if (m_controller.isFlashing(row))
            painter->fillRect(g.text, Qt::yellow);

        if (!g.preview.isEmpty()) {
            const QPixmap preview = m_controller.previewForRow(row);
            if (!preview.isNull()) {
                const QSizeF size = preview.deviceIndependentSize();
                // Scaled to fit, aligned to the right and the top.
                const QSizeF fitted = size.scaled(g.preview.size(), Qt::KeepAspectRatio);
                // The source rectangle counts the pixmap's own pixels, whereas the target uses
                // device-independent sizes; on a high-density screen the two differ, and mixing
                // them would show just a part of the image.
                painter->drawPixmap(QRectF(QPointF(g.preview.right() - fitted.width(), g.preview.top()), fitted),
                                    preview, QRectF(QPointF(0, 0), preview.size()));
            }
        }

        if (QTextDocument* document = m_controller.documentForRow(row, g.text.width())) {
            painter->save();
            painter->translate(g.text.topLeft());
            painter->setRenderHint(QPainter::Antialiasing);
            // These go under the text, so they have to be painted before the document is drawn.
            for (const QRectF& shape : mentionMeShapes(*document)) {
                QPainterPath path;
                path.addRoundedRect(shape, 4, 4);
                painter->fillPath(path, KivoColors::kivoMentionMeColor());
            }
            QAbstractTextDocumentLayout::PaintContext context;
            // Applies to text whose format sets no colour of its own.
            context.palette.setColor(QPalette::Text, Qt::black);
            context.clip = QRectF(QPointF(0, 0), g.text.size());
            const auto* table = qobject_cast<const ChatTable*>(option.widget);
            if (table) {
                // A document counts its closing paragraph mark as a character, so the text hi has
                // a count of 3 and a selectable length of 2.
                const auto range = table->selection().rangeForRow(row, document->characterCount() - 1);
                if (range && range->length > 0) {
                    QAbstractTextDocumentLayout::Selection selection;
                    selection.cursor = QTextCursor(document);
                    // The first call sets the anchor and the second moves just the position, which
                    // selects what lies between. The selection's format has only a background, so
                    // links and mentions keep their text colours.
                    selection.cursor.setPosition(static_cast<int>(range->location));
                    selection.cursor.setPosition(static_cast<int>(range->end()), QTextCursor::KeepAnchor);
                    selection.format.setBackground(table->isFirstResponder()
                                                       ? KivoColors::kivoChatSelectionColor()
                                                       : KivoColors::kivoChatSelectionColorNotFocus());
                    context.selections.append(selection);
                }
            }
            document->documentLayout()->draw(painter, context);
            painter->restore();
        }
        // Has to come after the restore above, since the label's rectangle is relative to the row
        // and not to the text.
        drawLabel(painter, g.dateTime, m_controller.dateLabelText(row), labelFont, labelColor, Qt::AlignRight);
    }
}

// Returns true on each path, so the default tooltip handling of the base class never runs, and a
// tooltip left from another spot is hidden.
bool ChatTableDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    const ChatTableRow* row = m_controller.model().rowAt(index.row());
    if (event->type() == QEvent::ToolTip && row && row->message && !row->message->isTyping()) {
        const ChatTableCellGeometry g = m_controller.messageGeometry(index.row(), option.rect.size());
        // The geometry is relative to the row while the mouse position is in the view's
        // coordinates, so the label's rectangle is moved by the row's corner before the test.
        if (g.dateTime.translated(option.rect.topLeft()).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), m_controller.dateLabelToolTip(index.row()), view);
            return true;
        }
    }
    if (event->type() == QEvent::ToolTip && row && row->kind == ChatTableRow::Kind::SearchHeader
        && jumpButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QCoreApplication::translate("Kivo", "Jump to this message"), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

} // namespace kivo
