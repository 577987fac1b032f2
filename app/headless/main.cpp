// kivo-headless: signs in to the service at --api-url with --email and the password read as one
// line from standard input, reports what happens, waits for one pushed record and signs out.
// With --call it also joins that call once signed in, logs the audio states and volumes and
// leaves it again; --media-ca names the certificate authority of the media servers. A call whose
// record names a video control URL also runs the video step (KIVO_ENV_VIDEO_TEST_MEDIA_MODE=1
// sends the fake camera). The call's
// sound is silent (a scripted sound server) unless --sound puts it on the session's sound server
// and its default speaker and microphone (the silent one when no server answers). --joined-for
// keeps the call at least that many seconds (8 with sound, else none) before leaving it.
//
//   kivo-headless --api-url http://127.0.0.1:8080 --email someone@example.com [--timeout 30]
//                 [--call 900 [--media-ca authority.pem] [--sound] [--joined-for 8]]

// The engine's headers come before any Qt header: one of their members is named like a Qt keyword.
#include "media/audio_client/device/snd_fake_backend.h"

#include "app/Media/CallAudioClientAdapter.h"
#include "app/Media/CallScreenClientAdapter.h"
#include "app/Shell/ServiceAddress.h"
#include "app/headless/HeadlessSession.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/Calls/Call.h"
#include "common/Services/AppLogger.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Utilities/DravoSettings.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopServices.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The program has no sound: the device layer runs over a scripted sound server whose one
// microphone hears silence and whose one speaker plays into nothing, both at the pace of their
// rate on the server's own IO thread.
void installSilentSoundServer()
{
    auto server = std::make_shared<snd_fake_backend>();
    server->add_default_pair("headless-speaker", "headless-microphone");
    server->start_paced();
    kivo::AudioClient::installSoundServer(server);
}

// The session's sound server (PULSE_SERVER, else libpulse's default address) with its default
// devices, said first; the silent one when none answers.
void installSessionSoundServer()
{
    const char* address = std::getenv("PULSE_SERVER");
    std::fprintf(stderr,
                 "kivo-headless: the call's sound plays on the session's sound server (%s), on its default "
                 "speaker and microphone\n",
                 address && *address ? address : "the default address");
    if (kivo::AudioClient::installSoundServer())
        return;
    std::fprintf(stderr, "kivo-headless: no sound server answered; the call runs on a silent one\n");
    installSilentSoundServer();
}

