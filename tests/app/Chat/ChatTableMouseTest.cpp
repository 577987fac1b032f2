// The chat table under the mouse: the pointer's shape over text, links, previews and margins;
// clicks that open links and attachments (and presses that moved 3 points or more, which do
// not); a triple click's paragraph; the autoscroll of a drag held below the rows, on the test
// clock; the date separator's lines; rows measured only as they come near the view, the view
// keeping its place across a zoom; and rows kept across a new set of rows laid out again when
// their heights were flushed meanwhile.

#include "app/Chat/ChatTable.h"
#include "app/Chat/ChatTableDelegate.h"
#include "app/Chat/ChatTableViewController.h"
#include "common/Categories/DateUtilityMethods.h"
#include "platform/ManualClock.h"
#include "tests/app/Chat/ChatTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace kivo::test {
namespace chat_table_mouse_test {

using namespace std::chrono_literals;

// Takes the web links the table opens, in place of the browser.
class LinkCatcher : public QObject {
    Q_OBJECT

public:
    // Cleared by the tests before each click, so its size is the number of links that one click
    // opened.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name through the meta-object system, so it has to stay an
    // invokable slot taking one QUrl, and its name must match the one registered in SetUp.
    void open(const QUrl& url) { opened << url; }
};

QString pngDataUrl(QSize size)
{
    return "data:image/png;base64," + QString::fromLatin1(chatPng(size).toBase64());
}

// Owns a whole message pane driven by a manual clock, and records what is opened from it. Tests
// call show() first, since the helpers read the rows' laid-out places, then send mouse events
// straight to the table's viewport. All points are in the viewport's coordinates.
class ChatTableMouseTest : public ChatTest {
protected:
    void SetUp() override
    {
        ChatTest::SetUp();
        // Only the "https" scheme is redirected, so links in these tests have to use it.
        QDesktopServices::setUrlHandler("https", &links, "open");
    }
    void TearDown() override
    {
        // The handler is registered for the whole process, so it is removed before the fixture
        // that owns `links` goes away.
        QDesktopServices::unsetUrlHandler("https");
        ChatTest::TearDown();
    }

    // Shows `rows` in a focused pane of 500 × 400.
    void show(QList<ChatTableRow> rows)
    {
        pane.resize(500, 400);
        pane.show();
        // A failed ASSERT here leaves only this helper and not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        // The rows are set once the window is up, so the first layout already works with the
        // viewport's real size.
        pane.setRows(std::move(rows));
        pane.table()->setFocus();
        pane.setOpenAttachmentHandler([this](const std::shared_ptr<Attachment>& attachment) { opened << attachment; });
    }
    QWidget* viewport() { return pane.table()->viewport(); }
    // The rectangle moves with scrolling: its top is negative for a row that starts above the
    // view.
    QRect rowRect(int row) { return pane.table()->visualRect(pane.model().index(row)); }
    // The geometry is relative to the row's own top left corner, so callers add the corner of
    // rowRect().
    ChatTableCellGeometry geometry(int row) { return pane.messageGeometry(row, rowRect(row).size()); }
    // The middle of character `position` of the row's text, in the viewport.
    QPoint characterPoint(int row, int position)
    {
        const ChatTableCellGeometry g = geometry(row);
        // The document is asked for at the text column's width, so that its lines break where the
        // shown ones do.
        QTextDocument* document = pane.documentForRow(row, g.text.width());
        const QTextBlock block = document->findBlock(position);
        // Laid out first.
        const QPointF origin = document->documentLayout()->blockBoundingRect(block).topLeft();
        // The position counts from the start of the document, a text layout's from the start of
        // its block. In the triple-click test, position 28 lies in the block starting at 21 and
        // becomes 7.
        const int at = position - block.position();
        const QTextLine line = block.layout()->lineForTextPosition(at);
        if (!line.isValid()) {
            ADD_FAILURE() << "no line at " << position << " in row " << row;
            return {};
        }
        // Halfway between the cursor places before and after the character, so that rounding to
        // whole points does not land on its neighbour.
        const double x = (line.cursorToX(at) + line.cursorToX(at + 1)) / 2;
        // Four steps add up: the row in the viewport, the text in the row, the block in the
        // document and the line in the block.
        return (rowRect(row).topLeft() + g.text.topLeft() + origin + QPointF(x, line.y() + line.height() / 2))
            .toPoint();
    }
    void move(QPoint point, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // A move changes no button, so the event's own button is none. The buttons held down go in
        // separately and make the difference between hovering and dragging.
        QMouseEvent event(QEvent::MouseMove, point, viewport()->mapToGlobal(point), Qt::NoButton, buttons, {});
        // sendEvent() returns after the event was handled, so the effects can be checked at once.
        QCoreApplication::sendEvent(viewport(), &event);
    }
    Qt::CursorShape shapeAt(QPoint point)
    {
        // The pointer's shape is set in answer to a move, so the move has to come first.
        move(point);
        return viewport()->cursor().shape();
    }

