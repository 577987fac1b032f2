/*
 * Follows single video tiles through a running panel: what a tile shows in each pause state, what
 * its buttons ask of the client, when a still preview turns the camera off, and how names are cut.
 * The tile tests start with makeWithTiles(), which brings up the session and fetches the tiles.
 * They then feed in state either directly through updateVideoStatus() or as a client delivery
 * followed by drain(), and move the panel's timers with the manual clock. The last test needs no
 * panel and counts the paints of a bare KivoImageView.
 */
#include "app/Meeting/Video/KivoImageView.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/VideoButton.h"
#include "common/Models/People/Profile.h"
#include "tests/app/Meeting/Video/VideoTestSupport.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>

namespace kivo::test::video_tile_view_test {

using namespace video_test_support;
using namespace std::chrono_literals;

// The same 8 × 6 size as frameOf(), but as a QImage that can be handed straight to a tile or image
// view.
QImage picture(QColor color)
{
    QImage image(8, 6, QImage::Format_RGBX8888);
    image.fill(color);
    return image;
}

// `own` and `other` are plain pointers into the current panel's layout view and are good only
// until make() replaces that panel.
class VideoTileViewTest : public VideoPanelTest {
protected:
    // A running session with the tracks of Ada (1) and the own tile (0).
    void makeWithTiles(bool myVideo, bool sendAvailable = true)
    {
        // The ASSERT macros return from the function they stand in and so need it to be void; the
        // results are therefore left in members.
        make(myVideo);
        ASSERT_TRUE(started());
        client()->active = true;
        client()->deliverCameraSendIsAvailable(sendAvailable);
        // Only track 1 is reported. The own tile, 0, comes with it because `preview` is true by
        // default.
        client()->deliverTracks({1});
        ASSERT_TRUE(drain());
        own = pane->videoGridView()->videoTileViewWithDisplayId(0);
        other = pane->videoGridView()->videoTileViewWithDisplayId(1);
        ASSERT_TRUE(own && other);
        // The tile goes by display id 1, but the profile is looked up by Ada's profile id from
        // makeCall().
        ada = pane->findProfileWithId(102);
        ASSERT_TRUE(ada);
    }
    void hover(VideoTileView* tile, bool inside)
    {
        // sendEvent() delivers at once, so the tile has handled the hover on return and no drain()
        // is needed.
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(tile, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(tile, &leave);
        }
    }
    // isVisible() would be false for every child here, since the panel itself is never shown.
    // isHidden() tells whether the widget itself was hidden, whatever its parents do.
    static bool shown(const QWidget* widget) { return !widget->isHidden(); }

    VideoTileView* own = nullptr;
    VideoTileView* other = nullptr;
    std::shared_ptr<Profile> ada;
};

TEST_F(VideoTileViewTest, PauseTypesDecideWhatTheTileShows)
{
    makeWithTiles(false);
    // The pointer stays on the tile for the whole table, so a hidden pause button is due to the
    // pause type and not to a missing hover.
    hover(other, true);
    struct Case {
        int pauseType;
        bool image;
        bool imageShown;
        bool playShown;
        bool poorShown;
        bool pauseShown;
    };
    const Case cases[] = {
        {0, true, true, false, false, true},    // playing
        {2, false, false, true, false, false},  // paused on request
        {1, false, false, false, true, false},  // poor connection
        {3, false, false, false, true, false},  //
        {4, false, false, false, true, false},  //
        {5, false, false, false, false, false}, // anything else: the default state
        {0, false, false, false, false, true},  // stopped rendering: the placeholder
    };
    // All rows run on one tile, so each also checks that what the row before had shown is taken
    // away again.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pauseType << (c.image ? " with image" : ""));
        // The video id changes with the pause type, 72 for type 2 for example, so the tag check
        // below shows that the button follows the latest update.
        other->updateVideoStatus(70 + c.pauseType, c.image ? picture(Qt::red) : QImage(), c.pauseType, ada);
        EXPECT_EQ(shown(other->videoImageView()), c.imageShown);
        EXPECT_EQ(shown(other->playButton()), c.playShown);
        EXPECT_EQ(shown(other->errorMessageLabel()) && shown(other->poorConnectionImageView()), c.poorShown);
        EXPECT_EQ(shown(other->pauseButton()), c.pauseShown);
        EXPECT_FALSE(shown(other->videoLoadingIndicator()));
        EXPECT_EQ(other->isPaused(), c.pauseType != 0);
        EXPECT_EQ(other->pauseButton()->property("tag").toUInt(), quint32(70 + c.pauseType));
        // The frozen timer is for the own preview only; this is another participant's tile.
        EXPECT_FALSE(other->isFrozenTimerRunning());
    }
    EXPECT_EQ(other->errorMessageLabel()->text(), "Poor Connection.\nVideo will resume when\nconnection improves.");
    EXPECT_EQ(other->fullNameLabel()->text(), "Ada Park");
    EXPECT_EQ(other->playButton()->toolTip(), "Show Ada Park's video");
    EXPECT_EQ(other->pauseButton()->toolTip(), "Hide Ada Park's video");
}

