// The capture visibility of the application's windows: the process-wide setting moves between its
// two states with one notification per change, in order; windows register with the capture
// registry, start in the current state, follow the changes and count as visible while full
// screen; and the focus helper gives the focus only where it can go.

#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/KivoWindow.h"
#include "app/UIKit/WindowCaptureRegistry.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "app/UIKit/WindowResponder.h"
#include "platform/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace kivo {
namespace capture_visibility_test {

using test::waitUntil;

// What the windows told the registry, by window id.
class RecordingRegistry : public WindowCaptureRegistry {
public:
    // The maps are guarded because reports may overlap with the test's reads when a change runs on
    // the showing queue. Adding an id again replaces its entry.
    void add(quint64 id, Kind kind, int type) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries[id] = {kind, type};
    }
    void setSharingType(quint64 id, int type) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Without this check, operator[] would create an entry for an id that was never added, and
        // typeOf would then report a window that is not registered.
        if (m_entries.count(id))
            m_entries[id].second = type;
    }
    void remove(quint64 id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Erasing an id that is not there does nothing, so repeated removal is harmless.
        m_entries.erase(id);
    }
    // The registered type, or -1 for an unknown window.
    int typeOf(quint64 id) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_entries.find(id);
        return found == m_entries.end() ? -1 : found->second.second;
    }
    // Returned as an int so that -1 can stand for an unknown window, as in typeOf.
    int kindOf(quint64 id) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_entries.find(id);
        return found == m_entries.end() ? -1 : int(found->second.first);
    }

private:
    // Mutable because the const readers have to lock it too.
    mutable std::mutex m_lock;
    std::map<quint64, std::pair<Kind, int>> m_entries;
};

// Gives each test a registry that records and two counters fed by the reveal and hide
// notifications. Requests to change the setting run later on a queue, so a test asks, calls
// settle(), and then reads posted() or the registry.
class CaptureVisibilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the test body so that the windows made there report to this registry.
        WindowCaptureRegistry::install(m_registry);
        // Builds one observer per notification name. The block captures the fixture and a pointer
        // to one of its counters, so the fixture must outlive the registration.
        auto count = [this](const char* name, int* counter) {
            return NotificationCenter::defaultCenter().addObserverForName(QString::fromLatin1(name), nullptr, nullptr,
                                                                          [this, counter](const Notification&) {
                                                                              // The notification may be delivered on another
                                                                              // thread than the one reading the counters.
                                                                              std::lock_guard<std::mutex> hold(m_lock);
                                                                              ++*counter;
                                                                          });
        };
        m_revealToken = count(KivoAppearanceUtility::kRevealAllWindows, &m_reveals);
        m_hideToken = count(KivoAppearanceUtility::kHideAllWindows, &m_hides);
    }
    void TearDown() override
    {
        // Every test leaves the process-wide setting as it found it: hidden.
        KivoAppearanceUtility::hideKivoWindows();
        // The hide requested above only takes effect on the queue. Waiting here keeps it from
        // reaching into the next test.
        settle();
        // The observers point into this fixture and must be gone before it is destroyed.
        NotificationCenter::defaultCenter().removeObserver(m_revealToken);
        NotificationCenter::defaultCenter().removeObserver(m_hideToken);
        // By now the windows local to the test body have been destroyed, so they could still
        // deregister from the recording registry.
        WindowCaptureRegistry::install(nullptr);
    }
    // Waits until every change asked for so far has run.
    static void settle()
    {
        // An empty block run synchronously returns once the blocks queued ahead of it are done;
        // this depends on the queue running them in order.
        KivoAppearanceUtility::sharedInstance().showingQueue()->sync([] {});
    }
    // Both counters are read under one lock, so the pair belongs to a single moment.
    std::pair<int, int> posted()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return {m_reveals, m_hides};
    }

    std::shared_ptr<RecordingRegistry> m_registry = std::make_shared<RecordingRegistry>();
    std::mutex m_lock;
    int m_reveals = 0;
    int m_hides = 0;
    ObserverToken m_revealToken;
    ObserverToken m_hideToken;
};