    // Declared before the pane, because members are initialised in this order and the pane is
    // built with the clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ChatTableViewController pane{clock};
    LinkCatcher links;
    // Attachments handed to the pane's open handler. Web links are collected separately, in
    // `links`.
    QList<std::shared_ptr<Attachment>> opened;
};

TEST_F(ChatTableMouseTest, PointerShapesAndWhatAClickOpens)
{
    auto photo = chatAttachment("photo.png", "image/png", "/files/photo.png");
    photo->setPreviewData(pngDataUrl(QSize(160, 120)));
    auto withPhoto = chatMessage(3, ada, "the photo");
    withPhoto->setAttachment(photo);
    const QString linkText = "see https://example.com/plan now";
    show({ChatTableRow::messageRow(chatMessage(1, ada, "plain words only")),
          ChatTableRow::messageRow(chatMessage(2, ada, linkText)), ChatTableRow::messageRow(withPhoto),
          ChatTableRow::headerRow({{"display_name", "Design"}, {"created_at", "today"}})});
    ASSERT_FALSE(geometry(2).preview.isEmpty());
    // A point within the address, well away from the plain words on either side.
    const QPoint link = characterPoint(1, static_cast<int>(linkText.indexOf("example")));
    // The attachment's name is the first line of the row's text, so character 2 belongs to
    // "photo.png" and not to the message's words.
    const QPoint attachmentLine = characterPoint(2, 2);
    const QPoint preview = rowRect(2).topLeft() + geometry(2).preview.center().toPoint();
    const QPoint plain = characterPoint(0, 3);
    // The row's rectangle is already in viewport coordinates, so the button's is too.
    const QRectF jump = ChatTableDelegate::jumpButtonRect(rowRect(3));

    const struct {
        const char* where;
        QPoint point;
        Qt::CursorShape shape;
    } shapes[] = {
        {"plain text", plain, Qt::IBeamCursor},
        {"a web link", link, Qt::PointingHandCursor},
        {"the attachment line", attachmentLine, Qt::PointingHandCursor},
        {"the preview", preview, Qt::PointingHandCursor},
        {"left of the text, over the bubble's margin", QPoint(8, plain.y()), Qt::ArrowCursor},
        {"the jump button", jump.center().toPoint(), Qt::PointingHandCursor},
        {"the header's text", QPoint(rowRect(3).center().x(), static_cast<int>(jump.center().y())), Qt::ArrowCursor},
    };
    // The arrow cases come after hand cases, so they also prove that the shape is set back when
    // the pointer leaves something clickable.
    for (const auto& c : shapes)
        EXPECT_EQ(shapeAt(c.point), c.shape) << c.where;

    // A press and a release: under 3 points apart it is a click.
    const struct {
        const char* what;
        QPoint press;
        QPoint offset;
        int links;
        int attachments;
    } clicks[] = {
        {"a click on plain text", plain, {}, 0, 0},
        {"a click on the link", link, {}, 1, 0},
        {"2 points away on the link", link, {2, 0}, 1, 0},
        {"3 points away on the link", link, {3, 0}, 0, 0},
        {"a click on the attachment line", attachmentLine, {}, 0, 1},
        {"a click on the preview", preview, {1, 1}, 0, 1},
        {"3 points away on the preview", preview, {0, 3}, 0, 0},
    };
    // The table pairs offsets on both sides of the limit: 2 points along still open the link, 3 do
    // not, and the limit holds downwards as well as sideways.
    for (const auto& c : clicks) {
        links.opened.clear();
        opened.clear();
        QTest::mousePress(viewport(), Qt::LeftButton, {}, c.press);
        // The move with the button held reports the distance before the release, as a real drag
        // would.
        move(c.press + c.offset, Qt::LeftButton);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, c.press + c.offset);
        EXPECT_EQ(links.opened.size(), c.links) << c.what;
        EXPECT_EQ(opened.size(), c.attachments) << c.what;
        if (c.links == 1) {
            // value(0) gives an empty address if nothing was opened, so a missing link fails the
            // comparison instead of stopping the program.
            EXPECT_EQ(links.opened.value(0), QUrl("https://example.com/plan")) << c.what;
        }
        if (c.attachments == 1) {
            EXPECT_EQ(opened.value(0), photo) << c.what;
        }
    }
}

