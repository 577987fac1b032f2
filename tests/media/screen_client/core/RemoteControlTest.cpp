// Remote control end to end through the fake screen relay on loopback: a presenter's and a
// viewer's worker in one process (and plain relay connections as further viewers), the
// presenter's dialogs answered by the test as the user would, recording toasts and a recording
// desktop: requests, answers, refusals, the viewer's input arriving as injected input, and the
// ends of control; and what hostile peers try: floods of requests, a viewer allowed twice, answers
// and ends of control from a peer that does not present, names that are not one line.

#include "media/screen_client/source/remote_control_host_manager.h"
#include "media/screen_client/source/screen_client_control_message.pb.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/core/RemoteControlDoubles.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/StepUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remote_control_test {

using namespace std::chrono_literals;
using remote_control_doubles::RecordingPlatform;
using remote_control_doubles::ToastLog;
using Strings = std::vector<std::string>;
using Message = ScreenClientControlMessage;

// Waits on the clock, sleeping briefly between looks, and runs `step` (a fake's service) meanwhile.
bool eventually(const std::function<bool()>& done, const std::function<void()>& step = {},
                std::chrono::milliseconds timeout = 10s)
{
    return kivo::test::stepUntil(
        [&] {
            if (step)
                step();
            std::this_thread::sleep_for(2ms);
        },
        done, timeout);
}

// One worker with what it reported: events, dialogs asked for, join results, log lines, and the
// poster of the viewer's input.
struct Client {
    struct Dialog {
        int kind;
        uint32_t profile;
        std::string name;
        screen_client_join_dialog_result_fn result;
        void* context;
    };

    screen_client_worker_s* worker = nullptr;
    int connection = 0;
    mutable std::mutex lock;
    std::vector<int> events;
    std::vector<Dialog> dialogs;
    std::vector<int> joinResults;
    Strings lines;
    screen_client_input_poster_fn poster = nullptr;
    void* posterContext = nullptr;
    int inputEnded = 0;

    const screen_client_worker_ops_s* ops() const { return screen_client_worker_operations(worker); }
    const void* core() const { return screen_client_worker_core(worker); }
    template <typename T>
    T read(const T& field) const
    {
        std::lock_guard<std::mutex> hold(lock);
        return field;
    }
    size_t count(int event) const
    {
        std::lock_guard<std::mutex> hold(lock);
        return size_t(std::count(events.begin(), events.end(), event));
    }
    bool logged(const std::string& text) const { return loggedCount(text) > 0; }
    size_t loggedCount(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(lock);
        return size_t(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    // The dialog's answer, given on the test's thread as the user's would be on the main thread.
    void answer(size_t index, int value)
    {
        const Dialog dialog = read(dialogs).at(index);
        dialog.result(value, dialog.context);
    }
    // As the pane's input blocks: false while no poster is registered.
    bool input(int kind, int action, int32_t a, int32_t b, int32_t extra = 0)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!poster)
            return false;
        screen_client_input_event_s event;
        event.kind = kind;
        event.action = action;
        event.value1 = a;
        event.value2 = b;
        event.extra = extra;
        poster(&event, posterContext);
        return true;
    }

    static void onEvent(int event, const void*, void* context)
    {
        auto* self = static_cast<Client*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->events.push_back(event);
    }
    static void onLog(int, const char* text, void* context)
    {
        auto* self = static_cast<Client*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->lines.emplace_back(text);
    }
    static void onJoinResult(int result, void* context)
    {
        auto* self = static_cast<Client*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->joinResults.push_back(result);
    }
    static void onDialog(int kind, uint32_t profile, const char* name, screen_client_join_dialog_result_fn result,
                         void* context, void* instance)
    {
        auto* self = static_cast<Client*>(instance);
        std::lock_guard<std::mutex> hold(self->lock);
        self->dialogs.push_back({kind, profile, name ? name : "", result, context});
    }
    static void onRegister(screen_client_input_poster_fn poster, void* context, void* instance)
    {
        auto* self = static_cast<Client*>(instance);
        std::lock_guard<std::mutex> hold(self->lock);
        self->poster = poster;
        self->posterContext = context;
    }
    static void onInputEnded(void* instance)
    {
        auto* self = static_cast<Client*>(instance);
        std::lock_guard<std::mutex> hold(self->lock);
        self->poster = nullptr;
        ++self->inputEnded;
    }
};

// A viewer that is only a relay connection, serviced on the test's thread.
struct PlainViewer {
    screen_client_network_io* io = nullptr;
    bool open = false;
    std::vector<uint32_t> received; // event types of the control messages

