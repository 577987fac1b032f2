/*
 * Drives a real ScreenViewController and checks what a user of it would see: magnification and
 * fit, the menu state, the mouse and key reports handed on, and the paused, error and closing
 * states. A fixture builds the viewer over a recording host and a hand-advanced clock. Synthetic
 * Qt events go into the picture view, the installed functions turn the resulting callbacks into
 * strings, and each test compares whole lists. Expectations depend on a scroll area of 400 × 200,
 * so a picture has to be presented before its magnification or pixel positions mean anything. A
 * last, separate test covers the wrapping of raw frame bytes in an image.
 */
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Screen/ScreenFrameImage.h"
#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewHost.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/ManualClock.h"
#include "platform/UserDefaults.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/CallMediaDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleHints>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kivo::test::screen_view_controller_test {

using namespace std::chrono_literals;

// Milliseconds, used both as Qt's double-click interval and as the step of the manual clock, so
// one 'w' step in the mouse cases is exactly one interval.
constexpr int kInterval = 400;
// Height taken off the top of the viewer by the title strip. Sizes passed to resize() add it so
// that the remainder is the scroll area.
constexpr int kTitleHeight = 28;

// Stands in for the window around the viewer. Requests are kept in order in one list, so a test
// can check that something was asked for exactly once, or not at all.
class RecordingHost : public ScreenViewHost {
public:
    QStringList calls;
    void exitFullScreen() override { calls << "exitFullScreen"; }
    void closeScreenViewWindow() override { calls << "closeScreenViewWindow"; }
};

// Records the addresses the desktop is asked to open.
class RecordingOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, given as a string, so the class needs Q_OBJECT
    // and the .moc include at the end. Renaming the slot means changing the string passed to
    // setUrlHandler too.
    void open(const QUrl& url) { opened << url; }
};

// A plain one-colour picture; the tests that use it look at its size, not its content.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    image.fill(QColor(40, 90, 160));
    return image;
}

// Owns everything the viewer works on. Members are destroyed in reverse order of declaration, so
// the viewer goes before the host, to which it was given a plain pointer; keep the host declared
// above it.
class ScreenViewControllerTest : public ::testing::Test {
protected:
    ScreenViewControllerTest() : m_profile(signedInProfile(101, QStringLiteral("Grace Lin"), {}))
    {
        // Fixes the interval for the whole application, so that the click sequences don't depend
        // on the desktop's own setting. The destructor has to undo this.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(kInterval);
        meeting->setScreenShareUrl(QStringLiteral("https://screen.kivo.test/watch/700"));
        call->setDesktopStrovaUrl(QStringLiteral("wss://relay.kivo.test"));
        call->setMeeting(meeting);
        viewer = std::make_unique<ScreenViewController>(call, &host, clock);
        // A scroll area of 400 × 200 below the title strip.
        viewer->resize(400, 200 + kTitleHeight);
        // The fit is computed from the scroll area's size, so the layout is brought up to date
        // here, before a test presents its first picture.
        viewer->show();
        viewer->updateLayout();
    }
    // A negative value drops the override, and Qt goes back to the platform's interval for tests
    // that follow.
    ~ScreenViewControllerTest() override { QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1); }

    // A 200 × 100 picture, fitted at 2×, with the remote-control functions recording into `sent`.
    void controlPicture()
    {
        viewer->presentImage(picture(200, 100));
        // The tests relying on this helper halve view points to get pixels, which holds only at
        // 2×. A failed assertion returns from this helper alone, so the tracking functions are
        // then not installed, though the calling test goes on.
        ASSERT_DOUBLE_EQ(viewer->magnification(), 2.0);
        trackInput();
    }

    // Kept apart from controlPicture() for the test in which the magnification is not 2×.
    void trackInput()
    {
        viewer->setMouseTracking(
            [this](int type, int x, int y, int delta) {
                // One string per report, in the order type, x, y, delta. "2 30 20 0" is a move at
                // pixel (30, 20) with no wheel delta.
                sent << QStringLiteral("%1 %2 %3 %4").arg(type).arg(x).arg(y).arg(delta);
            },
            [this](int type, quint64 code, quint64 flags) {
                // The flags are written in hexadecimal, the type and code in decimal: "0 38 40000"
                // is key 38 going down with flags 0x40000.
                keys << QStringLiteral("%1 %2 %3").arg(type).arg(code).arg(flags, 0, 16);
            });
    }

    // `button` is the one that changed and `held` the ones down afterwards. A drag is therefore a
    // move with no changed button but the left one held. sendEvent() delivers before it returns,
    // so results can be checked at once.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, viewer->screenView()->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewer->screenView(), &event);
    }

    void wheel(QPointF at, QPoint pixelDelta, QPoint angleDelta)
    {
        QWheelEvent event(at, viewer->screenView()->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewer->screenView(), &event);
    }

    // The scan code goes in as the native one, and it is this number, not the Qt key, that the
    // tests expect back as the key code.
    void key(QEvent::Type type, int qtKey, quint32 scanCode, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(type, qtKey, modifiers, scanCode, 0, 0);
        QCoreApplication::sendEvent(viewer->screenView(), &event);
    }

    ScopedCallMedia media;
    ScopedCurrentProfile m_profile;
    std::shared_ptr<Meeting> meeting = std::make_shared<Meeting>();
    std::shared_ptr<Call> call = std::make_shared<Call>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RecordingHost host;
    std::unique_ptr<ScreenViewController> viewer;
    // Mouse and wheel reports since the last clear(). Tests clear it between cases because they
    // compare the complete list.
    QStringList sent;
    QStringList keys;
};

