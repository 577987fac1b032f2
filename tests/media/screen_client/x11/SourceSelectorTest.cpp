/*
 * Drives the source selector through its operations table, with a fake display below it and a
 * recording of the selection windows beside it. The fixture installs the display, a controller
 * factory and a WindowVisibility; a test then makes a selector, sets windows, monitors or the
 * pointer on the fake, calls operations through s->ops, and compares the returned records, the
 * selector's fields and the recorded call names. Installation has to come before init, and the
 * tests destroy the selectors they make. What the visibility object posts is read after waitIdle,
 * because the posts come asynchronously.
 */
#include "media/screen_client/source/x11/screen_client_source_selector.h"

#include "media/screen_client/source/x11/WindowVisibility.h"
#include "tests/support/media/FakeDisplayServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace source_selector_test {

using namespace std::chrono_literals;

// The selection windows' controller as a recording: each call by name, with its rectangles.
class RecordingWindows : public SelectionWindows {
public:
    // A null selector is recorded as "setSelectorObject(null)", so an expected plain name also
    // proves that a selector was passed.
    void setSelectorObject(screen_client_source_selector_s* s) override { note("setSelectorObject", s != nullptr); }
    void setupMaskWindow(screen_client_source_selector_s* s) override { note("setupMaskWindow", s != nullptr); }
    void startSelection() override { note("startSelection"); }
    // Stores the name and both rectangles under one lock. It can't call note() while holding it,
    // since note() takes the same non-recursive mutex.
    void punchHole(const SelectionRect& hole, const std::vector<SelectionRect>& occlusions) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back("punchHole");
        m_hole = hole;
        m_occlusions = occlusions;
    }
    // Shares m_hole with punchHole, so a test has to look at the call name to know which of the
    // two set it. m_occlusions keeps the value of the last punchHole.
    void frameScreenAtRect(const SelectionRect& rect) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back("frameScreenAtRect");
        m_hole = rect;
    }
    void showAllSelectionWindows() override { note("showAllSelectionWindows"); }
    void windowSelectionHasBeenSet() override { note("windowSelectionHasBeenSet"); }
    // Setting and clearing both arrive here; a null handler gets its own name so that a test can
    // tell them apart.
    void setMouseCallback(screen_client_pointer_handler_fn handler, void*) override
    {
        note(handler ? "setMouseCallback" : "setMouseCallback(none)");
    }
    void beginHostControlled() override { note("beginHostControlled"); }
    void endHostControlled() override { note("endHostControlled"); }
    void unshare() override { note("unshare"); }
    void redraw() override { note("redraw"); }

    // Empties the record as it hands it over, so each comparison covers the calls since the
    // previous take().
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_calls, {});
    }
    // Rectangles of the latest call that had any. take() leaves them alone, so they can be checked
    // after the names.
    SelectionRect m_hole;
    std::vector<SelectionRect> m_occlusions;

private:
    void note(const char* call, bool ok = true)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(ok ? call : std::string(call) + "(null)");
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// The names a WindowVisibility has posted, in order. The lock is needed because the poster can run
// on another thread than the test that calls take().
struct Posted {
    std::mutex lock;
    std::vector<std::string> names;
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(names, {});
    }
};

// Derives the bounds from the id so that expected rectangles can be worked out: id 3 sits at (30,
// 15) and, being 300 × 200, ends at (330, 215). The frame equals the id, as for a window without a
// manager's frame around it.
DisplayWindow window(uint32_t id, const std::string& owner, const std::string& title, int32_t layer = 0,
                     bool onScreen = true)
{
    DisplayWindow w;
    w.id = id;
    w.frame = id;
    w.bounds = {int32_t(id) * 10, int32_t(id) * 5, 300, 200};
    w.owner = owner;
    w.title = title;
    w.layer = layer;
    w.onScreen = onScreen;
    return w;
}