    static void onEvent(int event, const uint8_t*, size_t, void* context)
    {
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN)
            static_cast<PlainViewer*>(context)->open = true;
    }
    static int onControl(uint8_t, const screen_client_remote_control_event* event, void* context)
    {
        static_cast<PlainViewer*>(context)->received.push_back(event->event_type);
        return 0;
    }
    bool got(uint32_t type) const { return std::count(received.begin(), received.end(), type) > 0; }
};

class RemoteControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_client_network_io_global_initialize();
        ASSERT_TRUE(relay.start());
        screen_client_modules_s modules;
        modules.makeToaster = [this](const screen_client_module_context_s& context) {
            return remote_control_doubles::makeRecordingToaster(&toasts, context.core);
        };
        screen_client_modules_install(modules);
        remote_control_platform_install(desktop.platform());
        capturer.windows[42] = {200, 10, 120, 80};
    }

    void TearDown() override
    {
        for (Client* client : {&presenter, &viewer})
            if (client->worker)
                client->ops()->destroy(client->worker);
        for (PlainViewer& plain : plainViewers)
            if (plain.io)
                screen_client_network_io_destroy(plain.io);
        screen_client_modules_install({});
        remote_control_platform_install({});
        relay.stop();
        screen_client_network_io_global_terminate();
    }

    void start(Client& client, uint32_t profile, const char* name)
    {
        const size_t before = relay.openConnections().size();
        ASSERT_EQ(screen_client_worker_init_with_logger(
                      &client.worker, profile, name, relay.url("/screen/client/4711").c_str(), "token", 5,
                      Client::onEvent, &client, &capturer, nullptr, Client::onLog, &client),
                  0);
        screen_client_worker_glue_s glue;
        glue.join_dialog_requester = Client::onDialog;
        glue.register_local_input = Client::onRegister;
        glue.remote_control_ended = Client::onInputEnded;
        glue.instance = &client;
        client.ops()->set_remote_control_glue(client.worker, &glue);
        ASSERT_EQ(client.ops()->open(client.worker), 0);
        ASSERT_TRUE(eventually([&] { return client.count(SCREEN_CLIENT_EVENT_OPEN) == 1; }));
        ASSERT_TRUE(relay.waitForOpen(before + 1));
        client.connection = relay.openConnections().back();
    }

    // The presenter shares; the viewer watches.
    void startBoth(int32_t sourceType = SCREEN_CLIENT_SOURCE_SCREEN)
    {
        start(presenter, 7, "Presenter");
        start(viewer, 9, "Viewer");
        share(sourceType);
        ASSERT_EQ(viewer.ops()->view(viewer.worker), 0);
        ASSERT_TRUE(relay.waitForReceived(viewer.connection, SCREEN_CLIENT_PACKET_VIEW, 1));
    }

    void share(int32_t type)
    {
        const screen_client_source_s source = type == SCREEN_CLIENT_SOURCE_WINDOW
            ? screen_client_source_s{42, 10, 200, 90, 320, 1, type, 0, 0.0f}
            : screen_client_source_s{1, 0, 160, 90, 320, 0, type, 0, 0.0f};
        const size_t shared = presenter.count(SCREEN_CLIENT_EVENT_SHARING_STARTED);
        const size_t packets = relay.received(presenter.connection, SCREEN_CLIENT_PACKET_SHARE).size();
        ASSERT_EQ(presenter.ops()->share(presenter.worker, &source), 0);
        ASSERT_TRUE(eventually([&] { return presenter.count(SCREEN_CLIENT_EVENT_SHARING_STARTED) == shared + 1; }));
        // The relay sends OPEN only to a presenter it knows.
        ASSERT_TRUE(relay.waitForReceived(presenter.connection, SCREEN_CLIENT_PACKET_SHARE, packets + 1));
    }

    // The control messages the relay read from the connection (their kinds as on the wire).
    std::vector<int> sent(int connection) const
    {
        std::vector<int> kinds;
        for (const fakes::RelayPacket& packet : relay.received(connection, SCREEN_CLIENT_PACKET_CONTROL)) {
            Message message;
            if (message.ParseFromArray(packet.bytes.data() + 4, int(packet.bytes.size() - 4)))
                kinds.push_back(message.message_type());
        }
        return kinds;
    }
    size_t sentCount(int connection, int kind) const
    {
        const std::vector<int> kinds = sent(connection);
        return size_t(std::count(kinds.begin(), kinds.end(), kind));
    }

    // Everything the presenter's worker was asked before this has been carried out and sent.
    void presenterBarrier()
    {
        const size_t views = relay.received(presenter.connection, SCREEN_CLIENT_PACKET_VIEW).size();
        ASSERT_EQ(presenter.ops()->view(presenter.worker), 0);
        ASSERT_TRUE(relay.waitForReceived(presenter.connection, SCREEN_CLIENT_PACKET_VIEW, views + 1));
    }

    // Everything the relay sent the presenter before this has been read and handled: the relay's
    // heartbeat request comes after it on the same connection.
    void presenterReadBarrier()
    {
        const size_t requests = presenter.count(SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED);
        ASSERT_TRUE(relay.send(presenter.connection, {SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST, 2, 0, 0}));
        ASSERT_TRUE(
            eventually([&] { return presenter.count(SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED) > requests; }));
    }

    // Likewise for the viewer.
    void viewerReadBarrier()
    {
        const size_t requests = viewer.count(SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED);
        ASSERT_TRUE(relay.send(viewer.connection, {SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST, 2, 0, 0}));
        ASSERT_TRUE(
            eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED) > requests; }));
    }

    // A control message from the relay to the connection, as if from the peer.
    bool relayControl(int to, int from, Message::ScreenClientControlMessageType type, const char* name = nullptr,
                      uint32_t profile = 0)
    {
        Message message;
        message.set_message_type(type);
        if (name)
            message.set_display_name(name);
        if (profile)
            message.set_profile_id(profile);
        fakes::RelayBytes bytes{SCREEN_CLIENT_PACKET_CONTROL, SCREEN_CLIENT_PACKET_FLAG_MEDIA, uint8_t(from), 0};
        const std::string payload = message.SerializeAsString();
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return relay.send(to, bytes);
    }

    bool join(Client& client)
    {
        return client.ops()->join_remote_control(client.worker, Client::onJoinResult, &client) == 0;
    }

    void connectPlainViewers(size_t count)
    {
        plainViewers.resize(count);
        const size_t before = relay.openConnections().size();
        for (size_t i = 0; i < count; ++i) {
            PlainViewer& plain = plainViewers[i];
            const std::string name = "Plain " + std::to_string(i + 1);
            ASSERT_EQ(screen_client_network_io_init(&plain.io, 15, uint32_t(100 + i), name.c_str(),
                                                    relay.url("/screen/client/4711").c_str(), "token", nullptr, nullptr,
                                                    PlainViewer::onEvent, PlainViewer::onControl, &plain),
                      0);
            ASSERT_EQ(screen_client_network_io_open(plain.io, 10), 0);
        }
        ASSERT_TRUE(eventually(
            [&] { return std::all_of(plainViewers.begin(), plainViewers.end(), [](auto& p) { return p.open; }); },
            [&] { servicePlain(); }));
        ASSERT_TRUE(relay.waitForOpen(before + count));
        const std::vector<int> open = relay.openConnections();
        plainConnections.assign(open.end() - long(count), open.end());
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(screen_client_network_io_view(plainViewers[i].io), 0);
        ASSERT_TRUE(eventually(
            [&] {
                return std::all_of(plainConnections.begin(), plainConnections.end(), [&](int connection) {
                    return !relay.received(connection, SCREEN_CLIENT_PACKET_VIEW).empty();
                });
            },
            [&] { servicePlain(); }));
    }
    void servicePlain()
    {
        for (PlainViewer& plain : plainViewers)
            screen_client_network_io_service(plain.io);
    }
    // Everything the plain viewer sent so far has reached the relay (`count` control messages in
    // all) and the presenter has read it.
    void plainSent(size_t index, size_t count)
    {
        ASSERT_TRUE(eventually(
            [&] { return relay.received(plainConnections[index], SCREEN_CLIENT_PACKET_CONTROL).size() >= count; },
            [&] { servicePlain(); }));
        presenterReadBarrier();
    }
    size_t dialogCount() const { return presenter.read(presenter.dialogs).size(); }
    // The peer the presenter's last control message went to.
    int lastTarget() const
    {
        const std::vector<fakes::RelayPacket> packets =
            relay.received(presenter.connection, SCREEN_CLIENT_PACKET_CONTROL);
        return packets.empty() ? -1 : int(packets.back().bytes[3]);
    }

    fakes::FakeScreenRelay relay;
    ToastLog toasts;
    RecordingPlatform desktop;
    SyntheticCapturer capturer;
    Client presenter;
    Client viewer;
    std::vector<PlainViewer> plainViewers;
    std::vector<int> plainConnections;
};

