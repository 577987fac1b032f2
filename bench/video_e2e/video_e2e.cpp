// video_e2e: two application-facing video clients with the fake camera through the fake media
// server on loopback, each sending 640x480 + 160x120 and receiving the other's camera. Client A
// runs in this process, client B in video_client_peer (the shared media context takes one video
// service per process), which reports the pictures it shows with their camera frame numbers.
//
// It prints:
// - A's start to its first remote picture at the delegate, with the times it reported connecting
//   and connected (B is already in the call); target ≤ 600 ms;
// - the latency from a frame at the sender's local preview to the same frame at the other's
//   delegate, both ways (mean, p95), beside the floor: one encode, one decode and one conversion
//   to RGBA of a 640x480 frame, timed here with libvpx and libyuv alone; target mean ≤ floor +
//   25 ms. The preview is itself shown after the capture and a conversion, so the figure is the
//   path from there on;
// - the camera's frames shown at the other end per second of the camera's; target ≥ 14;
// - the CPU each client used over the measured seconds, the fake camera's drawing left out,
//   against what libvpx alone takes per second to encode the two layers and decode the received
//   stream (at the size A received) at 15 frames a second; targets ≤ 1.4 × libvpx's and ≤ 7 % of
//   a core.
// A measuring program: it never fails on a figure, only when the call cannot be set up.
//
//   video_e2e [--seconds N]

#include "bench/RawVp8Encoder.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/rtc_kit/i420_frame.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "media/rtc_kit/test_pattern.h"
#include "tests/fakes/media_server/FakeVideoServer.h"
#include "tests/media/video_client_qt/PatternPicture.h"
#include "tests/support/core/ChildProcess.h"

#include <QCoreApplication>

#include <libyuv.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kivo::video::VideoClient;
using kivo::video::VideoClientImage;

constexpr int kFps = 15;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

double p95(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
}

