/*
 * Puts the button widgets through pointer movement, clicks and pressed state, then checks what
 * they hold and what they paint. Most tests that need a pointer build a ButtonWindow, whose hover
 * and leave move the pointer in and out of one button in an exposed window. Painted results are
 * read by rendering the button to an image and sampling single pixels. Click sequences go in at
 * window level, with time stamps that decide whether Qt joins them into a double click. The
 * remaining tests use a bare button, because properties, click() and rendering need no visible
 * window.
 */
#include "app/UIKit/ButtonGradients.h"
#include "app/UIKit/DoubleClickButton.h"
#include "app/UIKit/GradientButton.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoButton.h"
#include "app/UIKit/KivoHoverButton.h"
#include "app/UIKit/MeetingGradientHoverButtonCell.h"
#include "app/UIKit/MeetingPinButton.h"
#include "app/UIKit/VideoButton.h"

#include "tests/app/UIKit/WidgetImages.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace buttons_test {

using namespace kivo;
using test::near;
using test::render;

// Separate calls give pixmaps with different cache keys while copies share one, so the tests can
// compare keys to tell exactly which image a button holds.
QPixmap solid(const QColor& color, QSize size = QSize(16, 16))
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// A shown window holding one button at (20, 20), 40 by 30, with the pointer parked outside it.
template <typename B>
struct ButtonWindow {
    // The button is created before the window is shown and so becomes visible with it. EXPECT is
    // used because a constructor cannot contain the fatal ASSERT macros, which return from the
    // function.
    ButtonWindow()
    {
        window.resize(100, 80);
        button = new B(&window);
        button->setGeometry(20, 20, 40, 30);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The button covers x 20 to 59 and y 20 to 49, so starting at (5, 5) makes the first
        // hover() a real entry.
        QTest::mouseMove(&window, QPoint(5, 5));
    }
    // This is the button's centre: 20 + 40 / 2 and 20 + 30 / 2.
    void hover() { QTest::mouseMove(&window, QPoint(40, 35)); }
    // The point is past both the right and the bottom side of the button but still inside the 100
    // by 80 window.
    void leave() { QTest::mouseMove(&window, QPoint(90, 70)); }

    QWidget window;
    // Not owned here: the window is the parent and deletes the button.
    B* button = nullptr;
};

// `clicks` presses and releases of the left button in quick succession at `position` of `window`,
// through the application's input handling (which makes the second press a double click).
void clickSequence(QWindow* window, QPoint position, int clicks)
{
    // Starting 1000 ms after the last known event keeps the first press from joining an earlier
    // click. Within the sequence each event is 20 ms later, so presses are 40 ms apart, close
    // enough to count as one sequence.
    int timestamp = QTest::lastMouseTimestamp + 1000;
    const QPointF global = window->mapToGlobal(QPointF(position));
    for (int i = 0; i < clicks; ++i) {
        // The first button argument is the state after the event and the second the button that
        // changed, so a press reports the left button held and the release below reports none.
        qt_handleMouseEvent(window, position, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                            timestamp += 20);
        qt_handleMouseEvent(window, position, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                            timestamp += 20);
        // Work queued by this press and release runs before the next press arrives.
        QCoreApplication::processEvents();
    }
    // Hands the advanced clock back to QTest, so that later events, including another call of this
    // helper, start well after this sequence.
    QTest::lastMouseTimestamp = timestamp + 1000;
}

// Four clearly different opaque colours, so one sampled pixel is enough to tell which image was
// painted.
const QColor kRed(200, 0, 0);
const QColor kGreen(0, 160, 0);
const QColor kBlue(0, 0, 200);
const QColor kYellow(220, 220, 0);