TEST_F(VideoTileViewTest, PauseAndPlayAskTheClientForTheTaggedVideo)
{
    makeWithTiles(false);
    // Pause type 2 brings up the play button, and 71 becomes the id that both buttons send.
    other->updateVideoStatus(71, QImage(), 2, ada);
    log->clear();
    // Play asks for pause 0 and disables its button until something changes; the pause click asks
    // for pause 1 and enables it again.
    other->userClickedPlayButton();
    EXPECT_FALSE(other->playButton()->isEnabled());
    other->userClickedPauseButton();
    EXPECT_TRUE(other->playButton()->isEnabled());
    EXPECT_EQ(*log, (QStringList{"setRemotePause 71 0", "setRemotePause 71 1"}));
}

TEST_F(VideoTileViewTest, TheOwnFrozenPreviewTurnsTheCameraOffAfterTenSeconds)
{
    makeWithTiles(true);
    ASSERT_TRUE(pane->isMyVideoEnabled());
    // This tile gets one picture and no more, yet its timer must not start: only the own video is
    // watched for freezing.
    other->updateVideoStatus(71, picture(Qt::red), 0, ada);
    // A preview frame every 5 s keeps the camera on.
    for (int i = 0; i < 4; ++i) {
        // Frames come at 0, 5, 10 and 15 s and each restarts the ten seconds. The loop ends at 20
        // s, 5 s after the last frame, so the further 5 s below complete the ten and turn the
        // camera off. drain() must come before advance(), or the clock would move before the frame
        // has counted.
        client()->deliverFrame(frameOf(Qt::blue), 0, 0, 0, 0);
        ASSERT_TRUE(drain());
        EXPECT_TRUE(own->isFrozenTimerRunning());
        clock->advance(5s);
    }
    EXPECT_TRUE(pane->isMyVideoEnabled());
    EXPECT_FALSE(other->isFrozenTimerRunning());
    log->clear();
    clock->advance(5s);
    EXPECT_FALSE(pane->isMyVideoEnabled());
    EXPECT_EQ(log->filter(QStringLiteral("setSending")), QStringList{"setSending 0"});
    EXPECT_FALSE(own->isFrozenTimerRunning());
}

TEST_F(VideoTileViewTest, NamesAreCutToTheTileAndHiddenInPictureInPicture)
{
    makeWithTiles(false);
    EXPECT_EQ(own->fullNameLabel()->text(), "Me");
    EXPECT_TRUE(shown(own->fullNameLabel()));
    other->resize(200, 150);
    auto longName = std::make_shared<Profile>();
    longName->setModelId(104);
    longName->setFullName(QStringLiteral("Maximiliana Theodora Wolkenstein-Rabenhorst"));
    other->updateVideoStatus(71, QImage(), 0, longName);
    // The long name is limited to what the pause button leaves of the 200-wide tile, less 3.
    EXPECT_EQ(other->fullNameLabel()->width(), 200 - other->pauseButton()->width() - 3);
    other->updateVideoStatus(71, QImage(), 0, ada);
    const qreal needed = KivoGeometrics::sizeForDrawingString("Ada Park", KivoFonts::systemFont(13),
                                                              other->fullNameLabel()->height(), 4);
    // A short name gets just the width its text needs, with the fraction dropped. The comparison
    // after it makes sure that this lies below the limit, so the two cases really differ.
    EXPECT_EQ(other->fullNameLabel()->width(), int(needed));
    EXPECT_LT(other->fullNameLabel()->width(), 200 - other->pauseButton()->width() - 3);

    // A call of two: picture-in-picture hides the names and never shows the pause button.
    make(false, 2);
    ASSERT_TRUE(started());
    client()->deliverTracks({1});
    ASSERT_TRUE(drain());
    ASSERT_TRUE(pane->isShowingPIPLayout());
    // Fetched from the new panel; `own` and `other` belonged to the one that make() has just
    // replaced.
    VideoTileView* pip = pane->videoGridView()->videoTileViewWithDisplayId(1);
    ASSERT_TRUE(pip);
    // Hovered and playing is the state in which a grid tile shows its pause button, so its absence
    // here comes from the layout.
    hover(pip, true);
    pip->updateVideoStatus(71, picture(Qt::red), 0, ada);
    EXPECT_FALSE(shown(pip->fullNameLabel()));
    EXPECT_FALSE(shown(pip->pauseButton()));
}

