// kivo-fake-participant: a scripted participant of the demo meeting. It joins the call's video on
// the media server as one more client, with the video client in its test media mode: it sends the
// fake camera's picture and receives what the others send. The media server knows it by its
// session token. Its first line on standard output is {"connected": true} once the video service
// has connected; it leaves and ends when its standard input closes (or on SIGTERM or SIGINT). A
// video service that fails or does not connect within 20 s ends it with 1 and one line on
// standard error. Of the libraries' log only warnings and errors are written (to standard error);
// the token never is.
//
//   kivo-fake-participant --control-url URL [--stun-url URL] --call ID --token TOKEN

#include "media/media_client/video_client/client/VideoClient.h"
#include "platform/Log.h"
#include "tests/fakes/FakeProgramSupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kConnectBoundMs = 20000;
// How long a leave may take before the program ends anyway.
constexpr int kLeaveBoundMs = 3000;

volatile std::sig_atomic_t g_signalled = 0;

class ParticipantDelegate final : public kivo::video::VideoClientDelegate {
public:
    void didReceiveFrame(kivo::video::VideoClient*, const kivo::video::VideoClientImage&, qint32, quint32, qint32,
                         quint32) override
    {
    }
    void videoClientDidConnect(kivo::video::VideoClient*, qint32) override
    {
        if (connected)
            return;
        connected = true;
        std::printf("{\"connected\": true}\n");
        std::fflush(stdout);
    }
    void videoClientDidFail(kivo::video::VideoClient*, qint32 status, qint32 controlStatus) override
    {
        std::fprintf(stderr, "kivo-fake-participant: the video service failed (status %d, control status %d)\n",
                     int(status), int(controlStatus));
        leave(1);
    }
    void videoClientDidStop(kivo::video::VideoClient*) override
    {
        if (leaving)
            QCoreApplication::exit(code);
    }

    // Stops the client; the program ends with `exitCode` once it has stopped (bounded).
    std::function<void(int exitCode)> leave;
    bool connected = false;
    bool leaving = false;
    int code = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    // The fake camera, whatever the machine has.
    qputenv("KIVO_ENV_VIDEO_TEST_MEDIA_MODE", "1");
    QCoreApplication application(argc, argv);
    // Its own user defaults, apart from the client's.
    QCoreApplication::setApplicationName(QStringLiteral("kivo-fake-participant"));
    kivo::log::setLevel(kivo::log::Level::Warning);

    QCommandLineParser parser;
    const QCommandLineOption controlOption(QStringLiteral("control-url"), QString(), QStringLiteral("url"));
    const QCommandLineOption stunOption(QStringLiteral("stun-url"), QString(), QStringLiteral("url"));
    const QCommandLineOption callOption(QStringLiteral("call"), QString(), QStringLiteral("id"));
    const QCommandLineOption tokenOption(QStringLiteral("token"), QString(), QStringLiteral("token"));
    parser.addOptions({controlOption, stunOption, callOption, tokenOption});
    bool callOk = false;
    const bool parsed = parser.parse(QCoreApplication::arguments());
    const qint64 callId = parser.value(callOption).toLongLong(&callOk);
    if (!parsed || !parser.positionalArguments().isEmpty() || parser.value(controlOption).isEmpty() || !callOk
        || callId <= 0 || parser.value(tokenOption).isEmpty()) {
        std::fprintf(stderr,
                     "usage: kivo-fake-participant --control-url URL [--stun-url URL] --call ID --token TOKEN\n");
        return 64;
    }

    try {
        kivo::video::VideoClient::globalInitialize();
    } catch (const kivo::video::VideoClientException& exception) {
        std::fprintf(stderr, "kivo-fake-participant: no video client: %s\n", exception.what());
        return 1;
    }
    const auto delegate = std::make_shared<ParticipantDelegate>();
    const std::shared_ptr<kivo::video::VideoClient> client = kivo::video::VideoClient::create();
    client->setDelegate(delegate);
    delegate->leave = [&application, &client, &delegate](int exitCode) {
        if (delegate->leaving)
            return;
        delegate->leaving = true;
        delegate->code = exitCode;
        client->stop();
        QTimer::singleShot(kLeaveBoundMs, &application, [exitCode] { QCoreApplication::exit(exitCode); });
    };
    client->start(parser.value(controlOption), proxy_param_s(), parser.value(stunOption), callId,
                  parser.value(tokenOption), true);

    std::atomic<bool> inputClosed{false};
    fakes::setWhenInputCloses(inputClosed);
    std::signal(SIGTERM, [](int) { g_signalled = 1; });
    std::signal(SIGINT, [](int) { g_signalled = 1; });

    QTimer::singleShot(kConnectBoundMs, &application, [&delegate] {
        if (delegate->connected)
            return;
        std::fprintf(stderr, "kivo-fake-participant: the video service did not connect within %d s\n",
                     kConnectBoundMs / 1000);
        delegate->leave(1);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &application, [&] {
        if (inputClosed || g_signalled)
            delegate->leave(0);
    });
    watch.start(100);

    const int code = QCoreApplication::exec();
    client->setDelegate(nullptr);
    delegate->leave = nullptr;
    return code;
}
