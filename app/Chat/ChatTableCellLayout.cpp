/*
 * Works out where the parts of one message row go and how tall the row must be, and supplies the
 * placeholder pictures and tooltip text that go with it. The height comes first: the preview's
 * bounded size narrows the text, the text is wrapped at what remains, and the result is cached on
 * the message under the font size. The layout step later takes that height back apart with the
 * same margins and gaps, so a change to one side of this arithmetic needs the same change in the
 * other. Tail shapes are drawn once with y growing upward and turned over for each row.
 */
#include "app/Chat/ChatTableCellLayout.h"

#include "app/Chat/ChatTableContent.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/KivoColors.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Conversations/AbstractTextMessage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>

#include <cmath>

namespace kivo {
namespace {

// The designed shapes are in a space whose y grows upward; a row's space in Qt grows downward.
QPainterPath flipped(const QPainterPath& path, double rowHeight)
{
    // Maps y to rowHeight - y and leaves x alone: in a row 50 high, a point at y 8 lands at 42.
    QTransform transform(1, 0, 0, -1, 0, rowHeight);
    return transform.map(path);
}

} // namespace

// Works in two ways. With `imageSize` given, only the header is read: the size is written there
// and the returned image is null even on success. Without it, the pixels are decoded. On empty,
// unreadable or oversized data `imageSize` is left untouched, so the caller must start it with a
// value that means failure.
QImage ChatTableCellLayout::decodePreviewData(const QByteArray& data, QSizeF shownSize, QSize* imageSize)
{
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The header alone says the size; what is too large to be a preview is refused unread.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaximumPreviewDimension || size.height() > kMaximumPreviewDimension)
        return {};
    if (imageSize) {
        *imageSize = size;
        return {};
    }
    // Decoded at most at twice the shown size: enough for any screen scale.
    const QSize target = (shownSize * 2).toSize().boundedTo(size);
    // The scaling keeps the proportions inside the target: a 1000x500 image shown at 100x80 has
    // the target 200x160 and is decoded at 200x100. A default-constructed shown size gives an
    // invalid target, and the image is then decoded at its full size.
    if (target.isValid() && target != size)
        reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatio));
    return reader.read();
}

QPixmap ChatTableCellLayout::loadingPreviewImage()
{
    // Built on the first call and kept for the life of the process. A QPixmap needs the GUI
    // application to exist, so the first call must come after that.
    static const QPixmap image = [] {
        QPixmap found = applicationImage(QStringLiteral("loading_preview"));
        if (!found.isNull())
            return found;
        // Drawn here when the application has no such image: a light frame with three dots.
        QPixmap drawn(120, 90);
        drawn.fill(KivoColors::todoOpenBackgroundColor());
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KivoColors::kivoLightGrayColor());
        // The dots are centred at x 44, 60 and 76, halfway down the 90 high frame.
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(60 + 16 * i, 45), 5, 5);
        return drawn;
    }();
    return image;
}

QPixmap ChatTableCellLayout::typingIndicatorImage()
{
    static const QPixmap image = [] {
        QPixmap found = applicationImage(QStringLiteral("typing-indicator-gray"));
        if (!found.isNull())
            return found;
        QPixmap drawn(44, 22);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KivoColors::todoClosedBackgroundColor());
        // A radius of half the height makes both ends full half circles.
        painter.drawRoundedRect(QRectF(0, 0, 44, 22), 11, 11);
        painter.setBrush(KivoColors::kivoControlForegroundTextColor());
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(QPointF(22 + 10 * i, 11), 3, 3);
        return drawn;
    }();
    return image;
}

ChatTableCellMetrics ChatTableCellMetrics::forKind(ChatCellKind kind)
{
    // Kinds not named below keep the defaults of the struct. A search result differs only in
    // vertical places, a meeting only in horizontal ones.
    ChatTableCellMetrics metrics;
    if (kind == ChatCellKind::SearchResult) {
        metrics.labelTopMargin = 2;
        metrics.textBottomMargin = 14;
        metrics.incomingTailY = 6;
        metrics.outgoingTailY = 8;
    } else if (kind == ChatCellKind::Meeting) {
        metrics.labelSideMargin = 12;
        metrics.textSideMargin = 10;
        metrics.incomingTailX = -14;
        metrics.outgoingTailInset = 17;
    }
    return metrics;
}

const QPainterPath& ChatTableCellLayout::outgoingTail()
{
    static const QPainterPath path = [] {
        QPainterPath p;
        p.setFillRule(Qt::OddEvenFill);
        p.moveTo(9.94, 4.43);
        p.cubicTo(8.63, 7.0, 9.0, 13.12, 9.0, 15.12);
        p.cubicTo(9.0, 17.12, 0, 8.45, 0, 8.45);
        p.lineTo(2.02, 4.74);
        p.cubicTo(2.02, 4.74, 9.0, -0.88, 15.0, 0.12);
        p.cubicTo(15.0, 0.12, 11.26, 1.85, 9.94, 4.43);
        p.closeSubpath();
        return p;
    }();
    return path;
}

