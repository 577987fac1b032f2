#pragma once

// Desktop notifications through the session's org.freedesktop.Notifications service: each one
// posted with a "default" action, so that a click on it comes back as ActionInvoked, which hands the
// context given at posting back to `activated`. The server's capabilities are asked once; when it
// renders "body-markup" the body is escaped, so that text from other people shows as typed and
// never as markup. A post that no server answers (no service on the bus, an error reply) goes to
// `undelivered` with its title, body and context, for the caller's own fallback.
//
// Main thread only: replies and signals arrive on the main thread's event loop; no call blocks it.
// Logs the failures of the bus, never the titles or bodies.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace kivo {

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);

    // The name the server shows the notifications under.
    void setApplicationName(const QString& name) { m_applicationName = name; }
    void notify(const QString& title, const QString& body, const QVariantMap& context);

    std::function<void(const QVariantMap& context)> activated;
    std::function<void(const QString& title, const QString& body, const QVariantMap& context)> undelivered;

    // The number of posted notifications whose context is still kept (until clicked or closed).
    int pendingContexts() const { return static_cast<int>(m_contexts.size()); }

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Post {
        QString title;
        QString body;
        QVariantMap context;
    };
    void send(const Post& post);

    QDBusConnection m_connection;
    QString m_applicationName = QStringLiteral("Kivo");
    // Unset until the server answered GetCapabilities (or failed to).
    std::optional<QStringList> m_capabilities;
    bool m_askingCapabilities = false;
    std::vector<Post> m_waiting;
    QHash<uint, QVariantMap> m_contexts;
};

} // namespace kivo
