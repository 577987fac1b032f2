// The video panel, timed on the main thread as the video client drives it.
//
// 1. One 640 × 480 frame from the delegate call (didReceiveFrame) to the painted tile: the
//    frame wrapped, the paused list, the tile's update and the repaint of its image view. It
//    also counts frames whose pixels were copied on the way (the held image must read the
//    frame's own bytes). Target: 1 ms.
// 2. 16 tiles (the own tile and 15 others) fed 640 × 480 frames at 30 frames a second for a few
//    seconds, each round of 16 reports followed by the paint it asks for; the time of every round
//    and how many went over 16 ms. Meant for an X server (Xvfb); offscreen when no platform is set.
// 3. The grid of those 16 tiles laid out again as the panel is resized (each resize one of a
//    cycle of sizes, so every one moves every tile), from the resize to the tiles placed; the
//    paint is not counted. Target: 2 ms.
//
// Usage: meeting_video_bench [frames] [seconds]   (default 300 and 5)

#include "app/Media/MeetingVideoClient.h"
#include "app/Meeting/Video/KivoImageView.h"
#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "bench/BenchSupport.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/People/Profile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using kivo::bench::percentile;

using namespace kivo;

VideoFrameImage frame(int index)
{
    QImage image(640, 480, QImage::Format_RGBA8888);
    image.fill(QColor(40 + index * 20, 90, 140));
    QPainter painter(&image);
    painter.fillRect((index * 61) % 440, (index * 37) % 280, 200, 200, Qt::white);
    painter.end();
    VideoFrameImage made;
    made.width = 640;
    made.height = 480;
    made.bytesPerRow = static_cast<int>(image.bytesPerLine());
    made.pixels = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return made;
}

// One camera, no client: the own tile shows its preview, no session starts.
class BenchCamera : public MeetingVideoClient::Factory {
public:
    std::shared_ptr<MeetingVideoClient> makeClient() override { return nullptr; }
    QList<VideoDevice> devices() const override { return {{QStringLiteral("bench"), QStringLiteral("Camera")}}; }
    std::optional<VideoDevice> currentDevice() const override { return devices().first(); }
    void setDevice(const VideoDevice&) override { }
};

void report(const char* what, const std::vector<double>& times, const char* tail)
{
    std::printf("%-34s n=%zu median %.3f ms, p95 %.3f ms, slowest %.3f ms%s\n", what, times.size(),
                percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0), tail);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    auto me = std::make_shared<Profile>();
    me->setModelId(1);
    me->setFullName(QStringLiteral("Me"));
    Session::setCurrentSession(me);
    MeetingVideoClient::installFactory(std::make_shared<BenchCamera>());
    QJsonArray people;
    for (int i = 2; i <= 16; ++i)
        people.append(
            QJsonObject{{"id", i},
                        {"status", "present"},
                        {"profile", QJsonObject{{"id", i}, {"full_name", QStringLiteral("Person %1").arg(i)}}}});
    const std::shared_ptr<Call> call = Call::modelWithDictionary(QJsonObject{{"id", 1}, {"participations", people}});

    std::vector<VideoFrameImage> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(frame(i));

    VideoViewHost host;
    VideoViewController::Environment environment;
    environment.host = &host;
    environment.showPreviewForMyOwnVideo = [] { return true; };
    VideoViewController pane(call, true, environment);
    pane.resize(1280, 988);
    pane.show();
    pane.updateLayout();

    // 1. One tile: the frame of display id 1 to its painted image view.
    pane.didUpdateNumberOfTracks(nullptr, {1});
    QCoreApplication::processEvents();
    const VideoTileView* tile = pane.videoGridView()->videoTileViewWithDisplayId(1);
    std::vector<double> times;
    int copies = 0;
    for (int i = 0; i < count; ++i) {
        const VideoFrameImage& next = frames[size_t(i) % frames.size()];
        QElapsedTimer timer;
        timer.start();
        pane.didReceiveFrame(nullptr, next, 1, 2, 0, 21);
        tile->videoImageView()->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (tile->videoImageView()->heldImage().constBits() != reinterpret_cast<const uchar*>(next.pixels.constData()))
            ++copies;
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, " (target 1 ms); frames copied: %d", copies);
    report("640x480 frame, report to paint", times, tail);

    // 2. Sixteen tiles at 30 frames a second.
    QList<qint64> tracks;
    for (qint64 id = 1; id <= 15; ++id)
        tracks << id;
    pane.didUpdateNumberOfTracks(nullptr, tracks);
    QCoreApplication::processEvents();
    std::vector<double> rounds;
    int index = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        QElapsedTimer timer;
        timer.start();
        for (qint64 id = 0; id <= 15; ++id)
            pane.didReceiveFrame(nullptr, frames[size_t(index + id) % frames.size()], id, id == 0 ? 0 : id + 1, 0,
                                 quint32(id));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        rounds.push_back(double(timer.nsecsElapsed()) / 1e6);
        ++index;
    });
    ticker.start(33);
    QTimer::singleShot(seconds * 1000, &app, [&app] { app.quit(); });
    app.exec();
    const auto over = std::count_if(rounds.begin(), rounds.end(), [](double ms) { return ms > 16.0; });
    std::snprintf(tail, sizeof tail, "; over 16 ms: %ld", long(over));
    report("16 tiles, one round at 30 fps", rounds, tail);
    // 3. Sixteen tiles laid out again on every resize of the panel.
    // Inside a window of its own: a child's resize is delivered at once (a window's waits for the
    // window system).
    QWidget holder;
    holder.resize(1400, 1000);
    pane.setParent(&holder);
    pane.show();
    holder.show();
    QCoreApplication::processEvents();
    const QSize sizes[] = {{1280, 988}, {1200, 900}, {1000, 760}, {1400, 820}, {900, 1000}};
    std::vector<double> layouts;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        pane.resize(sizes[size_t(i) % std::size(sizes)]);
        layouts.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const VideoTileView* last = pane.videoGridView()->videoViews().constLast();
    std::snprintf(tail, sizeof tail, " (target 2 ms); last tile %dx%d", last->width(), last->height());
    report("16 tiles, relayout on resize", layouts, tail);
    std::printf("tiles: %lld, platform: %s\n", static_cast<long long>(pane.videoGridView()->videoViews().size()),
                qPrintable(QGuiApplication::platformName()));
    pane.finalizeViewController();
    pane.setParent(nullptr);
    Session::setCurrentSession(nullptr);
    return 0;
}