// A search hit's jump button opens the hit's conversation, whose view takes the place of the
// search's: the table the click was on goes with it.
TEST_F(ChatTableMouseTest, AJumpThatReplacesTheSearchViewEndsTheClickCleanly)
{
    // The view is on the heap because the jump handler deletes it. The QPointer turns null at that
    // moment, which is what the test waits for.
    QPointer<ChatTableViewController> search = new ChatTableViewController(clock);
    search->resize(500, 400);
    search->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(search));
    search->setRows({ChatTableRow::headerRow({{"display_name", "Design"}, {"created_at", "today"}, {"parent_id", 601}}),
                     ChatTableRow::messageRow(chatMessage(1, ada, "the review"))});
    QVariantMap jumpedTo;
    search->setSearchJumpHandler([&](const QVariantMap& header) {
        // The header is copied before the delete, so it stays readable even if the reference
        // points into the view being destroyed.
        jumpedTo = header;
        delete search.data();
    });
    // This pointer and the jump's place are fetched while the view still exists. Neither may be
    // used once the release has been sent.
    QWidget* area = search->table()->viewport();
    const QPoint jump =
        ChatTableDelegate::jumpButtonRect(search->table()->visualRect(search->model().index(0))).center().toPoint();
    QTest::mousePress(area, Qt::LeftButton, {}, jump);
    QTest::mouseRelease(area, Qt::LeftButton, {}, jump);
    // Waiting allows the jump to run after the release has returned, and not only within it.
    ASSERT_TRUE(waitUntil([&] { return search.isNull(); })) << "the jump ran";
    EXPECT_EQ(jumpedTo.value("parent_id").toLongLong(), 601);
}

TEST_F(ChatTableMouseTest, ATripleClickSelectsTheParagraphAndADragDoesNotExtendIt)
{
    const QString text = "first paragraph here\nsecond paragraph words";
    show({ChatTableRow::messageRow(chatMessage(1, ada, text)),
          ChatTableRow::messageRow(chatMessage(2, ada, "another message"))});
    ChatTable* table = pane.table();
    // The first paragraph is 20 characters long, the line break is character 20, and the second
    // paragraph starts at 21 with 22 characters. The break belongs to neither range.
    const struct {
        int position;
        TextRange paragraph;
    } cases[] = {{3, {0, 20}}, {28, {21, 22}}};
    for (const auto& c : cases) {
        const QPoint point = characterPoint(0, c.position);
        // A press that follows a double click at the same point makes the triple click. The button
        // then stays down, so the move below is a drag.
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, point);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, point);
        EXPECT_EQ(table->selection().firstSelectedCellRange(), c.paragraph) << c.position;
        // The drag goes into the other message. An ordinary selection would grow to row 1; one
        // made by a triple click stays as it is.
        move(characterPoint(1, 4), Qt::LeftButton);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, characterPoint(1, 4));
        EXPECT_EQ(table->selection().firstSelectedRow(), 0) << c.position;
        EXPECT_EQ(table->selection().lastSelectedRow(), 0) << "not extended";
        EXPECT_EQ(table->selection().firstSelectedCellRange(), c.paragraph) << c.position;
    }
}