TEST_F(ScreenViewControllerTest, FitMinimumAndMaximumFollowThePicture)
{
    struct Case {
        QSize picture;
        double fit;
        double minimum;
        double magnification;
    };
    // The fit is the smaller of 400 / width and 200 / height. For 1600 × 900 that is min(0.25,
    // 0.222), so the height wins; for 10 × 5 both give 40. The minimum is the fit, but no more
    // than the 8× ceiling, and the picture opens at that minimum.
    const Case cases[] = {
        {{10, 5}, 40.0, 8.0, 8.0},                            // fitting would need 40×: shown at 8×
        {{200, 100}, 2.0, 2.0, 2.0},                          //
        {{1600, 900}, 200.0 / 900, 200.0 / 900, 200.0 / 900}, // large: the height decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.width());
        viewer->presentImage(picture(c.picture.width(), c.picture.height()));
        EXPECT_DOUBLE_EQ(viewer->scaleToFitMagnification(), c.fit);
        EXPECT_DOUBLE_EQ(viewer->minimumMagnification(), c.minimum);
        EXPECT_DOUBLE_EQ(viewer->magnification(), c.magnification);
        // The view has the scaled size rounded to whole points: 1600 × 900 at 200 / 900 becomes
        // 356 × 200, from 355.6 × 200.
        EXPECT_EQ(viewer->screenView()->size(),
                  QSize(qRound(c.picture.width() * c.magnification), qRound(c.picture.height() * c.magnification)));
    }
    // A null frame: the view takes the scroll area's size, fit 1.
    viewer->presentImage(QImage());
    EXPECT_DOUBLE_EQ(viewer->scaleToFitMagnification(), 1.0);
    EXPECT_DOUBLE_EQ(viewer->magnification(), 1.0);
    // With no picture there is nothing to scale, so the expected size comes from the scroll area
    // and not from a product with the magnification.
    EXPECT_EQ(viewer->screenView()->size(), viewer->zoomingScrollView()->size());
    EXPECT_TRUE(viewer->screenView()->image().isNull());
}