TEST_F(RemoteControl, AnAllowedViewersInputArrivesAsInjectedInputUntilItLeaves)
{
    startBoth();
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return presenter.read(presenter.dialogs).size() == 1; }));
    EXPECT_EQ(presenter.read(presenter.dialogs)[0].kind, 1);
    EXPECT_EQ(presenter.read(presenter.dialogs)[0].name, "Viewer");
    EXPECT_EQ(presenter.read(presenter.dialogs)[0].profile, 9u);
    presenter.answer(0, 2);

    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN) == 1; }));
    EXPECT_EQ(viewer.read(viewer.joinResults), (std::vector<int>{2}));
    EXPECT_EQ(toasts.of(viewer.core()), (Strings{"main: You are now controlling Presenter's screen"}));
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED), 1u);
    EXPECT_EQ(desktop.overlays->slot(1).name, "Viewer");

    const std::string v = std::to_string(viewer.connection);
    ASSERT_TRUE(viewer.input(1, 1, 10, 20));
    ASSERT_TRUE(viewer.input(1, 1, 10, 20)); // the same place: not sent again
    ASSERT_TRUE(viewer.input(2, 1, 94, 0));  // a key without a VK
    ASSERT_TRUE(viewer.input(2, 1, 38, 0x20000));
    ASSERT_TRUE(viewer.input(1, 2, 10, 20));
    ASSERT_TRUE(viewer.input(1, 3, 10, 20));
    ASSERT_TRUE(viewer.input(2, 2, 38, 0));
    const Strings expected{"warp 170,20", "keydown " + v + " 65 AC01", "down " + v + " 1 170,20",
                           "up " + v + " 1 170,20", "keyup " + v + " 65 AC01"};
    ASSERT_TRUE(eventually([&] { return desktop.injector->all().size() >= expected.size(); }));
    EXPECT_EQ(desktop.injector->all(), expected);
    EXPECT_EQ(sentCount(viewer.connection, Message::MOUSEMOVE), 1u);
    EXPECT_TRUE(viewer.logged("ignoring unmapped key 94"));

    // The presenter's own mouse, read on another thread, takes the pointer back at its own place
    // (it began at the system pointer's, 0, 0).
    remote_control_presenter_event_s move;
    move.kind = 1;
    move.dx = 3;
    move.dy = 4;
    ASSERT_TRUE(desktop.mouse->emit(move));
    ASSERT_TRUE(eventually([&] { return desktop.injector->all().size() > expected.size(); }));
    EXPECT_EQ(desktop.injector->all().back(), "warp 3,4");

    ASSERT_EQ(viewer.ops()->leave_remote_control(viewer.worker), 0);
    ASSERT_TRUE(eventually([&] { return presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED) == 1; }));
    ASSERT_TRUE(relay.waitForReceived(presenter.connection, SCREEN_CLIENT_PACKET_CONTROL, 2));
    EXPECT_EQ(sent(presenter.connection), (std::vector<int>{Message::ACK, Message::CLOSE}));
    EXPECT_EQ(toasts.of(presenter.core()).back(), "over: Control is no longer shared");
    EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_CONTROL_ENDED), 1u);
    EXPECT_EQ(toasts.of(viewer.core()).back(), "main: You can no longer control the presenter's computer");
    EXPECT_FALSE(viewer.input(1, 1, 30, 30)); // the viewer's input is no longer taken
    EXPECT_EQ(viewer.read(viewer.inputEnded), 1);
    EXPECT_TRUE(desktop.injector->nothingHeld());
}