// image() is what the button shows at the moment and normalImage() what it goes back to; the steps
// check that a hover swaps the first without losing the second.
TEST(HoverButtonTest, HoverImageFollowsThePointerAndTheRestingImageFollowsSetImage)
{
    ButtonWindow<HoverButton> w;
    const QPixmap normal = solid(kRed), hover = solid(kGreen), replacement = solid(kYellow);
    w.button->setImage(normal);
    w.button->setHoverImage(hover);

    w.hover();
    EXPECT_TRUE(w.button->mouseInside());
    EXPECT_EQ(w.button->image().cacheKey(), hover.cacheKey());
    w.leave();
    EXPECT_FALSE(w.button->mouseInside());
    EXPECT_EQ(w.button->image().cacheKey(), normal.cacheKey());

    // A new image while the pointer is inside shows at once; the next movement brings the hover
    // image back, and leaving shows the new resting image.
    w.hover();
    w.button->setImage(replacement);
    EXPECT_EQ(w.button->image().cacheKey(), replacement.cacheKey());
    // From (40, 35) to (42, 36) the pointer stays within the button, so this is plain movement and
    // not a new entry.
    QTest::mouseMove(&w.window, QPoint(42, 36));
    EXPECT_EQ(w.button->image().cacheKey(), hover.cacheKey());
    w.leave();
    EXPECT_EQ(w.button->image().cacheKey(), replacement.cacheKey());
    // The replacement was stored as the resting image although it was set during a hover.
    EXPECT_EQ(w.button->normalImage().cacheKey(), replacement.cacheKey());
}

// The inside flag and the image swap are separate: entering a button that has no hover image must
// set the flag without blanking the picture.
TEST(HoverButtonTest, WithoutHoverImageTheImageStaysWhileMouseInsideFollows)
{
    ButtonWindow<HoverButton> w;
    const QPixmap normal = solid(kRed);
    w.button->setImage(normal);
    w.hover();
    EXPECT_TRUE(w.button->mouseInside());
    EXPECT_EQ(w.button->image().cacheKey(), normal.cacheKey());
    w.leave();
    EXPECT_FALSE(w.button->mouseInside());
}

TEST(HoverButtonTest, TrackingAreaReadsThePointerWhereItAlreadyIs)
{
    QWidget window;
    window.resize(100, 80);
    auto* button = new HoverButton(&window);
    button->setGeometry(20, 20, 40, 30);
    button->setImage(solid(kRed));
    button->setHoverImage(solid(kGreen));
    // An explicit hide keeps the child hidden when its window is shown, which lets the pointer be
    // placed before the button can see it.
    button->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // setPos takes screen coordinates, hence the mapping; the point is the centre of the still
    // hidden button.
    QCursor::setPos(window.mapToGlobal(QPoint(40, 35)));
    QCoreApplication::processEvents();
    ASSERT_FALSE(button->mouseInside()); // hidden: no events reached it

    button->show(); // the tracking area is made and the pointer read, without any movement
    EXPECT_TRUE(button->hasTrackingArea());
    EXPECT_TRUE(button->mouseInside());
    EXPECT_EQ(button->image().cacheKey(), button->hoverImage().cacheKey());

    // The opposite direction: the pointer is now outside, and after the reset and the tracking
    // update both the flag and the image must be back at rest.
    QCursor::setPos(window.mapToGlobal(QPoint(90, 70)));
    QCoreApplication::processEvents();
    button->resetButtonState();
    button->updateTrackingAreas();
    EXPECT_FALSE(button->mouseInside());
    EXPECT_EQ(button->image().cacheKey(), button->normalImage().cacheKey());
}

