#pragma once

// The fake REST service of tests/fakes/rest_service.js and its control endpoint: tests program the
// answers of a route and read back the requests it received. Control calls block, running the
// main event loop, for a bounded time.

#include "tests/support/FakeServiceProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace kivo::test {

class FakeRestService {
public:
    struct Response {
        int status = 200;
        QJsonValue body = QJsonValue::Undefined; // sent as JSON
        QByteArray bodyText;                     // sent as it is, when set
        bool hasBodyText = false;
        QMap<QString, QString> headers; // a "Content-Length" here is sent as given
        int delayMs = 0;
        bool drop = false;            // the connection goes mid-answer
        bool noContentLength = false; // the body goes chunked, its length unannounced
        int chunkBytes = 0;           // the body goes in pieces of this size,
        int chunkDelayMs = 0;         // this far apart
        int holdAfterBytes = 0;       // the body stops after this many bytes until release()
        bool endless = false;         // the body is sent again and again until the client goes
        // The answers to requests whose JSON body names one of these addresses (its first "email"),
        // as answerFor programs them.
        QJsonObject perAddress;

        static Response json(const QJsonValue& body, int status = 200);
        static Response text(const QByteArray& body, int status = 200);
        static Response dropped();
        // This response, but `answer` for a request that names `address`.
        Response answerFor(const QString& address, const Response& answer) const;
    };

    struct Request {
        QString method;
        QString path;    // as a URL parser reads it (dot segments resolved, even escaped ones)
        QString rawPath; // as it was sent
        QJsonObject query;
        QJsonObject headers; // lower-case names
        QByteArray body;
        QJsonValue json;  // the body parsed, null when it is not JSON
        QJsonArray parts; // multipart parts: name, filename, contentType, body (text), bodyBase64 (the bytes)

        QString header(const QString& name) const { return headers.value(name.toLower()).toString(); }
    };

    FakeRestService();
    ~FakeRestService();

    bool isRunning() const { return m_process.isRunning(); }
    const QString& failure() const { return m_process.failure(); }
    int port() const { return m_process.port(QStringLiteral("port")); }
    // http://127.0.0.1:<port>
    QUrl baseUrl() const;

    // Answers of `method` `path` (no query), used in order; the last keeps answering.
    bool addRoute(const QString& method, const QString& path, const QList<Response>& responses);
    bool addRoute(const QString& method, const QString& path, const Response& response);
    bool removeRoute(const QString& method, const QString& path);
    // Lets the bodies of the route held at holdAfterBytes go on; how many there were, -1 on failure.
    int release(const QString& method, const QString& path);
    // Until `address` is marked verified, a sign-in with it is refused as needing verification of
    // the e-mail record `emailId`.
    bool setAddressVerified(const QString& address, bool verified, qint64 emailId = 0);
    QList<Request> requests();
    // Forgets the routes, the requests and the conversations.
    bool reset();

    // The text conversations the service answers from once seeded (see tests/fakes/conversations.js):
    // `seed` replaces them all; `conversations` is the store as it is now.
    bool seedConversations(const QJsonObject& seed);
    QJsonObject conversations();

private:
    QJsonObject call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    FakeServiceProcess m_process;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace kivo::test