double cpuSecondsOfSelf()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process from /proc; -1 when it cannot be read.
double cpuSecondsOf(pid_t pid)
{
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return -1;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* after = std::strrchr(text, ')');
    if (!after || n == 0)
        return -1;
    std::istringstream fields(after + 2);
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Floor {
    double draw640 = 0;   // the fake camera's drawing of one 640x480 frame
    double encode640 = 0; // at 600 kbps
    double encode160 = 0; // 160x120 at 50 kbps
    double decode640 = 0;
    double decode160 = 0;
    double convert640 = 0; // I420 to RGBA
};

Floor measureFloor(int frames)
{
    Floor floor;
    webrtc::I420VideoFrame big, small;
    big.CreateEmptyFrame(640, 480, 640, 320, 320);
    small.CreateEmptyFrame(160, 120, 160, 80, 80);
    RawVp8Encoder encodeBig(640, 480, 600, kFps), encodeSmall(160, 120, 50, kFps);
    vpx_codec_ctx_t decodeBig{}, decodeSmall{};
    vpx_codec_dec_init(&decodeBig, vpx_codec_vp8_dx(), nullptr, 0);
    vpx_codec_dec_init(&decodeSmall, vpx_codec_vp8_dx(), nullptr, 0);
    std::vector<uint8_t> rgba(640 * 480 * 4);
    std::vector<double> draw, encBig, encSmall, decBig, decSmall, convert;
    for (int n = 0; n < frames; ++n) {
        auto start = Clock::now();
        cricket::DrawTestPattern(&big, uint32_t(n));
        draw.push_back(msBetween(start, Clock::now()));
        libyuv::I420Scale(big.buffer(webrtc::kYPlane), big.stride(webrtc::kYPlane), big.buffer(webrtc::kUPlane),
                          big.stride(webrtc::kUPlane), big.buffer(webrtc::kVPlane), big.stride(webrtc::kVPlane), 640,
                          480, small.buffer(webrtc::kYPlane), small.stride(webrtc::kYPlane),
                          small.buffer(webrtc::kUPlane), small.stride(webrtc::kUPlane), small.buffer(webrtc::kVPlane),
                          small.stride(webrtc::kVPlane), 160, 120, libyuv::kFilterBox);
        start = Clock::now();
        const std::vector<uint8_t> bytesBig = encodeBig.encode(big);
        encBig.push_back(msBetween(start, Clock::now()));
        start = Clock::now();
        const std::vector<uint8_t> bytesSmall = encodeSmall.encode(small);
        encSmall.push_back(msBetween(start, Clock::now()));
        const auto decode = [&](vpx_codec_ctx_t& codec, const std::vector<uint8_t>& bytes, std::vector<double>& ms,
                                bool convertIt) {
            if (bytes.empty())
                return;
            auto at = Clock::now();
            vpx_codec_decode(&codec, bytes.data(), unsigned(bytes.size()), nullptr, 0);
            vpx_codec_iter_t iterator = nullptr;
            vpx_image_t* picture = vpx_codec_get_frame(&codec, &iterator);
            ms.push_back(msBetween(at, Clock::now()));
            if (picture && convertIt) {
                at = Clock::now();
                libyuv::I420ToABGR(picture->planes[0], picture->stride[0], picture->planes[1], picture->stride[1],
                                   picture->planes[2], picture->stride[2], rgba.data(), 640 * 4, 640, 480);
                convert.push_back(msBetween(at, Clock::now()));
            }
        };
        decode(decodeBig, bytesBig, decBig, true);
        decode(decodeSmall, bytesSmall, decSmall, false);
    }
    vpx_codec_destroy(&decodeBig);
    vpx_codec_destroy(&decodeSmall);
    floor.draw640 = mean(draw);
    floor.encode640 = mean(encBig);
    floor.encode160 = mean(encSmall);
    floor.decode640 = mean(decBig);
    floor.decode160 = mean(decSmall);
    floor.convert640 = mean(convert);
    return floor;
}

// What client A's delegate saw, on the main thread.
class Watcher : public kivo::video::VideoClientDelegate {
public:
    std::optional<Clock::time_point> connecting, connected, firstRemote;
    std::map<int64_t, Clock::time_point> preview; // camera frame number → first shown
    std::map<int64_t, Clock::time_point> remote;  // on display 1
    int remoteWidth = 0, remoteHeight = 0;
    bool failed = false;

    void didReceiveFrame(VideoClient*, const VideoClientImage& image, qint32 displayId, quint32, qint32,
                         quint32) override
    {
        if (image.isNull())
            return;
        const auto now = Clock::now();
        if (displayId >= 1 && !firstRemote)
            firstRemote = now;
        if (displayId > 1)
            return;
        if (displayId == 1) {
            remoteWidth = image.width;
            remoteHeight = image.height;
        }
        const int64_t number = kivo::test::patternNumberOf(image, displayId == 0);
        if (number >= 0)
            (displayId == 0 ? preview : remote).emplace(number, now);
    }
    void videoClientIsConnecting(VideoClient*) override { connecting = Clock::now(); }
    void videoClientDidConnect(VideoClient*, qint32) override { connected = Clock::now(); }
    void videoClientDidFail(VideoClient*, qint32, qint32) override { failed = true; }
};

// B's "shown <display> <number> <ns>" lines: the first time each number was shown per display.
std::map<int64_t, Clock::time_point> shownBy(const std::string& output, int display)
{
    std::map<int64_t, Clock::time_point> shown;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int d = 0;
        long long number = 0, ns = 0;
        if (std::sscanf(line.c_str(), "shown %d %lld %lld", &d, &number, &ns) == 3 && d == display && number >= 0)
            shown.emplace(number, Clock::time_point(std::chrono::nanoseconds(ns)));
    }
    return shown;
}

std::vector<double> latencies(const std::map<int64_t, Clock::time_point>& from,
                              const std::map<int64_t, Clock::time_point>& to)
{
    std::vector<double> ms;
    for (const auto& [number, at] : to) {
        const auto sent = from.find(number);
        if (sent != from.end())
            ms.push_back(msBetween(sent->second, at));
    }
    return ms;
}