TEST_F(CaptureVisibilityTest, EachChangeOfTheSettingPostsOnceAndARequestForTheCurrentStateNothing)
{
    // The expected counts below hold only if the setting starts hidden, which is type 0; visible
    // is 1.
    ASSERT_EQ(KivoAppearanceUtility::sharedInstance().windowSharingType(), 0u);
    KivoAppearanceUtility::hideKivoWindows();
    settle();
    EXPECT_EQ(posted(), std::make_pair(0, 0)) << "a hide while hidden posts nothing";

    // Both requests are made before either is waited for, so the second must be compared with the
    // state the first one leaves behind.
    KivoAppearanceUtility::showKivoWindows();
    KivoAppearanceUtility::showKivoWindows();
    settle();
    EXPECT_EQ(posted(), std::make_pair(1, 0)) << "two reveals post once";
    EXPECT_EQ(KivoAppearanceUtility::sharedInstance().windowSharingType(), 1u);

    KivoAppearanceUtility::hideKivoWindows();
    // With false this is a request to hide. The call before it has already hidden the windows, so
    // the hides stay at 1 and do not reach 2.
    KivoAppearanceUtility::showKivoWindows(false);
    settle();
    EXPECT_EQ(posted(), std::make_pair(1, 1));
    EXPECT_EQ(KivoAppearanceUtility::sharedInstance().windowSharingType(), 0u);
}

TEST_F(CaptureVisibilityTest, WindowsRegisterStartInTheCurrentStateAndFollowTheSetting)
{
    KivoWindow before;
    before.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&before));
    // The id is read once the window is exposed; 0 would mean that it has none yet.
    const quint64 beforeId = before.captureVisibility()->windowId();
    ASSERT_NE(beforeId, 0u);
    EXPECT_EQ(m_registry->typeOf(beforeId), 0);
    EXPECT_EQ(m_registry->kindOf(beforeId), int(WindowCaptureRegistry::Window));

    KivoAppearanceUtility::showKivoWindows();
    settle();
    EXPECT_EQ(m_registry->typeOf(beforeId), 1) << "a shown window follows the reveal";

    // A window made after the reveal starts visible; so does a panel, and an overlay keeps its kind.
    KivoPanel panel;
    KivoTransparentWindow overlay(nullptr, WindowCaptureRegistry::Overlay);
    // The casts give the list one element type, since the panel and the overlay are different
    // classes.
    for (QWidget* window : {static_cast<QWidget*>(&panel), static_cast<QWidget*>(&overlay)}) {
        window->resize(50, 50);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    EXPECT_EQ(m_registry->typeOf(panel.captureVisibility()->windowId()), 1);
    EXPECT_EQ(m_registry->typeOf(overlay.captureVisibility()->windowId()), 1);
    EXPECT_EQ(m_registry->kindOf(overlay.captureVisibility()->windowId()), int(WindowCaptureRegistry::Overlay));
    // The attribute keeps Qt from delivering mouse events to the widget, and the flag below tells
    // the window system to pass input through the whole window.
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(overlay.windowFlags() & Qt::WindowTransparentForInput);

    KivoAppearanceUtility::hideKivoWindows();
    settle();
    for (const quint64 id : {beforeId, panel.captureVisibility()->windowId(), overlay.captureVisibility()->windowId()})
        EXPECT_EQ(m_registry->typeOf(id), 0);

    // A window that goes leaves the registry.
    quint64 briefId = 0;
    {
        KivoWindow brief;
        brief.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&brief));
        briefId = brief.captureVisibility()->windowId();
        // Shows that the window was registered at all; otherwise the -1 below would prove nothing
        // about its removal.
        ASSERT_EQ(m_registry->typeOf(briefId), 0);
    }
    // The id was copied out of the block because the window can no longer be asked for it.
    EXPECT_EQ(m_registry->typeOf(briefId), -1);
    EXPECT_EQ(m_registry->typeOf(beforeId), 0) << "the other windows stay";
}