TEST_F(ChatTableMouseTest, ADragHeldBelowTheRowsScrollsOnTheClockAndSelectsOn)
{
    QList<std::shared_ptr<AbstractTextMessage>> many;
    // Sixty rows are far more than 400 points can show, so there is room to scroll.
    for (int i = 0; i < 60; ++i)
        many << chatMessage(i + 1, ada, QString("message number %1").arg(i));
    QList<ChatTableRow> rows;
    for (const auto& message : many)
        rows << ChatTableRow::messageRow(message);
    show(rows);
    ChatTable* table = pane.table();
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, characterPoint(0, 2));
    // The point is 20 past the viewport's height. The last line of the view is at height - 1,
    // which makes the distance below the rows 21.
    const QPoint below(100, viewport()->height() + 20);
    move(below, Qt::LeftButton);
    // Taken before the clock moves, as the mark that the selection has to pass once scrolling
    // starts.
    const int lastShown = table->rowAtPoint(QPoint(100, viewport()->height() - 1));
    EXPECT_EQ(table->selection().lastSelectedRow(), lastShown);
    EXPECT_EQ(bar->value(), 0) << "nothing scrolls until the clock moves";

    // The scrolling hangs on the manual clock, so the number of steps is exact: ten in 300 ms,
    // each of 21 points, 210 in all.
    clock->advance(300ms);
    const int scrolled = bar->value();
    EXPECT_EQ(scrolled, 10 * 21) << "ten steps of the distance below the rows";
    // No further mouse move was sent: the selection grows because rows pass under the pointer that
    // is held still.
    EXPECT_GT(table->selection().lastSelectedRow(), lastShown);

    // Back inside the rows the scrolling stops.
    move(QPoint(100, viewport()->height() / 2), Qt::LeftButton);
    clock->advance(300ms);
    EXPECT_EQ(bar->value(), scrolled);
    // The release ends the selecting but keeps what was selected, from the row of the press
    // onwards.
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(100, viewport()->height() / 2));
    EXPECT_EQ(table->selection().firstSelectedRow(), 0);
    EXPECT_GT(table->selection().lastSelectedRow(), 0);
    EXPECT_FALSE(table->selection().isSelecting());
}

TEST_F(ChatTableMouseTest, ADateSeparatorsLinesStopShortOfItsDayAndItsSides)
{
    // A fixed midnight, with the message an hour later on the same day, so the separator and the
    // message agree.
    const QDateTime day(QDate(2025, 11, 4), QTime(0, 0));
    show({ChatTableRow::dayRow(day), ChatTableRow::messageRow(chatMessage(1, ada, "hello", day.addSecs(3600)))});
    const QRect row = rowRect(0);
    EXPECT_EQ(row.height(), pane.fontMetrics().separatorLabelHeight + 5);
    // The wording of a relative date depends on the day the test runs, so the label's place is
    // worked out from the current wording and not written as numbers.
    const QRectF label = ChatTableDelegate::dayLabelRect(row, stringRelativeDateForSeparator(day), pane.fontMetrics());
    // The viewport is painted into an image, and pixels are read at viewport coordinates. The two
    // match where the device pixel ratio is 1.
    const QImage image = viewport()->grab().toImage();
    // The lines run at half the label's height above the row's bottom, level with the middle of
    // the day's text.
    const int lineY = static_cast<int>(row.bottom() - pane.fontMetrics().separatorLabelHeight / 2);
    // Any ink within a point of the lines' height.
    const auto ink = [&](int x) {
        for (int y = lineY - 1; y <= lineY + 1; ++y)
            if (image.pixelColor(x, y) != QColor(Qt::white))
                return true;
        return false;
    };
    const int left = static_cast<int>(label.left());
    const int right = static_cast<int>(label.right());
    const int width = row.width();
    // The columns come in pairs around each end of the two lines. A line begins between 20 and 24
    // points from the row's side and stops between 3 and 8 points from the label, the same on the
    // left and on the right.
    const struct {
        int x;
        bool inked;
    } columns[] = {{20, false},        {24, true},        {left - 8, true},   {left - 3, false},
                   {right + 3, false}, {right + 8, true}, {width - 24, true}, {width - 20, false}};
    for (const auto& c : columns)
        EXPECT_EQ(ink(c.x), c.inked) << "x " << c.x << " (label " << left << " to " << right << ")";
}

