// The meeting window's sharing on a real X server (run under xvfb-run, with one screen or two): the
// minimise requests for the main and meeting windows when the user picks a window to share, and
// the map requests that bring them back when the selection is cancelled, as a window manager sees
// them (the test holds the root window's redirection, as one would); and the home view's share
// button, which opens its menu at the pointer with two screens and shares the screen under the
// pointer with one.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/UserDefaults.h"
#include "tests/support/CallMediaDoubles.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace kivo::test::meeting_window_sharing_on_screen_test {

// The least of a window manager on its own connection: maps and configures what is asked,
// unmaps a window asked to become iconic, and writes down both kinds of request. A slow one holds
// the unmaps of the iconify requests until it is let go.
class RecordingWindowManager {
public:
    // Takes over the root window's redirection and starts the event thread. A failed connection or
    // a refused redirection leaves m_ready false and no thread running, so a caller must check
    // isReady() first.
    RecordingWindowManager()
    {
        // The connection is separate from the one Qt uses. The X server redirects other clients'
        // map and configure requests here, while those this connection sends itself take effect
        // directly, so granting a map does not come back as another request.
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // X lets one client at a time select substructure redirection. The checked request waits
        // for the server's answer, so a window manager already in place shows up here as an error.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask));
        m_ready = !error;
        free(error);
        const char name[] = "WM_CHANGE_STATE";
        // The 0 has the atom created if no client has named it yet. The length leaves out the
        // terminating null: the array has 16 bytes, the name 15.
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof(name) - 1, name), nullptr);
        m_changeState = atom ? atom->atom : XCB_NONE;
        free(atom);
        // Started last: the thread reads the connection and the atom without a lock, so both must
        // be set before it runs.
        if (m_ready)
            m_thread = std::thread([this] { run(); });
    }
    // The thread must have ended before the disconnect, since it uses the connection until it
    // leaves its loop. The poll timeout lets it see m_stop within about 20 ms even with no X
    // traffic.
    ~RecordingWindowManager()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }

    bool isReady() const { return m_ready; }
    // "iconify <id>" and "map <id>", in order.
    QStringList requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Compares whole entries, so "map 12" is not found in "map 123".
    bool asked(const QString& request) const { return requests().contains(request); }
    // While held, the windows asked to become iconic stay mapped; the release unmaps them.
    void holdIconifies()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    // Clears the flag and nothing else; the event thread does the unmapping on its next pass, so
    // the windows may still be mapped when this returns.
    void releaseIconifies()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
    }

private:
    // Locks m_mutex itself, so it must not be called with that mutex held: std::mutex is not
    // recursive.
    void note(const QString& request)
    {
        std::lock_guard lock(m_mutex);
        m_requests << request;
    }
    void run()
    {
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop) {
            // The result is ignored on purpose: a timeout must still lead to the check for
            // released windows below, and events xcb has already read into its queue would not
            // wake the poll.
            poll(&fd, 1, 20);
            {
                std::lock_guard lock(m_mutex);
                if (!m_holding) {
                    // The exchange empties the list as it is read, so a held window is unmapped
                    // once and not again on later passes.
                    for (const xcb_window_t window : std::exchange(m_held, {}))
                        xcb_unmap_window(m_connection, window);
                }
            }
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                handle(event);
                free(event);
            }
            // xcb buffers requests; without this flush the maps, configures and unmaps above could
            // stay unsent while the loop waits in poll.
            xcb_flush(m_connection);
        }
    }
    void handle(xcb_generic_event_t* event)
    {
        // The top bit marks events sent by another client with SendEvent, as client messages are.
        // Type 33 then arrives as 161, and 161 & 0x7f is 33 again.
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
            const auto* map = reinterpret_cast<xcb_map_request_event_t*>(event);
            note(QStringLiteral("map %1").arg(map->window));
            xcb_map_window(m_connection, map->window);
            break;
        }
        case XCB_CONFIGURE_REQUEST: {
            const auto* configure = reinterpret_cast<xcb_configure_request_event_t*>(event);
            // Room for the seven fields a configure request can name. The server expects the
            // values packed in the order of the mask bits, lowest first, so the checks below must
            // keep their order. With only width and height asked (mask 4 | 8 = 12), values[0] is
            // the width and values[1] the height.
            uint32_t values[7];
            int count = 0;
            const uint16_t mask = configure->value_mask;
            if (mask & XCB_CONFIG_WINDOW_X)
                values[count++] = uint32_t(configure->x);
            if (mask & XCB_CONFIG_WINDOW_Y)
                values[count++] = uint32_t(configure->y);
            if (mask & XCB_CONFIG_WINDOW_WIDTH)
                values[count++] = configure->width;
            if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                values[count++] = configure->height;
            if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                values[count++] = configure->border_width;
            if (mask & XCB_CONFIG_WINDOW_SIBLING)
                values[count++] = configure->sibling;
            if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
                values[count++] = configure->stack_mode;
            // The mask goes on unchanged, so it names exactly the fields packed above and the
            // client gets the geometry it asked for.
            xcb_configure_window(m_connection, configure->window, mask, values);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // IconicState.
            if (message->type == m_changeState && message->data.data32[0] == 3) {
                // Noted before the lock below is taken, as note() needs the same mutex. A test
                // that sees this entry therefore knows the request arrived, not yet that the
                // window is unmapped.
                note(QStringLiteral("iconify %1").arg(message->window));
                std::lock_guard lock(m_mutex);
                if (m_holding)
                    m_held << message->window;
                else
                    xcb_unmap_window(m_connection, message->window);
            }
            break;
        }
        default: break;
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_changeState = XCB_NONE;
    bool m_ready = false;
    // Set by the destroying thread and read by the event thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_requests, m_holding and m_held, which the tests' thread and the event thread share.
    // Mutable so that the const requests() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_requests;
    bool m_holding = false;
    QList<xcb_window_t> m_held;
};

