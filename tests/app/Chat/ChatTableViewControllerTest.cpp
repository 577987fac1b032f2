// The message table pane: rows and their cached heights, the timing log of heights, zoom, Copy, the
// "Sending…" blink and the jump flash on a test clock, the spinner header, scrolling and selecting
// with the mouse.

#include "app/Chat/ChatTableViewController.h"
#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableContent.h"
#include "app/UIKit/RoundCornerRectImage.h"
#include "common/Categories/DateUtilityMethods.h"
#include "common/Models/Conversations/TextConversation.h"
#include "platform/ManualClock.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <ctime>

namespace kivo::test {
namespace chat_table_view_controller_test {

using namespace std::chrono_literals;

class ChatTableViewControllerTest : public ChatTest {
protected:
    // Handed to each pane, so that blinking and flashing move on only when a test advances it,
    // however long the test really takes.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QDateTime dayOne = QDateTime(QDate(2026, 3, 2), QTime(9, 15));
    QDateTime dayTwo = QDateTime(QDate(2026, 3, 3), QTime(16, 40));
    // Two messages a minute apart and a third on the next day, so rowsWithDays puts day rows at 0
    // and 3 and messages at 1, 2 and 4. Each call makes new messages, whose height caches start
    // empty.
    QList<std::shared_ptr<AbstractTextMessage>> threeMessages()
    {
        return {chatMessage(1, ada, "Good morning, shall we look at the plan?", dayOne),
                chatMessage(2, ada, QString("A longer message that wraps over several lines. ").repeated(6),
                            dayOne.addSecs(60)),
                chatMessage(3, me, "Yes, at four.", dayTwo)};
    }
};

TEST_F(ChatTableViewControllerTest, ThreeMessagesOverTwoDaysMakeFiveRowsWithCachedHeights)
{
    ChatTableViewController pane(clock);
    pane.resize(500, 400);
    pane.show();
    const auto messages = threeMessages();
    pane.setRows(ChatTableModel::rowsWithDays(messages));
    using Kind = ChatTableRow::Kind;
    QList<Kind> kinds;
    for (const ChatTableRow& row : pane.model().rows())
        kinds << row.kind;
    EXPECT_EQ(kinds, QList<Kind>({Kind::Day, Kind::Message, Kind::Message, Kind::Day, Kind::Message}));

    const ChatFontMetrics f = pane.fontMetrics();
    // A day row's height comes from the font metrics alone, so it can be checked exactly; message
    // heights depend on how the text wraps and get lower bounds.
    EXPECT_EQ(pane.rowHeight(0), f.separatorLabelHeight + 5);
    const double shortHeight = pane.rowHeight(1);
    const double longHeight = pane.rowHeight(2);
    EXPECT_GE(shortHeight, 14 + f.dateTimeLabelHeight + 10) << "margins, label row and one line";
    EXPECT_GT(longHeight, shortHeight + 20) << "the long message takes more lines";
    // Heights are cached in the message under the body size they were measured at, here 12, the
    // size used when none is saved.
    EXPECT_EQ(messages[1]->cachedHeightForSize(12), longHeight);
    // The view works in whole pixels, so the fraction of the measured height is dropped.
    EXPECT_EQ(pane.table()->visualRect(pane.model().index(2)).height(), static_cast<int>(longHeight));

    // The cache answers while it holds (a planted value shows it is not measured again) …
    messages[1]->setCachedHeight(77, 12);
    EXPECT_EQ(pane.rowHeight(2), 77);
    // … and a zoom flushes it and measures at the new size.
    pane.zoomIn();
    EXPECT_EQ(pane.fontSize(), 16);
    // 0 is the answer for a size with no cached height; the planted 77 must be gone with the
    // flush.
    EXPECT_EQ(messages[1]->cachedHeightForSize(12), 0);
    const double zoomed = pane.rowHeight(2);
    EXPECT_GT(zoomed, longHeight);
    // The new height is kept under 16, the step above 12, so a height from one size is not handed
    // out for another.
    EXPECT_EQ(messages[1]->cachedHeightForSize(16), zoomed);
    EXPECT_EQ(pane.rowHeight(0), pane.fontMetrics().separatorLabelHeight + 5);
}

TEST_F(ChatTableViewControllerTest, WithTheTimingDefaultEveryMessageRowsHeightIsTimedAndLogged)
{
    // The table made last decides, so the switch ends off.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        if (on)
            UserDefaults::standardUserDefaults().setString(QStringLiteral("yes"), ChatTable::kTimingDefaultKey);
        else
            UserDefaults::standardUserDefaults().removeObjectForKey(ChatTable::kTimingDefaultKey);
        // The default has to be set or removed before this line, as the switch follows the table
        // made last.
        ChatTableViewController pane(clock);
        EXPECT_EQ(ChatTable::isTimingOn(), on);
        pane.setRows(ChatTableModel::rowsWithDays(threeMessages()));
        // Capturing starts after the rows are set, so only the three calls below can add lines.
        LogCapture log;
        pane.rowHeight(0);
        pane.rowHeight(2);
        pane.rowHeight(2);
        // Row 2 is asked for twice and logs both times, so an answer from the cache is timed like
        // a measurement. Row 0 is a day row and adds nothing, which keeps the second count at 2
        // for three calls.
        EXPECT_EQ(log.count(log::Level::Info, "rowHeight 2 "), on ? 2 : 0) << "measured, then from the cache";
        EXPECT_EQ(log.count("longest"), on ? 2 : 0) << "a day row is not timed";
    }
}

TEST_F(ChatTableViewControllerTest, ZoomActionsFollowTheSizeAndTheSavedSizeOpensTheNextPane)
{
    // Has to be saved before the pane is made, which opens at this size.
    UserDefaults::standardUserDefaults().setDouble(18, ChatTableScaling::kSavedFontSizeKey);
    {
        // The block ends this pane before the next one is made, so the size can pass between them
        // only through the defaults.
        ChatTableViewController pane(clock);
        EXPECT_EQ(pane.fontSize(), 18);
        pane.zoomInAction()->trigger();
        EXPECT_EQ(pane.fontSize(), 24);
        EXPECT_FALSE(pane.zoomInAction()->isEnabled());
        EXPECT_TRUE(pane.actualSizeAction()->isEnabled());
        // Goes to 12 from any size, here from 24; at 12 there is nothing left to reset and the
        // action turns itself off.
        pane.actualSizeAction()->trigger();
        EXPECT_FALSE(pane.actualSizeAction()->isEnabled());
        pane.zoomOutAction()->trigger();
        pane.zoomOutAction()->trigger();
        // The first two steps went from 12 to 10 and 9. This third one finds the smallest step and
        // has to leave the size at 9.
        pane.zoomOutAction()->trigger();
        EXPECT_EQ(pane.fontSize(), 9);
        EXPECT_FALSE(pane.zoomOutAction()->isEnabled());
    }
    ChatTableViewController next(clock);
    // 9 and not the 18 planted at the start: the zoom actions save the size they reach.
    EXPECT_EQ(next.fontSize(), 9);
}

TEST_F(ChatTableViewControllerTest, CopyWritesHeaderLinesAcrossRowsAndOnlyThePartInsideOne)
{
    ChatTableViewController pane(clock);
    pane.resize(500, 400);
    pane.show();
    auto typing = chatMessage(9, ada, "");
    typing->setTyping(true);
    auto messages = threeMessages();
    // Comes after the third message and so becomes row 5.
    messages.append(typing);
    pane.setRows(ChatTableModel::rowsWithDays(messages));
    // Driven directly with rows, positions and text lengths, so the copied text does not depend on
    // fonts or on where the rows lie.
    ChatTableSelection& selection = pane.table()->selection();

    // From the middle of the first message over the day row into the middle of the last.
    selection.press(1, 14, 40, true);
    // Position 14 follows "Good morning, " in a text of 40 characters, and 3 ends "Yes" in one of
    // 13. Row 3, a day row, lies between them and adds no line.
    selection.dragTo(4, 3, 13);
    selection.release();
    const QString first = "[" + dateTimeForCopy(dayOne) + "] Ada Quill: shall we look at the plan?\n";
    const QString middle = "[" + dateTimeForCopy(dayOne.addSecs(60)) + "] Ada Quill: " + messages[1]->content() + "\n";
    const QString last = "[" + dateTimeForCopy(dayTwo) + "] Demo User: Yes\n";
    EXPECT_EQ(pane.copiedText(), first + middle + last);

    selection.press(1, 5, 40, true);
    // Positions 5 to 12 are the word "morning". A selection inside one row is copied bare, with
    // neither header nor line end.
    selection.dragTo(1, 12, 40);
    selection.release();
    pane.performCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "morning");

