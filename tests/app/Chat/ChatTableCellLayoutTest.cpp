// The geometry of message rows: text, labels, preview, bubble and tails at the kinds' widths, the
// bounded preview sizes, the row heights and the date label's tooltip.

#include "app/Chat/ChatTableCellLayout.h"
#include "common/Categories/DateUtilityMethods.h"
#include "tests/app/Chat/ChatTestSupport.h"

#include <QBuffer>
#include <QImage>

namespace kivo::test {
namespace chat_table_cell_layout_test {

using ChatTableCellLayoutTest = ChatTest;

// The row is 500 points wide and 100 high. Most checks spell out the distance from an edge, so a
// changed margin shows up in its own line.
TEST_F(ChatTableCellLayoutTest, RowsPlaceTextLabelsAndTailsByTheirKind)
{
    ChatFontMetrics fonts = ChatTableScaling::labelFontSizesFromSize(12);
    // Fixing the label height at 14 keeps the expected numbers independent of the fonts installed
    // where the test runs.
    fonts.dateTimeLabelHeight = 14;
    const double H = 100;

    // The text column runs from x 24 to 476, so it is 500 - 2 * 24 = 452 wide. Each label is 198
    // wide and starts or ends 2 inside that column: the sender from 26 to 224, the time from 276
    // to 474.
    const auto in = ChatTableCellLayout::layout(ChatCellKind::Conversation, fonts, 500, H, {}, false);
    EXPECT_EQ(in.text.x(), 24);
    EXPECT_EQ(H - in.text.bottom(), 8) << "8 above the row's bottom";
    EXPECT_EQ(in.text.width(), 452);
    EXPECT_EQ(in.text.top(), 0 + 14 + 6) << "below the label row and its gap";
    EXPECT_EQ(in.sender, QRectF(26, 0, 198, 14));
    EXPECT_EQ(in.dateTime, QRectF(276, 0, 198, 14));
    EXPECT_EQ(in.dateTime.right(), 474);
    // With the text from y 20 to 92, the bubble spans y 14 to 98 and x 22 to 478. Its lower edge
    // is therefore level with the tail's lowest point, 2 above the row's bottom.
    EXPECT_EQ(in.bubble, in.text.adjusted(-2, -6, 2, 6));
    EXPECT_LT(in.tail.boundingRect().left(), 24) << "the incoming tail is at the lower left";
    EXPECT_NEAR(in.tail.boundingRect().bottom(), H - 2, 0.5) << "its lowest point 2 above the row's bottom";

    const auto out = ChatTableCellLayout::layout(ChatCellKind::Conversation, fonts, 500, H, {}, true);
    EXPECT_GT(out.tail.boundingRect().right(), 476) << "the outgoing tail is at the lower right";
    EXPECT_NEAR(out.tail.boundingRect().left(), 500 - 31, 0.01);

    // A meeting row has margins of 10 instead of 24: 300 - 2 * 10 = 280.
    const auto meeting = ChatTableCellLayout::layout(ChatCellKind::Meeting, fonts, 300, H, {}, false);
    EXPECT_EQ(meeting.text.x(), 10);
    EXPECT_EQ(meeting.text.width(), 280);
    EXPECT_NEAR(meeting.tail.boundingRect().left(), 2, 0.01) << "the meeting's incoming tail reaches to x 2";

    // A search result keeps its text 6 higher above the row's bottom than a conversation does, and
    // its labels start 2 down.
    const auto search = ChatTableCellLayout::layout(ChatCellKind::SearchResult, fonts, 500, H, {}, false);
    EXPECT_EQ(H - search.text.bottom(), 14);
    EXPECT_EQ(search.sender.top(), 2);

    // The text gives up the preview's width and 14 more: it ends at 302 and the preview runs from
    // 312 to 472. That leaves 10 between them and 4 at the right, while the bubble still spans
    // both.
    const auto preview = ChatTableCellLayout::layout(ChatCellKind::Conversation, fonts, 500, H, {160, 120}, false);
    EXPECT_EQ(preview.text.width(), 452 - 160 - 14);
    EXPECT_EQ(preview.preview.right(), 476 - 4) << "4 inside the text column's right edge";
    EXPECT_EQ(preview.preview.top(), preview.text.top());
    EXPECT_EQ(preview.bubble.right(), 476 + 2);
}

TEST_F(ChatTableCellLayoutTest, PreviewsAreBoundedKeepingTheirRatio)
{
    struct Case {
        QSizeF image, shown;
    };
    // The larger images shrink by one factor until they fit 200 by 120. For 400 x 300 the height
    // decides (factor 0.4), for 600 x 100 the width does (factor 1/3). Smaller images are not
    // enlarged. An image with a zero side gives a default QSizeF, whose sides are -1 and not 0.
    const QList<Case> cases{
        {{400, 300}, {160, 120}}, {{600, 100}, {200, 200.0 / 6}}, {{100, 50}, {100, 50}}, {{100, 0}, {}}, {{0, 0}, {}}};
    for (const Case& c : cases) {
        const QSizeF shown = ChatTableCellLayout::boundedPreviewSize(c.image);
        EXPECT_NEAR(shown.width(), c.shown.width(), 0.01) << c.image.width() << "x" << c.image.height();
        EXPECT_NEAR(shown.height(), c.shown.height(), 0.01) << c.image.width() << "x" << c.image.height();
    }
}

TEST_F(ChatTableCellLayoutTest, AMessagesPreviewAndHeightAreCachedPerBodySize)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto message = chatMessage(1, ada, "a picture");
    auto attachment = chatAttachment("red.png", "image/png", "/files/red.png");
    // The preview travels inside the message as a base64 data URL, so its size can be found
    // without fetching the attachment's address.
    attachment->setPreviewData("data:image/png;base64," + QString::fromLatin1(png.toBase64()));
    message->setAttachment(attachment);
    EXPECT_EQ(ChatTableCellLayout::previewImageSize(*message), QSizeF(160, 120));