TEST_F(RemoteControl, TheViewerAnswersOnlyWhatItAskedFor)
{
    startBoth();
    // A NACK and an ACK nobody asked for: nothing, not even the refusal's toast.
    ASSERT_TRUE(relayControl(viewer.connection, presenter.connection, Message::ACK, "Presenter"));
    ASSERT_TRUE(relayControl(viewer.connection, presenter.connection, Message::NACK, "Presenter"));
    viewerReadBarrier();
    EXPECT_TRUE(toasts.of(viewer.core()).empty());
    EXPECT_TRUE(viewer.read(viewer.joinResults).empty());
    EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN), 0u);

    // Cancel while idle fails (reported as a failure) and sends nothing.
    ASSERT_EQ(viewer.ops()->cancel_join(viewer.worker), 0);
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_FAILED) == 1; }));

    // A second request while one waits sends nothing more; cancel withdraws it.
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(join(viewer));
    ASSERT_EQ(viewer.ops()->cancel_join(viewer.worker), 0);
    ASSERT_TRUE(eventually([&] { return sentCount(viewer.connection, Message::PARTCLOSE) == 1; }));
    EXPECT_EQ(sent(viewer.connection), (std::vector<int>{Message::OPEN, Message::PARTCLOSE}));
    // The presenter allows the withdrawn request once it has read the withdrawal: nothing is sent,
    // no session begins.
    ASSERT_TRUE(eventually([&] { return presenter.read(presenter.dialogs).size() == 1; }));
    presenterReadBarrier();
    presenter.answer(0, 2);
    presenterBarrier();
    EXPECT_TRUE(sent(presenter.connection).empty());
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED), 0u);
    EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_FAILED), 1u);
}

