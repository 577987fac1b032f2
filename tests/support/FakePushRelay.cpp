/*
 * Runs the relay script as a child process and steers it over HTTP. Sockets under test connect to
 * the address from urlComponents, while the test's own commands go through call() to a separate
 * control port. Each command blocks in waitUntil until the relay answers or the bound passes, so
 * other events of the thread can run meanwhile.
 */
#include "tests/support/FakePushRelay.h"

#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo::test {

FakePushRelay::FakePushRelay()
    : m_process(QStringLiteral("push_relay.js")), m_manager(std::make_unique<QNetworkAccessManager>())
{
}

FakePushRelay::FakePushRelay(const QString& certificateFile, const QString& keyFile)
    : m_tls(true), m_process(QStringLiteral("push_relay.js"),
                             {QStringLiteral("--tls-cert"), certificateFile, QStringLiteral("--tls-key"), keyFile}),
      m_manager(std::make_unique<QNetworkAccessManager>())
{
}

// Defaulted here, where QNetworkAccessManager is a complete type; the header just forward-declares
// it, and the unique_ptr needs the full type to delete it.
FakePushRelay::~FakePushRelay() = default;

QUrl FakePushRelay::urlComponents(const QString& host) const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port());
    url.setPath(QStringLiteral("/socket.io"));
    return url;
}

// Gives nullopt when the process is not running, the wait times out or Qt reports an error, which
// includes HTTP statuses such as 404. A successful answer that is not a JSON object still yields
// an empty object, so has_value() means "the relay accepted the call", not "it sent data".
std::optional<QJsonObject> FakePushRelay::call(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    if (!isRunning())
        return std::nullopt;
    // The control port speaks plain HTTP even when the relay itself was started with TLS.
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_process.port(QStringLiteral("controlPort"))).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply =
        m_manager->sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!waitUntil([reply] { return reply->isFinished(); }))
        qWarning("the fake relay did not answer %s %s within %lld s", method.constData(), qPrintable(path),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWaitBound).count()));
    std::optional<QJsonObject> answer;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        answer = QJsonDocument::fromJson(reply->readAll()).object();
    else
        reply->abort();
    reply->deleteLater();
    return answer;
}

QJsonObject FakePushRelay::state()
{
    return call("GET", QStringLiteral("/state")).value_or(QJsonObject());
}

// Fetches the state anew on each call, so two calls can see different packets for the same client.
QJsonObject FakePushRelay::client(const QString& sid)
{
    for (const QJsonValue& value : state().value(QStringLiteral("clients")).toArray()) {
        if (value.toObject().value(QStringLiteral("sid")).toString() == sid)
            return value.toObject();
    }
    return {};
}

bool FakePushRelay::configure(const QJsonObject& settings)
{
    return call("POST", QStringLiteral("/config"), settings).has_value();
}

int FakePushRelay::push(const QString& channel, const QJsonObject& data, const QJsonObject& from)
{
    QJsonObject body{{"channel", channel}, {"data", data}};
    if (!from.isEmpty())
        body.insert(QStringLiteral("from"), from);
    const auto answer = call("POST", QStringLiteral("/push"), body);
    // 0 stands both for a failed call and for a channel without subscribers.
    return answer ? answer->value(QStringLiteral("delivered")).toInt() : 0;
}

bool FakePushRelay::sendFrame(const QString& sid, const QString& frame)
{
    return call("POST", QStringLiteral("/frame"), {{"sid", sid}, {"frame", frame}}).has_value();
}

bool FakePushRelay::sendJson(const QString& sid, const QJsonValue& data)
{
    return call("POST", QStringLiteral("/json"), {{"sid", sid}, {"data", data}}).has_value();
}

bool FakePushRelay::disconnectClient(const QString& sid)
{
    return call("POST", QStringLiteral("/disconnect"), {{"sid", sid}}).has_value();
}

bool FakePushRelay::drop(const QString& sid)
{
    return call("POST", QStringLiteral("/drop"), {{"sid", sid}}).has_value();
}

} // namespace kivo::test