    const ChatFontMetrics fonts = ChatTableScaling::fontMetricsFromSize(12);
    const double height = ChatTableCellLayout::rowHeight(ChatCellKind::Conversation, *message, false, 500, fonts);
    // The 14 is the gap of 6 under the label row plus the 8 below the text. The sum is rounded up
    // because rows are laid out in whole points.
    EXPECT_EQ(height, std::ceil(120 + 14 + fonts.dateTimeLabelHeight)) << "the preview is taller than one line";
    // Asking for the row's height also stores it on the message, under the text size it was
    // measured for.
    EXPECT_EQ(message->cachedHeightForSize(12), height);

    // The test flushes nothing between the two questions, so the permission has to outweigh a size
    // that was already worked out.
    Session::setCurrentSession(chatProfile(7, "Demo User", {{"attachments", false}}));
    EXPECT_EQ(ChatTableCellLayout::previewImageSize(*message), QSizeF()) << "no preview without the permission";

    // The new data replaces a picture whose size was already asked for. The answer must follow the
    // new data, and the signed-in user is restored first so that the permission does not hide it.
    attachment->setPreviewData("data:image/png;base64,bm90IGFuIGltYWdl");
    Session::setCurrentSession(me);
    EXPECT_EQ(ChatTableCellLayout::previewImageSize(*message),
              ChatTableCellLayout::boundedPreviewSize(ChatTableCellLayout::loadingPreviewImage().size()))
        << "undecodable data takes the placeholder's room";
}

TEST_F(ChatTableCellLayoutTest, TooltipNamesTheStateDayAndTime)
{
    // One moment serves as both the sending time and the present, so the day is "Today" even when
    // the test runs close to midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString time = timeString(now);
    EXPECT_EQ(ChatTableCellLayout::tooltip("Delivered.", now, now), "Delivered. Sent Today at " + time);
    // "Sent." and an empty state give the same words: the plain sent state is not repeated before
    // the sentence, as "Delivered." is.
    EXPECT_EQ(ChatTableCellLayout::tooltip("Sent.", now, now), "Sent Today at " + time);
    EXPECT_EQ(ChatTableCellLayout::tooltip("", now, now), "Sent Today at " + time);
    EXPECT_EQ(ChatTableCellLayout::dateLabelText("Sending…", "10:00 AM"), "Sending…  10:00 AM");
}

} // namespace chat_table_cell_layout_test
} // namespace kivo::test