TEST_F(ScreenViewControllerTest, ZoomingLeavesAndReturnsToFitWithTheMenuValidated)
{
    using Z = ScreenViewController::ZoomCommand;
    viewer->presentImage(picture(200, 100)); // fit 2
    struct Step {
        const char* action;
        double magnification;
        bool fitMode;
        bool zoomIn, zoomOut, actual;
    };
    // Each step starts from the state the previous one left. Zooming moves by 0.5, and reaching
    // 2.0 from above turns fit mode back on. The second "out" in a row is at the minimum already
    // and changes nothing. "actual" goes to the fit, not to one point per pixel, which is why it
    // is disabled while the picture is fitted.
    const Step steps[] = {
        {"start", 2.0, true, true, false, false}, {"in", 2.5, false, true, true, true},
        {"out", 2.0, true, true, false, false},   {"out", 2.0, true, true, false, false},
        {"in", 2.5, false, true, true, true},     {"in", 3.0, false, true, true, true},
        {"out", 2.5, false, true, true, true},    {"actual", 2.0, true, true, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        const QString action = QString::fromLatin1(step.action);
        if (action == "in")
            viewer->zoomIn();
        else if (action == "out")
            viewer->zoomOut();
        else if (action == "actual")
            viewer->actualSize();
        EXPECT_DOUBLE_EQ(viewer->magnification(), step.magnification);
        EXPECT_EQ(viewer->isScaleToFitMode(), step.fitMode);
        EXPECT_EQ(viewer->validateMenuItem(Z::ZoomIn), step.zoomIn);
        EXPECT_EQ(viewer->validateMenuItem(Z::ZoomOut), step.zoomOut);
        EXPECT_EQ(viewer->validateMenuItem(Z::ActualSize), step.actual);
        EXPECT_EQ(viewer->zoomInAction()->isEnabled(), step.zoomIn);
        EXPECT_EQ(viewer->actualSizeAction()->isEnabled(), step.actual);
    }
    // Twenty steps of 0.5 from 2.0 would give 12.0, so this runs into the 8× ceiling. Zooming in
    // is then disabled, and the view is 200 × 8 by 100 × 8.
    for (int i = 0; i < 20; ++i)
        viewer->zoomIn();
    EXPECT_DOUBLE_EQ(viewer->magnification(), 8.0);
    EXPECT_FALSE(viewer->validateMenuItem(Z::ZoomIn));
    EXPECT_EQ(viewer->screenView()->size(), QSize(1600, 800));

    // A fitted picture follows the pane's size; a zoomed one keeps its magnification.
    viewer->resize(400, 100 + kTitleHeight);
    EXPECT_DOUBLE_EQ(viewer->magnification(), 8.0);
    // The pane is 400 × 100 at this point, so the fit becomes 1.0. Back in fit mode, the next
    // resize to 800 × 400 raises it to 4.0 without another command.
    viewer->actualSize();
    viewer->resize(800, 400 + kTitleHeight);
    EXPECT_DOUBLE_EQ(viewer->magnification(), 4.0);
}

TEST_F(ScreenViewControllerTest, PinchLeavesFitAndReturnsOnlyWhenEndingOnFit)
{
    viewer->presentImage(picture(200, 100)); // fit 2
    // Goes to the scroll view's viewport, not to the picture view that the other helpers address.
    // `value` is the relative change for a zoom event and has no use for begin and end.
    const auto pinch = [this](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10), QPointF(10, 10),
                                  QPointF(10, 10), value, QPointF());
        QCoreApplication::sendEvent(viewer->zoomingScrollView()->viewport(), &event);
    };
    pinch(Qt::BeginNativeGesture, 0);
    // Beginning a pinch is enough to leave fit mode, even before the magnification has changed.
    EXPECT_FALSE(viewer->isScaleToFitMode());
    pinch(Qt::ZoomNativeGesture, 0.5);
    // The change multiplies: 2.0 × (1 + 0.5) = 3.0. Later, 3.0 × (1 − 0.9) = 0.3 lies below the
    // minimum and is raised to 2.0.
    EXPECT_DOUBLE_EQ(viewer->magnification(), 3.0);
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_FALSE(viewer->isScaleToFitMode());
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, -0.9); // clamped to the minimum, which is fit
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(viewer->magnification(), 2.0);
    // Fit mode is decided when the gesture ends, by where the magnification has come to rest: at
    // 3.0 it stayed off, at the fit of 2.0 it is on again.
    EXPECT_TRUE(viewer->isScaleToFitMode());
}