// The context must be the std::vector<int> given to init; the events are kept in order of arrival
// and the second argument is dropped.
void onResult(int event, int, void* context)
{
    static_cast<std::vector<int>*>(context)->push_back(event);
}
// Does nothing: the tests need a non-null handler to pass, and the recording does not call it.
void onPointer(int32_t, int32_t, int, void*) { }

class SourceSelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        visibility.setPoster([this](const char* name) {
            std::lock_guard<std::mutex> hold(posted.lock);
            posted.names.push_back(name);
        });
        // The selector calls the factory during init. The fixture keeps a share in the newest
        // recording, so its calls can still be read after the selector is destroyed, and
        // withController = false makes the factory return null.
        screen_client_source_selector_install({display,
                                               [this]() -> std::shared_ptr<SelectionWindows> {
                                                   ++controllersMade;
                                                   if (!withController)
                                                       return nullptr;
                                                   return windows = std::make_shared<RecordingWindows>();
                                               },
                                               &visibility});
    }
    // Replaces the installation with an empty one, because the installed lambda and the visibility
    // pointer refer to this fixture, which is about to go.
    void TearDown() override { screen_client_source_selector_install({}); }

    screen_client_source_selector_s* make()
    {
        screen_client_source_selector_s* s = nullptr;
        EXPECT_EQ(screen_client_source_selector_init(&s, onResult, &results), 0);
        return s;
    }
    // The count is in and out: it carries the capacity to the selector and comes back as the
    // number of records written, to which the vector is cut. The capacity also sets the first
    // stacking key, so the default gives the front window 512.
    std::vector<screen_client_source_s> read(screen_client_source_selector_s* s, int kind, int capacity = 512)
    {
        std::vector<screen_client_source_s> records(static_cast<size_t>(capacity));
        int count = capacity;
        EXPECT_EQ(s->ops->get_sources(s, kind, records.data(), &count), 0);
        records.resize(static_cast<size_t>(count));
        return records;
    }
    // Waits for the queued work first; without that, an empty result could just mean that a post
    // had not run yet.
    std::vector<std::string> postedNow()
    {
        EXPECT_TRUE(visibility.waitIdle(10s));
        return posted.take();
    }

    std::shared_ptr<FakeDisplayServer> display = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<RecordingWindows> windows;
    bool withController = true;
    int controllersMade = 0;
    Posted posted; // outlives the strand that posts into it
    // Has to stay below posted: members are destroyed in reverse order, so this one goes first.
    WindowVisibility visibility;
    std::vector<int> results;
};