    // Down to the typing row: it adds nothing; an empty part still gets its header line.
    selection.press(4, 13, 13, true);
    // The press was at 13, the end of row 4's text, so that row's part is empty but still yields a
    // line.
    selection.dragTo(5, 0, 0);
    selection.release();
    EXPECT_EQ(pane.copiedText(), "[" + dateTimeForCopy(dayTwo) + "] Demo User: \n");

    pane.table()->selectAllText();
    EXPECT_TRUE(pane.table()->copyAction()->isEnabled());
    // One line end for each of the three messages, besides those inside the long one; the two day
    // rows and the typing row add none.
    EXPECT_EQ(pane.copiedText().count('\n'), 3 + messages[1]->content().count('\n'));
    pane.table()->clearSelection();
    EXPECT_FALSE(pane.table()->copyAction()->isEnabled());
    EXPECT_EQ(pane.copiedText(), "") << "day row 0 holds no text";
}

TEST_F(ChatTableViewControllerTest, SendingBlinksFromThreeSecondsAndAJumpedToRowFlashesOnce)
{
    ChatTableViewController pane(clock);
    pane.resize(500, 300);
    pane.show();
    // Without a model id the message counts as still being sent; setting one further down ends
    // that state.
    auto sending = std::make_shared<TextMessage>();
    sending->setProfile(me);
    sending->setContent("on its way");
    sending->setCreatedAt(QDateTime::currentDateTime());
    auto conversation = std::make_shared<TextConversation>();
    auto jumped = chatMessage(40, ada, "found by search");
    jumped->setConversation(conversation);
    // The id is that of the message in row 1, which makes it the row to flash.
    conversation->setJumpToId(40);
    pane.setRows({ChatTableRow::messageRow(sending), ChatTableRow::messageRow(jumped)});
    // The flash starts with a paint, which needs real time and the event loop. The test clock
    // stands still meanwhile, so the wait takes nothing from the times checked below.
    ASSERT_TRUE(waitUntil([&] { return pane.isFlashing(1); })) << "painted once, the jumped-to row flashes";

    const QString time = timeString(sending->createdAt());
    const QString withState = "Sending…  " + time;
    EXPECT_EQ(pane.dateLabelText(0), withState);
    clock->advance(2900ms);
    EXPECT_EQ(pane.dateLabelText(0), withState) << "no blink before 3 s";
    // Reaches exactly 3 s, where the state is hidden for the first time. It then changes every 300
    // ms: shown at 3.3 s, hidden at 3.6 s.
    clock->advance(100ms);
    EXPECT_EQ(pane.dateLabelText(0), time);
    clock->advance(300ms);
    EXPECT_EQ(pane.dateLabelText(0), withState);
    clock->advance(300ms);
    EXPECT_EQ(pane.dateLabelText(0), time);

    EXPECT_TRUE(pane.isFlashing(1));
    // 3.6 s have passed so far, so this step reaches the 5 s at which the flash ends.
    clock->advance(1400ms);
    EXPECT_FALSE(pane.isFlashing(1)) << "5 s after it was shown";
    // The conversation keeps the fact that the flash has run, so it outlives the reload of the
    // rows.
    EXPECT_TRUE(conversation->jumpToIdFlashed());
    pane.reloadTable();
    // Lets the reloaded table paint; a flash starts with a paint, so without this the next check
    // would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.isFlashing(1)) << "made again, it does not flash again";

    sending->setModelId(41); // the service took it
    clock->advance(300ms);
    EXPECT_EQ(pane.dateLabelText(0), "Sent.  " + time) << "the blink ends with the state";
    clock->advance(600ms);
    EXPECT_EQ(pane.dateLabelText(0), "Sent.  " + time);
}