// Mouse input as sequences of events → what the mouse function received. The picture is 200 × 100
// at 2×, so a view point (x, y) is the pixel (x / 2, y / 2).
TEST_F(ScreenViewControllerTest, MouseSequencesSendTheirTypes)
{
    struct Case {
        const char* name;
        // p press, r release, d drag, m move, R right press, U right release, each with a view
        // point; w waits one double-click interval; n: nothing sent so far.
        std::vector<std::tuple<char, int, int>> steps;
        // Complete list of reports for the case. As the cases show, type 0 is left down, 1 left
        // up, 2 a move, 3 a double click, 6 right down and 7 right up.
        QStringList expected;
    };
    // A left press is held back until it is known not to start a double click, so a single click
    // reports its down and up only after the interval, and a double click reports one 3 instead. A
    // drag ends the waiting early: the down goes out at the press point (20, 10), then the move.
    // Each later drag step and the release send a down of their own first. At 2×, x = 400 gives
    // 200 and is pulled back to 199, while 402 gives 201 and is dropped.
    const std::vector<Case> cases = {
        {"single click", {{'p', 40, 20}, {'r', 40, 20}, {'n', 0, 0}, {'w', 0, 0}}, {"0 20 10 0", "1 20 10 0"}},
        {"double click", {{'p', 40, 20}, {'r', 40, 20}, {'p', 40, 20}, {'r', 40, 20}, {'w', 0, 0}}, {"3 20 10 0"}},
        {"triple click",
         {{'p', 40, 20}, {'r', 40, 20}, {'p', 40, 20}, {'r', 40, 20}, {'p', 40, 20}, {'r', 40, 20}, {'w', 0, 0}},
         {"3 20 10 0"}},
        {"press held past the interval",
         {{'p', 40, 20}, {'w', 0, 0}, {'r', 40, 20}, {'w', 0, 0}},
         {"0 20 10 0", "0 20 10 0", "1 20 10 0"}},
        {"drag after a quick press",
         {{'p', 40, 20}, {'d', 60, 40}, {'d', 80, 40}, {'r', 80, 40}, {'w', 0, 0}},
         {"0 20 10 0", "2 30 20 0", "0 40 20 0", "2 40 20 0", "0 40 20 0", "1 40 20 0"}},
        {"move", {{'m', 10, 10}}, {"2 5 5 0"}},
        {"right button", {{'R', 40, 20}, {'U', 40, 20}}, {"6 20 10 0", "7 20 10 0"}},
        {"right and bottom edges are the last pixels", {{'m', 400, 20}, {'m', 40, 200}}, {"2 199 10 0", "2 20 99 0"}},
        {"one beyond is dropped yet consumes the held press", {{'p', 40, 20}, {'m', 402, 20}, {'w', 0, 0}}, {}},
    };
    controlPicture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        for (const auto& [kind, x, y] : c.steps) {
            const QPointF at(x, y);
            switch (kind) {
            case 'p': mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); break;
            case 'r': mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); break;
            case 'd': mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); break;
            case 'm': mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); break;
            case 'R': mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton); break;
            case 'U': mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton); break;
            case 'w': clock->advance(std::chrono::milliseconds(kInterval)); break;
            // Checked before the clock moves, this shows that press and release were both held
            // back, not sent and later repeated.
            case 'n': EXPECT_EQ(sent, QStringList()); break;
            }
        }
        EXPECT_EQ(sent, c.expected);
        // The next case's first press is no second click of this one.
        clock->advance(std::chrono::milliseconds(kInterval * 2));
    }
    // The double clicks asked to leave full screen (status 0); with control held they do not.
    EXPECT_EQ(host.calls, QStringList({"exitFullScreen", "exitFullScreen"}));
    host.calls.clear();
    // Same two clicks as before, now with status 2. The clock does not move between them, so they
    // still count as a double click.
    viewer->setRemoteControlStatus(2);
    for (char kind : {'p', 'r', 'p', 'r'})
        mouse(kind == 'p' ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(40, 20), Qt::LeftButton,
              kind == 'p' ? Qt::LeftButton : Qt::NoButton);
    EXPECT_EQ(host.calls, QStringList());

    // Without the functions nothing is sent.
    viewer->finishTracking();
    sent.clear();
    // Separates the next press from the clicks above, which would otherwise fall into the same
    // interval.
    clock->advance(std::chrono::milliseconds(kInterval * 2));
    mouse(QEvent::MouseButtonPress, QPointF(40, 20), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(40, 20), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, QPointF(50, 20), Qt::NoButton, Qt::NoButton);
    clock->advance(std::chrono::milliseconds(kInterval));
    EXPECT_EQ(sent, QStringList());
}