TEST_F(VideoTileViewTest, TheOwnTileOffersTheCameraOnlyOnceSendingIsPossible)
{
    makeWithTiles(false, false);
    // A frame without pixels for id 0 makes the own tile update its state with no picture to show.
    // It is sent again after sending becomes available, so that the tile takes up the change.
    client()->deliverFrame(VideoFrameImage(), 0, 0, 0, 0);
    ASSERT_TRUE(drain());
    EXPECT_FALSE(pane->canEnableSending());
    EXPECT_FALSE(shown(own->enableVideoButton()));
    client()->deliverCameraSendIsAvailable(true);
    client()->deliverFrame(VideoFrameImage(), 0, 0, 0, 0);
    ASSERT_TRUE(drain());
    EXPECT_TRUE(pane->canEnableSending());
    EXPECT_TRUE(shown(own->enableVideoButton()));
    EXPECT_FALSE(shown(other->enableVideoButton()));
    // Its click turns the camera on; the tile then waits for the preview and its spinner starts 0.1 s later.
    own->userClickedEnableVideoButton();
    ASSERT_TRUE(pane->isMyVideoEnabled());
    EXPECT_FALSE(shown(own->enableVideoButton()));
    EXPECT_TRUE(shown(own->videoLoadingIndicator()));
    EXPECT_FALSE(own->isLoadingAnimating());
    // The indicator is already shown at 0 ms, but its animation waits for the full 100 ms on the
    // manual clock.
    clock->advance(100ms);
    EXPECT_TRUE(own->isLoadingAnimating());
}

TEST_F(VideoTileViewTest, TheStopButtonShowsOnlyOverThePlayingOwnVideo)
{
    makeWithTiles(true);
    struct Case {
        bool hovered;
        int pauseType;
        bool stopShown;
    };
    // The playing, hovered state comes twice, with a pause between, to check that the button
    // returns after having been hidden.
    for (const Case& c : {Case{false, 0, false}, Case{true, 0, true}, Case{true, 1, false}, Case{true, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.hovered << " " << c.pauseType);
        hover(own, c.hovered);
        own->updateVideoStatus(0, c.pauseType == 0 ? picture(Qt::blue) : QImage(), c.pauseType,
                               Session::currentProfile());
        EXPECT_EQ(shown(own->stopButton()), c.stopShown);
    }
    log->clear();
    own->userClickedStopButton();
    EXPECT_FALSE(pane->isMyVideoEnabled());
    EXPECT_EQ(log->filter(QStringLiteral("setSending")), QStringList{"setSending 0"});
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the view, so counting does not stop it from painting.
        return false;
    }
};

TEST(KivoImageViewTest, TheSameImageAgainDoesNotRepaintAndAHiddenViewDrawsNoFrame)
{
    QWidget window;
    window.resize(80, 60);
    auto* view = new KivoImageView(&window);
    view->setGeometry(0, 0, 80, 60);
    window.show();
    PaintCounter counter;
    view->installEventFilter(&counter);
    // A pending repaint happens within the flush of the update requests.
    const auto flush = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); };
    // Showing the window causes paints of its own. They are waited out here, so that `settled` is
    // a baseline and the later counts come from setCGImage() alone.
    ASSERT_TRUE(waitUntil([&] {
        flush();
        return counter.paints > 0;
    }));
    const int settled = counter.paints;
    const QImage red = picture(Qt::red);
    view->setCGImage(red);
    flush();
    EXPECT_EQ(counter.paints, settled + 1);
    view->setCGImage(red);
    flush();
    EXPECT_EQ(counter.paints, settled + 1);
    view->setCGImage(picture(Qt::green));
    flush();
    EXPECT_EQ(counter.paints, settled + 2);

    // Stretched over the whole view; nothing of it when hidden.
    QImage drawn(80, 60, QImage::Format_RGB32);
    drawn.fill(Qt::black);
    view->render(&drawn);
    // 8 × 6 scales to 80 × 60 by ten in both directions, so points near two opposite corners must
    // both be green.
    EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(drawn.pixelColor(78, 58), QColor(Qt::green));
    view->hide();
    // Black again, or the green left from the first render would still be there. The check is for
    // "not green" because render() may paint the widget's background.
    drawn.fill(Qt::black);
    view->render(&drawn);
    EXPECT_NE(drawn.pixelColor(40, 30), QColor(Qt::green));
}

} // namespace kivo::test::video_tile_view_test