TEST_F(ChatTableViewControllerTest, TheKeptTimeTextFollowsTheLocaleTheTimeZoneAndTheMessagesDate)
{
    // Put back at the end (after the environment): the locale, and the zone the C library reads.
    struct Restore {
        // Takes the default locale as it is now. The struct is made before the two
        // ScopedEnvironment objects and so is destroyed after them: TZ is back in place when its
        // tzset runs.
        QLocale locale;
        ~Restore()
        {
            QLocale::setDefault(locale);
            tzset();
        }
    } restore;
    const ScopedEnvironment zone("TZ", "UTC0");
    // The C library keeps the zone it has read, so each change of TZ needs this call to take
    // effect.
    tzset();
    ChatTableViewController pane(clock);
    // Given in UTC, so the moment is fixed and only its display moves with the zone.
    const auto message = chatMessage(1, ada, "hello", QDateTime(QDate(2026, 3, 2), QTime(21, 15), Qt::UTC));
    pane.setRows({ChatTableRow::messageRow(message)});
    const auto shortTime = [](const QLocale& in, QTime time) { return in.toString(time, QLocale::ShortFormat); };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // If both locales wrote the time alike, the checks after the switch would pass even with a
    // stale text.
    ASSERT_NE(shortTime(english, QTime(21, 15)), shortTime(german, QTime(21, 15)));

    QLocale::setDefault(english);
    // Only the end is compared, as a state such as "Sent." may stand before the time.
    EXPECT_TRUE(pane.dateLabelText(0).endsWith(shortTime(english, QTime(21, 15))))
        << pane.dateLabelText(0).toStdString();
    QLocale::setDefault(german);
    EXPECT_TRUE(pane.dateLabelText(0).endsWith(shortTime(german, QTime(21, 15))))
        << pane.dateLabelText(0).toStdString();
    // The locale stays the same here, so a new date alone has to replace the kept text.
    message->setCreatedAt(QDateTime(QDate(2026, 3, 3), QTime(7, 5), Qt::UTC));
    EXPECT_TRUE(pane.dateLabelText(0).endsWith(shortTime(german, QTime(7, 5)))) << pane.dateLabelText(0).toStdString();

    // Another time zone, seen at the next paint.
    const ScopedEnvironment tokyo("TZ", "JST-9");
    tzset();
    // Stands for the paint. The locale and the date were noticed without it, while a new zone is
    // looked for here.
    pane.checkTimeTexts();
    EXPECT_TRUE(pane.dateLabelText(0).endsWith(shortTime(german, QTime(16, 5)))) << pane.dateLabelText(0).toStdString();
}