// The process's audio client for the call step: the product's device layer, streams and cues
// over the silent sound server, or the session's one with sound; the media servers' authority,
// when given, is the client's setting for this run. False, with the reason written, when it
// cannot be made.
bool installAudioClient(const QString& authorityFile, bool sound)
{
    // Registered, not stored: it holds for this run only and never reaches the settings file,
    // which other runs in the same home read too.
    if (!authorityFile.isEmpty())
        kivo::UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kivo::kAudioClientCertificateAuthorityFile), authorityFile}});
    // As the application at launch: the library's global set-up, then the calls' audio client.
    if (!kivo::AudioClient::globalInitialize()) {
        std::fprintf(stderr, "kivo-headless: the audio library's set-up failed\n");
        return false;
    }
    if (sound)
        installSessionSoundServer();
    else
        installSilentSoundServer();
    try {
        if (!kivo::CallAudioClientAdapter::install(kivo::AudioClient::create()))
            return false;
    } catch (const kivo::AudioClientException& exception) {
        std::fprintf(stderr, "kivo-headless: no audio client: %s\n", exception.what());
        return false;
    }
    // The call's screen-sharing client opens with the call and closes with it; the libraries'
    // global set-up runs as at the application's launch (audio, then screen sharing).
    kivo::CallScreenClientAdapter::install();
    // The video library as at the application's launch: without it the video step fails.
    try {
        kivo::video::VideoClient::globalInitialize();
    } catch (const kivo::video::VideoClientException& exception) {
        std::fprintf(stderr, "kivo-headless: no video client: %s\n", exception.what());
    }
    if (!kivo::Call::init()) {
        std::fprintf(stderr, "kivo-headless: the media libraries' set-up failed\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivo"));
    // Before the settings: they open the autostart entries.
    kivo::installSystemDesktopServices();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Signs in (password on standard input), waits for one pushed record and signs out."));
    parser.addHelpOption();
    const QCommandLineOption apiUrlOption(QStringLiteral("api-url"), QStringLiteral("The service's REST API."),
                                          QStringLiteral("url"));
    const QCommandLineOption emailOption(QStringLiteral("email"), QStringLiteral("The account's e-mail."),
                                         QStringLiteral("email"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), QStringLiteral("Seconds before giving up."),
                                           QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption callOption(QStringLiteral("call"), QStringLiteral("A call to join once signed in."),
                                        QStringLiteral("id"));
    const QCommandLineOption mediaCaOption(QStringLiteral("media-ca"),
                                           QStringLiteral("The media servers' certificate authority (PEM or DER)."),
                                           QStringLiteral("file"));
    const QCommandLineOption soundOption(
        QStringLiteral("sound"), QStringLiteral("The call's sound on the session's sound server and default devices."));
    const QCommandLineOption joinedForOption(QStringLiteral("joined-for"),
                                             QStringLiteral("Seconds the call stays joined at least."),
                                             QStringLiteral("seconds"));
    parser.addOptions(
        {apiUrlOption, emailOption, timeoutOption, callOption, mediaCaOption, soundOption, joinedForOption});
    parser.process(application);

    bool timeoutOk = false;
    const int timeout = parser.value(timeoutOption).toInt(&timeoutOk);
    const QUrl apiUrl(parser.value(apiUrlOption), QUrl::StrictMode);
    const QString email = parser.value(emailOption);
    std::optional<qint64> callId;
    bool callOk = true;
    if (parser.isSet(callOption)) {
        callId = parser.value(callOption).toLongLong(&callOk);
        callOk = callOk && *callId > 0;
    }
    // With sound, the chime and a few seconds of echo.
    int joinedFor = parser.isSet(soundOption) ? 8 : 0;
    bool joinedForOk = true;
    if (parser.isSet(joinedForOption))
        joinedFor = parser.value(joinedForOption).toInt(&joinedForOk);
    if (!timeoutOk || timeout <= 0 || email.isEmpty() || !callOk || !joinedForOk || joinedFor < 0
        || !kivo::pointSettingsAtServiceURL(apiUrl)) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 64;
    }

    QTextStream input(stdin);
    const QString password = input.readLine();
    if (password.isEmpty()) {
        std::fprintf(stderr, "kivo-headless: no password on standard input\n");
        return 64;
    }

    // The application log first, as the application does when its launch completes.
    kivo::AppLogger::init();
    if (callId && !installAudioClient(parser.value(mediaCaOption), parser.isSet(soundOption)))
        return 1;
    const auto session = std::make_shared<kivo::HeadlessSession>(email, password, std::chrono::seconds(timeout), callId,
                                                                 std::chrono::seconds(joinedFor));
    // As the application at launch: connectivity is followed before anything goes out; the stored
    // settings are read, then the session signs in.
    kivo::KivoConnectivityManager::sharedInstance()->start();
    kivo::DravoSettings::settings()->whenLoaded([session] {
        kivo::DravoModelObjectManager::sharedManager();
        session->start();
    });
    const int exitCode = QCoreApplication::exec();
    // A session still running is stopped before the audio library terminates.
    if (callId)
        kivo::Call::terminate();
    // The archive's writers (the sign-out's wipe among them) finish and its store closes while
    // the process is still whole.
    kivo::DravoCoreDataManager::sharedManager().close();
    kivo::log::flush();
    return exitCode;
}