const QPainterPath& ChatTableCellLayout::incomingTail()
{
    static const QPainterPath path = [] {
        QPainterPath p;
        p.setFillRule(Qt::OddEvenFill);
        p.moveTo(5.05, 4.43);
        p.cubicTo(6.37, 7.0, 5.99, 13.12, 5.99, 15.12);
        p.cubicTo(5.99, 17.12, 14.99, 8.45, 14.99, 8.45);
        p.lineTo(12.97, 4.74);
        p.cubicTo(12.97, 4.74, 5.99, -0.88, 0, 0.12);
        p.cubicTo(0, 0.12, 3.74, 1.85, 5.05, 4.43);
        p.closeSubpath();
        // This shift adds to the metrics' own offsets: with a meeting's incomingTailX of -14 the
        // shape starts at x 2, and with a search result's incomingTailY of 6 it sits at 8, level
        // with the outgoing tail. Mirroring the outline turned its direction round, and reversing
        // it restores the outgoing tail's direction.
        return p.translated(16, 2).toReversed();
    }();
    return path;
}

ChatTableCellGeometry ChatTableCellLayout::layout(ChatCellKind kind, const ChatFontMetrics& fonts, double width,
                                                  double height, QSizeF previewSize, bool outgoing)
{
    const ChatTableCellMetrics m = ChatTableCellMetrics::forKind(kind);
    const double W = std::round(width);
    const double H = std::round(height);
    ChatTableCellGeometry g;
    // What the margins and the label leave over belongs to the text, so its top always comes out
    // at labelTopMargin + labelTextGap + the label height.
    const double textHeight = H - m.labelTopMargin - m.labelTextGap - fonts.dateTimeLabelHeight - m.textBottomMargin;
    g.text = QRectF(m.textSideMargin, H - m.textBottomMargin - textHeight, W - 2 * m.textSideMargin, textHeight);

    // Each label gets half the row less a side margin at both ends. For a meeting row 400 wide
    // that is 200 - 24 = 176: the sender spans 12 to 188 and the date 212 to 388, so they cannot
    // overlap.
    const double labelWidth = W / 2 - 2 * m.labelSideMargin;
    g.sender = QRectF(m.labelSideMargin, m.labelTopMargin, labelWidth, fonts.dateTimeLabelHeight);
    g.dateTime = QRectF(W - m.labelSideMargin - labelWidth, m.labelTopMargin, labelWidth, fonts.dateTimeLabelHeight);

    if (previewSize.width() > 0 && previewSize.height() > 0) {
        // The text gives up the same width that rowHeight takes off before wrapping; otherwise the
        // lines would break differently from the measured ones.
        g.text.setWidth(g.text.width() - previewSize.width() - kTextImageGap - kImageGap);
        g.preview = QRectF(QPointF(g.text.right() + kTextImageGap, g.text.top()), previewSize);
    }

    g.bubble = g.text;
    // Adds back exactly what the text gave up, so the bubble ends at the same right edge with or
    // without a preview.
    if (!g.preview.isEmpty())
        g.bubble.setRight(g.bubble.right() + g.preview.width() + kTextImageGap + kImageGap);
    g.bubble.adjust(-2, -6, 2, 6);

    // The tails are placed in the designed space (y up) and turned over with the row.
    const QPainterPath placed = outgoing ? outgoingTail().translated(W - m.outgoingTailInset, m.outgoingTailY)
                                         : incomingTail().translated(m.incomingTailX, m.incomingTailY);
    g.tail = flipped(placed, H);
    return g;
}

// Shrinks to fit both limits with the proportions kept, and never enlarges. The width is checked
// after the height cap; capping it lowers the height further, so the first limit still holds. An
// empty, negative or NaN side gives an invalid size, which callers treat as no preview.
QSizeF ChatTableCellLayout::boundedPreviewSize(QSizeF imageSize)
{
    double w = imageSize.width();
    double h = imageSize.height();
    if (!(w > 0) || !(h > 0))
        return {};
    const double ratio = w / h;
    if (h > kPreviewMaxHeight) {
        h = kPreviewMaxHeight;
        w = kPreviewMaxHeight * ratio;
    }
    if (w > kPreviewMaxWidth) {
        w = kPreviewMaxWidth;
        h = kPreviewMaxWidth / ratio;
    }
    return {w, h};
}