TEST_F(CaptureVisibilityTest, EveryWindowOfOtherBasesIsAdoptedAndAlertsChangeTheirOwnWindow)
{
    // Adoption is switched on before the alert exists, so the follower has to be attached when the
    // alert appears.
    WindowCaptureVisibility::adoptEveryWindow();
    KivoAlert alert;
    alert.setMessageText(QStringLiteral("Message"));
    alert.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
    WindowCaptureVisibility* follower = WindowCaptureVisibility::of(&alert);
    ASSERT_NE(follower, nullptr) << "a dialog shown after adoption gets a follower";
    const quint64 id = follower->windowId();
    EXPECT_EQ(m_registry->typeOf(id), 0);
    // The alert's content stands for the alert: its window changes.
    KivoAppearanceUtility::makeWindowVisible(alert.informativeTextField());
    // No settle() is needed: a change to a single window is in place when the call returns, unlike
    // a change to the process-wide setting.
    EXPECT_EQ(m_registry->typeOf(id), 1);
    // The window may be named directly as well as through one of its child widgets.
    KivoAppearanceUtility::makeWindowHidden(&alert);
    EXPECT_EQ(m_registry->typeOf(id), 0);
}

TEST_F(CaptureVisibilityTest, AFullScreenWindowIsVisibleUntilItLeavesFullScreen)
{
    KivoWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const quint64 id = window.captureVisibility()->windowId();
    ASSERT_EQ(m_registry->typeOf(id), 0);

    window.showFullScreen();
    // The window system may apply the new state later, so it is waited for before the type is
    // read.
    ASSERT_TRUE(waitUntil([&] { return window.isFullScreen(); }));
    EXPECT_EQ(m_registry->typeOf(id), 1);
    KivoAppearanceUtility::hideKivoWindows();
    settle();
    EXPECT_EQ(window.captureVisibility()->sharingType(), 1) << "full screen is visible whatever the setting";

    // The setting moved on meanwhile; back from full screen the window takes its current value.
    KivoAppearanceUtility::showKivoWindows();
    KivoAppearanceUtility::hideKivoWindows();
    settle();
    // While the window was full screen the setting went to visible and back to hidden. The window
    // must come out with the final 0, not with the 1 it has been carrying.
    window.showNormal();
    ASSERT_TRUE(waitUntil([&] { return !window.isFullScreen(); }));
    EXPECT_EQ(m_registry->typeOf(id), 0);
}

TEST(WindowResponderTest, TheFocusGoesOnlyToAWidgetThatTakesIt)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    auto* label = new QLabel(QStringLiteral("no focus"), &window);
    auto* disabled = new QLineEdit(&window);
    disabled->setEnabled(false);
    // The casts give the list a single pointer type for the layout loop.
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(other), static_cast<QWidget*>(label),
                       static_cast<QWidget*>(disabled)})
        layout->addWidget(w);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(makeFirstResponderIfPossible(field));
    // focusWidget() is the child the window remembers as focused, so the check does not depend on
    // the window being active.
    EXPECT_EQ(window.focusWidget(), field);

    struct Case {
        const char* what;
        QWidget* view;
    };
    // Three reasons to refuse: a QLabel takes no focus by default, a disabled field cannot, and a
    // null pointer names no widget.
    for (const Case& c : {Case{"a label", label}, Case{"a disabled field", disabled}, Case{"nothing", nullptr}}) {
        EXPECT_FALSE(makeFirstResponderIfPossible(c.view)) << c.what;
        EXPECT_EQ(window.focusWidget(), field) << c.what << " leaves the focus where it was";
    }
    // Ends with an accepted request, so the refusals above cannot be explained by a helper that
    // has stopped moving the focus.
    EXPECT_TRUE(makeFirstResponderIfPossible(other));
    EXPECT_EQ(window.focusWidget(), other);
}

} // namespace capture_visibility_test
} // namespace kivo
