/*
 * Posts desktop notifications over D-Bus and routes the answers back to the caller's callbacks.
 * notify() sends a post at once when the server's capabilities are known, and otherwise queues it
 * until the single GetCapabilities request is answered. send() files the post's context under the
 * id the server returns, and the two signal slots take it out again on a click or a close. An
 * error reply hands the post to undelivered, if set, and makes the next notify() ask for the
 * capabilities again.
 */
#include "platform/desktop/DesktopNotifications.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kivo {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    // SLOT() is matched as text at run time, so the slots' names and parameter types must stay in
    // step with these strings.
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
    m_connection.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString& title, const QString& body, const QVariantMap& context)
{
    Post post{title, body, context};
    if (m_capabilities) {
        send(post);
        return;
    }
    // Queued before the check below, so posts made during the request join it and keep their
    // order: three quick posts cause one GetCapabilities call and, once it succeeds, three Notify
    // calls.
    m_waiting.push_back(std::move(post));
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        m_askingCapabilities = false;
        if (reply.isError())
            KLOG_WARNING("no desktop notification service answers: %s", qPrintable(reply.error().name()));
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        // Emptied before the callbacks run, so a notify() made from undelivered joins a fresh
        // queue and cannot disturb the loop over this one.
        const std::vector<Post> waiting = std::exchange(m_waiting, {});
        if (reply.isError()) {
            // Asked again with the next post: the service may come later.
            m_capabilities.reset();
            for (const Post& post : waiting)
                if (undelivered)
                    undelivered(post.title, post.body, post.context);
            return;
        }
        for (const Post& post : waiting)
            send(post);
    });
}

void DesktopNotifications::send(const Post& post)
{
    const QString body =
        m_capabilities->contains(QStringLiteral("body-markup")) ? post.body.toHtmlEscaped() : post.body;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << m_applicationName << uint(0) << QString() << post.title << body
         << QStringList{QStringLiteral("default"), post.title} << QVariantMap() << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, post](QDBusPendingCallWatcher* pending) {
        pending->deleteLater();
        const QDBusPendingReply<uint> reply = *pending;
        if (reply.isError()) {
            KLOG_WARNING("the desktop notification was not shown: %s", qPrintable(reply.error().name()));
            m_capabilities.reset();
            if (undelivered)
                undelivered(post.title, post.body, post.context);
            return;
        }
        m_contexts.insert(reply.value(), post.context);
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    const auto found = m_contexts.find(id);
    if (found == m_contexts.end() || actionKey != QLatin1String("default"))
        return;
    // Copied and erased before the callback: erase() ends the entry's life, and a close signal
    // that follows for this id then finds nothing.
    const QVariantMap context = found.value();
    m_contexts.erase(found);
    if (activated)
        activated(context);
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    m_contexts.remove(id);
}

} // namespace kivo
