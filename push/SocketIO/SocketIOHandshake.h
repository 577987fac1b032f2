#pragma once

// The HTTP handshake of a Socket.IO (revision 1) session: GET "<path>/1/" on the relay, answered
// with "<session id>:<heartbeat timeout>:<close timeout>:<transports>". Main thread (the thread
// that starts it); failures go to the delegate. The log never holds the session id nor the
// query values of the relay URL (the device's relay session) in full, only their first letters.
// An answer larger than 64 KiB is not read: it fails as an unusable answer. The whole handshake,
// from the request to the end of the answer, is bounded: a relay that keeps the answer coming a
// byte at a time fails it at the bound as a time-out.

#include "platform/Error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kivo {

class Clock;
class Timer;

class SocketIOHandshake;

class SocketIOHandshakeDelegate {
public:
    virtual ~SocketIOHandshakeDelegate() = default;
    virtual void handshakeSucceeded(SocketIOHandshake& /*handshake*/) { }
    // `error` is absent when no request could be made.
    virtual void handshakeFailed(SocketIOHandshake& /*handshake*/, const std::optional<Error>& /*error*/) { }
};

class SocketIOHandshake : public QObject {
    Q_OBJECT

public:
    // The domain and code of an answer that is not a usable handshake.
    static const QString ErrorDomain; // "Socket.IO"
    static constexpr long long UnusableAnswerCode = 1;
    // How long the whole handshake may take, however steadily the answer arrives.
    static constexpr std::chrono::seconds TimeLimit{60};

    // Completes `urlComponents` where it lacks them (host "localhost", port 8080, scheme "https").
    // The delegate is not owned; it must outlive the handshake or clear itself with setDelegate.
    SocketIOHandshake(QUrl& urlComponents, SocketIOHandshakeDelegate* delegate, QObject* parent = nullptr);
    ~SocketIOHandshake() override;

    // Fills in what `urlComponents` lacks, as the handshake does at creation.
    static void completeUrlComponents(QUrl& urlComponents);

    const QUrl& urlComponents() const { return m_urlComponents; }
    // The handshake URL: the components with "/1/" appended to the path.
    QUrl url();
    void setValue(const QString& value, const QString& headerField);

    // Sends the request. The relay cookie comes from the cookies of `relayBaseUrl` when it is not
    // empty, otherwise from those of the relay itself.
    void start(const QString& relayBaseUrl = QString());

    void setDelegate(SocketIOHandshakeDelegate* delegate) { m_delegate = delegate; }
    // The clock that counts the time limit (the system clock when none is set); set it before
    // start().
    void setClock(std::shared_ptr<Clock> clock);

    // The answer, once it succeeded.
    const QString& sessionId() const { return m_sessionId; }
    std::uint64_t heartbeatTimeout() const { return m_heartbeatTimeout; }
    std::uint64_t closeTimeout() const { return m_closeTimeout; }
    const QStringList& transports() const { return m_transports; }
    // The content length the response announced; -1 when it announced none.
    qint64 responseLength() const { return m_responseLength; }

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void refuseLargeAnswer();
    void armTimeLimit();
    void giveUpAtTimeLimit();
    void finishWithBody(QByteArray body);
    void fail(const std::optional<Error>& error);

    QUrl m_urlComponents;
    std::optional<QUrl> m_url;
    QList<std::pair<QByteArray, QByteArray>> m_headerFields;
    SocketIOHandshakeDelegate* m_delegate;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_connection;
    QByteArray m_data;
    qint64 m_responseLength = -1;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    std::shared_ptr<Clock> m_clock;
    // Shared with the time limit's work, which may run on another thread than the handshake's.
    struct TimeLimitTarget;
    std::shared_ptr<TimeLimitTarget> m_timeLimitTarget;
    std::shared_ptr<Timer> m_timeLimit;
    QString m_sessionId;
    std::uint64_t m_heartbeatTimeout = 0;
    std::uint64_t m_closeTimeout = 0;
    QStringList m_transports;
};

} // namespace kivo
