#pragma once

#include "tests/support/FakeServiceProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kivo::test {

// The fake push relay of tests/fakes/push_relay.js (a Socket.IO 0.9 server on 127.0.0.1) and its
// control endpoint. Control calls block, running the main event loop, for a bounded time.
class FakePushRelay {
public:
    FakePushRelay();
    // A relay that speaks TLS only, with the PEM certificate and key in these files.
    FakePushRelay(const QString& certificateFile, const QString& keyFile);
    ~FakePushRelay();

    bool isRunning() const { return m_process.isRunning(); }
    const QString& failure() const { return m_process.failure(); }
    int port() const { return m_process.port(QStringLiteral("port")); }
    int controlPort() const { return m_process.port(QStringLiteral("controlPort")); }

    // Components of the relay for a socket: http://127.0.0.1:<port>/socket.io, or https:// and
    // the given host for a TLS relay.
    QUrl urlComponents(const QString& host = QStringLiteral("127.0.0.1")) const;

    // What the relay saw: {"handshakes": [...], "upgrades": [...], "clients": [...]}.
    QJsonObject state();
    QJsonArray handshakes() { return state().value(QStringLiteral("handshakes")).toArray(); }
    QJsonArray upgrades() { return state().value(QStringLiteral("upgrades")).toArray(); }
    // The client with session id `sid`; an empty object when the relay does not know it.
    QJsonObject client(const QString& sid);
    // The packets the relay received from the client, as the server decoded them.
    QJsonArray received(const QString& sid) { return client(sid).value(QStringLiteral("received")).toArray(); }

    // Changes how the relay answers (see push_relay.js): handshake mode, cookie check, timeouts.
    bool configure(const QJsonObject& settings);
    // Sends {"channel", "data"} to every subscriber of the channel, with "from" when it is not
    // empty (the relay's note of who published); answers how many received it.
    int push(const QString& channel, const QJsonObject& data, const QJsonObject& from = {});
    // Sends one raw Socket.IO frame to a client.
    bool sendFrame(const QString& sid, const QString& frame);
    // Sends `data` to a client through the relay's own JSON send (a type 4 packet).
    bool sendJson(const QString& sid, const QJsonValue& data);
    // Disconnects a client the relay's own way: a disconnect packet, then the end of the transport.
    bool disconnectClient(const QString& sid);
    // Cuts a client's connection without a close.
    bool drop(const QString& sid);

private:
    // The control's answer; none when the call failed.
    std::optional<QJsonObject> call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    bool m_tls = false;
    FakeServiceProcess m_process;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace kivo::test