// Runs the event loop and reads B's output until the condition holds or the time runs out.
bool pump(ChildProcess& peer, const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        peer.waitForOutput([](const std::string&) { return false; }, 5ms);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(2, std::atoi(argv[i + 1]));
    setenv("KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1", 1);
    QCoreApplication application(argc, argv);

    const Floor floor = measureFloor(150);

    fakes::FakeVideoServer server;
    if (!server.start()) {
        std::fprintf(stderr, "video_e2e: the fake media server did not start\n");
        return 1;
    }
    try {
        VideoClient::globalInitialize();
    } catch (const kivo::video::VideoClientException& exception) {
        std::fprintf(stderr, "video_e2e: %s\n", exception.what());
        return 1;
    }
    CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory([](int fileMedia) {
        auto factory = webrtc::CreatePeerConnectionFactory(fileMedia);
        if (factory)
            factory->SetOptions({{"127.0.0.1"}});
        return factory;
    }));

    // B first, sending before A starts.
    ChildProcess peer({KIVO_VIDEO_CLIENT_PEER, server.controlUrl(), server.stunUrl(), "token-b", "--times"});
    if (!peer.started() || !peer.waitForOutput("state connected 0", 30s)
        || !pump(
            peer, [&] { return !server.control().sendStreams().empty(); }, 30s)) {
        std::fprintf(stderr, "video_e2e: the peer did not join:\n%s\n", peer.output().c_str());
        return 1;
    }
    pump(
        peer, [] { return false; }, 2s); // its camera under way

    auto watcher = std::make_shared<Watcher>();
    auto client = VideoClient::create();
    client->setDelegate(watcher);
    for (qint32 display = 1; display <= 16; ++display)
        client->setDisplayDimension(display, 640, 480);
    const auto started = Clock::now();
    client->start(QString::fromStdString(server.controlUrl()), proxy_param_s(),
                  QString::fromStdString(server.stunUrl()), 900, QStringLiteral("token-a"), true);
    if (!pump(
            peer, [&] { return watcher->firstRemote.has_value() || watcher->failed; }, 30s)
        || watcher->failed) {
        std::fprintf(stderr, "video_e2e: no remote picture reached A\n");
        return 1;
    }
    const auto since = [&](const std::optional<Clock::time_point>& at) { return at ? msBetween(started, *at) : -1.0; };
    std::printf("start to first remote picture: %.0f ms (connecting at %.0f, connected at %.0f); target <= 600 ms\n",
                since(watcher->firstRemote), since(watcher->connecting), since(watcher->connected));

    // Settle, then measure.
    pump(
        peer, [] { return false; }, 3s);
    watcher->preview.clear();
    watcher->remote.clear();
    const size_t outputFrom = peer.output().size();
    const double cpuA = cpuSecondsOfSelf(), cpuB = cpuSecondsOf(peer.pid());
    const auto from = Clock::now();
    pump(
        peer, [] { return false; }, std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const double usedA = cpuSecondsOfSelf() - cpuA, usedB = cpuSecondsOf(peer.pid()) - cpuB;
    const std::string output = peer.output().substr(outputFrom);

    const std::vector<double> aToB = latencies(watcher->preview, shownBy(output, 1));
    const std::vector<double> bToA = latencies(shownBy(output, 0), watcher->remote);
    const double floorMs = floor.encode640 + floor.decode640 + floor.convert640;
    std::printf("floor (encode %.2f + decode %.2f + RGBA %.2f ms at 640x480): %.2f ms\n", floor.encode640,
                floor.decode640, floor.convert640, floorMs);
    std::printf("preview to the other's delegate, A to B: mean %.1f ms, p95 %.1f ms (%zu frames)\n", mean(aToB),
                p95(aToB), aToB.size());
    std::printf("preview to the other's delegate, B to A: mean %.1f ms, p95 %.1f ms (%zu frames, received %dx%d)\n",
                mean(bToA), p95(bToA), bToA.size(), watcher->remoteWidth, watcher->remoteHeight);
    std::printf("target: mean <= floor + 25 ms = %.1f ms\n", floorMs + 25);
    // Frames of the camera's shown at the other end, per second of the camera's (15 a second).
    const auto rate = [](const std::map<int64_t, Clock::time_point>& shown) {
        if (shown.size() < 2)
            return 0.0;
        const double span = double(shown.rbegin()->first - shown.begin()->first + 1) / kFps;
        return double(shown.size()) / span;
    };
    std::printf("camera frames shown: B's at A %.1f a second, A's at B %.1f a second; target >= 14\n",
                rate(watcher->remote), rate(shownBy(output, 1)));

    // The camera draws 640x480 at 15 frames a second after the client sets its format.
    const double drawing = floor.draw640 * kFps / 1000;
    // The receiver takes the layer its estimate allows: its decoding at that size.
    const double decoding = watcher->remoteWidth == 160 ? floor.decode160 : floor.decode640;
    const double reference = (floor.encode640 + floor.encode160 + decoding) * kFps / 1000;
    for (const auto& [name, used] : {std::pair<const char*, double>{"A", usedA}, {"B", usedB}}) {
        const double share = used / wall - drawing;
        std::printf("CPU of client %s: %.1f %% of a core without the camera's drawing (%.1f %%); libvpx alone %.1f %% "
                    "(ratio %.2f); targets <= 1.4 x and <= 7 %%\n",
                    name, 100 * share, 100 * drawing, 100 * reference, reference > 0 ? share / reference : 0);
    }
    std::printf("(client A's process also runs the fake media server, which decodes nothing here)\n");

    client->stop();
    peer.send("stop\n");
    pump(
        peer, [&] { return peer.output().find("state stopped") != std::string::npos; }, 20s);
    peer.waitForExit(20s);
    client->setDelegate(nullptr);
    client.reset();
    server.stop();
    return 0;
}