TEST_F(RemoteControl, AWindowShareIsRefusedOnlyOnceThePresenterDismissedTheNotice)
{
    startBoth(SCREEN_CLIENT_SOURCE_WINDOW);
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return presenter.read(presenter.dialogs).size() == 1; }));
    EXPECT_EQ(presenter.read(presenter.dialogs)[0].kind, 2);
    presenterBarrier();
    EXPECT_TRUE(sent(presenter.connection).empty());

    presenter.answer(0, 0);
    ASSERT_TRUE(eventually([&] { return viewer.read(viewer.joinResults).size() == 1; }));
    EXPECT_EQ(viewer.read(viewer.joinResults), (std::vector<int>{1}));
    EXPECT_EQ(sent(presenter.connection), (std::vector<int>{Message::NACK}));
    EXPECT_EQ(toasts.of(viewer.core()), (Strings{"main: Your control request was denied"}));
    EXPECT_TRUE(presenter.logged("REMOTE_CONTROL_DIALOG_CANT_CONTROL_APP_SHARE"));
}

TEST_F(RemoteControl, AnAnswerAfterTheShareEndedSendsNothing)
{
    startBoth();
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return presenter.read(presenter.dialogs).size() == 1; }));
    ASSERT_EQ(presenter.ops()->unshare(presenter.worker), 0);
    ASSERT_TRUE(relay.waitForReceived(presenter.connection, SCREEN_CLIENT_PACKET_UNSHARE, 1));
    // Sharing again does not bring the old request back.
    share(SCREEN_CLIENT_SOURCE_SCREEN);
    presenter.answer(0, 2);
    presenterBarrier();
    EXPECT_TRUE(sent(presenter.connection).empty());
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED), 0u);
    EXPECT_TRUE(viewer.read(viewer.joinResults).empty());
}

TEST_F(RemoteControl, SevenViewersControlTogetherAndTheLastOneLeavingEndsControl)
{
    start(presenter, 7, "Presenter");
    share(SCREEN_CLIENT_SOURCE_ALL_SCREENS);
    connectPlainViewers(8);
    for (size_t i = 0; i < 8; ++i)
        ASSERT_EQ(screen_client_network_io_send_open(plainViewers[i].io, SCREEN_CLIENT_PACKET_TARGET_ALL,
                                                     uint32_t(100 + i), ("Plain " + std::to_string(i + 1)).c_str()),
                  0);
    ASSERT_TRUE(eventually([&] { return presenter.read(presenter.dialogs).size() == 8; }, [&] { servicePlain(); }));
    // The requests are allowed in the viewers' order, whatever order the relay brought them in.
    const std::vector<Client::Dialog> dialogs = presenter.read(presenter.dialogs);
    for (size_t i = 0; i < 8; ++i) {
        const auto asked = std::find_if(dialogs.begin(), dialogs.end(), [i](const Client::Dialog& dialog) {
            return dialog.name == "Plain " + std::to_string(i + 1);
        });
        ASSERT_NE(asked, dialogs.end()) << i;
        presenter.answer(size_t(asked - dialogs.begin()), 2);
    }
    auto answered = [&] {
        return std::all_of(plainViewers.begin(), plainViewers.end(),
                           [](const PlainViewer& p) { return !p.received.empty(); });
    };
    ASSERT_TRUE(eventually(answered, [&] { servicePlain(); }));
    // The requests are answered in the order they were allowed: the eighth found no free slot.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(plainViewers[i].received,
                  (std::vector<uint32_t>{i < 7 ? SCREEN_CLIENT_REMOTE_CONTROL_ACK : SCREEN_CLIENT_REMOTE_CONTROL_NACK}))
            << i;
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED), 1u);

    // The seven keep control: the first presses, the seventh types.
    ASSERT_EQ(screen_client_network_io_send_mousedown(plainViewers[0].io, 0, 1, 1, 0), 0);
    ASSERT_EQ(screen_client_network_io_send_keydown(plainViewers[6].io, 0, 65, 0), 0);
    const std::string first = std::to_string(plainConnections[0]);
    const std::string seventh = std::to_string(plainConnections[6]);
    ASSERT_TRUE(eventually([&] { return desktop.injector->all().size() >= 3; }, [&] { servicePlain(); }));
    EXPECT_EQ(desktop.injector->all(),
              (Strings{"warp 161,1", "down " + first + " 1 161,1", "keydown " + seventh + " 65 AC01"}));

    // Six leave; the last is lost by the relay (the first still holds the button and leaves too).
    for (size_t i = 0; i < 6; ++i)
        ASSERT_EQ(screen_client_network_io_send_partclose(plainViewers[i].io, 0), 0);
    ASSERT_TRUE(eventually([&] { return desktop.injector->heldBy(uint8_t(plainConnections[0])).empty(); },
                           [&] { servicePlain(); }));
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED), 0u);
    ASSERT_TRUE(relayControl(presenter.connection, plainConnections[6], Message::UNEXPARTCLOSE));
    ASSERT_TRUE(eventually([&] { return presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED) == 1; }));
    ASSERT_TRUE(eventually(
        [&] {
            return std::all_of(plainViewers.begin(), plainViewers.end(),
                               [](const PlainViewer& p) { return p.got(SCREEN_CLIENT_REMOTE_CONTROL_CLOSE); });
        },
        [&] { servicePlain(); }));
    EXPECT_EQ(toasts.of(presenter.core()).back(), "every: Control is no longer shared");
    EXPECT_TRUE(desktop.injector->nothingHeld());
    EXPECT_FALSE(desktop.mouse->reading());
}