QSizeF ChatTableCellLayout::previewImageSize(const AbstractTextMessage& message)
{
    const auto attachment = message.attachment();
    const auto me = Session::currentProfile();
    if (!attachment || !attachment->isImageType() || !me || !me->hasAttachmentsPermission())
        return {};
    QSize decoded;
    decodePreviewData(attachment->previewImageData(), {}, &decoded);
    QSizeF size = decoded;
    // Data that is absent or unreadable still reserves room, at the size of the loading picture.
    if (size.isEmpty())
        size = loadingPreviewImage().size();
    return boundedPreviewSize(size);
}

QRectF ChatTableCellLayout::textRectForWidth(AbstractTextMessage& message, bool isChatRoom, double width,
                                             double fontSize)
{
    const QSizeF preview = previewImageSize(message);
    if (preview.width() > 0)
        width = width - preview.width() - kTextImageGap - kImageGap;
    const auto document = ChatTableContent::documentFromAttributedString(
        ChatTableContent::attributedTextFromMessage(message, isChatRoom, fontSize));
    // The floor of 1 matters because QTextDocument takes a text width of -1 as no wrapping at all,
    // which a preview wider than the row could otherwise lead to.
    document->setTextWidth(std::max(1.0, width));
    const QSizeF used(document->idealWidth(), document->size().height());
    return QRectF(QPointF(0, 0), used).adjusted(-1, -1, 1, 1);
}

double ChatTableCellLayout::rowHeight(ChatCellKind kind, AbstractTextMessage& message, bool isChatRoom,
                                      double tableWidth, const ChatFontMetrics& fonts)
{
    // Asked before the preview size is worked out, so a row already measured costs no header read
    // and builds no document.
    if (const double cached = message.cachedHeightForSize(fonts.bodyFontSize); cached > 0)
        return cached;
    return rowHeight(kind, message, tableWidth, fonts, previewImageSize(message), [&](double textWidth) {
        const auto document = ChatTableContent::documentFromAttributedString(
            ChatTableContent::attributedTextFromMessage(message, isChatRoom, fonts.bodyFontSize));
        document->setTextWidth(textWidth);
        return document->size().height();
    });
}

// Takes the preview size and the text measurement from the caller, so `textHeight` runs only when
// no height is cached. The cache is asked by font size alone: neither the table width nor the kind
// is part of the key, so after a width change the cached height must be cleared before this is
// called.
double ChatTableCellLayout::rowHeight(ChatCellKind kind, AbstractTextMessage& message, double tableWidth,
                                      const ChatFontMetrics& fonts, QSizeF previewSize,
                                      const std::function<double(double textWidth)>& textHeight)
{
    if (const double cached = message.cachedHeightForSize(fonts.bodyFontSize); cached > 0)
        return cached;
    const ChatTableCellMetrics m = ChatTableCellMetrics::forKind(kind);
    double width = tableWidth - m.widthDiff();
    if (previewSize.width() > 0)
        width = width - previewSize.width() - kTextImageGap - kImageGap;
    // The text's rectangle is 1 larger on each side than the laid-out text.
    const double text = textHeight(std::max(1.0, width)) + 2;
    // The taller of preview and text decides. Rounding up keeps the last line from being cut and
    // gives layout() a whole number that its own rounding leaves as it is: 76.3 becomes 77.
    const double height = std::ceil(std::max(previewSize.height(), text) + m.heightDiff() + fonts.dateTimeLabelHeight);
    message.setCachedHeight(height, fonts.bodyFontSize);
    return height;
}

QString ChatTableCellLayout::dateLabelText(const QString& state, const QString& time)
{
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the state is
    // not replaced by the time.
    return QStringLiteral("%1  %2").arg(state, time);
}

QString ChatTableCellLayout::tooltip(const QString& state, const QDateTime& date, const QDateTime& now)
{
    static const QString punctuation = QStringLiteral(".,;:!?…");
    QString trimmed = state;
    // Only the ends are stripped, so punctuation within the state stays. "Sending…" becomes the
    // prefix "Sending. ", and a state of nothing but punctuation gives no prefix.
    while (!trimmed.isEmpty() && punctuation.contains(trimmed.front()))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && punctuation.contains(trimmed.back()))
        trimmed.chop(1);
    QString prefix = trimmed.isEmpty() ? QString() : trimmed + QStringLiteral(". ");
    // Without this a plain sent state would read "Sent. Sent … at …". The comparison is with the
    // translated text, so the state must arrive in the same language and wording to match.
    if (prefix == QCoreApplication::translate("Kivo", "Sent. "))
        prefix.clear();
    return QCoreApplication::translate("Kivo", "%1Sent %2 at %3")
        .arg(prefix, stringRelativeDateForSeparator(date, now), timeString(date));
}

} // namespace kivo