// Checks the filter on its own, without a selector or an installed display.
TEST(SourceSelectorFilterTest, OwnerRulesLayersAndScreenStateDecideWhatIsOffered)
{
    // Titles matter by owner. For the presentation program the slide show words at the start give
    // 0x10, the same words further in give 8, and an empty title is kept with no flags. The
    // spreadsheet is dropped when its title is empty, the word processor when its title is just
    // its own name, while the editor is kept without a title. Of the layers, 0 and
    // kDisplayLayerAbove pass.
    struct Case {
        const char* owner;
        const char* title;
        int32_t layer;
        bool onScreen;
        bool kept;
        uint32_t flags;
    } cases[] = {
        {"Microsoft PowerPoint", "PowerPoint Slide Show - Plan.pptx", 0, true, true, 0x10},
        {"Microsoft PowerPoint", "Plan.pptx", 0, true, true, 8},
        {"Microsoft PowerPoint", "Plan - PowerPoint Slide Show - x", 0, true, true, 8},
        {"Microsoft PowerPoint", "", 0, true, true, 0},
        {"Microsoft Excel", "", 0, true, false, 0},
        {"Microsoft Excel", "Book1", 0, true, true, 0},
        {"Microsoft Word", "Microsoft Word", 0, true, false, 0},
        {"Microsoft Word", "Letter.docx", 0, true, true, 0},
        {"Editor", "", 0, true, true, 0},
        {"Editor", "notes", kDisplayLayerAbove, true, true, 0},
        {"Editor", "notes", 7, true, false, 0},
        {"Editor", "notes", -1, true, false, 0},
        {"Panel", "dock", kDisplayLayerDock, true, false, 0},
        {"Menu", "menu", kDisplayLayerOverrideRedirect, true, false, 0},
        {"Kivo", "frame", kDisplayLayerOwnOverlay, true, false, 0},
        {"Editor", "minimised", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " / " + c.title + " / layer " + std::to_string(c.layer));
        screen_client_source_s record;
        const DisplayWindow w = window(7, c.owner, c.title, c.layer, c.onScreen);
        // The key 40 is chosen by the caller and must come back unchanged in the record, which is
        // examined just for windows that are kept.
        ASSERT_EQ(screen_client_source_selector_filter(w, 40, &record), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(record.flags, c.flags);
        EXPECT_EQ(record.id, 7);
        EXPECT_EQ(record.stacking_key, 40);
        EXPECT_EQ(record.type, SCREEN_CLIENT_SOURCE_WINDOW);
        // Records hold edges, not sizes: id 7 is at (70, 35), so right is 70 + 300 = 370 and
        // bottom is 35 + 200 = 235.
        EXPECT_EQ(record.left, 70);
        EXPECT_EQ(record.top, 35);
        EXPECT_EQ(record.right, 370);
        EXPECT_EQ(record.bottom, 235);
    }
}

TEST_F(SourceSelectorTest, WindowsComeFrontMostFirstWithFallingKeysUpToTheCapacity)
{
    DisplayWindow ours = window(9, "kivo", "Meeting");
    // This window has a title and lies on layer 0, so ownHidden is what must keep it out of the
    // list.
    ours.ownHidden = true;
    display->setWindows({window(3, "a", "front"), window(8, "panel", "", kDisplayLayerDock), window(2, "b", "middle"),
                         ours, window(6, "menu", "", kDisplayLayerOverrideRedirect), window(1, "c", "back")});
    screen_client_source_selector_s* s = make();

    const std::vector<screen_client_source_s> all = read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    ASSERT_EQ(all.size(), 3u);
    const int64_t ids[] = {3, 2, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].id, ids[i]);
        // Keys start at the capacity and fall by one per returned record. The dock, our window and
        // the menu use up no key, so the three kept windows get 512, 511 and 510 without a gap.
        EXPECT_EQ(all[i].stacking_key, 512 - int32_t(i));
    }
    EXPECT_EQ(s->window_mode, 1);

    // Room for two drops the back-most window, and the keys now start at 2.
    const std::vector<screen_client_source_s> two = read(s, SCREEN_CLIENT_SOURCES_WINDOWS, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].stacking_key, 2);
    EXPECT_EQ(two[1].stacking_key, 1);

    // Another kind leaves the count as it was.
    int count = 5;
    EXPECT_EQ(s->ops->get_sources(s, 4, nullptr, &count), 0);
    EXPECT_EQ(count, 5);
    s->ops->destroy(s);
}

TEST_F(SourceSelectorTest, ScreensAreTheMonitorsInOrder)
{
    display->setMonitors({{{0, 0, 1920, 1080}, true}, {{1920, -200, 1280, 1024}, false}});
    screen_client_source_selector_s* s = make();
    // Reads the windows first, so window_mode is 1 and the 0 expected below shows that reading the
    // screens resets it.
    read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    const std::vector<screen_client_source_s> screens = read(s, SCREEN_CLIENT_SOURCES_SCREENS);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(s->window_mode, 0);
    // A screen's id is its index among the monitors. This one starts above the first, so its
    // bottom is -200 + 1024 = 824 and its right edge 1920 + 1280 = 3200.
    EXPECT_EQ(screens[1].id, 1);
    EXPECT_EQ(screens[1].type, SCREEN_CLIENT_SOURCE_SCREEN);
    EXPECT_EQ(screens[1].left, 1920);
    EXPECT_EQ(screens[1].top, -200);
    EXPECT_EQ(screens[1].right, 3200);
    EXPECT_EQ(screens[1].bottom, 824);
    EXPECT_EQ(screens[1].stacking_key, 0);
    EXPECT_EQ(screens[1].flags, 0u);
    EXPECT_EQ(read(s, SCREEN_CLIENT_SOURCES_SCREENS, 1).size(), 1u);
    s->ops->destroy(s);
}