TEST_F(ChatTableViewControllerTest, SpinnerHeaderAndScrollingByKind)
{
    ChatTableViewController pane(clock);
    // Low enough that thirty messages cannot fit, which gives the table something to scroll.
    pane.resize(500, 200);
    pane.show();
    QList<std::shared_ptr<AbstractTextMessage>> many;
    for (int i = 0; i < 30; ++i)
        many << chatMessage(i + 1, ada, QString("message %1").arg(i), dayOne.addSecs(i));
    pane.setRows(ChatTableModel::rowsWithDays(many));
    pane.showLoadingProgress(true);
    pane.showLoadingProgress(true);
    ASSERT_NE(pane.loadingIndicator(), nullptr);
    EXPECT_EQ(pane.findChildren<QProgressBar*>().size(), 1) << "shown twice, one spinner";
    pane.scrollToBottom();
    EXPECT_EQ(pane.loadingIndicator(), nullptr) << "scrolling hides the spinner";
    // The scroll range is set by the layout, which may come later. Without the check for a maximum
    // above 0, a table not yet laid out could pass as being at its bottom.
    ASSERT_TRUE(
        waitUntil([&] { return pane.isScrolledToBottom() && pane.table()->verticalScrollBar()->maximum() > 0; }));

    pane.setCellKind(ChatCellKind::SearchResult);
    // The same call as before, but for search results it goes to the other end.
    pane.scrollToBottom();
    EXPECT_TRUE(waitUntil([&] { return pane.table()->verticalScrollBar()->value() == 0; })) << "search results: top";
}

