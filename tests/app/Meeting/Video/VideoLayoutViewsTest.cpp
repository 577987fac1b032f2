// The panel's three layout views, offscreen: the grid's arithmetic, the tile set, picture-in-picture,
// the side list's rows and window frame, what makes them lay out again, and finalising.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/MeetingSideVideoTableCellView.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Meeting/Video/VideoTestSupport.h"

#include <QScrollArea>

namespace kivo::test::video_layout_views_test {

using namespace video_test_support;

// Columns and rows of a layout, read from where its tiles lie.
QSize columnsAndRows(const VideoGridView::Layout& layout)
{
    QSet<int> ys;
    int columns = 0;
    for (const QRect& tile : layout.tiles) {
        ys.insert(tile.y());
        if (tile.y() == layout.tiles.first().y())
            ++columns;
    }
    return QSize(columns, int(ys.size()));
}

TEST(VideoGridLayout, FollowsTheColumnTableTheLargestTileAndThePanelHeight)
{
    struct Case {
        const char* name;
        int tiles;
        QSize panel;
        int contentWidth;
        int titleBar;
        bool constrained;
        QSize grid;
        QSize tile;
        QPoint origin;
    };
    const Case cases[] = {
        {"one tile", 1, {1000, 700}, 1000, 28, false, {1, 1}, {640, 480}, {180, 96}},
        {"one tile constrained", 1, {1000, 148}, 1000, 28, true, {1, 1}, {160, 120}, {420, 0}},
        {"twelve landscape", 12, {1300, 760}, 1300, 28, false, {4, 3}, {324, 243}, {2, 1}},
        {"twelve portrait", 12, {720, 1300}, 720, 28, false, {3, 4}, {240, 180}, {0, 276}},
        {"nine in a 1000-wide strip", 9, {1000, 268}, 1000, 28, true, {8, 2}, {124, 93}, {4, 27}},
        // 4 tiles of 640 x 480 in 2 rows do not fit 400: the height shrinks, the width follows at 4:3.
        {"shrunk by height", 4, {1280, 400}, 1280, 28, false, {2, 2}, {248, 186}, {392, 0}},
        // A pane shorter than its strip: no room, not a negative size.
        {"shorter than the strip", 1, {300, 20}, 300, 28, false, {1, 1}, {0, 0}, {150, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoGridView::Layout layout =
            VideoGridView::gridLayout(c.tiles, c.panel, c.contentWidth, c.titleBar, c.constrained);
        ASSERT_EQ(layout.tiles.size(), c.tiles);
        EXPECT_EQ(columnsAndRows(layout), c.grid);
        EXPECT_EQ(layout.tiles.first().size(), c.tile);
        EXPECT_EQ(layout.frame.size(), QSize(c.tile.width() * c.grid.width(), c.tile.height() * c.grid.height()));
        EXPECT_EQ(layout.frame.topLeft(), c.origin);
        EXPECT_LE(c.tile.width(), c.constrained ? 160 : 640);
    }
}

TEST(VideoGridLayout, ColumnLimitsFollowOrientationAndCount)
{
    struct Case {
        int tiles;
        bool portrait;
        bool constrained;
        int columns;
    };
    const Case cases[] = {{8, true, false, 2},  {9, true, false, 3},  {15, true, false, 3}, {16, true, false, 4},
                          {4, false, false, 2}, {5, false, false, 3}, {9, false, false, 3}, {10, false, false, 4},
                          {1, false, true, 8},  {16, true, true, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(VideoGridView::maxColumnsForNumberOfTiles(c.tiles, c.portrait, c.constrained), c.columns)
            << c.tiles << " portrait " << c.portrait << " constrained " << c.constrained;
}

class VideoLayoutViewsTest : public VideoPanelTest {
protected:
    // A panel of three with its session running and `tracks` reported.
    void makeWithTracks(const QList<qint64>& tracks, int people = 3, bool myVideo = false)
    {
        make(myVideo, people);
        // Shown: a hidden widget's size changes reach its children only when it shows.
        pane->show();
        ASSERT_TRUE(started());
        client()->deliverTracks(tracks);
        ASSERT_TRUE(drain());
    }
    QList<qint64> tileIds() const
    {
        QList<qint64> ids;
        for (const VideoTileView* tile : pane->videoGridView()->videoViews())
            ids << tile->displayId();
        return ids;
    }
    static QList<qint64> range(qint64 from, qint64 to)
    {
        QList<qint64> ids;
        for (qint64 id = from; id <= to; ++id)
            ids << id;
        return ids;
    }
};

TEST_F(VideoLayoutViewsTest, TheTileSetFollowsTheReportedIdsWithTheOwnTileFirst)
{
    struct Case {
        const char* name;
        bool previewFirst;
        bool preview;
        QList<qint64> first;
        QList<qint64> then;
        QList<qint64> tiles;
    };
    const Case cases[] = {
        {"ascending, own first", true, true, {3, 1, 2}, {3, 1, 2}, {0, 1, 2, 3}},
        {"ids not reported again lose their tile", true, true, {1, 2, 3}, {2}, {0, 2}},
        {"no own tile without the preview, even when 0 is reported", false, false, {0, 1}, {0, 1}, {1}},
        // The preview turned on later: the own tile comes only while at most 15 others are there.
        {"16 others leave no room for the own tile", false, true, range(1, 16), range(1, 16), range(1, 16)},
        {"15 others still take it", false, true, range(1, 15), range(1, 15), range(0, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preview = c.previewFirst;
        makeWithTracks(c.first);
        preview = c.preview;
        client()->deliverTracks(c.then);
        ASSERT_TRUE(drain());
        ASSERT_TRUE(pane->isShowingGridLayout());
        EXPECT_EQ(tileIds(), c.tiles);
        pane->finalizeViewController();
    }

    // The preview turned off later takes the own tile away; a frame for an id without a tile is dropped.
    preview = true;
    makeWithTracks({1});
    const QList<VideoTileView*> before = pane->videoGridView()->videoViews();
    client()->deliverFrame(frameOf(Qt::red), 7, 102, 0, 70);
    ASSERT_TRUE(drain());
    EXPECT_EQ(pane->videoGridView()->videoViews(), before);
    for (const VideoTileView* tile : before)
        EXPECT_TRUE(tile->videoImageView()->heldImage().isNull());
    preview = false;
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(kShowPreviewForMyOwnVideoChangedNotification));
    ASSERT_TRUE(drain());
    EXPECT_EQ(tileIds(), QList<qint64>{1});
}

TEST_F(VideoLayoutViewsTest, TheGridLaysOutAgainWhenThePanelOrTheWindowMinimumSizeChanges)
{
    makeWithTracks({1, 2});
    VideoGridView* grid = pane->videoGridView();
    // 640 x 508 with its strip: 3 tiles in 2 columns, 2 rows of 240 = 480 <= 508.
    EXPECT_EQ(grid->videoViews().first()->size(), QSize(320, 240));
    EXPECT_EQ(grid->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(grid->videoViews().at(2)->geometry().topLeft(), QPoint(0, 240));

    pane->resize(1200, 508);
    // Landscape, 2 columns of 600 → 450 high, 900 > 508: (508 - 28) / 2 = 240 high, 320 wide.
    EXPECT_EQ(grid->videoViews().first()->size(), QSize(320, 240));
    EXPECT_EQ(grid->geometry(), QRect(280, 0, 640, 480));

    // Constrained beside a shared screen: nothing moves until the window says its minimum size changed.
    pane->setShouldConstrainVideoTilesToMinimumSize(true);
    EXPECT_EQ(grid->videoViews().first()->size(), QSize(320, 240));
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(kMeetingWindowDidUpdateWindowMinSizeNotification));
    ASSERT_TRUE(drain());
    EXPECT_EQ(grid->videoViews().first()->size(), QSize(160, 120));
    EXPECT_EQ(grid->geometry().size(), QSize(480, 120));
}

TEST_F(VideoLayoutViewsTest, TheWorkedExampleWithoutTheTitleStrip)
{
    // As in the side window in full screen: no strip, 1000 x 500, five tiles (the own one and four).
    makeWithTracks({1, 2, 3, 4});
    pane->titleBarView()->hide();
    pane->resize(1000, 500);
    VideoGridView* grid = pane->videoGridView();
    ASSERT_TRUE(pane->isShowingGridLayout());
    EXPECT_EQ(pane->contentView()->geometry(), QRect(0, 0, 1000, 500));
    EXPECT_EQ(grid->geometry(), QRect(2, 1, 996, 498));
    QList<QRect> tiles;
    for (const VideoTileView* tile : grid->videoViews())
        tiles << tile->geometry();
    EXPECT_EQ(tiles,
              (QList<QRect>{QRect(0, 0, 332, 249), QRect(332, 0, 332, 249), QRect(664, 0, 332, 249),
                            QRect(0, 249, 332, 249), QRect(332, 249, 332, 249)}));
}

TEST_F(VideoLayoutViewsTest, PictureInPictureKeepsTwoTilesAndHidesTheOwnInsetWithoutThePreview)
{
    makeWithTracks({1, 5}, 2);
    ASSERT_TRUE(pane->isShowingPIPLayout());
    auto* pip = qobject_cast<VideoPIPView*>(pane->videoGridView());
    ASSERT_TRUE(pip);
    EXPECT_EQ(tileIds(), (QList<qint64>{0, 1}));
    EXPECT_TRUE(pip->HDMode());
    // 640 x 508 with its strip: 640 x 480 at the top, the own tile in the inset, the other's large.
    EXPECT_EQ(pip->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(pip->videoTileViewWithDisplayId(0)->parentWidget(), pip->myVideoContainerView());
    EXPECT_EQ(pip->videoTileViewWithDisplayId(1)->parentWidget(), pip->anotherVideoContainerView());
    EXPECT_EQ(pip->videoTileViewWithDisplayId(1)->size(), QSize(640, 480));
    EXPECT_TRUE(pip->myVideoContainerView()->isVisibleTo(pip));

    // Frames of other ids find no tile; the tiles stay whatever is reported.
    client()->deliverFrame(frameOf(Qt::green), 5, 103, 0, 75);
    client()->deliverTracks({2, 3});
    ASSERT_TRUE(drain());
    EXPECT_EQ(tileIds(), (QList<qint64>{0, 1}));
    for (const VideoTileView* tile : pip->videoViews())
        EXPECT_TRUE(tile->videoImageView()->heldImage().isNull());

    preview = false;
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(kShowPreviewForMyOwnVideoChangedNotification));
    ASSERT_TRUE(drain());
    EXPECT_FALSE(pip->myVideoContainerView()->isVisibleTo(pip));
    EXPECT_TRUE(pip->anotherVideoContainerView()->isVisibleTo(pip));
}

TEST_F(VideoLayoutViewsTest, TheSideListHasOneRowPerTileAsHighAsThePanelIsWideTimesThreeQuarters)
{
    host.sideWindowShown = true;
    makeWithTracks({1, 2});
    auto* list = qobject_cast<VideoTableView*>(pane->videoGridView());
    ASSERT_TRUE(list);
    pane->resize(240, 600);
    list->reloadTiles();
    ASSERT_EQ(list->cells().size(), 3);
    EXPECT_EQ(list->heightOfRow(), 180);
    for (int row = 0; row < 3; ++row) {
        const MeetingSideVideoTableCellView* cell = list->cells().at(row);
        EXPECT_EQ(cell->geometry().y(), row * 180);
        EXPECT_EQ(cell->height(), 180);
        EXPECT_EQ(cell->videoView(), list->videoViews().at(row));
        EXPECT_EQ(cell->videoView()->parentWidget(), cell->videoTileContainerView());
        EXPECT_EQ(cell->videoView()->size(), cell->size());
    }
    // One tile fewer: one row fewer, the tiles moved up.
    client()->deliverTracks({2});
    ASSERT_TRUE(drain());
    ASSERT_EQ(list->cells().size(), 2);
    EXPECT_EQ(list->cells().at(1)->videoView()->displayId(), 2);
    pane->resize(0, 600);
    EXPECT_EQ(list->heightOfRow(), 120);
}

TEST(VideoSideListWindow, GrowsDownwardWithItsTopFixedWithinTheAvailableArea)
{
    const QRect available(0, 0, 1600, 1000);
    struct Case {
        const char* name;
        QRect frame;
        int rows;
        QRect fitted;
    };
    const Case cases[] = {
        {"grows down", {100, 100, 240, 200}, 3, {100, 100, 240, 22 + 540}},
        {"shrinks up from the bottom", {100, 100, 240, 800}, 1, {100, 100, 240, 202}},
        {"moved up only as far as needed", {100, 400, 240, 200}, 4, {100, 1000 - 742, 240, 742}},
        {"never taller than the area", {100, 400, 240, 200}, 7, {100, 0, 240, 1000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoTableView::fittedWindowFrame(c.frame, 22, c.rows, 180, available), c.fitted) << c.name;
}

TEST_F(VideoLayoutViewsTest, FinalisingAViewLeavesNoTileObserving)
{
    makeWithTracks({1}, 3, true);
    VideoGridView* grid = pane->videoGridView();
    QPointer<VideoTileView> own = grid->videoTileViewWithDisplayId(0);
    ASSERT_TRUE(own);
    grid->finalizeView();
    EXPECT_TRUE(grid->videoViews().isEmpty());
    EXPECT_FALSE(own->viewController());
    // Given its panel back, a tile still observing would start waiting for the camera.
    own->setViewController(pane.get());
    own->stopLoadingAnimation();
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kVideoButtonStateUpdatedNotification),
                                                             nullptr, {{QLatin1String(kVideoSendingStateKey), true}});
    ASSERT_TRUE(drain());
    EXPECT_FALSE(own->isLoadingAnimating());
    own->setViewController(nullptr);
}

} // namespace kivo::test::video_layout_views_test
