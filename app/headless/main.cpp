// kivo-headless: signs in to the service at --api-url with --email and the password read as one
// line from standard input, reports what happens, waits for one pushed record and signs out.
//
//   kivo-headless --api-url http://127.0.0.1:8080 --email someone@example.com [--timeout 30]

#include "app/Shell/ServiceAddress.h"
#include "app/headless/HeadlessSession.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/AppLogger.h"
#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/KivoConnectivityManager.h"
#include "platform/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kivo"));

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
    parser.addOptions({apiUrlOption, emailOption, timeoutOption});
    parser.process(application);

    bool timeoutOk = false;
    const int timeout = parser.value(timeoutOption).toInt(&timeoutOk);
    const QUrl apiUrl(parser.value(apiUrlOption), QUrl::StrictMode);
    const QString email = parser.value(emailOption);
    if (!timeoutOk || timeout <= 0 || email.isEmpty() || !kivo::pointSettingsAtServiceURL(apiUrl)) {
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
    const auto session = std::make_shared<kivo::HeadlessSession>(email, password, std::chrono::seconds(timeout));
    // As the application at launch: connectivity is followed before anything goes out; the stored
    // settings are read, then the session signs in.
    kivo::KivoConnectivityManager::sharedInstance()->start();
    kivo::DravoSettings::settings()->whenLoaded([session] {
        kivo::DravoModelObjectManager::sharedManager();
        session->start();
    });
    const int exitCode = QCoreApplication::exec();
    kivo::log::flush();
    return exitCode;
}