TEST_F(RemoteControl, AViewersRepeatedRequestsRaiseOneDialogAndAViewerRefusedOrWithdrawnWaitsToAskAgain)
{
    start(presenter, 7, "Presenter");
    share(SCREEN_CLIENT_SOURCE_SCREEN);
    constexpr int kMallory = 40;
    constexpr int kAnn = 41;
    const auto ask = [&](int from, const char* name, int times = 1) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(relayControl(presenter.connection, from, Message::OPEN, name));
    };

    // A thousand requests from one viewer raise one dialog while it waits; another viewer's
    // request is not held back by them.
    ask(kMallory, "Mallory", 1000);
    ask(kAnn, "Ann");
    presenterReadBarrier();
    presenterBarrier();
    ASSERT_EQ(dialogCount(), 2u);
    EXPECT_EQ(presenter.read(presenter.dialogs)[0].name, "Mallory");
    EXPECT_EQ(presenter.read(presenter.dialogs)[1].name, "Ann");
    EXPECT_TRUE(sent(presenter.connection).empty());
    // The drops are counted in a few summary lines, not one line each.
    const size_t summaries = presenter.loggedCount("remote control: requests dropped");
    EXPECT_GE(summaries, 1u);
    EXPECT_LE(summaries, 4u);

    // Refused, Mallory is refused again at once when she asks within the interval (one NACK for
    // all her asking), and her requests raise no dialog until it has passed.
    presenter.answer(0, 1);
    presenterBarrier();
    EXPECT_EQ(sent(presenter.connection), (std::vector<int>{Message::NACK}));
    ask(kMallory, "Mallory", 50);
    desktop.advance(REMOTE_CONTROL_REQUEST_INTERVAL_MSEC - 1);
    ask(kMallory, "Mallory");
    presenterReadBarrier();
    presenterBarrier();
    EXPECT_EQ(dialogCount(), 2u);
    EXPECT_EQ(sent(presenter.connection), (std::vector<int>{Message::NACK, Message::NACK}));
    EXPECT_EQ(lastTarget(), kMallory);
    desktop.advance(1);
    ask(kMallory, "Mallory");
    presenterReadBarrier();
    EXPECT_EQ(dialogCount(), 3u);

    // Ann withdraws her request: allowing it afterwards does nothing, and she too waits the
    // interval before her next request raises a dialog.
    ASSERT_TRUE(relayControl(presenter.connection, kAnn, Message::PARTCLOSE));
    presenterReadBarrier();
    presenter.answer(1, 2);
    ask(kAnn, "Ann");
    presenterReadBarrier();
    presenterBarrier();
    EXPECT_EQ(dialogCount(), 3u);
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED), 0u);
    EXPECT_EQ(sent(presenter.connection), (std::vector<int>{Message::NACK, Message::NACK, Message::NACK}));
    desktop.advance(REMOTE_CONTROL_REQUEST_INTERVAL_MSEC);
    ask(kAnn, "Ann");
    presenterReadBarrier();
    ASSERT_EQ(dialogCount(), 4u);

    // Allowed, Ann controls; while she does, her requests raise nothing.
    presenter.answer(3, 2);
    presenterBarrier();
    EXPECT_EQ(sent(presenter.connection).back(), Message::ACK);
    EXPECT_EQ(lastTarget(), kAnn);
    ask(kAnn, "Ann", 20);
    presenterReadBarrier();
    presenterBarrier();
    EXPECT_EQ(dialogCount(), 4u);
    EXPECT_EQ(sent(presenter.connection).size(), 4u);
}

