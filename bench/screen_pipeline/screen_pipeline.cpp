// Capture column of the screen pipeline, at 1920 × 1080 on an Xvfb server of its own: the root
// grab (MIT-SHM into the kept segment, copied out, dead areas and our hidden windows handled)
// beside a bare xcb_shm_get_image of the root, one window alone through Composite, the cursor,
// blanking three of our windows in a 1080p picture, and one refresh of a list of 50 windows
// (printed as the share of a core that 15 refreshes a second take).

#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "tests/media/screen_client/x11/XTestClient.h"
#include "tests/support/core/XvfbServer.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace {

// The table, then the grab beside the bare GetImage in real time: the server does most of the
// bare call's work, so its CPU time here says little.
class RealTimeRatio : public benchmark::ConsoleReporter {
public:
    RealTimeRatio() : ConsoleReporter(OO_Tabular) { }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
                m_cpu[run.benchmark_name()] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio(const char* label, const std::string& a, const std::string& b, double limit) const
    {
        auto ia = m_times.find(a);
        auto ib = m_times.find(b);
        if (ia == m_times.end() || ib == m_times.end() || ib->second <= 0)
            return;
        const double ratio = ia->second / ib->second;
        printf("%-52s %6.2f x%s\n", label, ratio, ratio > limit ? "   above the target" : "");
    }

    // The share of a core that `name` takes when run `perSecond` times a second (its CPU time).
    void printShare(const char* label, const std::string& name, double perSecond, double limit) const
    {
        auto it = m_cpu.find(name);
        if (it == m_cpu.end())
            return;
        const double percent = it->second * perSecond * 100.0;
        printf("%-52s %6.2f %%%s\n", label, percent, percent > limit ? "   above the target" : "");
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_cpu; // seconds
};

struct Bench {
    XvfbServer server{"1920x1080x24"};
    std::unique_ptr<XTestClient> client;
    std::unique_ptr<X11DisplayServer> display;
    std::unique_ptr<X11Capturer> capturer;
    xcb_window_t window = 0;
};

Bench* g_bench = nullptr;

void BM_BareShmGetImageRoot(benchmark::State& state)
{
    xcb_connection_t* c = g_bench->display->connection();
    const size_t bytes = 1920 * 1080 * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* memory = shmat(id, nullptr, 0);
    const uint32_t segment = xcb_generate_id(c);
    free(xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    for (auto _ : state) {
        xcb_shm_get_image_reply_t* reply =
            xcb_shm_get_image_reply(c,
                                    xcb_shm_get_image(c, g_bench->display->root(), 0, 0, 1920, 1080, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                                    nullptr);
        benchmark::DoNotOptimize(reply);
        free(reply);
    }
    xcb_shm_detach(c, segment);
    xcb_flush(c);
    shmdt(memory);
}

void BM_CaptureRoot1080p(benchmark::State& state)
{
    CaptureImage image;
    for (auto _ : state) {
        if (g_bench->capturer->captureRect({0, 0, 1920, 1080}, image) != 0)
            state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_CaptureWindow(benchmark::State& state)
{
    CaptureImage image;
    for (auto _ : state) {
        if (g_bench->capturer->captureWindow(g_bench->window, image) != 0)
            state.SkipWithError("capture failed");
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_Cursor(benchmark::State& state)
{
    CaptureCursor cursor;
    for (auto _ : state) {
        if (g_bench->capturer->cursor(cursor) != 0)
            state.SkipWithError("cursor failed");
        benchmark::DoNotOptimize(cursor.image.data());
    }
}

void BM_BlankOwnWindows(benchmark::State& state)
{
    std::vector<DisplayWindow> stack(6);
    for (size_t i = 0; i < stack.size(); ++i) {
        stack[i].bounds = {int32_t(100 + 200 * i), int32_t(80 + 100 * i), 700, 500};
        stack[i].onScreen = true;
        stack[i].ownHidden = i % 2 == 1; // three of ours, each partly under another window
    }
    CaptureImage image;
    image.reset(1920, 1080);
    for (auto _ : state) {
        X11Capturer::blankOwnWindows(stack, {0, 0, 1920, 1080}, image);
        benchmark::DoNotOptimize(image.data());
    }
}

void BM_RefreshFiftyWindows(benchmark::State& state)
{
    for (auto _ : state)
        g_bench->display->refreshNow();
}

BENCHMARK(BM_BareShmGetImageRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureRoot1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlankOwnWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshFiftyWindows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Bench bench;
    if (bench.server.display().empty()) {
        fprintf(stderr, "screen_pipeline: Xvfb did not start\n");
        return 1;
    }
    bench.client = std::make_unique<XTestClient>(bench.server.display());
    bench.client->drawPattern(bench.client->root, 1920, 1080);
    for (int i = 0; i < 50; ++i) {
        const xcb_window_t w = bench.client->window(20 * i, 10 * i, 400, 300, 0x102030 * uint32_t(i + 1));
        bench.client->setText(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "window " + std::to_string(i));
        if (i == 0)
            bench.window = w;
    }
    bench.display = std::make_unique<X11DisplayServer>(nullptr, bench.server.display().c_str());
    bench.display->refreshNow();
    bench.capturer = std::make_unique<X11Capturer>(*bench.display);
    bench.capturer->notify(1, bench.window);
    g_bench = &bench;

    RealTimeRatio reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("root grab / bare shm GetImage, real time (<= 1.2)", "BM_CaptureRoot1080p",
                        "BM_BareShmGetImageRoot", 1.2);
    reporter.printShare("refresh of 50 windows, 15 a second (< 2 % of a core)", "BM_RefreshFiftyWindows", 15.0, 2.0);
    g_bench = nullptr;
    benchmark::Shutdown();
    return 0;
}
