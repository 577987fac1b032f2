// Screen relay benchmark. Frames of 25 KB from a presenter through the fake relay on loopback:
// the relay connection's send (packet and WebSocket frame) against the same bytes handed to the
// WebSocket client directly, and the whole way to a viewer; every control message packed and
// decoded against the generated protobuf code alone; then the CPU share an idle, connected
// connection takes when serviced every 5 ms as the worker does.
//
//   screen_relay_bench [benchmark flags] [--idle_seconds=N]   (N: 10 by default)

#include "media/audio_client/net/async_websocket.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_control_message.pb.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Payload of a frame without its packet header. Both send benchmarks report bytes from this
// number, so their throughput figures compare directly.
constexpr size_t kFrameBytes = 25'000;

// Benchmark functions receive nothing but their State, so the relay reaches them through this
// pointer. main sets it once the relay has started and clears it before stopping it.
fakes::FakeScreenRelay* relay = nullptr;

// One screen connection together with what its callbacks have reported. Its address is handed to
// the connection as the callback context, so an Endpoint must stay where it was created. The
// fields have no lock: events have to arrive on the thread that calls service.
struct Endpoint {
    screen_client_network_io* io = nullptr;
    size_t frames = 0;
    bool open = false;

    // Turns connection events into the two things the waiting loops look at: open is set once and
    // stays set, while frames counts up. The payload itself isn't looked at.
    static void onEvent(int event, const uint8_t*, size_t, void* context)
    {
        auto* self = static_cast<Endpoint*>(context);
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN)
            self->open = true;
        if (event == SCREEN_CLIENT_NETWORK_IO_STATE_FRAME)
            ++self->frames;
    }
    static int onControl(uint8_t, const screen_client_remote_control_event*, void*) { return 0; }

    // Opens the connection to a path on the fake relay and services it until the open event
    // arrives. False means that init or open failed or that 10 seconds passed; io is left to the
    // destructor in each case.
    bool connect(const std::string& path)
    {
        if (screen_client_network_io_init(&io, 15, 1, "Bench", relay->url(path).c_str(), "token", nullptr, nullptr,
                                          onEvent, onControl, this)
                != 0
            || screen_client_network_io_open(io, 5) != 0)
            return false;
        return serviceUntil([this] { return open; });
    }
    // Services the connection on the calling thread until `done` holds or 10 seconds are over. The
    // condition is evaluated once more at the end, so an event delivered by the last service call
    // still counts.
    bool serviceUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end)
            screen_client_network_io_service(io);
        return done();
    }
    ~Endpoint() { screen_client_network_io_destroy(io); }
};

