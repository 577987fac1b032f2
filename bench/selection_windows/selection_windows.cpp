// A pointer move over the selection windows to the repainted hole: an X server of our own
// (1920 × 1080), the selection windows as the selector drives them, and for each synthetic move
// (XTest) the time until the pointer handler has asked for the hole round the pointer and the hole
// view has painted it and the event loop is free again. 300 moves without a compositor, then 300
// with xcompmgr running; p50, p95 and the worst, against one frame at 60 Hz (16.7 ms).

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/XvfbServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kivo::HoleView;
using kivo::ScreenClientSource;

struct Bench {
    std::shared_ptr<ScreenClientSource> source;
    QRect wanted;
    bool repainted = false;
    xcb_connection_t* input = nullptr;
    xcb_window_t root = 0;
};
Bench* g_bench = nullptr;

// The selector's pointer handler, as the core answers it: the hole round the pointer.
void onPointer(int x, int y, int, void*)
{
    g_bench->wanted = QRect(x - 150, y - 100, 300, 200);
    g_bench->source->punchHole({x - 150, y - 100, 300, 200}, {{x, y, 60, 40}});
}

// Sees the hole view paint the wanted hole; "repainted" once the loop is free after it.
class PaintWatch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto* view = qobject_cast<HoleView*>(watched); view && view->hole() == g_bench->wanted)
                QTimer::singleShot(0, [] { g_bench->repainted = true; });
        return false;
    }
};

bool runUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

void move(int x, int y)
{
    xcb_test_fake_input(g_bench->input, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, g_bench->root, int16_t(x), int16_t(y),
                        0);
    xcb_flush(g_bench->input);
}

bool measure(const char* what)
{
    static screen_client_source_selector_s selector{};
    g_bench->source = ScreenClientSource::create();
    g_bench->source->setSelectorObject(&selector);
    g_bench->source->setMouseCallback(onPointer, nullptr);
    g_bench->source->setupMaskWindow(&selector);
    if (!runUntil(
            [] {
                const auto& windows = g_bench->source->selectionWindows();
                return !windows.empty() && windows.front()->windowHandle()
                    && windows.front()->windowHandle()->isExposed();
            },
            10000)) {
        std::fprintf(stderr, "selection_windows: the selection window did not come\n");
        return false;
    }
    const bool translucent = g_bench->source->selectionWindows().front()->holeView()->isTranslucent();
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int i = 0; i < 330; ++i) {
        const int x = 300 + (i % 60) * 20;
        const int y = 300 + (i % 7) * 50;
        g_bench->repainted = false;
        g_bench->wanted = QRect();
        clock.start();
        move(x, y);
        if (!runUntil([] { return g_bench->repainted; }, 2000)) {
            std::fprintf(stderr, "selection_windows: move %d was not repainted within 2 s\n", i);
            return false;
        }
        if (i >= 30) // the first moves warm the caches up
            ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double p50 = ms[ms.size() / 2];
    const double p95 = ms[size_t(ms.size() * 0.95)];
    std::printf("%-26s %s  moves %zu  p50 %.2f ms  p95 %.2f ms  worst %.2f ms  (target p95 <= 16.7 ms: %s)\n", what,
                translucent ? "translucent" : "shaped     ", ms.size(), p50, p95, ms.back(),
                p95 <= 16.7 ? "met" : "missed");
    g_bench->source->unshare();
    g_bench->source.reset();
    runUntil([] { return false; }, 200);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    XvfbServer server("1920x1080x24");
    if (server.display().empty()) {
        std::fprintf(stderr, "selection_windows: no X server\n");
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    Bench bench;
    g_bench = &bench;
    bench.input = xcb_connect(nullptr, nullptr);
    bench.root = xcb_setup_roots_iterator(xcb_get_setup(bench.input)).data->root;
    PaintWatch watch;
    app.installEventFilter(&watch);
    kivo::SharingDisplay::shared();

    bool ok = measure("without a compositor");
    {
        ChildProcess compositor({"xcompmgr"});
        if (!compositor.started() || !runUntil([] { return kivo::SharingDisplay::shared().isComposited(); }, 10000)) {
            std::fprintf(stderr, "selection_windows: xcompmgr did not start\n");
            return 1;
        }
        ok = measure("with xcompmgr") && ok;
    }
    xcb_disconnect(bench.input);
    return ok ? 0 : 1;
}
