/*
 * Programs the fake service and reads back what it saw, through JSON calls to its control port.
 * Response objects are plain descriptions until addRoute turns them into JSON with
 * programmedResponse and posts them; requests() does the reverse for recorded traffic. Everything
 * passes through call(), which blocks while the event loop runs and reports failure as an empty
 * object. The methods that return bool therefore read a missing "ok" as false.
 */
#include "tests/support/FakeRestService.h"

#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kivo::test {

FakeRestService::Response FakeRestService::Response::json(const QJsonValue& body, int status)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

FakeRestService::Response FakeRestService::Response::text(const QByteArray& body, int status)
{
    Response response;
    response.status = status;
    response.bodyText = body;
    // The flag, not the text's length, selects the raw body, so an empty text can be programmed
    // too.
    response.hasBodyText = true;
    return response;
}

FakeRestService::Response FakeRestService::Response::dropped()
{
    Response response;
    response.drop = true;
    return response;
}

FakeRestService::FakeRestService()
    : m_process(QStringLiteral("rest_service.js")), m_network(std::make_unique<QNetworkAccessManager>())
{
}

QUrl FakeRestService::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

FakeRestService::~FakeRestService() = default;

// Does not look at the reply's error: the body of an HTTP error answer is parsed like any other. A
// timeout, an empty body or JSON that is not an object gives an empty object.
QJsonObject FakeRestService::call(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_process.port(QStringLiteral("controlPort")));
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A GET goes out without a body, so `body` is ignored for it.
    QNetworkReply* reply = method == "GET"
        ? m_network->get(request)
        : m_network->sendCustomRequest(request, method, QJsonDocument(body).toJson());
    const bool finished = waitUntil([reply] { return reply->isFinished(); });
    if (!finished)
        qWarning("the fake REST service did not answer %s %s within %lld s", method.constData(), qPrintable(path),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kWaitBound).count()));
    const QByteArray answer = finished ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return QJsonDocument::fromJson(answer).object();
}

namespace {

QJsonObject programmedResponse(const FakeRestService::Response& response)
{
    QJsonObject object{{"status", response.status},
                       {"delay", response.delayMs},
                       {"drop", response.drop},
                       {"noContentLength", response.noContentLength},
                       {"chunkBytes", response.chunkBytes},
                       {"chunkDelay", response.chunkDelayMs},
                       {"holdAfter", response.holdAfterBytes},
                       {"endless", response.endless}};
    // Raw text wins over a JSON body when both are set. It travels as Base64 because a JSON string
    // cannot carry arbitrary bytes. With neither set no body key is sent, whereas a JSON null
    // counts as set and is sent.
    if (response.hasBodyText)
        object.insert("bodyBase64", QString::fromLatin1(response.bodyText.toBase64()));
    else if (!response.body.isUndefined())
        object.insert("body", response.body);
    QJsonObject headers;
    for (auto it = response.headers.constBegin(); it != response.headers.constEnd(); ++it)
        headers.insert(it.key(), it.value());
    object.insert("headers", headers);
    if (!response.perAddress.isEmpty())
        object.insert("perAddress", response.perAddress);
    return object;
}

} // namespace

// Works on a copy, so calls can be chained: json(a).answerFor(x, b).answerFor(y, c) answers b for
// x, c for y and a for the rest. The answer is serialized at once, so later changes to it have no
// effect, and a second answer for the same address replaces the first.
FakeRestService::Response FakeRestService::Response::answerFor(const QString& address, const Response& answer) const
{
    Response response = *this;
    response.perAddress.insert(address, programmedResponse(answer));
    return response;
}

bool FakeRestService::addRoute(const QString& method, const QString& path, const QList<Response>& responses)
{
    QJsonArray programmed;
    for (const Response& response : responses)
        programmed.append(programmedResponse(response));
    const QJsonObject answer =
        call("POST", QStringLiteral("/routes"), {{"method", method}, {"path", path}, {"responses", programmed}});
    return answer.value("ok").toBool();
}

bool FakeRestService::addRoute(const QString& method, const QString& path, const Response& response)
{
    // Naming the list type picks the other overload; a bare {response} could also match this one.
    return addRoute(method, path, QList<Response>{response});
}

// `emailId` matters just when marking an address unverified; it is not sent otherwise.
bool FakeRestService::setAddressVerified(const QString& address, bool verified, qint64 emailId)
{
    const QJsonObject answer = verified
        ? call("POST", QStringLiteral("/verified"), {{"address", address}})
        : call("POST", QStringLiteral("/unverified"), {{"address", address}, {"emailId", emailId}});
    return answer.value("ok").toBool();
}

QList<FakeRestService::Request> FakeRestService::requests()
{
    QList<Request> requests;
    // A failed call has no "requests" array, so it gives an empty list, the same as a service that
    // received nothing.
    for (const QJsonValue& value : call("GET", QStringLiteral("/requests")).value("requests").toArray()) {
        const QJsonObject object = value.toObject();
        Request request;
        request.method = object.value("method").toString();
        request.path = object.value("path").toString();
        request.rawPath = object.value("rawPath").toString();
        request.query = object.value("query").toObject();
        request.headers = object.value("headers").toObject();
        // The control passes the body as a JSON string, so these bytes are that text encoded as
        // UTF-8. For binary multipart content use bodyBase64 in `parts`.
        request.body = object.value("body").toString().toUtf8();
        request.json = object.value("json");
        request.parts = object.value("parts").toArray();
        requests.append(request);
    }
    return requests;
}

bool FakeRestService::reset()
{
    return call("POST", QStringLiteral("/reset")).value("ok").toBool();
}

bool FakeRestService::removeRoute(const QString& method, const QString& path)
{
    return call("POST", QStringLiteral("/routes/remove"), {{"method", method}, {"path", path}}).value("ok").toBool();
}

int FakeRestService::release(const QString& method, const QString& path)
{
    const QJsonObject answer = call("POST", QStringLiteral("/release"), {{"method", method}, {"path", path}});
    // Keeps 0, a successful call that found nothing held, apart from -1, a call that failed.
    return answer.value("ok").toBool() ? answer.value("released").toInt() : -1;
}

bool FakeRestService::seedConversations(const QJsonObject& seed)
{
    return call("POST", QStringLiteral("/conversations"), seed).value("ok").toBool();
}

QJsonObject FakeRestService::conversations()
{
    // An empty object can also mean that the call failed.
    return call("GET", QStringLiteral("/conversations"));
}

} // namespace kivo::test
