// screen_e2e: the screen-sharing client end to end at 1920 × 1080 on loopback. An Xvfb server of
// its own shows a picture with a 64 × 64 marker whose colour names a sequence number; a presenter
// worker shares the screen through the fake screen relay to a viewer worker. For each marker the
// program notes when the presenter's capture first saw it and when the viewer's frame call first
// showed it. It prints the latency's median and 95th percentile beside the stages timed in the
// same run (one capture, one encode, one decode, each a mean) and the target: p95 ≤ the three
// stages + 10 ms.
//
// With --soak SECONDS [--drop-every SECONDS] it instead shares for that long while the relay drops
// the presenter's connection periodically, and prints the resident memory's growth (from the end
// of a 10 s warm-up; target < 10 %), the open descriptors at both ends, and the presenter's
// reconnects against the drops (bench/screen_e2e/screen_soak runs it for 10 minutes).
//
//   screen_e2e [--markers N] | [--soak SECONDS [--drop-every SECONDS]]

#include "bench/BenchSupport.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"
#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/x11/XTestClient.h"
#include "tests/support/core/XvfbServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kivo::bench::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMarker = 64;
constexpr int kCodes = 64; // four levels in each of three channels

// The marker's colour for a code (0x00RRGGBB), and the code a seen colour is nearest to.
uint32_t colourOf(int code)
{
    auto level = [](int v) { return uint32_t(v * 85); };
    return level(code & 3) << 16 | level((code >> 2) & 3) << 8 | level((code >> 4) & 3);
}
int codeOf(int r, int g, int b)
{
    auto level = [](int v) { return std::clamp((v + 42) / 85, 0, 3); };
    return level(r) | level(g) << 2 | level(b) << 4;
}

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Marks {
    std::mutex lock;
    int painted = -1;
    Clock::time_point captured{};  // when a capture first saw the painted code
    Clock::time_point shown{};     // when a frame call first showed it
    std::vector<double> captureMs; // each capture's duration
};
Marks g_marks;

// The presenter's capturer: the display's, timed, noting when the painted marker is first seen.
class TimingCapturer : public Capturer {
public:
    explicit TimingCapturer(X11DisplayServer& display) : m_inner(display) { }
    void notify(int event, int64_t window) override { m_inner.notify(event, window); }
    int captureRect(const CaptureRect& rect, CaptureImage& out) override
    {
        const auto start = Clock::now();
        const int result = m_inner.captureRect(rect, out);
        const auto end = Clock::now();
        std::lock_guard<std::mutex> hold(g_marks.lock);
        g_marks.captureMs.push_back(msSince(start, end));
        if (result == 0 && out.width > kMarker / 2 && out.height > kMarker / 2) {
            const uint8_t* p = out.row(kMarker / 2) + (kMarker / 2) * 4; // B G R X
            if (codeOf(p[2], p[1], p[0]) == g_marks.painted && g_marks.captured == Clock::time_point{})
                g_marks.captured = start;
        }
        return result;
    }
    int captureWindow(int64_t window, CaptureImage& out) override { return m_inner.captureWindow(window, out); }
    int windowsAbove(int64_t window, std::vector<CaptureLayer>& out) override
    {
        return m_inner.windowsAbove(window, out);
    }
    int cursor(CaptureCursor& out) override { return m_inner.cursor(out); }
    int screens(std::vector<CaptureRect>& out) override { return m_inner.screens(out); }

private:
    X11Capturer m_inner;
};

struct Viewer {
    std::atomic<int> frames{0};
    static void onEvent(int event, const void* data, void* context)
    {
        auto* self = static_cast<Viewer*>(context);
        if (event != SCREEN_CLIENT_EVENT_FRAME || !data)
            return;
        const auto* frame = static_cast<const screen_client_decoded_frame_s*>(data);
        ++self->frames;
        if (frame->width < kMarker || frame->height < kMarker)
            return;
        const uint8_t* p = frame->pixels + (size_t(kMarker / 2) * frame->width + kMarker / 2) * 4; // R G B A
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(g_marks.lock);
        if (codeOf(p[0], p[1], p[2]) == g_marks.painted && g_marks.shown == Clock::time_point{})
            g_marks.shown = Clock::time_point(now.time_since_epoch());
    }
};