TEST(HoverButtonTest, ImagesLoadByNameAndThePressedImageShowsWhileDown)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(solid(kRed).save(folder.filePath("launcher_test.png")));
    ASSERT_TRUE(solid(kGreen).save(folder.filePath("launcher_test_hover.png")));
    ASSERT_TRUE(solid(kBlue).save(folder.filePath("launcher_test_press.png")));
    // Makes the folder reachable under the "images" prefix. The names passed below have no .png
    // ending, so the lookup has to find the extension too.
    QDir::addSearchPath("images", folder.path());

    ButtonWindow<HoverButton> w;
    w.button->configureHoverButtonImagesWithNormalImageName("launcher_test", "launcher_test_hover",
                                                            "launcher_test_press");
    EXPECT_EQ(w.button->normalImage().toImage().pixelColor(0, 0), kRed);
    EXPECT_EQ(w.button->hoverImage().toImage().pixelColor(0, 0), kGreen);
    // (20, 15) is the centre of the 40 by 30 button, where the 16 by 16 image is painted.
    EXPECT_EQ(render(*w.button).pixelColor(20, 15), kRed);
    // setDown gives the pressed look without mouse events or a click, so the pressed image can be
    // rendered at leisure.
    w.button->setDown(true);
    EXPECT_EQ(render(*w.button).pixelColor(20, 15), kBlue);
    w.button->setDown(false);

    // A name that finds nothing leaves that image unset.
    w.button->configureHoverButtonImagesWithNormalImageName("launcher_test", "no_such_image", "no_such_image");
    // The first call had set a green hover image, so a null image here also shows that a failed
    // lookup clears the old one instead of keeping it.
    EXPECT_TRUE(w.button->hoverImage().isNull());
    EXPECT_TRUE(w.button->alternateImage().isNull());
}

// The colour belongs to the attributed title, so a hover has to change it while the text and the
// elision at the right end stay as they were.
TEST(KivoHoverButtonTest, TitleTurnsDarkerBlueWhileThePointerIsInside)
{
    ButtonWindow<KivoHoverButton> w;
    w.button->setTitle("Join");
    w.button->updateUI();
    EXPECT_EQ(w.button->textColor(), QColor(83, 172, 218));
    w.hover();
    EXPECT_EQ(w.button->textColor(), QColor(51, 138, 184));
    EXPECT_EQ(w.button->attributedTitle().elideMode, Qt::ElideRight);
    w.leave();
    EXPECT_EQ(w.button->textColor(), QColor(83, 172, 218));
    EXPECT_EQ(w.button->title(), "Join");
    // Pressed, the title is darker still.
    ASSERT_TRUE(w.button->attributedAlternateTitle().has_value());
    // Reading through the optional is valid here because the fatal assertion above has already
    // established that it holds a title.
    EXPECT_EQ(w.button->attributedAlternateTitle()->color, QColor(28, 108, 149));
    EXPECT_EQ(w.button->attributedAlternateTitle()->text, "Join");
}

// textColor has three outcomes, taken in turn: an empty title gives the palette's button text
// colour, a plain title an invalid colour, and a coloured title that colour.
TEST(ButtonTest, TextColorReadsTheTitlesOwnColour)
{
    Button button;
    EXPECT_EQ(button.textColor(), button.palette().color(QPalette::ButtonText)); // empty title
    button.setTitle("Call");
    EXPECT_FALSE(button.textColor().isValid()); // a plain title has no colour of its own
    // Colouring acts on the existing title, so its text must still be "Call" afterwards.
    button.setTextColor(kBlue);
    EXPECT_EQ(button.textColor(), kBlue);
    EXPECT_EQ(button.title(), "Call");
    button.setTitleColor(kRed);
    EXPECT_EQ(button.attributedTitle().color, kRed);
}

