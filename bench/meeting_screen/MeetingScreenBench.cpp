// The shared-screen viewer, timed on the main thread as the meeting window drives it: a decoded
// 1920 × 1080 frame (the screen client's bytes) wrapped, presented and painted, at the fitted
// magnification and at 8×. It also checks that no frame's pixels are copied on the way: the
// image the view holds, and paints, still reads the frame's own bytes.
//
// It prints, for each magnification, the count, median, 95th percentile and slowest in
// milliseconds (the target: 4 ms at fit), and the number of frames whose pixels were copied.
//
// Usage: meeting_screen_bench [frames]   (default 200; offscreen unless a platform is set)

#include "app/Meeting/Screen/ScreenFrameImage.h"
#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Screen/ScreenViewHost.h"
#include "common/Models/Calls/Call.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Frames that differ a little each time, as a presenter's screen does.
QByteArray frameBytes(int width, int height, int index)
{
    QImage image(width, height, QImage::Format_RGBX8888);
    image.fill(QColor(30 + index % 50, 60, 120));
    QPainter painter(&image);
    painter.fillRect((index * 37) % (width - 200), (index * 23) % (height - 100), 200, 100, Qt::white);
    painter.end();
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

struct Result {
    std::vector<double> times;
    int copies = 0;
};

Result run(kivo::ScreenViewController& viewer, const std::vector<QByteArray>& frames, int count)
{
    Result result;
    for (int i = 0; i < count; ++i) {
        const QByteArray& bytes = frames[size_t(i) % frames.size()];
        QElapsedTimer timer;
        timer.start();
        viewer.presentImage(kivo::screenFrameImage(1920, 1080, bytes));
        viewer.screenView()->repaint();
        result.times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (viewer.screenView()->image().constBits() != reinterpret_cast<const uchar*>(bytes.constData()))
            ++result.copies;
    }
    return result;
}

void report(const char* what, const Result& result, const char* target)
{
    std::printf("%-28s n=%zu median %.2f ms, p95 %.2f ms, slowest %.2f ms%s; frames copied: %d\n", what,
                result.times.size(), percentile(result.times, 0.5), percentile(result.times, 0.95),
                percentile(result.times, 1.0), target, result.copies);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    std::vector<QByteArray> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(frameBytes(1920, 1080, i));

    kivo::ScreenViewHost host;
    kivo::ScreenViewController viewer(std::make_shared<kivo::Call>(), &host, kivo::Clock::system());
    viewer.resize(960, 568);
    viewer.show();
    viewer.updateLayout();
    viewer.presentImage(kivo::screenFrameImage(1920, 1080, frames[0]));
    QCoreApplication::processEvents();

    report("1080p frame at fit", run(viewer, frames, count), " (target 4 ms)");
    while (viewer.magnification() < kivo::ScreenViewController::kMaximumMagnification)
        viewer.zoomIn();
    QCoreApplication::processEvents();
    report("1080p frame at 8x", run(viewer, frames, count), "");
    return 0;
}