TEST_F(ChatTableMouseTest, RowsAreMeasuredAsTheyComeNearAndAZoomKeepsTheRowAtTheTop)
{
    // Every third message wraps and the others are short, so the rows differ in height and a wrong
    // height moves all rows below it.
    QList<ChatTableRow> rows;
    for (int i = 0; i < 300; ++i) {
        const QString text =
            i % 3 == 0 ? QString("a longer message that wraps over lines ").repeated(5) : QString("short %1").arg(i);
        rows << ChatTableRow::messageRow(chatMessage(i + 1, ada, text));
    }
    show(rows);
    ChatTable* table = pane.table();
    // Both the pane and the table have to agree: the pane has a measured height, and the table has
    // given the row that height rounded up.
    const auto laidOutAsMeasured = [&](int row) {
        return pane.isRowHeightMeasured(row)
            && rowRect(row).height() == static_cast<int>(std::ceil(pane.rowHeight(row)));
    };
    const int lastShown = table->rowAtPoint(QPoint(1, viewport()->height() - 1));
    ASSERT_GT(lastShown, 0);
    for (int row = 0; row <= lastShown; ++row)
        EXPECT_TRUE(laidOutAsMeasured(row)) << row;
    // With 300 rows, row 250 is far below the first screen and must still have only an estimate.
    EXPECT_FALSE(pane.isRowHeightMeasured(250)) << "far from the view";

    // Into the middle: the rows shown there are measured and laid out as such.
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // The row at y 0 is the one that the view must hold on to while the heights around it change.
    const int top = table->rowAtPoint(QPoint(1, 0));
    // How far the view's top lies into that row.
    const double offset = -rowRect(top).top();
    for (int row = top; row <= table->rowAtPoint(QPoint(1, viewport()->height() - 1)); ++row)
        EXPECT_TRUE(laidOutAsMeasured(row)) << row;

    // A zoom keeps that row at the top, as far into it in proportion.
    const double before = rowRect(top).height();
    pane.zoomIn();
    // The layout is done at once, so the rectangles read next belong to the new text size.
    table->doItemsLayout();
    EXPECT_EQ(table->rowAtPoint(QPoint(1, 0)), top);
    // The offset grows with the row: 15 points into a row of 60 becomes 15 * 72 / 60 = 18 when the
    // row is 72 high. One point is allowed for rounding.
    EXPECT_NEAR(-rowRect(top).top(), offset * rowRect(top).height() / before, 1);
    EXPECT_TRUE(laidOutAsMeasured(top));
    // Row 0 was measured at the start of the test, so the zoom must also have dropped the heights
    // taken at the old size.
    EXPECT_FALSE(pane.isRowHeightMeasured(0)) << "the zoom measured only what is near the view";

    // At the bottom a zoom stays at the bottom.
    pane.scrollToBottom();
    pane.zoomIn();
    table->doItemsLayout();
    // The rows near the end change height in the zoom, so the bottom has to be found again and the
    // old scroll value cannot simply be kept.
    EXPECT_TRUE(pane.isScrolledToBottom());
    EXPECT_TRUE(laidOutAsMeasured(299));
}

