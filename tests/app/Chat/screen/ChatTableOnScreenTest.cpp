// The chat table on a real X server, until the chat view shows it: a conversation with day rows,
// incoming and outgoing bubbles, a code snippet, an image preview, an attachment line, a room
// mention of the signed-in user, a selection across rows and a search-hit header. Saved as
// chat_table.png (in KIVO_SCREENSHOT_DIR) and checked for the colours that are its point.

#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableViewController.h"
#include "app/UIKit/KivoColors.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/TextMessage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <iterator>

namespace kivo::test {
namespace chat_table_on_screen_test {

// Builds a seven-message conversation in memory, paints it in a real window and reads the colours
// back from the screen, so the checks judge the pixels that arrive there and not the state of the
// model. The messages become rows, the rows go into the pane, and a selection is then made on the
// pane's table before a redraw. One image, `shot`, is refilled by the polling wait and afterwards
// serves both the saved file and the colour checks. The signed-in profile is shared state, set
// before the rows are built and taken away at the end.
std::shared_ptr<Profile> person(qint64 id, const QString& name)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(name);
    return profile;
}

// Packs a drawn picture as a base64 PNG data URI, so the preview needs no file. The fill has to
// cover the whole image because a new QImage starts with undefined pixels.
QString previewData()
{
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor(90, 160, 220));
    sky.setColorAt(1, QColor(250, 220, 170));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(60, 110, 70));
    painter.setPen(Qt::NoPen);
    // The centre lies 30 pixels below the 300-pixel image and the vertical radius is 120, so the
    // shape rises to y = 210 and is clipped at the lower edge.
    painter.drawEllipse(QPointF(120, 330), 220, 120);
    // Ends painting before the image is saved; otherwise the painter would stay active on it until
    // the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64());
}

TEST(ChatTableOnScreenTest, AConversationWithEveryKindOfRow)
{
    const auto me = person(7, "Demo User");
    const auto ada = person(1, "Ada Quill");
    Session::setCurrentSession(me);
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    const QDateTime today = QDateTime::currentDateTime();
    const auto message = [](qint64 id, const std::shared_ptr<Profile>& author, const QString& text, QDateTime at) {
        auto made = std::make_shared<TextMessage>();
        made->setModelId(id);
        made->setProfile(author);
        made->setContent(text);
        made->setCreatedAt(at);
        return made;
    };
    auto picture = message(3, ada, "The view from the office :sunny:", yesterday.addSecs(120));
    auto image = std::make_shared<Attachment>();
    image->setFileName("view.png");
    image->setContentType("image/png");
    image->setUrl("/files/view.png");
    image->setPreviewData(previewData());
    picture->setAttachment(image);
    auto pdf = message(5, ada, "", today.addSecs(-300));
    auto document = std::make_shared<Attachment>();
    document->setFileName("report.pdf");
    document->setContentType("application/pdf");
    document->setUrl("/files/report.pdf");
    pdf->setAttachment(document);
    pdf->setIsAttachmentOnly(true);
    auto room = std::make_shared<ChatRoomMessage>();
    room->setModelId(6);
    room->setProfile(ada);
    room->setContent("@Demo User could you review https://kivo.example/plan before noon?");
    room->setCreatedAt(today.addSecs(-200));
    auto mention = std::make_shared<ChatRoomMention>();
    mention->setProfile(me);
    // "@Demo User" is ten characters long, so the range takes in the at-sign and the full name.
    mention->setRange({0, 10});
    room->setIndividualChatRoomMentions({mention});
    // Runs from oldest to newest: yesterday at 0, 60 and 120 seconds, then 400, 300, 200 and 100
    // seconds before now. The shared base type lets the room message stand among the plain ones.
    QList<std::shared_ptr<AbstractTextMessage>> messages{
        message(1, ada, "Good morning! Shall we look at the plan together?", yesterday),
        message(2, me, "Yes, right after lunch. I will bring the notes from last week's meeting.",
                yesterday.addSecs(60)),
        picture,
        message(4, ada, "/code for (const auto& row : rows)\n    paint(row);", today.addSecs(-400)),
        pdf,
        room,
        message(7, me, "Looks good to me.", today.addSecs(-100)),
    };

    ChatTableViewController pane;
    pane.setIsChatRoom(true);
    pane.resize(520, 760);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The header takes index 0, so the rows made from the messages start at index 1.
    QList<ChatTableRow> rows{ChatTableRow::headerRow(
        {{"display_name", "Design room"}, {"created_at", "Today"}, {"parent_type", "ChatRoom"}, {"parent_id", 3}})};
    rows += ChatTableModel::rowsWithDays(messages);
    pane.setRows(rows);
    pane.table()->setFocus();
    ChatTableSelection& selection = pane.table()->selection();
    // Pressing in row 2 and dragging to row 4 takes in row 3 between them. These indexes depend on
    // the header and day rows above, so a change to the rows can move the selection.
    selection.press(2, 4, 69, true);
    selection.dragTo(4, 10, 32);
    selection.release();
    pane.table()->redrawOnScreenCells();

    // What the X server shows, grabbed until every colour the table is checked for is there: the
    // paint reaches the server some time after the redraw, later on a loaded machine.
    QImage shot;
    // One pixel of exactly this colour is enough, but a blended or antialiased one does not count.
    // Before the first grab `shot` is null with height 0, so the answer is false.
    const auto shows = [&](const QColor& colour) {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    // The same five colours are checked one by one below. A colour added there belongs here too,
    // or the wait may end before it is painted.
    const QColor colours[] = {KivoColors::todoClosedBackgroundColor(), KivoColors::kivoChatOutgoing(),
                              KivoColors::kivoMentionMeColor(), KivoColors::kivoChatSelectionColor(),
                              KivoColors::kivoSearchHeaderBackgroundColor()};
    // The result is not checked here: after ten seconds without success the last grab is still
    // saved, and the expectations below tell which colour is missing.
    waitUntil(
        [&] {
            // Window 0 means the whole screen, so the frame's position cuts the pane out of it. It
            // is read again for each grab in case the window has moved.
            const QRect frame = pane.frameGeometry();
            shot = pane.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
            return std::all_of(std::begin(colours), std::end(colours), shows);
        },
        std::chrono::seconds(10));
    // Saving an image does not create directories, so the path has to exist first.
    QDir().mkpath(QStringLiteral(KIVO_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(KIVO_SCREENSHOT_DIR "/chat_table.png")));
    EXPECT_TRUE(shows(KivoColors::todoClosedBackgroundColor())) << "incoming bubbles";
    EXPECT_TRUE(shows(KivoColors::kivoChatOutgoing())) << "outgoing bubbles";
    EXPECT_TRUE(shows(KivoColors::kivoMentionMeColor())) << "the mention of the signed-in user";
    EXPECT_TRUE(shows(KivoColors::kivoChatSelectionColor())) << "the focused selection";
    EXPECT_TRUE(shows(KivoColors::kivoSearchHeaderBackgroundColor())) << "the search-hit header";
    Session::setCurrentSession(nullptr);
}

} // namespace chat_table_on_screen_test
} // namespace kivo::test