TEST_F(ScreenViewControllerTest, WheelScrollsThePictureThenSendsTruncatedDeltas)
{
    controlPicture();
    struct Case {
        QPoint pixel;
        QPoint angle;
        QStringList expected;
    };
    // Horizontal turns report type 4, vertical ones type 5, and a turn along both axes reports the
    // horizontal one first. Angle deltas are divided by 3 and cut towards zero: 120 gives 40, −240
    // gives −80, and 2 gives 0, which is still reported because the angle itself was not zero.
    const Case cases[] = {
        {{}, {0, 120}, {"5 20 10 40"}},                    // a notch
        {{}, {-240, 0}, {"4 20 10 -80"}},                  //
        {{}, {2, 0}, {"4 20 10 0"}},                       // under one unit: delta 0
        {{5, -7}, {15, -21}, {"4 20 10 5", "5 20 10 -7"}}, // the pixel delta wins
        {{}, {}, {}},                                      // both zero: nothing
    };
    for (const Case& c : cases) {
        sent.clear();
        wheel(QPointF(40, 20), c.pixel, c.angle);
        EXPECT_EQ(sent, c.expected);
    }
    // Zoomed in, the wheel scrolls the picture.
    for (int i = 0; i < 4; ++i)
        viewer->zoomIn();
    QScrollBar* bar = viewer->zoomingScrollView()->verticalScrollBar();
    // Four steps bring the picture from 2× to 4×, 800 × 400 in an area of 400 × 200. Without this
    // room to scroll, the comparison below could not show anything.
    ASSERT_GT(bar->maximum(), 0);
    const int before = bar->value();
    wheel(QPointF(40, 20), {}, {0, -120});
    EXPECT_GT(bar->value(), before);
}

TEST_F(ScreenViewControllerTest, KeysAndModifiersReachTheKeyFunction)
{
    LogCapture log;
    controlPicture();
    // Control appears as 0x40000 in the flags of both the down (type 0) and the up (type 1).
    key(QEvent::KeyPress, Qt::Key_A, 38, Qt::ControlModifier);
    key(QEvent::KeyRelease, Qt::Key_A, 38, Qt::ControlModifier);
    EXPECT_EQ(keys, QStringList({"0 38 40000", "1 38 40000"}));
    // With the status still at its initial value, the press and release together ask to leave full
    // screen once. Under status 2 the key is reported without that request.
    EXPECT_EQ(host.calls, QStringList({"exitFullScreen"}));

    viewer->setRemoteControlStatus(2);
    keys.clear();
    host.calls.clear();
    key(QEvent::KeyPress, Qt::Key_A, 38, Qt::NoModifier);
    EXPECT_EQ(keys, QStringList({"0 38 0"}));
    EXPECT_EQ(host.calls, QStringList());

    // Shift alone: one down, one up, logged; no key press of its own.
    keys.clear();
    // The events carry the modifiers as they were before the key changed: none on the press, Shift
    // on the release. The reports must give the state afterwards, 0x20000 and then 0, so the
    // event's modifiers can't simply be passed on.
    key(QEvent::KeyPress, Qt::Key_Shift, 50, Qt::NoModifier);
    key(QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::ShiftModifier);
    EXPECT_EQ(keys, QStringList({"0 50 20000", "1 50 0"}));
    // The log writes the key code in hexadecimal, so 50 appears as 32.
    EXPECT_EQ(log.count(log::Level::Info, "modifier key down with keycode 32 and modifiers 20000"), 1);
    EXPECT_EQ(log.count(log::Level::Info, "modifier key up with keycode 32 and modifiers 0"), 1);

    viewer->finishTracking();
    keys.clear();
    key(QEvent::KeyPress, Qt::Key_B, 56, Qt::NoModifier);
    EXPECT_EQ(keys, QStringList());
}