TEST_F(ChatTableViewControllerTest, DraggingWithTheMouseSelectsAcrossRowsAndAClickClears)
{
    ChatTableViewController pane(clock);
    pane.resize(500, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    pane.setRows(ChatTableModel::rowsWithDays(threeMessages()));
    ChatTable* table = pane.table();
    QWidget* viewport = table->viewport();
    // Gives the viewport point at the fraction fx of a row's text width, 6 pixels below the top of
    // the text. The cell geometry is relative to the row, so the row's own corner is added.
    const auto textPoint = [&](int row, double fx) {
        const QRect r = table->visualRect(pane.model().index(row));
        const ChatTableCellGeometry g = pane.messageGeometry(row, r.size());
        return (r.topLeft() + QPointF(g.text.left() + g.text.width() * fx, g.text.top() + 6)).toPoint();
    };
    // A press on a table without focus keeps the old selection, so the drag would not start.
    table->setFocus();
    QTest::mousePress(viewport, Qt::LeftButton, {}, textPoint(1, 0.3));
    // A move is caused by no button, hence NoButton, but the left one is listed as held down; that
    // is what makes it a drag.
    QMouseEvent move(QEvent::MouseMove, textPoint(4, 0.1), viewport->mapToGlobal(textPoint(4, 0.1)), Qt::NoButton,
                     Qt::LeftButton, {});
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, textPoint(4, 0.1));
    const ChatTableSelection& s = table->selection();
    EXPECT_EQ(s.firstSelectedRow(), 1);
    EXPECT_EQ(s.lastSelectedRow(), 4);
    // The press lies 0.3 into the text. The exact character depends on the font, so only a start
    // after 0 is asked for.
    EXPECT_GT(s.firstSelectedCellRange().location, 0);
    EXPECT_EQ(s.lastSelectedCellRange().location, 0);
    EXPECT_TRUE(table->copyAction()->isEnabled());

    // Row 2 lies inside the selection from row 1 to 4, so a click on selected text clears it as
    // well.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, textPoint(2, 0.5));
    EXPECT_FALSE(table->copyAction()->isEnabled()) << "a plain click clears the selection";
}

TEST_F(ChatTableViewControllerTest, ADoubleClickInsideAMentionSelectsTheWholeMention)
{
    ChatTableViewController pane(clock);
    pane.setIsChatRoom(true);
    pane.resize(500, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto message = std::make_shared<ChatRoomMessage>();
    message->setModelId(5);
    message->setProfile(ada);
    message->setContent("@Demo User look");
    auto mention = std::make_shared<ChatRoomMention>();
    mention->setProfile(me);
    // Covers "@Demo User", ten characters from the start of the content.
    mention->setRange({0, 10});
    message->setIndividualChatRoomMentions({mention});
    pane.setRows({ChatTableRow::messageRow(message)});
    ChatTable* table = pane.table();
    const QRect r = table->visualRect(pane.model().index(0));
    const ChatTableCellGeometry g = pane.messageGeometry(0, r.size());
    // Asked for at the width of the cell's text, so that the lines break as they do in the table
    // and positions in it can be turned into points.
    QTextDocument* document = pane.documentForRow(0, g.text.width());
    ASSERT_NE(document, nullptr);
    // The middle of "User", inside the mention.
    QTextCursor cursor(document);
    cursor.setPosition(7);
    const QRectF caret = document->documentLayout()->blockBoundingRect(document->begin());
    // Adds three origins: the row in the viewport, the text in the row and the caret in the line.
    // The caret at 7 stands between "U" and "s", and half the block's height puts the point in the
    // middle of the line.
    const QPoint point = (r.topLeft() + g.text.topLeft()
                          + QPointF(document->begin().layout()->lineAt(0).cursorToX(7), caret.height() / 2))
                             .toPoint();
    table->setFocus();
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, point);
    EXPECT_EQ(table->selection().firstSelectedCellRange(), TextRange({0, 10}));
    // The mention is shown with a no-break space, which the copied text keeps although the content
    // has a plain one. The length stays ten, so the range still fits.
    EXPECT_EQ(pane.copiedText(), QString("@Demo\u00A0User"));
}