TEST_F(SourceSelectorTest, SelectedWindowOffScreenComesBackAsOneExtraRecordAndRedrawsWhenThatFlips)
{
    // Window 2 keeps its place between the others and changes just its on-screen state, as a
    // minimised window would in the fake's list.
    auto setMinimised = [&](bool minimised) {
        display->setWindows({window(3, "a", "front"), window(2, "b", "shared", 0, !minimised), window(1, "c", "back")});
    };
    setMinimised(false);
    screen_client_source_selector_s* s = make();
    screen_client_source_s shared = read(s, SCREEN_CLIENT_SOURCES_WINDOWS)[1];
    ASSERT_EQ(shared.id, 2);
    s->ops->select_source(s, &shared);
    EXPECT_EQ(s->selected_id, 2);
    EXPECT_EQ(s->selected_type, SCREEN_CLIENT_SOURCE_WINDOW);

    // With a window selected, the list ends at it.
    EXPECT_EQ(read(s, SCREEN_CLIENT_SOURCES_WINDOWS).size(), 2u);
    // Throws away the calls made by init and the selection, so the next comparison sees the redraw
    // alone.
    windows->take();

    setMinimised(true);
    std::vector<screen_client_source_s> records = read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, 3);
    EXPECT_EQ(records[1].id, 2);
    // The extra record takes key 1 rather than the 511 that would follow window 3, and window 1
    // behind it stays out of the list.
    EXPECT_EQ(records[1].stacking_key, 1);
    EXPECT_EQ(records[1].type, SCREEN_CLIENT_SOURCE_WINDOW);
    EXPECT_EQ(records[1].flags, uint32_t(SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN));
    // The bounds are still filled in while the window is off screen: id 2 gives 2 × 10 = 20.
    EXPECT_EQ(records[1].left, 20);
    EXPECT_EQ(windows->take(), std::vector<std::string>{"redraw"});
    // A second read in the same state must not redraw; the trigger is the change, not the state.
    read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    EXPECT_TRUE(windows->take().empty());

    // Back on screen, then off again: each flip redraws.
    setMinimised(false);
    EXPECT_EQ(read(s, SCREEN_CLIENT_SOURCES_WINDOWS)[1].flags, 0u);
    EXPECT_EQ(windows->take(), std::vector<std::string>{"redraw"});
    setMinimised(true);
    EXPECT_EQ(read(s, SCREEN_CLIENT_SOURCES_WINDOWS)[1].flags, uint32_t(SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN));
    EXPECT_EQ(windows->take(), std::vector<std::string>{"redraw"});

    // With a screen selected there is no window list.
    screen_client_source_s screen{};
    screen.type = SCREEN_CLIENT_SOURCE_SCREEN;
    s->ops->select_source(s, &screen);
    EXPECT_TRUE(read(s, SCREEN_CLIENT_SOURCES_WINDOWS).empty());
    s->ops->destroy(s);
}

TEST(WindowVisibilityTest, AtStartAHidePostsAndARevealDoesNot)
{
    WindowVisibility visibility;
    Posted posted;
    visibility.setPoster([&](const char* name) {
        std::lock_guard<std::mutex> hold(posted.lock);
        posted.names.push_back(name);
    });
    visibility.reveal();
    // The wait has to come before the check for emptiness, or the test would pass before the
    // reveal had been handled.
    ASSERT_TRUE(visibility.waitIdle(10s));
    EXPECT_TRUE(posted.take().empty());
    // Two hides in a row give one post, since the second changes nothing.
    visibility.hide();
    visibility.hide();
    ASSERT_TRUE(visibility.waitIdle(10s));
    EXPECT_EQ(posted.take(), std::vector<std::string>{"kHideAllWindows"});
}

