// The selection windows under the screen-sharing core, as the application runs them: the core on
// the test's thread against the fake screen relay, a display of one monitor (the upper screen),
// and our windows as the selector's selection windows. A click the windows report outside every
// source ends the selection with no source; a click on the monitor chooses it.

#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_private.h"
#include "media/screen_client/source/x11/WindowVisibility.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/media/FakeDisplayServer.h"
#include "tests/support/media/LogTestSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kivo {
namespace core_selection_test {

using namespace std::chrono_literals;

class CoreSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_client_network_io_global_initialize();
        ASSERT_TRUE(relay.start());
        display->setMonitors({{{0, 0, 1920, 1080}, true}});
        display->setPointer(10, 10);
        screen_client_source_selector_install({display, [this] { return source; }, &visibility});
        ASSERT_EQ(screen_client_init(&core, 7, "Presenter", relay.url("/screen/presenter/4711").c_str(), "token", 5,
                                     onEvent, this, &capturer, log.logger(), nullptr),
                  0);
        ASSERT_EQ(ops()->start(core), 0);
    }
    void TearDown() override
    {
        if (core)
            ops()->destroy(core);
        screen_client_source_selector_install({});
        relay.stop();
        screen_client_network_io_global_terminate();
        source.reset();
        QCoreApplication::processEvents();
    }
    const screen_client_ops_s* ops() const { return screen_client_operations(core); }
    // Runs the core on this thread and the windows' main-thread work until `done`.
    template <typename Done>
    bool serviceUntil(Done&& done)
    {
        return test::stepUntil(
            [&] {
                ops()->service(core);
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(2ms);
            },
            done, 10s);
    }
    SelectionWindow* window(size_t i) const
    {
        const auto& windows = source->selectionWindows();
        return i < windows.size() && windows[i]->isVisible() ? windows[i] : nullptr;
    }
    static void onEvent(int, const void*, void*) { }
    static void onSelection(const screen_client_source_s* chosenSource, void* context)
    {
        auto* self = static_cast<CoreSelectionTest*>(context);
        ++self->selections;
        self->chosen = chosenSource ? chosenSource->id : -2;
    }

    fakes::FakeScreenRelay relay;
    std::shared_ptr<FakeDisplayServer> display = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<ScreenClientSource> source = ScreenClientSource::create();
    WindowVisibility visibility;
    CollectingLogger log;
    SyntheticCapturer capturer;
    screen_client_s* core = nullptr;
    int selections = 0;
    int64_t chosen = -1;
};

TEST_F(CoreSelectionTest, AClickOutsideEverySourceCancelsWithNoSourceAndOneOnAScreenChoosesIt)
{
    ASSERT_TRUE(
        serviceUntil([this] { return (screen_client_get_state(core) & SCREEN_CLIENT_PRIVATE_STATE_OPENED) != 0; }));
    ASSERT_EQ(ops()->select_desktop(core, onSelection, this), 0);
    ASSERT_TRUE(serviceUntil([this] { return window(0) && window(1); }));
    // The lower screen is no monitor of the display: nothing there to share.
    QTest::mouseClick(window(1), Qt::LeftButton, {}, QPoint(100, 400));
    ASSERT_TRUE(serviceUntil([this] { return selections == 1; }));
    EXPECT_EQ(chosen, -2) << "the selection ends with no source";
    EXPECT_TRUE(serviceUntil([this] { return !source->selectionWindows().front()->isVisible(); }))
        << "the windows go with the selection";

    ASSERT_EQ(ops()->select_desktop(core, onSelection, this), 0);
    ASSERT_TRUE(serviceUntil([this] { return window(0) && window(0)->isCapturing(); }));
    QTest::mouseClick(window(0), Qt::LeftButton, {}, QPoint(300, 200));
    ASSERT_TRUE(serviceUntil([this] { return selections == 2; }));
    EXPECT_EQ(chosen, 0) << "the upper screen";
}

} // namespace core_selection_test
} // namespace kivo