// A preview shows the same pixels whether a worker made it ahead (the rows near the view) or the
// paint made it: decoded, scaled smoothly to its shown size, corners rounded; undecodable data
// shows the loading picture; new data makes a new preview.
TEST_F(ChatTableViewControllerTest, PreviewsMadeAheadOnAWorkerAreThoseThePaintWouldMake)
{
    // A gradient, so that the smooth scaling shows in the pixels.
    QImage gradient(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < gradient.height(); ++y) {
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixel(x, y, qRgb(x * 255 / 400, y * 255 / 300, (x + y) % 256));
    }
    // JPEG loses detail, so the checks below decode this same data again instead of comparing with
    // the image that went in.
    const auto dataUrl = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 80);
        return "data:image/jpeg;base64," + QString::fromLatin1(bytes.toBase64());
    };
    // The id also serves as the seconds after dayOne, which keeps the messages in order and on one
    // day.
    const auto withPreview = [&](qint64 id, const QString& data) {
        auto message = chatMessage(id, ada, "a picture", dayOne.addSecs(id));
        auto attachment = chatAttachment("photo.jpg", "image/jpeg", "/files/photo.jpg");
        attachment->setPreviewData(data);
        message->setAttachment(attachment);
        return message;
    };
    const QList<std::shared_ptr<AbstractTextMessage>> messages{
        withPreview(1, dataUrl(gradient)), withPreview(2, "data:image/jpeg;base64,bm90IGFuIGltYWdl"),
        chatMessage(3, me, "no picture", dayOne.addSecs(3))};
    // What the paint made before previews were made ahead, for the data and the shown size.
    const auto madeAtPaint = [](const QImage& decoded, QSizeF shown, qreal scale) {
        const QImage scaled = decoded.scaled((shown * scale).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return RoundCornerRectImage::roundedCornerImageWithImage(scaled, 8 * scale)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // Brings both sides of the comparisons to one pixel format, so that they differ only where the
    // pixels do.
    const auto shownImage = [](const QPixmap& pixmap) {
        return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };

    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "made ahead" : "made by the paint");
        ChatTableViewController pane(clock);
        pane.resize(500, 400);
        if (ahead)
            pane.show(); // the rows near the view start their previews as they are laid out
        pane.setRows(ChatTableModel::rowsWithDays(messages));
        // One day row and three messages, so the message at index i is in row i + 1.
        ASSERT_EQ(pane.model().rowCount(), 4);
        if (ahead)
            pane.preparePreviews(0, 3);
        const qreal scale = pane.devicePixelRatioF();
        const QSizeF shown = ChatTableCellLayout::previewImageSize(*messages[0]);
        // 400 by 300 is shown at 160 by 120, with its proportions kept.
        ASSERT_EQ(shown, QSizeF(160, 120));
        // Nothing waits for the worker after preparePreviews, so this call has to give the
        // finished picture whether or not the worker is done.
        const QPixmap preview = pane.previewForRow(1);
        EXPECT_EQ(preview.deviceIndependentSize(), shown);
        EXPECT_EQ(
            shownImage(preview),
            madeAtPaint(ChatTableCellLayout::decodePreviewData(messages[0]->attachment()->previewImageData(), shown),
                        shown, scale));
        EXPECT_EQ(qAlpha(shownImage(preview).pixel(0, 0)), 0) << "a rounded corner";
        EXPECT_EQ(shownImage(pane.previewForRow(2)),
                  madeAtPaint(ChatTableCellLayout::loadingPreviewImage().toImage(),
                              ChatTableCellLayout::previewImageSize(*messages[1]), scale));
        EXPECT_TRUE(pane.previewForRow(3).isNull());

        // New data: a new preview, made ahead or not.
        QImage red(400, 300, QImage::Format_RGB32);
        red.fill(Qt::red);
        // The attachment stays the same object and the shown size does not change, so only the
        // data can tell that the preview kept for this row is out of date.
        messages[0]->attachment()->setPreviewData(dataUrl(red));
        if (ahead)
            pane.preparePreviews(0, 3);
        EXPECT_EQ(
            shownImage(pane.previewForRow(1)),
            madeAtPaint(ChatTableCellLayout::decodePreviewData(messages[0]->attachment()->previewImageData(), shown),
                        shown, scale));
        // Both rounds share these messages, and the second has to start from the gradient again.
        messages[0]->attachment()->setPreviewData(dataUrl(gradient));
    }
}

} // namespace chat_table_view_controller_test
} // namespace kivo::test