TEST(DoubleClickButtonTest, ClicksRunTheirBlocksAsTheSequenceEnds)
{
    // One row per sequence: which blocks are installed, how many presses are sent, and how often
    // each block must have run at the end. With no double-click block, two presses fall back to
    // one run of the single-click block; with both blocks, a third press adds nothing to the one
    // double click.
    struct Case {
        const char* name;
        bool singleBlock;
        bool doubleBlock;
        int clicks; // 1, 2 or 3 presses in one sequence
        int singles;
        int doubles;
    };
    const Case cases[] = {
        {"single click", true, true, 1, 1, 0},
        {"double click", true, true, 2, 0, 1},
        {"double click, single block only", true, false, 2, 1, 0},
        {"triple click", true, true, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window and button for each row, so no click count or waiting single click carries
        // over.
        ButtonWindow<DoubleClickButton> w;
        int singles = 0, doubles = 0;
        if (c.singleBlock)
            w.button->setSingleClickedBlock([&] { ++singles; });
        if (c.doubleBlock)
            w.button->setDoubleClickedBlock([&] { ++doubles; });
        QSignalSpy clicked(w.button, &QAbstractButton::clicked);
        test::LogCapture log;

        // The events go to the QWindow behind the widget, so Qt itself finds the button under the
        // point and detects the double click.
        clickSequence(w.window.windowHandle(), QPoint(40, 35), c.clicks);
        EXPECT_EQ(w.button->clickCount(), c.clicks);
        EXPECT_EQ(doubles, c.doubles); // at the second release, not later
        EXPECT_FALSE(w.button->isDown());
        EXPECT_EQ(singles, 0); // a single click waits for the double-click interval
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // An expected run can be polled for and ends the wait early. An expected absence cannot,
        // so that branch sits out the whole double-click interval plus 100 ms before the count is
        // trusted.
        if (c.singles > 0)
            EXPECT_TRUE(test::waitUntil([&] { return singles == c.singles; }));
        else
            test::spinFor(std::chrono::milliseconds(interval + 100));
        EXPECT_EQ(singles, c.singles);
        // Checked a second time because the wait above could have let a late double click through.
        EXPECT_EQ(doubles, c.doubles);
        EXPECT_EQ(clicked.count(), 0); // no target-action click
        EXPECT_GE(log.count(log::Level::Info, "Mouse Down"), 1);
    }
}

TEST(KivoButtonTest, AnotherTargetOrActionDropsTheBlockForGood)
{
    int runs = 0;
    // The block is run by the button's own click handling; click() triggers it directly, so the
    // button needs no window.
    KivoButton button("Cancel", QRect(300, 377, 100, 25), [&] { ++runs; });
    EXPECT_EQ(button.geometry(), QRect(300, 377, 100, 25));
    button.click();
    EXPECT_EQ(runs, 1);

    // Naming the button itself as target keeps the block, so the count goes from 1 to 2.
    button.setTarget(&button);
    button.click();
    EXPECT_EQ(runs, 2);

    // Declared after the button and therefore destroyed before it; by then the target has been set
    // back to the button.
    QObject other;
    button.setTarget(&other);
    // Returning to the original target does not bring the block back, so the count stays at 2.
    button.setTarget(&button);
    button.click();
    EXPECT_EQ(runs, 2);

    // The same rule for the action. Both buttons count into the same variable, so an unchanged 2
    // means this block did not run at all.
    KivoButton second("OK", QRect(0, 0, 80, 25), [&] { ++runs; });
    second.setAction("somethingElse");
    second.setAction("kivoButtonClicked");
    second.click();
    EXPECT_EQ(runs, 2);
}

TEST(GradientButtonTest, PaintsTheRestingOrPressedGradientAndFrame)
{
    GradientButton button;
    button.resize(120, 40);
    EXPECT_EQ(render(button).pixelColor(60, 20).alpha(), 0); // nothing set: nothing filled

    // The resting frame and pressed frame come first, then the resting and pressed gradients.
    button.setupWithColor(ButtonGradients::callButtonGreenFrame(), ButtonGradients::callButtonGreenFrameDown(),
                          ButtonGradients::callButtonGreen(), ButtonGradients::callButtonGreenDown());
    QImage up = render(button);
    // Row 2 lies just inside the frame and row 37 close to the bottom of the 40 rows. Neither sits
    // exactly on a gradient stop, hence the small tolerances; the frame in row 1 gets a wider one.
    EXPECT_TRUE(near(up.pixelColor(60, 2), QColor(115, 199, 87), 4)) << "the first stop at the top";
    EXPECT_TRUE(near(up.pixelColor(60, 37), QColor(65, 179, 60), 6)) << "the last stop at the bottom";
    EXPECT_TRUE(near(up.pixelColor(60, 1), ButtonGradients::callButtonGreenFrame(), 40));

    button.setDown(true);
    QImage down = render(button);
    EXPECT_TRUE(near(down.pixelColor(60, 20), QColor(114, 181, 92), 12));
    // The same pixel must differ between the states, since the tolerance alone would not prove
    // that the gradient changed.
    EXPECT_NE(down.pixelColor(60, 20), up.pixelColor(60, 20));
    EXPECT_TRUE(near(down.pixelColor(60, 1), ButtonGradients::callButtonGreenFrameDown(), 40));

    button.setupTitle("Join", std::nullopt, Qt::white, Qt::black);
    EXPECT_EQ(button.attributedTitle().color, QColor(Qt::white));
    EXPECT_EQ(button.attributedAlternateTitle()->color, QColor(Qt::black));
}

TEST(MeetingPinButtonTest, BorderOnlyWhenAskedAndThePointerIsInside)
{
    ButtonWindow<MeetingPinButton> w;
    w.button->setBorderColor(kRed);
    // The border's bottom edge: 3 inset, 1.8 down, at y = 30 - 3 + 1.8.
    auto hasBorder = [&] {
        // 30 - 3 + 1.8 is 28.8, so the line can show in row 28 or 29 and either will do. A red
        // above 100, half of kRed's 200, also accepts a partly covered pixel.
        const QImage image = render(*w.button);
        return image.pixelColor(20, 28).red() > 100 || image.pixelColor(20, 29).red() > 100;
    };
    w.hover();
    EXPECT_FALSE(hasBorder());
    // The pointer is already inside, so the border has to appear without another entry.
    w.button->setShouldShowBorder(true);
    EXPECT_TRUE(hasBorder());
    w.leave();
    EXPECT_FALSE(hasBorder());
}

TEST(MeetingGradientHoverButtonCellTest, GreyGradientFollowsHoverAndPress)
{
    ButtonWindow<HoverButton> w;
    // The test keeps its own share of the cell so that it can still question it after the button
    // has it.
    auto cell = std::make_shared<MeetingGradientHoverButtonCell>();
    w.button->setCell(cell);
    // Transparent images let the cell's gradient show through, leaving the background as the thing
    // measured.
    w.button->setImage(solid(Qt::transparent, QSize(8, 8)));
    w.button->setAlternateImage(solid(Qt::transparent, QSize(8, 8)));
    // Samples the first and last column of the 40 pixel wide button in its middle row. The
    // gradient is grey, so the red channel stands for all three.
    auto edges = [&] {
        const QImage image = render(*w.button);
        return std::make_pair(image.pixelColor(0, 15).red(), image.pixelColor(39, 15).red());
    };
    auto [left, right] = edges();
    EXPECT_NEAR(left, 240, 2);
    EXPECT_NEAR(right, 226, 2);
    w.hover();
    std::tie(left, right) = edges();
    EXPECT_NEAR(left, 245, 2);
    EXPECT_NEAR(right, 230, 2);
    // The pointer is still inside, so this also shows that the press gradient wins over the hover
    // one. It runs the other way, darker on the left.
    w.button->setDown(true); // the alternate image is drawn
    std::tie(left, right) = edges();
    EXPECT_NEAR(left, 200, 2);
    EXPECT_NEAR(right, 220, 2);
    EXPECT_EQ(cell->displayGradientBackground(), cell->pressGradientBackground());
}

TEST(VideoButtonTest, DrawsOnSemiTransparentBlack)
{
    VideoButton button;
    button.resize(30, 30);
    // The button has neither image nor title, so the centre shows the background alone: black at
    // alpha 128 of 255, about half.
    const QColor pixel = render(button).pixelColor(15, 15);
    EXPECT_EQ(pixel.alpha(), 128);
    EXPECT_EQ(pixel.red(), 0);
}

} // namespace buttons_test