// The viewer inside a split view of a window, away from the window's corner: a pointer reaching it
// through the window still lands on the right pixel.
TEST_F(ScreenViewControllerTest, ViewerInsideASplitViewMapsFromItsOwnCoordinates)
{
    QMainWindow window;
    // Widgets made with new here get a parent through addWidget() or setCentralWidget(), and the
    // window deletes them with itself.
    auto* splitter = new QSplitter(Qt::Vertical);
    auto* strip = new QLabel(QStringLiteral("video"));
    strip->setMinimumHeight(150);
    splitter->addWidget(strip);
    // Adding the viewer makes the splitter its parent, although the fixture's unique_ptr still
    // owns it. The last line of the test has to undo this.
    splitter->addWidget(viewer.get());
    auto* outer = new QSplitter(Qt::Horizontal);
    auto* left = new QLabel(QStringLiteral("left"));
    left->setMinimumWidth(120);
    outer->addWidget(left);
    outer->addWidget(splitter);
    window.setCentralWidget(outer);
    window.resize(700, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    viewer->presentImage(picture(200, 100));
    trackInput();
    // Read after the layout has settled, because the fit depends on the space the splitters leave
    // to the viewer.
    const double m = viewer->magnification();
    const QPoint inView(30, 30);
    const QPoint inWindow = viewer->screenView()->mapTo(&window, inView);
    ASSERT_GT(inWindow.x() - inView.x(), 100); // well off the window's corner
    // Sent to the window rather than to the view, so Qt itself finds the widget and converts the
    // position. Delivery goes through the event loop, hence the wait before the check.
    QTest::mouseMove(window.windowHandle(), inWindow);
    ASSERT_TRUE(waitUntil([this] { return !sent.isEmpty(); }));
    // Pixels are the view's coordinates divided by the magnification and cut to whole numbers. A
    // position measured from the window would be off by more than 100 points in x.
    EXPECT_EQ(sent.last(), QStringLiteral("2 %1 %2 0").arg(int(inView.x() / m)).arg(int(inView.y() / m)));
    // Removes the viewer from the window before the window is destroyed, which would otherwise
    // delete an object the unique_ptr is going to delete as well.
    viewer->setParent(nullptr);
}

TEST_F(ScreenViewControllerTest, StatesTitleAndClose)
{
    UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
    // The setting is on only during this construction, and the names are looked up after it is off
    // again. The names are thus given while the controller is being built.
    ScreenViewController named(call, &host, clock);
    UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("KivoSettingEnableAutomation"));
    EXPECT_NE(named.findChild<QProgressBar*>(QStringLiteral("busyIndicator_viewSubWindow")), nullptr);
    EXPECT_EQ(named.findChild<QAbstractButton*>(QStringLiteral("button_close_viewSubWindow")), named.closeButton());
    EXPECT_EQ(named.closeButton()->toolTip(), QStringLiteral("Close"));

    // The spinner runs until the first frame.
    EXPECT_TRUE(viewer->isLoading());
    // Four bytes per pixel: 4 × 2 × 4 = 32 bytes, just enough for the image not to be refused.
    viewer->presentImage(screenFrameImage(4, 2, QByteArray(4 * 2 * 4, '\x7f')));
    EXPECT_FALSE(viewer->isLoading());
    EXPECT_EQ(viewer->screenView()->image().size(), QSize(4, 2));

    // The paused box follows in a queued call.
    viewer->setPaused(true);
    // The flag changes at once but the box only when the event loop runs, so code that needs the
    // box visible has to wait for it.
    EXPECT_TRUE(viewer->isPaused());
    EXPECT_FALSE(viewer->isPausedBoxShown());
    EXPECT_TRUE(waitUntil([this] { return viewer->isPausedBoxShown(); }));
    EXPECT_EQ(viewer->pausedBox()->geometry(), viewer->zoomingScrollView()->geometry()); // over all of the picture
    viewer->setPaused(false);
    EXPECT_TRUE(waitUntil([this] { return !viewer->isPausedBoxShown(); }));

    // No connection: the overlay with its texts; the browser button opens the screen-share URL.
    viewer->showNoConnection();
    EXPECT_TRUE(viewer->isShowingNoConnection());
    // The pane's error view, over the whole content.
    EXPECT_EQ(viewer->errorView()->parentWidget(), viewer->contentView());
    EXPECT_EQ(viewer->errorView()->geometry(), viewer->contentView()->rect());
    EXPECT_EQ(viewer->unableToConnectLabel()->text(), QStringLiteral("Unable to Connect to Screen Share Server"));
    EXPECT_EQ(viewer->errorViewLinkLabel()->text(), QStringLiteral("Check Firewall Settings"));
    QPushButton* browser = viewer->useWebBrowserButton();
    EXPECT_TRUE(viewer->errorView()->isAncestorOf(browser));
    EXPECT_EQ(browser->text(), QStringLiteral("Use Web Browser"));
    RecordingOpener opener;
    // Sends https addresses to the recorder, so no real browser opens. The handler is registered
    // for the whole application and the recorder is local, so it is removed right after the click.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opener, "open");
    browser->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(opener.opened, QList<QUrl>({QUrl(QStringLiteral("https://screen.kivo.test/watch/700"))}));
    viewer->hideNoConnection();
    EXPECT_FALSE(viewer->isShowingNoConnection());
    viewer->showNoConnection(); // shown again without being made again
    EXPECT_TRUE(viewer->isShowingNoConnection());

    auto presenter = std::make_shared<Profile>();
    presenter->setFullName(QStringLiteral("Ada Park"));
    viewer->setTitlebarTitle(presenter);
    EXPECT_EQ(viewer->viewTitle(), QStringLiteral("Screen Share - Ada Park"));

    // Close: the client stops viewing, then the host closes the screen area.
    viewer->closeButton()->click();
    EXPECT_TRUE(media.audio->log.contains(QStringLiteral("screen unview")));
    // The entire list: nothing earlier in this test, neither pausing nor the error view, has made
    // a request of the host.
    EXPECT_EQ(host.calls, QStringList({"closeScreenViewWindow"}));
}

TEST(ScreenFrameImageTest, WrapsTheBytesWithoutCopyingAndRefusesShortOnes)
{
    // Black, the fourth byte 255 as the client's decoder writes it; pixel (1, 0) red.
    QByteArray pixels;
    for (int i = 0; i < 3 * 2; ++i)
        pixels.append(QByteArray::fromHex(i == 1 ? "ff0000ff" : "000000ff"));
    const QImage image = screenFrameImage(3, 2, pixels);
    ASSERT_FALSE(image.isNull());
    // Equal addresses, not just equal content, prove that the image uses the byte array's own
    // buffer.
    EXPECT_EQ(image.constBits(), reinterpret_cast<const uchar*>(pixels.constData()));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(255, 0, 0));
    // A 3 × 2 picture needs 3 × 2 × 4 = 24 bytes; 23 is one short and gives a null image, as does
    // a width of zero.
    EXPECT_TRUE(screenFrameImage(3, 2, pixels.left(23)).isNull());
    EXPECT_TRUE(screenFrameImage(0, 2, pixels).isNull());
}

} // namespace kivo::test::screen_view_controller_test

#include "ScreenViewControllerTest.moc"
