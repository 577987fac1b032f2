/*
 * Holds at most one lock against display sleep or idling, taken over D-Bus in a chain: inhibit()
 * starts askScreenSaver(), which falls back to askLogind(), which ends in unavailable() when that
 * fails too. m_pending stays true along the whole chain, so a second inhibit() starts nothing. A
 * screen saver lock is kept as m_cookie, a logind lock as m_descriptor. release() gives back
 * whichever is held, or during the chain sets m_releaseWhenAnswered, which the reply handlers
 * check once they have stored the lock.
 */
#include "platform/desktop/DisplaySleepInhibitor.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace kivo {

namespace {

// Also passed as the interface name, which has the same text.
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");
// A bus that does not answer in this time counts as none.
constexpr int kRequestTimeoutMs = 5000;

} // namespace

DisplaySleepInhibitor::DisplaySleepInhibitor(QDBusConnection session, QDBusConnection system, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_system(std::move(system))
{
}

DisplaySleepInhibitor::~DisplaySleepInhibitor()
{
    // An answer still under way is waited for, so that what it brings is given back.
    if (m_pending) {
        m_releaseWhenAnswered = true;
        for (QDBusPendingCallWatcher* watcher : findChildren<QDBusPendingCallWatcher*>())
            watcher->waitForFinished();
    }
    release();
}

void DisplaySleepInhibitor::inhibit(const QString& reason)
{
    if (isHeld() || m_pending)
        return;
    m_reason = reason;
    m_pending = true;
    // Clears what a release() during an earlier request may have left set; otherwise the new lock
    // would be given back on arrival.
    m_releaseWhenAnswered = false;
    askScreenSaver();
}

void DisplaySleepInhibitor::release()
{
    if (m_pending) {
        m_releaseWhenAnswered = true;
        return;
    }
    if (m_cookie) {
        const uint cookie = *m_cookie;
        m_cookie.reset();
        QDBusMessage message = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                              kScreenSaverService, QStringLiteral("UnInhibit"));
        message << cookie;
        // send() only queues the message and awaits no reply, so a failure here means it could not
        // be sent, not that the service refused it.
        if (!m_session.send(message))
            KLOG_WARNING("the screen saver's lock could not be given back: %s",
                         qPrintable(m_session.lastError().message()));
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // 0 is a valid descriptor number, so -1 stands for none, here and in isHeld().
        m_descriptor = -1;
    }
}

void DisplaySleepInhibitor::askScreenSaver()
{
    if (!m_session.isConnected()) {
        askLogind();
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                          QStringLiteral("Inhibit"));
    message << m_applicationName << m_reason;
    auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(message, kRequestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<uint> reply = *answered;
        if (reply.isError()) {
            // m_pending stays true, since the request goes on with logind. Each step has its own
            // timeout, so two silent services take about 5000 + 5000 ms before it falls.
            askLogind();
            return;
        }
        // Must come before release(), which would otherwise only set the flag again and keep the
        // lock.
        m_pending = false;
        m_cookie = reply.value();
        if (m_releaseWhenAnswered)
            release();
    });
}

void DisplaySleepInhibitor::askLogind()
{
    if (!m_system.isConnected()) {
        unavailable(QStringLiteral("no session or system bus"));
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindInterface, QStringLiteral("Inhibit"));
    message << QStringLiteral("idle") << m_applicationName << m_reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(message, kRequestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
        if (reply.isError() || !reply.value().isValid()) {
            unavailable(reply.isError() ? reply.error().message() : QStringLiteral("no descriptor"));
            return;
        }
        m_pending = false;
        // The reply's own copy closes with it; ours keeps the lock.
        m_descriptor = ::dup(reply.value().fileDescriptor());
        if (m_releaseWhenAnswered)
            release();
    });
}

void DisplaySleepInhibitor::unavailable(const QString& why)
{
    // Ends the chain with nothing held, so a later inhibit() begins again from askScreenSaver().
    m_pending = false;
    KLOG_WARNING("the display may go to sleep: neither the screen saver nor logind took the lock (%s)",
                 qPrintable(why));
}

} // namespace kivo