// Shows a main window and a real meeting window under the recording window manager, with the call
// media replaced by doubles. Tests read the window side from windowManager and the sharing side
// from the media log.
class MeetingWindowSharingOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(windowManager.isReady()) << "another window manager holds the root window";
        auto user = std::make_shared<Profile>();
        user->setModelId(101);
        Session::setCurrentSession(user);
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("kivo.conf")));
        ConferenceCallManager::Environment environment;
        environment.showMeetingOngoingView = [](const std::shared_ptr<Meeting>&) {};
        environment.didAnswerCallWithMeeting = [](const std::shared_ptr<Meeting>&) {};
        manager = std::make_unique<ConferenceCallManager>(*defaults, environment);

        mainWindow.resize(400, 300);
        mainWindow.move(20, 20);
        mainWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));

        MeetingWindowController::Environment e;
        e.mainWindow = [this]() -> QWidget* { return &mainWindow; };
        // No connection of this name is opened here, so the window gets disconnected buses and the
        // test does not touch the desktop's own.
        e.sessionBus = QDBusConnection(QStringLiteral("kivo-no-bus"));
        e.systemBus = QDBusConnection(QStringLiteral("kivo-no-bus"));
        e.audioDevices = [] { return QList<AudioDevice>(); };
        e.savedInputDeviceId = [] { return std::optional<QString>(); };
        e.savedOutputDeviceId = [] { return std::optional<QString>(); };
        e.dismissMutedNotification = [] {};
        // The held record of a call with its relay, without an id: never joined.
        auto meeting = std::make_shared<Meeting>();
        meeting->setModelId(700);
        meeting->setSummary(QStringLiteral("Demo Standup"));
        auto call = std::make_shared<Call>();
        call->setHost(QStringLiteral("audio.kivo.test:5000"));
        call->setUuid(QStringLiteral("on-screen-call"));
        call->setDesktopStrovaUrl(QStringLiteral("wss://screen.kivo.test/desktop"));
        meeting->setCall(call);
        window = std::make_unique<MeetingWindowController>(*manager, meeting, false, MeetingWindow::Callbacks{}, e);
        // The manager's window, as a joined meeting's is: the control bar reaches it through the
        // manager. The test owns it.
        manager->setMeetingWindowController(std::shared_ptr<MeetingWindow>(window.get(), [](MeetingWindow*) {}));
        window->move(60, 60);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Fails the set-up unless the call's screen client is the recording double; the tests
        // cancel a selection through its delegate.
        client = dynamic_cast<RecordingScreenClient*>(call->screenClient().get());
        ASSERT_NE(client, nullptr);
        // Drops what setting up wrote, so each test compares screenRequests() with its own actions
        // alone.
        media.audio->log.clear();
    }
    void TearDown() override
    {
        if (window)
            window->cleanUp();
        // The manager's pointer has an empty deleter and keeps nothing alive, so it must be
        // dropped before the window is destroyed on the next line.
        manager->setMeetingWindowController(nullptr);
        window.reset();
        // Runs pending deleteLater() deletions while the manager still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        manager.reset();
        Session::setCurrentSession(nullptr);
    }

    QStringList screenRequests() const
    {
        return media.audio->log.filter(QRegularExpression(QStringLiteral("^screen (select|unshare)")));
    }

    // Declared first so that it is destroyed last: the windows below are still managed while they
    // go away.
    RecordingWindowManager windowManager;
    ScopedCallMedia media;
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ConferenceCallManager> manager;
    QMainWindow mainWindow;
    std::unique_ptr<MeetingWindowController> window;
    RecordingScreenClient* client = nullptr;
};