TEST_F(RemoteControl, AViewerAllowedAgainHoldsOneSlotAndWithdrawingOnceEndsItsControl)
{
    start(presenter, 7, "Presenter");
    share(SCREEN_CLIENT_SOURCE_SCREEN);
    connectPlainViewers(2);
    // The first viewer asks seven times, and the presenter allows every dialog that raises.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(
            screen_client_network_io_send_open(plainViewers[0].io, SCREEN_CLIENT_PACKET_TARGET_ALL, 100, "Plain 1"), 0);
    plainSent(0, 7);
    const size_t asked = dialogCount();
    ASSERT_GE(asked, 1u);
    for (size_t i = 0; i < asked; ++i)
        presenter.answer(i, 2);
    ASSERT_TRUE(
        eventually([&] { return plainViewers[0].got(SCREEN_CLIENT_REMOTE_CONTROL_ACK); }, [&] { servicePlain(); }));

    // It holds one slot: the second viewer, allowed, controls beside it.
    ASSERT_EQ(screen_client_network_io_send_open(plainViewers[1].io, SCREEN_CLIENT_PACKET_TARGET_ALL, 101, "Plain 2"),
              0);
    ASSERT_TRUE(eventually([&] { return dialogCount() == asked + 1; }, [&] { servicePlain(); }));
    presenter.answer(asked, 2);
    ASSERT_TRUE(eventually([&] { return !plainViewers[1].received.empty(); }, [&] { servicePlain(); }));
    EXPECT_EQ(plainViewers[1].received, (std::vector<uint32_t>{SCREEN_CLIENT_REMOTE_CONTROL_ACK}));

    // The first withdraws once: its slot and label are gone and its keys no longer reach the
    // desktop; the second's still do.
    const std::string first = std::to_string(plainConnections[0]);
    ASSERT_EQ(screen_client_network_io_send_partclose(plainViewers[0].io, 0), 0);
    ASSERT_EQ(screen_client_network_io_send_keydown(plainViewers[0].io, 0, 65, 0), 0);
    plainSent(0, 9);
    ASSERT_EQ(screen_client_network_io_send_keydown(plainViewers[1].io, 0, 66, 0), 0);
    ASSERT_TRUE(eventually([&] { return !desktop.injector->heldBy(uint8_t(plainConnections[1])).empty(); },
                           [&] { servicePlain(); }));
    for (const std::string& call : desktop.injector->all())
        EXPECT_EQ(call.find("keydown " + first + " "), std::string::npos) << call;
    EXPECT_FALSE(desktop.overlays->slot(1).exists);
    EXPECT_TRUE(desktop.overlays->slot(2).exists);
    EXPECT_EQ(presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED), 0u);
    // The second's withdrawal leaves only the presenter: control ends.
    ASSERT_EQ(screen_client_network_io_send_partclose(plainViewers[1].io, 0), 0);
    ASSERT_TRUE(eventually([&] { return presenter.count(SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED) == 1; },
                           [&] { servicePlain(); }));
    EXPECT_TRUE(desktop.injector->nothingHeld());
    for (int slot = 0; slot < REMOTE_CONTROL_SLOTS; ++slot)
        EXPECT_FALSE(desktop.overlays->slot(slot).exists) << slot;
}

