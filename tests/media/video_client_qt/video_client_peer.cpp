// video_client_peer: one application-facing video client in a process of its own, for the end-to-
// end tests (the shared media context takes one video service per process). It starts a client on
// the control URL and STUN server given, sending the fake camera (KIVO_ENV_VIDEO_TEST_MEDIA_MODE
// set by the test) into tiles of 640 × 480, and writes one line per event to standard output: "state <report>", and for
// each remote display the first frame and every 10th as "frame <display> <width>x<height>
// profile <id> video <id> count <n>". At its first input (a line, or the input's end) it stops
// the client and ends once the client stopped (or after 15 s). Its connection attempts gather on
// loopback only. With --times it also writes, for every picture with pixels (the local preview's
// too, display 0), "shown <display> <frame number> <steady clock ns>", the number the fake camera's
// code reads (-1 when unreadable). With --busy it sends the busy camera (BusyCamera.h) in place of
// the fake one, in the test media mode or not: a picture that costs the whole rate of each layer,
// as a real camera's does, for measurements that count what comes in against what was announced.
// With --clock it sends the clock camera (ClockCamera.h): the fake one's pattern stamped with the
// time each frame is taken, for measurements against the clock on a machine that may be too busy
// to draw at the camera's rate.
//
//   video_client_peer <control URL> <STUN URL> <token> [--times] [--busy | --clock]

#include "media/media_client/video_client/client/VideoClient.h"
#include "media/media_client/video_client/video_client_global.h"
#include "media/media_client/video_client/video_client_impl.h"
#include "media/rtc_kit/peer_connection_factory.h"
#include "platform/DispatchQueue.h"
#include "tests/media/video_client_qt/BusyCamera.h"
#include "tests/media/video_client_qt/ClockCamera.h"
#include "tests/media/video_client_qt/PatternPicture.h"

#include <QCoreApplication>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Peer : public kivo::video::VideoClientDelegate {
public:
    explicit Peer(bool times) : m_times(times) { }

    void didReceiveFrame(kivo::video::VideoClient*, const kivo::video::VideoClientImage& image, qint32 displayId,
                         quint32 profileId, qint32, quint32 videoId) override
    {
        if (image.isNull())
            return;
        if (m_times) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            say(QStringLiteral("shown %1 %2 %3")
                    .arg(displayId)
                    .arg(kivo::test::patternNumberOf(image, displayId == 0))
                    .arg(qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())));
        }
        if (displayId == 0)
            return;
        const int count = ++m_counts[displayId];
        if (count == 1 || count % 10 == 0)
            say(QStringLiteral("frame %1 %2x%3 profile %4 video %5 count %6")
                    .arg(displayId)
                    .arg(image.width)
                    .arg(image.height)
                    .arg(profileId)
                    .arg(videoId)
                    .arg(count));
    }
    void videoClientIsConnecting(kivo::video::VideoClient*) override { say(QStringLiteral("state connecting")); }
    void videoClientDidConnect(kivo::video::VideoClient*, qint32 controlStatus) override
    {
        say(QStringLiteral("state connected %1").arg(controlStatus));
    }
    void videoClientDidFail(kivo::video::VideoClient*, qint32 status, qint32 controlStatus) override
    {
        say(QStringLiteral("state failed %1 %2").arg(status).arg(controlStatus));
    }
    void videoClientDidStop(kivo::video::VideoClient*) override
    {
        say(QStringLiteral("state stopped"));
        QCoreApplication::quit();
    }

private:
    const bool m_times;
    QMap<qint32, int> m_counts;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    bool times = false;
    bool busy = false;
    bool clockCamera = false;
    bool known = argc >= 4;
    for (int option = 4; option < argc; ++option) {
        if (std::strcmp(argv[option], "--times") == 0)
            times = true;
        else if (std::strcmp(argv[option], "--busy") == 0)
            busy = true;
        else if (std::strcmp(argv[option], "--clock") == 0)
            clockCamera = true;
        else
            known = false;
    }
    if (!known || (busy && clockCamera)) {
        std::fprintf(stderr,
                     "usage: video_client_peer <control URL> <STUN URL> <token> [--times] [--busy | --clock]\n");
        return 64;
    }
    // The test media mode would send the plain fake camera: the busy or clock one goes in as the
    // only camera there is, with the mode off.
    if (busy || clockCamera)
        unsetenv("KIVO_ENV_VIDEO_TEST_MEDIA_MODE");
    try {
        kivo::video::VideoClient::globalInitialize();
    } catch (const kivo::video::VideoClientException& exception) {
        std::fprintf(stderr, "video_client_peer: %s\n", exception.what());
        return 1;
    }
    if (busy)
        CVideoClientGlobal::Instance()->UseKitDeviceManager(std::make_unique<kivo::test::BusyCameraDeviceManager>());
    if (clockCamera)
        CVideoClientGlobal::Instance()->UseKitDeviceManager(std::make_unique<kivo::test::ClockCameraDeviceManager>());
    CVideoClientGlobal::Instance()->SetImplFactory(CVideoClientImpl::Factory([](int fileMedia) {
        auto factory = webrtc::CreatePeerConnectionFactory(fileMedia);
        if (factory)
            factory->SetOptions({{"127.0.0.1"}});
        return factory;
    }));
    auto client = kivo::video::VideoClient::create();
    client->setDelegate(std::make_shared<Peer>(times));
    // Tiles of 640 × 480, as a window showing one person large would ask.
    for (qint32 display = 1; display <= 16; ++display)
        client->setDisplayDimension(display, 640, 480);
    client->start(QString::fromUtf8(argv[1]), proxy_param_s(), QString::fromUtf8(argv[2]), 900,
                  QString::fromUtf8(argv[3]), true);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        (void)::read(STDIN_FILENO, buffer, sizeof buffer);
        input.setEnabled(false);
        client->stop();
        QTimer::singleShot(15000, [] { QCoreApplication::exit(1); });
    });
    const int code = QCoreApplication::exec();
    // The stop's work on the client's queue ends before the process does.
    client->queue()->sync([] {});
    client->setDelegate(nullptr);
    client.reset();
    return code;
}