TEST_F(MeetingWindowSharingOnScreenTest, PickingAWindowMinimisesBothWindowsAndTheCancelBringsThemBack)
{
    // The id in decimal, the form in which the window manager writes it down.
    const QString meetingId = QString::number(window->winId());
    const QString mainId = QString::number(mainWindow.winId());
    window->startSharingWindow(nullptr);
    EXPECT_EQ(screenRequests(), QStringList{QStringLiteral("screen selectWindow")});
    EXPECT_TRUE(waitUntil([&] {
        return windowManager.asked("iconify " + meetingId) && windowManager.asked("iconify " + mainId);
    })) << windowManager.requests().join(", ").toStdString();

    // Showing the windows in SetUp already left "map" entries for them. Looking only past this
    // mark keeps those from passing for the restore.
    const qsizetype before = windowManager.requests().size();
    client->delegate()->screenClientDidCancelSelection(client);
    EXPECT_TRUE(waitUntil([&] {
        const QStringList after = windowManager.requests().mid(before);
        return after.contains("map " + meetingId) && after.contains("map " + mainId);
    })) << windowManager.requests().join(", ").toStdString();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(mainWindow.isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

TEST_F(MeetingWindowSharingOnScreenTest, AMinimiseTheWindowManagerCarriesOutOnlyAfterTheCancelIsUndone)
{
    // The window manager gets to the minimise requests only after the cancel: the restore's maps
    // find both windows still mapped, and then the windows go down.
    windowManager.holdIconifies();
    const QString meetingId = QString::number(window->winId());
    const QString mainId = QString::number(mainWindow.winId());
    window->startSharingWindow(nullptr);
    // An assertion, because the rest means nothing unless both requests have arrived and are being
    // held before the cancel.
    ASSERT_TRUE(waitUntil([&] {
        return windowManager.asked("iconify " + meetingId) && windowManager.asked("iconify " + mainId);
    })) << windowManager.requests().join(", ").toStdString();

    const qsizetype before = windowManager.requests().size();
    client->delegate()->screenClientDidCancelSelection(client);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(mainWindow.isMinimized());
    // Mapping a window that is still mapped produces no map request in X, so nothing new is
    // recorded here even though the restore has run.
    EXPECT_EQ(windowManager.requests().mid(before), QStringList());
    windowManager.releaseIconifies();
    // Both are asked back once they went down.
    EXPECT_TRUE(waitUntil([&] {
        const QStringList after = windowManager.requests().mid(before);
        return after.contains("map " + meetingId) && after.contains("map " + mainId);
    })) << windowManager.requests().join(", ").toStdString();
    // The entries above show only that the maps were asked for; these waits check that the windows
    // really come back on screen.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(mainWindow.isMinimized());
}

// The number of screens of the X server decides which branch runs, so covering both takes a run
// with one screen and a run with two.
TEST_F(MeetingWindowSharingOnScreenTest, TheShareButtonOpensTheMenuAtThePointerOnlyWithTwoScreens)
{
    auto* button = window->findChild<HoverButton*>(QStringLiteral("shareScreenButton"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(waitUntil([button] { return button->isVisible(); }));
    const QPoint pointer = button->mapToGlobal(button->rect().center());
    QCursor::setPos(pointer);
    // The menu's place is checked against the pointer, so the click waits until the move has taken
    // effect.
    ASSERT_TRUE(waitUntil([pointer] { return QCursor::pos() == pointer; }));
    button->click();
    QMenu* menu = window->shareScreenMenu();
    if (QGuiApplication::screens().size() > 1) {
        ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
        // Allows two pixels in all: an offset of (1, 1) passes, (2, 1) does not.
        EXPECT_LE((menu->geometry().topLeft() - pointer).manhattanLength(), 2);
        // Opening the menu alone must not start a selection; that waits for a choice in it.
        EXPECT_EQ(screenRequests(), QStringList());
        menu->hide();
    } else {
        EXPECT_EQ(screenRequests(), QStringList{QStringLiteral("screen selectDefault")});
        EXPECT_FALSE(menu->isVisible());
    }
}

} // namespace kivo::test::meeting_window_sharing_on_screen_test
