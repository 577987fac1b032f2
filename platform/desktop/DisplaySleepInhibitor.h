#pragma once

// Keeps the display awake (or the session from going idle) while something of the program needs
// it: a running call, a shared screen. Taking it asks the session's screen saver
// (org.freedesktop.ScreenSaver Inhibit with the program's name and the reason) and, when no screen
// saver answers, logind on the system bus (Inhibit "idle" in "block" mode), whose lock is the file
// descriptor it hands back and lasts while it stays open. Giving it back uninhibits the cookie or
// closes the descriptor, once. With neither service (no bus, an error reply) one line goes to the
// log and nothing else happens: what asked for it goes on.
//
// Main thread only. The requests are asynchronous, so taking it never blocks the caller; giving it
// back before the answer came releases what the answer brings as soon as it arrives. Taking it
// while it is held, or while a request is under way, does nothing; giving it back when nothing is
// held or asked for does nothing. The destructor gives it back.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace kivo {

class DisplaySleepInhibitor : public QObject {
    Q_OBJECT

public:
    explicit DisplaySleepInhibitor(QDBusConnection session = QDBusConnection::sessionBus(),
                                   QDBusConnection system = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~DisplaySleepInhibitor() override;
    DisplaySleepInhibitor(const DisplaySleepInhibitor&) = delete;
    DisplaySleepInhibitor& operator=(const DisplaySleepInhibitor&) = delete;

    // The name the services show for the lock.
    void setApplicationName(const QString& name) { m_applicationName = name; }

    void inhibit(const QString& reason);
    void release();

    // A lock is held (an answer arrived and it was not given back yet).
    bool isHeld() const { return m_cookie.has_value() || m_descriptor >= 0; }
    // A request was made and not answered yet.
    bool isPending() const { return m_pending; }

private:
    void askScreenSaver();
    void askLogind();
    void unavailable(const QString& why);

    QDBusConnection m_session;
    QDBusConnection m_system;
    QString m_applicationName = QStringLiteral("Kivo");
    QString m_reason;
    bool m_pending = false;
    // Given back while the request was under way.
    bool m_releaseWhenAnswered = false;
    std::optional<uint> m_cookie;
    int m_descriptor = -1;
};

} // namespace kivo
