#pragma once

// The geometry of a message row of the chat table, without widgets: the metrics of the three cell
// kinds (conversation and chat room, search result, meeting chat), where the text, the sender and
// date labels, the preview image and the bubble with its tail go in a row of a given size, the
// preview's bounded size, the height a message's text needs at a width, and the texts of the date
// label and its tooltip. Coordinates are Qt's (origin at the top left); the tails are the designed
// shapes turned over to match. Main thread only (text measurement uses the application's fonts).
// Logs nothing.

#include "app/Chat/ChatTableScaling.h"

#include <QDateTime>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>

namespace kivo {

class AbstractTextMessage;

enum class ChatCellKind { Conversation, SearchResult, Meeting };

struct ChatTableCellMetrics {
    double labelTopMargin = 0;
    double labelSideMargin = 26;
    double labelTextGap = 6;
    double textSideMargin = 24;
    double textBottomMargin = 8;
    double incomingTailX = 0;
    double incomingTailY = 0;
    double outgoingTailInset = 31;
    double outgoingTailY = 2;

    static ChatTableCellMetrics forKind(ChatCellKind kind);
    double heightDiff() const { return labelTopMargin + labelTextGap + textBottomMargin; }
    double widthDiff() const { return 2 * textSideMargin; }
};

struct ChatTableCellGeometry {
    QRectF text;     // the message text
    QRectF sender;   // the sender label
    QRectF dateTime; // the state and time label
    QRectF preview;  // the preview image; empty without one
    QRectF bubble;   // the rounded rectangle behind text and preview
    QPainterPath tail;
};

class ChatTableCellLayout {
public:
    static constexpr double kTextImageGap = 10;
    static constexpr double kImageGap = 4;
    static constexpr double kPreviewMaxWidth = 200;
    static constexpr double kPreviewMaxHeight = 120;
    static constexpr double kBubbleRadius = 8;

    // The layout of a row of `width` × `height` (edges rounded to whole points) with a preview of
    // `previewSize` (empty for none).
    static ChatTableCellGeometry layout(ChatCellKind kind, const ChatFontMetrics& fonts, double width, double height,
                                        QSizeF previewSize, bool outgoing);
    // A preview of `imageSize` bounded to 120 high, then 200 wide, keeping its ratio; an empty or
    // zero-height size gives none.
    static QSizeF boundedPreviewSize(QSizeF imageSize);
    // The preview the message shows: none unless its attachment is an image and the signed-in
    // profile may see attachments; the placeholder's size while the preview data is missing or
    // does not decode (decoding is bounded).
    static QSizeF previewImageSize(const AbstractTextMessage& message);
    // The rectangle the message's text takes at `width` (beside its preview), 1 larger on each side.
    static QRectF textRectForWidth(AbstractTextMessage& message, bool isChatRoom, double width, double fontSize);
    // The row height: the larger of preview and text, plus the kind's margins and the label row,
    // rounded up; cached on the message per body size.
    static double rowHeight(ChatCellKind kind, AbstractTextMessage& message, bool isChatRoom, double tableWidth,
                            const ChatFontMetrics& fonts);
    // The same for a caller that keeps the message's documents and preview size itself:
    // `textHeight` gives the height of the message's text laid out at a width (the one its row
    // has for it beside a preview of `previewSize`).
    static double rowHeight(ChatCellKind kind, AbstractTextMessage& message, double tableWidth,
                            const ChatFontMetrics& fonts, QSizeF previewSize,
                            const std::function<double(double textWidth)>& textHeight);

    // Preview data decoded with bounded dimensions (at most twice `shownSize`); with `imageSize`
    // only the image's size is read (into it) and nothing is decoded. Null for data that is no
    // image or larger than kMaximumPreviewDimension either way.
    static constexpr int kMaximumPreviewDimension = 16384;
    static QImage decodePreviewData(const QByteArray& data, QSizeF shownSize, QSize* imageSize = nullptr);
    // "loading_preview" and "typing-indicator-gray" from the application's images, else drawn here.
    static QPixmap loadingPreviewImage();
    static QPixmap typingIndicatorImage();

    // The designed tails, turned over into Qt's coordinates, before placement.
    static const QPainterPath& outgoingTail();
    static const QPainterPath& incomingTail();

    // "<state>  <time>".
    static QString dateLabelText(const QString& state, const QString& time);
    // "<prefix>Sent <day> at <time>", the prefix being "<state>. " without the state's own
    // punctuation, and none for "Sent.".
    static QString tooltip(const QString& state, const QDateTime& date, const QDateTime& now);
};

} // namespace kivo