struct Presenter {
    std::atomic<int> opens{0};
    std::atomic<int> losses{0};
    static void onEvent(int event, const void*, void* context)
    {
        auto* self = static_cast<Presenter*>(context);
        if (event == SCREEN_CLIENT_EVENT_OPEN)
            ++self->opens;
        if (event == SCREEN_CLIENT_EVENT_RECONNECTING)
            ++self->losses;
    }
};

void quiet(int, const char*, void*) { }

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

long residentKb()
{
    FILE* f = fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    if (f)
        fclose(f);
    return kb;
}

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n - 3; // ".", ".." and the listing's own
}

// The presenter's connection: the open one that sent share.
int presenterConnection(const fakes::FakeScreenRelay& relay)
{
    for (int connection : relay.openConnections())
        if (!relay.received(connection, 3).empty())
            return connection;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int markers = 40;
    int soakSeconds = 0;
    int dropEvery = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--markers"))
            markers = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--soak"))
            soakSeconds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--drop-every"))
            dropEvery = atoi(argv[i + 1]);
    }

    XvfbServer xvfb("1920x1080x24");
    if (xvfb.display().empty()) {
        fprintf(stderr, "screen_e2e: no Xvfb\n");
        return 1;
    }
    XTestClient painter(xvfb.display());
    painter.window(0, 0, kWidth, kHeight, -1, true); // the pattern over the whole screen
    const xcb_window_t marker = painter.window(0, 0, kMarker, kMarker, 0, true);
    auto paint = [&](int code) {
        {
            std::lock_guard<std::mutex> hold(g_marks.lock);
            g_marks.painted = -1;
        }
        const uint32_t colour = colourOf(code);
        xcb_change_window_attributes(painter.c, marker, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(painter.c, 0, marker, 0, 0, 0, 0);
        painter.sync();
        std::lock_guard<std::mutex> hold(g_marks.lock);
        g_marks.painted = code;
        g_marks.captured = {};
        g_marks.shown = {};
    };
    paint(0);

    screen_client_network_io_global_initialize();
    fakes::FakeScreenRelay relay;
    if (!relay.start())
        return 1;
    relay.setGrantedCapabilities("15");
    auto display = std::make_shared<X11DisplayServer>(nullptr, xvfb.display().c_str());
    screen_client_source_selector_install({display, {}, nullptr});
    TimingCapturer capturer(*display);

    Presenter presenterEvents;
    Viewer viewerEvents;
    screen_client_worker_s* presenter = nullptr;
    screen_client_worker_s* viewer = nullptr;
    if (screen_client_worker_init_with_logger(&presenter, 1, "Presenter", relay.url("/screen/presenter/1").c_str(),
                                              "token", 10, Presenter::onEvent, &presenterEvents, &capturer, nullptr,
                                              quiet, nullptr)
            != 0
        || screen_client_worker_init_with_logger(&viewer, 2, "Viewer", relay.url("/screen/viewer/1").c_str(), "token",
                                                 10, Viewer::onEvent, &viewerEvents, nullptr, nullptr, quiet, nullptr)
            != 0)
        return 1;
    const screen_client_worker_ops_s* ops = screen_client_worker_operations(presenter);
    ops->open(presenter);
    ops->open(viewer);
    ops->view(viewer);
    const screen_client_source_s screen{0, 0, 0, kHeight, kWidth, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    ops->share(presenter, &screen);
    const auto deadline = Clock::now() + 30s;
    while (viewerEvents.frames < 3 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (viewerEvents.frames < 3) {
        fprintf(stderr, "screen_e2e: the viewer saw no frames\n");
        return 1;
    }

    int status = 0;
    if (soakSeconds > 0) {
        std::this_thread::sleep_for(10s);
        const long rssStart = residentKb();
        const int fdsStart = openDescriptors();
        const int opensStart = presenterEvents.opens;
        int drops = 0;
        const auto end = Clock::now() + std::chrono::seconds(soakSeconds);
        auto nextDrop = Clock::now() + std::chrono::seconds(dropEvery);
        int code = 0;
        while (Clock::now() < end) {
            paint(code = (code + 1) % kCodes);
            std::this_thread::sleep_for(500ms);
            if (Clock::now() >= nextDrop) {
                if (relay.drop(presenterConnection(relay)))
                    ++drops;
                nextDrop += std::chrono::seconds(dropEvery);
            }
        }
        std::this_thread::sleep_for(3s); // the last reconnect
        const long rssEnd = residentKb();
        const double growth = rssStart > 0 ? 100.0 * double(rssEnd - rssStart) / double(rssStart) : 0;
        printf("soak %d s, a drop every %d s\n", soakSeconds, dropEvery);
        printf("resident memory   %ld kB -> %ld kB (%+.1f %%)%s\n", rssStart, rssEnd, growth,
               growth >= 10 ? "   above the target" : "");
        printf("open descriptors  %d -> %d\n", fdsStart, openDescriptors());
        printf("drops %d, losses reported %d, reconnects %d\n", drops, int(presenterEvents.losses),
               int(presenterEvents.opens) - opensStart);
        printf("viewer frames %d\n", int(viewerEvents.frames));
        status = growth >= 10 ? 2 : 0;
    } else {
        std::vector<double> latencies;
        for (int i = 1; i <= markers; ++i) {
            paint(i % kCodes);
            const auto until = Clock::now() + 2s;
            Clock::time_point captured;
            Clock::time_point shown;
            while (Clock::now() < until) {
                {
                    std::lock_guard<std::mutex> hold(g_marks.lock);
                    captured = g_marks.captured;
                    shown = g_marks.shown;
                }
                if (shown != Clock::time_point{} && captured != Clock::time_point{})
                    break;
                std::this_thread::sleep_for(1ms);
            }
            if (shown != Clock::time_point{} && captured != Clock::time_point{} && shown >= captured)
                latencies.push_back(msSince(captured, shown));
            std::this_thread::sleep_for(150ms);
        }
        ops->close(presenter);
        ops->close(viewer);

        // The stages alone, on the same display and picture.
        std::vector<double> encodeMs;
        screen_client_output_encoder_s* encoder = nullptr;
        X11Capturer plain(*display);
        if (screen_client_output_encoder_init(&encoder, 10, &plain, nullptr) == 0) {
            encoder->set_quality_level(encoder, 2);
            for (int i = 0; i < 30; ++i) {
                paint(i % kCodes);
                float scale = 1.0f;
                const auto start = Clock::now();
                encoder->encode(encoder, &screen, 1, 0, nullptr, &scale);
                const vpx_codec_cx_pkt_t* packet = nullptr;
                while (encoder->next_packet(encoder, &packet) == 1) { }
                // The first frames make the codec and fill its reference frames.
                if (i >= 3)
                    encodeMs.push_back(msSince(start, Clock::now()));
            }
            encoder->destroy(encoder);
        }
        std::vector<double> decodeMs;
        screen_client_input_decoder_s* decoder = nullptr;
        std::vector<uint8_t> pool;
        if (screen_client_input_decoder_init(&decoder) == 0) {
            for (const fakes::RelayPacket& packet : relay.received()) {
                if (packet.bytes.size() <= 4 || packet.bytes[0] != 1)
                    continue;
                const auto start = Clock::now();
                decoder->decode(decoder, packet.bytes.data() + 4, packet.bytes.size() - 4);
                screen_client_decoded_frame_s frame;
                while (decoder->next_frame(decoder, &frame, &pool) == 0) { }
                decodeMs.push_back(msSince(start, Clock::now()));
            }
            decoder->destroy(decoder);
        }
        double captureMean;
        {
            std::lock_guard<std::mutex> hold(g_marks.lock);
            captureMean = mean(g_marks.captureMs);
        }
        // The encode stage includes its own capture; the capture is counted once.
        const double encodeOnly = std::max(0.0, mean(encodeMs) - captureMean);
        const double stages = captureMean + encodeOnly + mean(decodeMs);
        const double p95 = percentile(latencies, 0.95);
        printf("capture to the viewer's frame call, 1920 x 1080, %zu of %d markers seen\n", latencies.size(), markers);
        printf("latency           p50 %7.1f ms   p95 %7.1f ms\n", percentile(latencies, 0.5), p95);
        printf("stages (means)    capture %6.1f ms   encode %6.1f ms   decode %6.1f ms\n", captureMean, encodeOnly,
               mean(decodeMs));
        printf("target            p95 <= %.1f ms%s\n", stages + 10.0, p95 > stages + 10.0 ? "   above the target" : "");
    }
    ops->destroy(presenter);
    ops->destroy(viewer);
    screen_client_source_selector_install({});
    relay.stop();
    screen_client_network_io_global_terminate();
    return status;
}