TEST_F(SourceSelectorTest, ScreensHideWindowsRevealOncePerChange)
{
    display->setMonitors({{{0, 0, 800, 600}, true}});
    display->setWindows({window(1, "a", "x")});
    screen_client_source_selector_s* s = make();
    // Reading the screens is what hides the windows and reading the windows is what reveals them;
    // there is no separate operation for either.
    read(s, SCREEN_CLIENT_SOURCES_SCREENS);
    EXPECT_EQ(postedNow(), std::vector<std::string>{"kHideAllWindows"});
    read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    EXPECT_EQ(postedNow(), std::vector<std::string>{"kRevealAllWindows"});
    read(s, SCREEN_CLIENT_SOURCES_SCREENS);
    EXPECT_EQ(postedNow(), std::vector<std::string>{"kHideAllWindows"});
    // Not collected here, so that the last comparison shows the order: the reveal from this read,
    // then the hide that destroy posts.
    read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    s->ops->destroy(s);
    EXPECT_EQ(postedNow(), (std::vector<std::string>{"kRevealAllWindows", "kHideAllWindows"}));
}

TEST_F(SourceSelectorTest, OperationsDriveTheSelectionWindows)
{
    display->setMonitors({{{0, 0, 1920, 1080}, true}});
    display->setWindows({window(4, "a", "front"), window(3, "b", "back")});
    display->setPointer(640, 360);
    screen_client_source_selector_s* s = make();
    // The controller is made during init, before any operation needs it.
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(display->trackers(), 1);
    EXPECT_EQ(windows->take(), std::vector<std::string>{"setSelectorObject"});

    EXPECT_EQ(s->ops->begin_selection(s), 0);
    EXPECT_EQ(s->ops->set_pointer_handler(s, onPointer, nullptr), 0);
    EXPECT_EQ(s->ops->clear_pointer_handler(s), 0);
    EXPECT_EQ(
        windows->take(),
        (std::vector<std::string>{"setupMaskWindow", "startSelection", "setMouseCallback", "setMouseCallback(none)"}));
    int32_t x = 0, y = 0;
    EXPECT_EQ(s->ops->get_pointer_position(s, &x, &y), 0);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 360);

    // The mask by source type while choosing a screen.
    const screen_client_source_s screen = read(s, SCREEN_CLIENT_SOURCES_SCREENS)[0];
    screen_client_source_s all = screen;
    all.type = SCREEN_CLIENT_SOURCE_ALL_SCREENS;
    screen_client_source_s other = screen;
    other.type = SCREEN_CLIENT_SOURCE_WINDOW;
    EXPECT_EQ(s->ops->show_mask(s, &screen, nullptr, 0), 0);
    EXPECT_EQ(windows->m_hole, (SelectionRect{0, 0, 1920, 1080}));
    EXPECT_EQ(s->ops->show_mask(s, &all, nullptr, 0), 0);
    // In screen mode a window source, like the null source after it, succeeds without touching the
    // selection windows, so two names are recorded for four calls.
    EXPECT_EQ(s->ops->show_mask(s, &other, nullptr, 0), 0);
    EXPECT_EQ(s->ops->show_mask(s, nullptr, nullptr, 0), 0);
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"frameScreenAtRect", "showAllSelectionWindows"}));

    // In window mode, a hole with the covered parts.
    const std::vector<screen_client_source_s> list = read(s, SCREEN_CLIENT_SOURCES_WINDOWS);
    // The occluder's edges are top 10, left 40, bottom 60 and right 90. They reach the controller
    // as x 40, y 10, width 90 - 40 = 50 and height 60 - 10 = 50.
    const screen_client_occluder_s covered[] = {{10, 40, 60, 90, &list[0]}};
    EXPECT_EQ(s->ops->show_mask(s, &list[1], covered, 1), 0);
    EXPECT_EQ(windows->take(), std::vector<std::string>{"punchHole"});
    EXPECT_EQ(windows->m_hole, (SelectionRect{30, 15, 300, 200}));
    EXPECT_EQ(windows->m_occlusions, (std::vector<SelectionRect>{{40, 10, 50, 50}}));

    EXPECT_EQ(s->ops->select_source(s, &list[1]), 0);
    EXPECT_EQ(s->ops->remote_controlled_begin(s), 0);
    EXPECT_EQ(s->remote_controlled, 1);
    EXPECT_EQ(s->ops->remote_controlled_end(s), 0);
    EXPECT_EQ(s->remote_controlled, 0);
    // Cancelling tells the controller windowSelectionHasBeenSet just as selecting does, which is
    // why that name stands at both ends of the expected list.
    EXPECT_EQ(s->ops->cancel(s), 0);
    EXPECT_EQ(s->selected_id, -1);
    EXPECT_EQ(s->selected_type, 0);
    EXPECT_EQ(s->ops->unused(s), -1);
    EXPECT_EQ(windows->take(),
              (std::vector<std::string>{"windowSelectionHasBeenSet", "beginHostControlled", "endHostControlled",
                                        "windowSelectionHasBeenSet"}));

    // A desktop, active-window or monitor change asks the core to read the windows again.
    ASSERT_NE(display->watcher(), nullptr);
    display->watcher()->desktopChanged();
    display->watcher()->monitorsChanged();
    // Both notifications reach the callback as event 1, so the receiver can't tell a desktop
    // change from a monitor change.
    EXPECT_EQ(results, (std::vector<int>{1, 1}));

    // Holding the first recording keeps its address in use, so the later comparison with the new
    // controller can't be fooled by a reused one.
    std::shared_ptr<RecordingWindows> first = windows;
    EXPECT_EQ(s->ops->destroy(s), 0);
    EXPECT_EQ(first->take(), std::vector<std::string>{"unshare"});
    EXPECT_EQ(display->trackers(), 0);
    EXPECT_EQ(display->watcher(), nullptr);
    // Earlier reads in this test have posted too, so just the last name is compared: the hide that
    // destroy causes.
    EXPECT_EQ(postedNow().back(), "kHideAllWindows");

    // The controller went with the selector: the next one makes a new one.
    screen_client_source_selector_s* again = make();
    EXPECT_EQ(controllersMade, 2);
    EXPECT_NE(windows, first);
    again->ops->destroy(again);
}

