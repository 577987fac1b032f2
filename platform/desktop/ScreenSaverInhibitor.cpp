/*
 * Holds off the screen saver through asynchronous D-Bus calls. inhibit sends the request and at
 * once returns a handle; the reply handler and the handle's deleter share one
 * ScreenSaverInhibition. Whichever of them runs second sends UnInhibit, because only then are both
 * the cookie and the wish to let go known.
 */
#include "platform/desktop/ScreenSaverInhibitor.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace kivo {

namespace {

const char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
const char kScreenSaverPath[] = "/org/freedesktop/ScreenSaver";
const char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";

// Shared by all requests, so a missing service does not fill the log.
std::atomic<bool> g_screenSaverMissingLogged{false};

// One inhibition: its cookie once the service answered, and whether its holder let it go.
struct ScreenSaverInhibition {
    QDBusConnection connection;
    bool answered = false;
    bool released = false;
    uint cookie = 0;

    explicit ScreenSaverInhibition(QDBusConnection bus) : connection(std::move(bus)) { }

    // Valid only once the cookie has arrived. The answer is not waited for or looked at.
    void giveBack()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                                           QStringLiteral("UnInhibit"));
        call << cookie;
        connection.asyncCall(call);
    }
};

} // namespace

std::shared_ptr<void> ScreenSaverInhibitor::inhibit(const QString& applicationName, const QString& reason,
                                                    QDBusConnection connection)
{
    auto inhibition = std::make_shared<ScreenSaverInhibition>(connection);
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                                       QStringLiteral("Inhibit"));
    call << applicationName << reason;
    // The watcher has no parent, so its handler must delete it, and with deleteLater because it is
    // still emitting the signal.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [inhibition](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            if (!g_screenSaverMissingLogged.exchange(true))
                KLOG_WARNING("the screen saver cannot be held off: %s", qPrintable(reply.error().message()));
            // answered stays false, so releasing the handle later sends nothing.
            return;
        }
        inhibition->answered = true;
        inhibition->cookie = reply.value();
        if (inhibition->released)
            inhibition->giveBack();
    });
    // The holder's handle: letting it go gives the inhibition back, now or when the answer comes.
    return std::shared_ptr<void>(nullptr, [inhibition](void*) {
        inhibition->released = true;
        if (inhibition->answered)
            inhibition->giveBack();
    });
}

} // namespace kivo