TEST_F(ChatTableMouseTest, MeasuringRowsAboveTheViewOrReloadingOneKeepsTheTopRowAndMovesNoOtherRow)
{
    // Wide letters: the estimates fall well short of the measured heights.
    QList<ChatTableRow> rows;
    for (int i = 0; i < 300; ++i)
        rows << ChatTableRow::messageRow(
            chatMessage(i + 1, ada, i % 2 ? QString("WWWWWWWW ").repeated(30) : QString("short %1").arg(i)));
    show(rows);
    ChatTable* table = pane.table();
    QScrollBar* bar = table->verticalScrollBar();
    const int count = pane.model().rowCount();
    // A snapshot of the heights the table uses, taken before and after the jump so that each
    // changed row can be named.
    const auto heights = [&] {
        std::vector<int> all;
        for (int row = 0; row < count; ++row)
            all.push_back(rowRect(row).height());
        return all;
    };
    // The rows follow each other and the scroll range spans them all.
    const auto expectLaidOutEndToEnd = [&] {
        // QRect::bottom() is the last line inside the rectangle, so the next row starts one
        // further down. A gap or an overlap means that some row kept an old place.
        for (int row = 1; row < count; ++row)
            ASSERT_EQ(rowRect(row).top(), rowRect(row - 1).bottom() + 1) << row;
        // The scroll bar's maximum is the height of all rows less one screen, so adding the
        // viewport's height gives the whole height back.
        EXPECT_EQ(bar->maximum() + viewport()->height(), rowRect(count - 1).bottom() + 1 - rowRect(0).top());
    };
    expectLaidOutEndToEnd();

    // The row that will be at the top of the view once it jumps to the middle, and how far into it.
    const int target = bar->maximum() / 2;
    // The row is looked up before scrolling: the future top of the view lies at `target` less the
    // present scroll value, far below what is shown now.
    const int top = table->rowAtPoint(QPoint(1, target - bar->value()));
    // Enough rows have to lie above it to be measured by the jump and for one of them to be
    // reloaded later.
    ASSERT_GT(top, 10);
    ASSERT_FALSE(pane.isRowHeightMeasured(top - 1)) << "the rows above are still estimated";
    // Taken from the estimated layout, this is how far into the row the view's top will come to
    // lie.
    const double offset = target - bar->value() - rowRect(top).top();
    const double heightBefore = rowRect(top).height();
    const std::vector<int> before = heights();

    // The jump measures rows around the new place, including some above it. Their real heights
    // would push the top row down unless the scroll value is corrected by the same amount.
    bar->setValue(target);
    EXPECT_EQ(table->rowAtPoint(QPoint(1, 0)), top);
    // The top row may itself change from an estimate to a measured height, so its offset is
    // compared in proportion.
    EXPECT_NEAR(-rowRect(top).top(), offset * rowRect(top).height() / heightBefore, 1);
    const std::vector<int> after = heights();
    int changedAbove = 0;
    for (int row = 0; row < count; ++row) {
        if (after[row] == before[row])
            continue;
        // A row whose height changed must have been measured; rows that still have an estimate
        // must keep the one they had.
        EXPECT_TRUE(pane.isRowHeightMeasured(row)) << "only measured rows change height: " << row;
        EXPECT_EQ(after[row], static_cast<int>(std::ceil(pane.rowHeight(row)))) << row;
        changedAbove += row < top ? 1 : 0;
    }
    EXPECT_GT(changedAbove, 0) << "the batch measured rows above the view";
    EXPECT_FALSE(pane.isRowHeightMeasured(count - 1)) << "far from the view";
    expectLaidOutEndToEnd();

    // A row above the view reloaded with a new text takes its new height; the top row stays.
    const int above = top - 2;
    const double shownOffset = -rowRect(top).top();
    // The model's row and this pointer share one message, so the edit below changes what the row
    // shows.
    const auto message = pane.model().rowAt(above)->message;
    message->setContent(QString("a new line\n").repeated(4) + message->content());
    // The text and the height are cached on the message. They have to go before the reload, which
    // would otherwise have the old height to work with.
    message->flushAllCachedData();
    pane.model().reloadRow(above);
    EXPECT_EQ(rowRect(above).height(), static_cast<int>(std::ceil(pane.rowHeight(above))));
    EXPECT_GT(rowRect(above).height(), after[above]);
    EXPECT_EQ(table->rowAtPoint(QPoint(1, 0)), top);
    // This time the top row keeps its own height, so its offset must stay the same in points and
    // not only in proportion.
    EXPECT_NEAR(-rowRect(top).top(), shownOffset, 1);
    expectLaidOutEndToEnd();
}

TEST_F(ChatTableMouseTest, ANewSetOfRowsLaysOutAgainEachKeptRowWhoseHeightWasFlushed)
{
    // The list is kept by the test, so each later setRows() passes the same messages again with
    // one more at the end.
    QList<ChatTableRow> rows;
    for (int i = 0; i < 300; ++i)
        rows << ChatTableRow::messageRow(chatMessage(i + 1, ada, QString("short %1").arg(i)));
    show(rows);
    pane.table()->doItemsLayout();
    const auto laidOutAsMeasured = [&](int row) {
        return pane.isRowHeightMeasured(row)
            && rowRect(row).height() == static_cast<int>(std::ceil(pane.rowHeight(row)));
    };
    // Each round a shown row's message gets a longer text and loses its height (as an update
    // pushed from elsewhere does), then a new message comes below: the kept row is laid out anew.
    for (const int changed : {2, 3}) {
        SCOPED_TRACE(changed);
        ASSERT_TRUE(laidOutAsMeasured(changed));
        const int before = rowRect(changed).height();
        // This is the very message held in `rows`. The new set therefore has the same object in
        // that place, and only the flushed height tells that the row needs a new layout.
        const auto message = pane.model().rowAt(changed)->message;
        message->setContent(QString("a new line\n").repeated(4) + message->content());
        message->flushAllCachedData();
        // The list grows by one each round, so its size plus one gives an unused id: 301, then
        // 302.
        rows << ChatTableRow::messageRow(chatMessage(rows.size() + 1, ada, "new"));
        pane.setRows(rows);
        EXPECT_TRUE(laidOutAsMeasured(changed));
        // Four added lines must make the row taller, so a row left at its old height fails here.
        EXPECT_GT(rowRect(changed).height(), before);
        // The neighbours are checked as well: the rows around the changed one must still stand at
        // their measured heights.
        for (int row = 0; row < 10; ++row)
            EXPECT_TRUE(laidOutAsMeasured(row)) << row;
    }
}

} // namespace chat_table_mouse_test
} // namespace kivo::test

#include "ChatTableMouseTest.moc"