TEST_F(SourceSelectorTest, WithoutTheControllerItsOperationsFailAndThePointerNeedsAScreen)
{
    // Must be set before make(), because init is what calls the factory. Init still succeeds
    // without a controller.
    withController = false;
    display->setPointer(0, 0, false);
    screen_client_source_selector_s* s = make();
    screen_client_source_s source{};
    EXPECT_EQ(s->ops->set_pointer_handler(s, onPointer, nullptr), -1);
    EXPECT_EQ(s->ops->clear_pointer_handler(s), -1);
    EXPECT_EQ(s->ops->begin_selection(s), -1);
    EXPECT_EQ(s->ops->show_mask(s, &source, nullptr, 0), -1);
    // Selecting a source works without the controller, and so does destroy, whereas the mask,
    // selection and pointer handler operations return -1.
    EXPECT_EQ(s->ops->select_source(s, &source), 0);
    int32_t x = 0, y = 0;
    EXPECT_EQ(s->ops->get_pointer_position(s, &x, &y), -1);
    EXPECT_EQ(s->ops->destroy(s), 0);

    // With nothing installed there is no display to work on, so init itself fails.
    screen_client_source_selector_install({});
    screen_client_source_selector_s* none = nullptr;
    EXPECT_EQ(screen_client_source_selector_init(&none, onResult, nullptr), -1);
}

} // namespace source_selector_test