// Sends one frame and runs the loop until the socket took it.
void BM_FrameSendRelayConnection(benchmark::State& state)
{
    Endpoint presenter;
    // Connecting happens before the timed loop, so the handshake isn't part of the result.
    if (!presenter.connect("/screen/presenter/1")) {
        state.SkipWithError("no connection to the relay");
        return;
    }
    const std::vector<uint8_t> frame(kFrameBytes, 0x5a);
    for (auto _ : state) {
        // Built anew in each iteration: the cost of creating the packet belongs to what is
        // compared with the plain WebSocket send.
        screen_client_packet packet;
        screen_client_packet_create(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, frame.data(), frame.size());
        screen_client_network_io_send(presenter.io, &packet);
        screen_client_network_io_service(presenter.io);
    }
    // Counts the payload without the header, as the WebSocket benchmark does, although both put
    // the header on the wire.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}

// The context is the caller's bool, which has to outlive the socket. It is set on connection and
// not cleared here.
void websocketEvent(async_websocket*, int event, const uint8_t*, size_t, void* context)
{
    if (event == ASYNC_WEBSOCKET_EVENT_CONNECTED)
        *static_cast<bool*>(context) = true;
}

// The same packet's bytes through the WebSocket client directly.
void BM_FrameSendWebSocket(benchmark::State& state)
{
    bool open = false;
    async_websocket* ws = nullptr;
    if (async_websocket_create(&ws, relay->url("/screen/presenter/1").c_str(), nullptr, nullptr, websocketEvent, &open,
                               ASYNC_SOCKET_FLAG_THREADSAFE, 0, 30)
            != 0
        || ws->open(ws, 5) != 0) {
        state.SkipWithError("no WebSocket to the relay");
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing else drives this socket, so its loop has to be run by hand until the connected event
    // sets the flag.
    while (!open && std::chrono::steady_clock::now() < end)
        ws->loop(ws, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
    // Prepared once before the loop, so this side pays for the WebSocket alone. The first four
    // bytes are overwritten so that they form a packet header instead of filler, and the length
    // matches that of the packet sent through the relay connection.
    std::vector<uint8_t> bytes(kFrameBytes + SCREEN_CLIENT_PACKET_HEADER_SIZE, 0x5a);
    bytes[0] = 1;
    bytes[1] = 1;
    bytes[2] = bytes[3] = 0;
    for (auto _ : state) {
        ws->send(ws, bytes.data(), bytes.size());
        ws->loop(ws, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    ws->destroy(ws);
}

// A frame from the presenter until the viewer reported it (real time; relay included).
void BM_FramePresenterToViewer(benchmark::State& state)
{
    Endpoint presenter;
    Endpoint viewer;
    // The order matters: the presenter connects and shares before the viewer connects and asks to
    // view. The first failing step ends the chain.
    if (!presenter.connect("/screen/presenter/2") || screen_client_network_io_share(presenter.io) != 0
        || !viewer.connect("/screen/viewer/2") || screen_client_network_io_view(viewer.io) != 0) {
        state.SkipWithError("no connections to the relay");
        return;
    }
    // One round of service for each side before timing starts, giving the share and view requests
    // a chance to go out ahead of the first frame.
    screen_client_network_io_service(presenter.io);
    screen_client_network_io_service(viewer.io);
    const std::vector<uint8_t> frame(kFrameBytes, 0x5a);
    for (auto _ : state) {
        // Delivery is recognised by the count moving past this value. Just one frame is under way
        // at a time, so the result is a latency and not a throughput.
        const size_t before = viewer.frames;
        screen_client_packet packet;
        screen_client_packet_create(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, frame.data(), frame.size());
        screen_client_network_io_send(presenter.io, &packet);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Both ends live on this thread, so both must be serviced in turn: the presenter to get
        // the frame out, the viewer to take it in. The 5 second limit keeps a lost frame from
        // hanging the benchmark.
        while (viewer.frames == before && std::chrono::steady_clock::now() < end) {
            screen_client_network_io_service(presenter.io);
            screen_client_network_io_service(viewer.io);
        }
        if (viewer.frames == before) {
            state.SkipWithError("the viewer got no frame");
            return;
        }
    }
}

using Build = std::function<int(screen_client_packet*)>;
using Fill = std::function<void(ScreenClientControlMessage&)>;

// One control message in two forms: `build` packs it with our code, `fill` sets the same values on
// the generated message. Keep the two in step, or the ratio compares different messages. The
// number right after the packet in each build call has no counterpart in `fill`.
struct Kind {
    const char* name;
    Build build;
    Fill fill;
};

// The message kinds under test; benchmark arguments are indexes into this list. It is a
// function-local static because kindArguments already reads it while the benchmarks are being
// registered, before main runs, and a static is built at its first use.
const std::vector<Kind>& kinds()
{
    using M = ScreenClientControlMessage;
    static const std::vector<Kind> all = {
        {"open", [](screen_client_packet* p) { return screen_client_control_message_open(p, 255, 4711, "Bench User"); },
         [](M& m) {
             m.set_message_type(M::OPEN);
             m.set_profile_id(4711);
             m.set_display_name("Bench User");
         }},
        {"ack", [](screen_client_packet* p) { return screen_client_control_message_ack(p, 3, "Presenter"); },
         [](M& m) {
             m.set_message_type(M::ACK);
             m.set_display_name("Presenter");
         }},
        {"keydown", [](screen_client_packet* p) { return screen_client_control_message_keydown(p, 0, 65, 256); },
         [](M& m) {
             m.set_message_type(M::KEYDOWN);
             m.set_keycode(65);
             m.set_keymodifier(256);
         }},
        {"mousedown",
         [](screen_client_packet* p) { return screen_client_control_message_mousedown(p, 0, 1280, 720, 0); },
         [](M& m) {
             m.set_message_type(M::MOUSEDOWN);
             m.set_x(1280);
             m.set_y(720);
             // Set although it is 0, to mirror the argument that `build` passes.
             m.set_mousemodifier(0);
         }},
        {"mousemove", [](screen_client_packet* p) { return screen_client_control_message_mousemove(p, 0, 1280, 720); },
         [](M& m) {
             m.set_message_type(M::MOUSEMOVE);
             m.set_x(1280);
             m.set_y(720);
         }},
        {"vscroll", [](screen_client_packet* p) { return screen_client_control_message_vscroll(p, 0, 1280, 720, -3); },
         [](M& m) {
             m.set_message_type(M::VSCROLL);
             m.set_x(1280);
             m.set_y(720);
             m.set_scroll_delta(-3);
         }},
        {"close", [](screen_client_packet* p) { return screen_client_control_message_close(p, 0); },
         [](M& m) { m.set_message_type(M::CLOSE); }},
    };
    return all;
}

void BM_ControlPack(benchmark::State& state)
{
    // The argument is an index produced by kindArguments, so it lies within the list.
    const Kind& kind = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(kind.name);
    for (auto _ : state) {
        // Declared inside the loop, so setting up an empty packet is part of the cost, just as the
        // protobuf side constructs a new message each time.
        screen_client_packet packet;
        benchmark::DoNotOptimize(kind.build(&packet));
        benchmark::DoNotOptimize(packet.bytes);
    }
}

// The generated code alone: the message filled and serialised behind a 4-byte header.
void BM_ProtobufPack(benchmark::State& state)
{
    const Kind& kind = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(kind.name);
    for (auto _ : state) {
        ScreenClientControlMessage message;
        kind.fill(message);
        // ByteSizeLong has to come first: besides giving the length, it stores the sizes that
        // SerializeWithCachedSizesToArray then relies on. The vector allocation is counted too.
        std::vector<uint8_t> bytes(4 + message.ByteSizeLong());
        message.SerializeWithCachedSizesToArray(bytes.data() + 4);
        benchmark::DoNotOptimize(bytes.data());
    }
}

// Reads one field of the decoded event so the compiler can't discard the decoding.
int takeEvent(uint8_t, const screen_client_remote_control_event* event, void*)
{
    benchmark::DoNotOptimize(event->event_type);
    return 0;
}

void BM_ControlDecode(benchmark::State& state)
{
    const Kind& kind = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(kind.name);
    // Packed once outside the loop; decoding leaves it to be read again in each iteration, so only
    // the receiver's work is timed.
    screen_client_packet packet;
    kind.build(&packet);
    for (auto _ : state) {
        screen_client_control_receiver receiver;
        screen_client_control_receiver_init(&receiver, &packet, takeEvent, nullptr);
        benchmark::DoNotOptimize(screen_client_control_receiver_run(&receiver));
    }
}

void BM_ProtobufParse(benchmark::State& state)
{
    const Kind& kind = kinds()[static_cast<size_t>(state.range(0))];
    state.SetLabel(kind.name);
    screen_client_packet packet;
    kind.build(&packet);
    for (auto _ : state) {
        ScreenClientControlMessage message;
        // Skips the 4-byte header, which packet.length includes. The input comes from our own
        // packer, so both decoders read the same bytes.
        benchmark::DoNotOptimize(message.ParseFromArray(packet.bytes + 4, static_cast<int>(packet.length - 4)));
        benchmark::DoNotOptimize(message.message_type());
    }
}

// Registers one run per message kind, so a kind added to the list is picked up by the four control
// benchmarks without further changes.
void kindArguments(benchmark::internal::Benchmark* benchmark)
{
    for (size_t i = 0; i < kinds().size(); ++i)
        benchmark->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_FrameSendRelayConnection);
BENCHMARK(BM_FrameSendWebSocket);
// Measured in real time because much of the wait is for the relay and the loopback, which this
// thread's CPU time would miss.
BENCHMARK(BM_FramePresenterToViewer)->UseRealTime();
BENCHMARK(BM_ControlPack)->Apply(kindArguments);
BENCHMARK(BM_ProtobufPack)->Apply(kindArguments);
BENCHMARK(BM_ControlDecode)->Apply(kindArguments);
BENCHMARK(BM_ProtobufParse)->Apply(kindArguments);

// CPU time of the calling thread alone: sleeping doesn't count, nor does work done on other
// threads. Two readings are comparable only when taken on the same thread.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One side of a comparison: a call to time.
using Call = std::function<void()>;

// Per-call thread CPU time of `call`, timed over `count` calls.
double perCall(const Call& call, int count)
{
    const double start = threadCpuSeconds();
    for (int i = 0; i < count; ++i)
        call();
    return (threadCpuSeconds() - start) / count;
}

// Ours against the reference, interleaved round by round so that both meet the same machine;
// the least per-call time of each side over the rounds, as a ratio. A loaded machine only adds
// to a round's time, so the least is the nearest to the code's own cost.
void printInterleavedRatio(const std::string& label, const Call& ours, const Call& reference, double limit)
{
    // The heading in measureRatios prints this number as a literal 31, so change both together.
    // Being odd, it lets ours go first in 16 rounds and the reference in 15.
    constexpr int kRounds = 31;
    // Enough calls that one batch of the reference takes about 2 ms.
    const double once = std::max(perCall(reference, 10), 1e-8);
    // A reference of 20 µs gives about 100 calls, one slower than 2 ms gives a single call. The
    // floor of 1e-8 seconds above avoids dividing by zero when the clock shows no progress, and
    // caps the count at about 200,000. Both sides run the same count.
    const int count = std::max(1, static_cast<int>(0.002 / once));
    // In seconds, far above any real batch, so the first round replaces it.
    double bestOurs = 1e9;
    double bestReference = 1e9;
    // Each side goes first in every other round.
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0)
            bestOurs = std::min(bestOurs, perCall(ours, count));
        bestReference = std::min(bestReference, perCall(reference, count));
        if (round % 2 == 1)
            bestOurs = std::min(bestOurs, perCall(ours, count));
    }
    const double ratio = bestOurs / bestReference;
    printf("%-44s %6.2f x  (%.0f ns / %.0f ns)%s\n", label.c_str(), ratio, bestOurs * 1e9, bestReference * 1e9,
           ratio > limit ? "   above the target" : "");
}

// The ratios against the targets: each frame send through the relay connection against the same
// bytes through the WebSocket client, each control message against the generated code alone.
void measureRatios()
{
    // unused
    printf("\nRatios, interleaved (least CPU time per call of %d rounds; targets 1.1 for frames, 1.2 for "
           "control messages)\n",
           31);
    // The two connections are open at the same time, so each gets a presenter path of its own.
    Endpoint presenter;
    bool open = false;
    async_websocket* ws = nullptr;
    if (!presenter.connect("/screen/presenter/4")
        || async_websocket_create(&ws, relay->url("/screen/presenter/5").c_str(), nullptr, nullptr, websocketEvent,
                                  &open, ASYNC_SOCKET_FLAG_THREADSAFE, 0, 30)
            != 0
        || ws->open(ws, 5) != 0) {
        printf("frame send: no connections to the relay\n");
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!open && std::chrono::steady_clock::now() < end)
            ws->loop(ws, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
        const std::vector<uint8_t> frame(kFrameBytes, 0x5a);
        std::vector<uint8_t> bytes(kFrameBytes + SCREEN_CLIENT_PACKET_HEADER_SIZE, 0x5a);
        bytes[0] = bytes[1] = 1;
        bytes[2] = bytes[3] = 0;
        // The first side builds its packet in every call while the second sends finished bytes, so
        // the ratio shows what packet handling and the relay connection add. The lambdas capture
        // locals by reference, which holds because they are called before printInterleavedRatio
        // returns.
        printInterleavedRatio(
            "frame send / WebSocket send",
            [&] {
                screen_client_packet packet;
                screen_client_packet_create(&packet, SCREEN_CLIENT_PACKET_FRAME, 0, frame.data(), frame.size());
                screen_client_network_io_send(presenter.io, &packet);
                screen_client_network_io_service(presenter.io);
            },
            [&] {
                ws->send(ws, bytes.data(), bytes.size());
                ws->loop(ws, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
            },
            1.1);
    }
    // Still null when the presenter failed to connect, as the condition above then stops before
    // creating the socket. When only its open failed, it exists and has to be destroyed here.
    if (ws)
        ws->destroy(ws);
    // The same bodies as in the pack and decode benchmarks, repeated here because those run one
    // after the other, while a ratio needs its two sides interleaved.
    for (const Kind& kind : kinds()) {
        printInterleavedRatio(
            std::string("pack ") + kind.name + " / generated code",
            [&] {
                screen_client_packet packet;
                kind.build(&packet);
                benchmark::DoNotOptimize(packet.bytes);
            },
            [&] {
                ScreenClientControlMessage message;
                kind.fill(message);
                std::vector<uint8_t> out(4 + message.ByteSizeLong());
                message.SerializeWithCachedSizesToArray(out.data() + 4);
                benchmark::DoNotOptimize(out.data());
            },
            1.2);
        // One packet serves both decoders, so neither gets an easier input.
        screen_client_packet packet;
        kind.build(&packet);
        printInterleavedRatio(
            std::string("decode ") + kind.name + " / generated code",
            [&] {
                screen_client_control_receiver receiver;
                screen_client_control_receiver_init(&receiver, &packet, takeEvent, nullptr);
                benchmark::DoNotOptimize(screen_client_control_receiver_run(&receiver));
            },
            [&] {
                ScreenClientControlMessage message;
                benchmark::DoNotOptimize(message.ParseFromArray(packet.bytes + 4, static_cast<int>(packet.length - 4)));
                benchmark::DoNotOptimize(message.message_type());
            },
            1.2);
    }
    printf("\n");
}

// The CPU share of this thread over `seconds` of a 5 ms tick that runs `step`.
double tickShare(int seconds, const std::function<void()>& step)
{
    const double cpuStart = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The time that really passed, not `seconds`: the last tick can run past the end.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * (threadCpuSeconds() - cpuStart) / wall;
}

// A connected connection with nothing to send, serviced every 5 ms as the worker does, beside the
// bare 5 ms tick (sleeping and waking alone) measured the same way in the same run.
void measureIdle(int seconds)
{
    Endpoint idle;
    if (!idle.connect("/screen/viewer/3")) {
        printf("idle connection: no connection to the relay\n");
        return;
    }
    // Measured while the connection exists but isn't serviced. The two measurements follow each
    // other, so the whole takes twice `seconds`, 20 seconds by default.
    const double bare = tickShare(seconds, [] {});
    const double serviced = tickShare(seconds, [&idle] { screen_client_network_io_service(idle.io); });
    printf("%-44s %6.3f %% of a core\n", "bare 5 ms tick", bare);
    printf("%-44s %6.3f %% of a core\n", "idle connection serviced on the 5 ms tick", serviced);
    // The difference takes out the cost of the sleep and wake-up themselves. It can come out
    // slightly negative from noise, since the two figures come from different stretches of time.
    printf("%-44s %6.3f %% of a core%s\n", "the connection's own share", serviced - bare,
           serviced - bare > 0.2 ? "   above the target" : "");
}

} // namespace

int main(int argc, char** argv)
{
    int idleSeconds = 10;
    // Our own flag is taken out here, because ReportUnrecognizedArguments would otherwise reject
    // it and end the program. The program name stays as the first entry, where Initialize expects
    // it.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // 15 is the length of the prefix with its equals sign, so the number starts right after
        // it. atoi turns text that isn't a number into 0, which skips the idle measurement, as a
        // negative value does.
        if (strncmp(argv[i], "--idle_seconds=", 15) == 0)
            idleSeconds = atoi(argv[i] + 15);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    // Removes the flags it knows and lowers restCount; whatever is left besides the program name
    // is reported as unrecognised.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 1;
    // Comes before the first connection; its counterpart runs after the relay has stopped, when
    // the endpoints, all locals of the functions called in between, are gone.
    screen_client_network_io_global_initialize();
    fakes::FakeScreenRelay fake;
    if (!fake.start()) {
        fprintf(stderr, "screen_relay_bench: the fake relay does not start\n");
        return 1;
    }
    relay = &fake;
    benchmark::RunSpecifiedBenchmarks();
    // Runs whatever benchmark filter was given, since it doesn't go through the benchmark
    // library's runner.
    measureRatios();
    if (idleSeconds > 0)
        measureIdle(idleSeconds);
    relay = nullptr;
    fake.stop();
    screen_client_network_io_global_terminate();
    benchmark::Shutdown();
    return 0;
}