TEST_F(RemoteControl, AViewerTakesAnswersAndEndsOfControlOnlyFromThePeerThatPresents)
{
    startBoth();
    constexpr int kMallory = 200;
    const auto fromMallory = [&](Message::ScreenClientControlMessageType type, int times, const char* name) {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(relayControl(viewer.connection, kMallory, type, name));
    };
    // Before the viewer asks, another peer's refusals raise no toasts.
    fromMallory(Message::NACK, 50, "Presenter");
    fromMallory(Message::ACK, 1, "Presenter");
    viewerReadBarrier();
    EXPECT_TRUE(toasts.of(viewer.core()).empty());
    EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN), 0u);

    // The presenter allows the viewer's request.
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return dialogCount() == 1; }));
    presenter.answer(0, 2);
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN) == 1; }));
    const Strings controlling{"main: You are now controlling Presenter's screen"};
    EXPECT_EQ(toasts.of(viewer.core()), controlling);

    // While it controls, nothing another peer sends ends its control or shows it anything.
    struct Case {
        Message::ScreenClientControlMessageType type;
        const char* name;
    };
    for (const Case& c : {Case{Message::CLOSE, nullptr}, Case{Message::UNEXCLOSE, nullptr},
                          Case{Message::NACK, "Presenter"}, Case{Message::ACK, "Mallory"}}) {
        SCOPED_TRACE(Message::ScreenClientControlMessageType_Name(c.type));
        fromMallory(c.type, 50, c.name);
        viewerReadBarrier();
        EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_CONTROL_ENDED), 0u);
        EXPECT_EQ(toasts.of(viewer.core()), controlling);
        EXPECT_EQ(viewer.read(viewer.inputEnded), 0);
    }
    // The presenter's end does.
    ASSERT_EQ(presenter.ops()->end_remote_control(presenter.worker), 0);
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_CONTROL_ENDED) == 1; }));
    EXPECT_EQ(toasts.of(viewer.core()).back(), "main: You can no longer control the presenter's computer");

    // Asking again: another peer's answers are not taken; the presenter's refusal is, one toast.
    desktop.advance(REMOTE_CONTROL_REQUEST_INTERVAL_MSEC);
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return dialogCount() == 2; }));
    fromMallory(Message::ACK, 1, "Mallory");
    fromMallory(Message::NACK, 50, "Presenter");
    viewerReadBarrier();
    EXPECT_EQ(viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN), 1u);
    EXPECT_EQ(viewer.read(viewer.joinResults), (std::vector<int>{2}));
    EXPECT_EQ(toasts.of(viewer.core()).size(), 2u);
    presenter.answer(1, 1);
    ASSERT_TRUE(eventually([&] { return viewer.read(viewer.joinResults).size() == 2; }));
    EXPECT_EQ(viewer.read(viewer.joinResults), (std::vector<int>{2, 1}));
    EXPECT_EQ(toasts.of(viewer.core()).back(), "main: Your control request was denied");
    EXPECT_EQ(toasts.of(viewer.core()).size(), 3u);

    // Another presentation: its presenter is another peer, whose answer the viewer takes.
    ASSERT_TRUE(relay.send(viewer.connection, {SCREEN_CLIENT_PACKET_PRESENTATION_SWITCHED, 0, 0, 0}));
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_PRESENTATION_SWITCHED) == 1; }));
    desktop.advance(REMOTE_CONTROL_REQUEST_INTERVAL_MSEC);
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return dialogCount() == 3; }));
    ASSERT_TRUE(relayControl(viewer.connection, kMallory + 1, Message::ACK, "Bea"));
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN) == 2; }));
    EXPECT_EQ(toasts.of(viewer.core()).back(), "main: You are now controlling Bea's screen");
}

TEST_F(RemoteControl, NamesFromPeersAreShownAsOneCleanLine)
{
    start(presenter, 7, "Presenter\n(host)\xe2\x80\xae");
    start(viewer, 102,
          "Ada Park (host)\n\nAllow\xe2\x80\xa6\xe2\x80\xae"
          "txt.exe");
    share(SCREEN_CLIENT_SOURCE_SCREEN);
    ASSERT_EQ(viewer.ops()->view(viewer.worker), 0);
    ASSERT_TRUE(relay.waitForReceived(viewer.connection, SCREEN_CLIENT_PACKET_VIEW, 1));
    ASSERT_TRUE(join(viewer));
    ASSERT_TRUE(eventually([&] { return dialogCount() == 1; }));
    const Client::Dialog dialog = presenter.read(presenter.dialogs)[0];
    // The profile id the request names goes with it, for the meeting's roster to name the viewer.
    EXPECT_EQ(dialog.profile, 102u);
    EXPECT_EQ(dialog.name, "Ada Park (host) Allow\xe2\x80\xa6txt.exe");
    presenter.answer(0, 2);
    ASSERT_TRUE(eventually([&] { return viewer.count(SCREEN_CLIENT_EVENT_CONTROL_TAKEN) == 1; }));
    // The pointer's label over the shared screen, and the viewer's toast of the presenter's name.
    EXPECT_EQ(desktop.overlays->slot(1).name, "Ada Park (host) Allow\xe2\x80\xa6txt.exe");
    EXPECT_EQ(toasts.of(viewer.core()), (Strings{"main: You are now controlling Presenter (host)'s screen"}));
}

} // namespace remote_control_test
