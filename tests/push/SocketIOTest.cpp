/*
 * Runs a Socket.IO client against a fake relay on the loopback address and compares what the
 * client reported with what the relay saw. A test sets up the relay's behaviour first, then
 * creates a socket that reports to a recorder and waits for its "connect" event. From then on the
 * session id of the handshake answer is the key for sending frames to that client and for reading
 * back its packets. Reports and network traffic arrive through the event loop, so a check on them
 * follows a wait. Handshake parsing and URL building are also tested without a full connection.
 */
#include "push/SocketIO/SocketIO.h"
#include "push/SocketIO/SocketIOPacketMessage.h"

#include "platform/CookieStorage.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <vector>

namespace socket_io_test {

using kivo::CookieStorage;
using kivo::Error;
using kivo::SocketIO;
using kivo::SocketIODelegate;
using kivo::SocketIOHandshake;
using kivo::SocketIOHandshakeDelegate;
using kivo::SocketIOPacket;
using kivo::SocketIOPacketMessage;
using kivo::test::FakePushRelay;
using kivo::test::LogCapture;
using kivo::test::waitUntil;

// Keeps only the domain and the code, so expected events do not depend on message texts: a refused
// connection reads "QNetworkReply:1", an absent error "none".
QString describe(const std::optional<Error>& error)
{
    return error ? QStringLiteral("%1:%2").arg(error->domain()).arg(error->code()) : QStringLiteral("none");
}

// Writes down every report of its socket, in order.
class Recorder : public SocketIODelegate {
public:
    void didConnect(const std::shared_ptr<SocketIO>&) override { events.push_back("connect"); }
    void didReceiveMessage(const std::shared_ptr<SocketIO>& socket, const QString& data) override
    {
        // Written down before the callback runs, so whatever the callback sets off comes later in
        // the list than the message that caused it.
        events.push_back("message:" + data);
        // Stays empty unless a test sets it, and calling an empty std::function would throw.
        if (onMessage)
            onMessage(socket, data);
    }
    void didReceiveAck(const std::shared_ptr<SocketIO>&, const QString& data) override
    {
        events.push_back("ack:" + data);
    }
    void didReceiveError(const std::shared_ptr<SocketIO>&, const std::optional<Error>& error) override
    {
        events.push_back("error:" + describe(error));
    }
    void didDisconnectWithError(const std::shared_ptr<SocketIO>&, const std::optional<Error>& error) override
    {
        events.push_back("disconnect:" + describe(error));
        // The event and the error are stored before the flag is set, so a test that waits for the
        // flag can read both.
        disconnectError = error;
        disconnected = true;
    }
    void didReceiveHeartbeat(const std::shared_ptr<SocketIO>&) override { events.push_back("heartbeat"); }

    bool has(const QString& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    // Entries have the form "kind" or "kind:detail". Tests compare the whole list, so an extra,
    // missing or misplaced report fails them too.
    std::vector<QString> events;
    // The text of the "disconnect:" event varies with its error, so waits look at this flag
    // instead.
    bool disconnected = false;
    std::optional<Error> disconnectError;
    std::function<void(const std::shared_ptr<SocketIO>&, const QString&)> onMessage;
};

// Cookies placed in the shared store for one test, removed again at its end.
class ScopedCookies {
public:
    // Returns void because ASSERT_TRUE needs that. A failure here ends only this call; the test is
    // marked as failed but runs on.
    void set(const QByteArray& name, const QByteArray& value, const QUrl& origin)
    {
        QNetworkCookie cookie(name, value);
        // The root path covers the handshake's path, "/socket.io/1/".
        cookie.setPath("/");
        ASSERT_TRUE(CookieStorage::shared().setCookies({cookie}, origin));
    }
    ~ScopedCookies()
    {
        // Empties the whole shared store, not just the cookies set through this object, so the
        // lifetimes of two such objects must not overlap.
        for (const QNetworkCookie& cookie : CookieStorage::shared().cookies())
            CookieStorage::shared().deleteCookie(cookie);
    }
};

// Text that is not a JSON object gives an empty object, so a bad packet shows up as an empty field
// in the later comparison.
QJsonObject messageObject(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// GoogleTest builds a new fixture for each test, so a relay and a recorder serve one test only.
// Checks such as handshakes().at(0) and exact counts rely on that.
class SocketIOTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test waits for a relay that did
    // not start.
    void SetUp() override { ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString(); }

    // Replaces the whole query of the relay's address. The default, "session_uuid=u1", is what the
    // expected handshake and WebSocket URLs contain.
    QUrl components(const QString& query = QStringLiteral("session_uuid=u1")) const
    {
        QUrl url = relay.urlComponents();
        url.setQuery(query);
        return url;
    }

    // Hands over the recorder that is set at the moment of the call; a test that wants a fresh one
    // must replace it first.
    std::shared_ptr<SocketIO> makeSocket(const QString& relayBaseURL = {})
    {
        return SocketIO::create(components(), relayBaseURL, {}, recorder);
    }

    // Connects and waits for the relay's connect packet.
    bool connectAndWait(const std::shared_ptr<SocketIO>& socket)
    {
        socket->connect();
        // A disconnect ends the wait as well, so a failed attempt returns false at once and not
        // after ten seconds. The second look at "connect" tells the two outcomes apart.
        return waitUntil([&] { return recorder->has("connect") || recorder->disconnected; }, std::chrono::seconds(10))
            && recorder->has("connect");
    }

    // Empty as long as the socket has no handshake; tests call it after connectAndWait(), when the
    // relay's answer has been read.
    QString sessionId(const std::shared_ptr<SocketIO>& socket) const
    {
        return socket->handshake() ? socket->handshake()->sessionId() : QString();
    }

    // The packets of one kind the relay received from the client ("heartbeat", "message", ...).
    QJsonArray received(const QString& sid, const QString& type)
    {
        // Asks the relay anew on each call, so it can be polled inside waitUntil(), and keeps the
        // order of arrival.
        QJsonArray result;
        for (const QJsonValue& packet : relay.received(sid))
            if (packet.toObject().value("type").toString() == type)
                result.append(packet);
        return result;
    }

    FakePushRelay relay;
    // Shared with the socket as its delegate and also held here, so the events can still be read
    // after the socket has ended.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SocketIOTest, HandshakeCarriesTheRelayCookieAndOpensTheWebSocket)
{
    ScopedCookies cookies;
    cookies.set("_relay_session", "foreign", QUrl("https://other.example.test/"));
    // Same name as the foreign cookie, so only the origin tells them apart. The origin has no port
    // although the relay listens on a port of its own: cookies belong to a host, not to a port.
    cookies.set("_relay_session", "mine", QUrl("http://127.0.0.1/"));
    ASSERT_TRUE(relay.configure({{"requireCookie", "_relay_session=mine"}}));

    const auto socket = makeSocket();
    EXPECT_EQ(socket->state(), SocketIO::StateNew);
    ASSERT_TRUE(connectAndWait(socket));
    EXPECT_EQ(socket->state(), SocketIO::StateOpen);

    const QString sid = sessionId(socket);
    ASSERT_FALSE(sid.isEmpty());
    EXPECT_TRUE(relay.client(sid).value("connected").toBool());
    EXPECT_EQ(socket->handshake()->heartbeatTimeout(), 60u); // the relay's own setting
    EXPECT_EQ(socket->handshake()->closeTimeout(), 60u);
    EXPECT_TRUE(socket->handshake()->transports().contains("websocket"));

    const QJsonObject handshake = relay.handshakes().at(0).toObject();
    // The client adds "1/" to the path of the components and keeps their query.
    EXPECT_EQ(handshake.value("url").toString(), "/socket.io/1/?session_uuid=u1");
    EXPECT_EQ(handshake.value("cookie").toString(), "_relay_session=mine");

    const QJsonObject upgrade = relay.upgrades().at(0).toObject();
    // The session id from the handshake answer becomes the last part of the path, and the query is
    // carried over, so the relay can match the WebSocket to its handshake.
    EXPECT_EQ(upgrade.value("url").toString(), "/socket.io/1/websocket/" + sid + "?session_uuid=u1");
    EXPECT_EQ(upgrade.value("protocol").toString(), "blue");
    EXPECT_EQ(
        socket->url(),
        QUrl(QStringLiteral("ws://127.0.0.1:%1/socket.io/1/websocket/%2?session_uuid=u1").arg(relay.port()).arg(sid)));
    EXPECT_EQ(socket->config().protocols, QStringList{"blue"});
    // The same 60 seconds that the relay announced in its handshake answer.
    EXPECT_EQ(socket->config().readWriteTimeout, std::chrono::seconds(60));

    // The first packet on the open WebSocket is a heartbeat.
    ASSERT_TRUE(waitUntil([&] { return !relay.received(sid).isEmpty(); }));
    EXPECT_EQ(relay.received(sid).at(0).toObject().value("type").toString(), "heartbeat");
}

TEST_F(SocketIOTest, TheRelayCookieComesOnlyFromItsOwnOrigin)
{
    struct Case {
        const char* name;
        // Empty means that the cookie is looked up for the relay's own address, otherwise for this
        // URL.
        QString relayBaseURL;
        std::vector<std::pair<QByteArray, QUrl>> cookies;
        QJsonValue expected; // the Cookie header the relay saw; null for none
    };
    const QUrl api("https://api.example.test/");
    const QUrl relayOrigin("http://127.0.0.1/");
    const QUrl other("https://other.example.test/");
    // In the last row the relay's own cookie is in the store but a base URL is given: there is no
    // falling back to the relay's origin, so no cookie is sent.
    const std::vector<Case> cases{
        {"only another host's cookie", {}, {{"foreign", other}}, QJsonValue::Null},
        {"the relay's own cookie", {}, {{"foreign", other}, {"relay", relayOrigin}}, "_relay_session=relay"},
        {"the base URL's cookie", api.toString(), {{"relay", relayOrigin}, {"api", api}}, "_relay_session=api"},
        {"no cookie for the base URL", api.toString(), {{"relay", relayOrigin}}, QJsonValue::Null},
    };
    // One relay serves all cases and its list of handshakes grows, so each pass checks the running
    // count and then looks at the last entry.
    int handshakes = 0;
    for (const Case& c : cases) {
        // Declared inside the loop so that the store is emptied after each pass; otherwise the
        // "relay" cookie of one case would still be there in the next.
        ScopedCookies cookies;
        for (const auto& [value, origin] : c.cookies)
            cookies.set("_relay_session", value, origin);
        // The previous recorder already holds "connect", so with it connectAndWait() would return
        // true before the new socket had connected.
        recorder = std::make_shared<Recorder>();
        const auto socket = makeSocket(c.relayBaseURL);
        ASSERT_TRUE(connectAndWait(socket)) << c.name;
        ++handshakes;
        const QJsonArray seen = relay.handshakes();
        ASSERT_EQ(seen.size(), handshakes) << c.name;
        // A missing key would give an undefined value, which does not equal null, so the relay
        // must state outright that there was no cookie.
        EXPECT_EQ(seen.last().toObject().value("cookie"), c.expected) << c.name;
    }
}

// A handshake on its own, reporting to the test.
class HandshakeResult : public SocketIOHandshakeDelegate {
public:
    void handshakeSucceeded(SocketIOHandshake&) override { succeeded = true; }
    void handshakeFailed(SocketIOHandshake&, const std::optional<Error>& failure) override
    {
        failed = true;
        error = failure;
    }
    // Two flags and not one, so that a wait can end on either outcome and a handshake that reports
    // nothing is told apart from a failed one.
    bool succeeded = false;
    bool failed = false;
    std::optional<Error> error;
};

// The body is split at colons into session id, heartbeat timeout, close timeout and transports,
// the last split again at commas. "sid1:25:60:websocket,xhr-polling" gives "sid1", 25, 60 and two
// transports.
TEST_F(SocketIOTest, HandshakeAnswersAreReadOrRefused)
{
    struct Case {
        const char* name;
        QJsonObject config;
        bool succeeds;
        QString sessionId;
        std::uint64_t heartbeat;
        QStringList transports;
    };
    // What decides is the body, not the HTTP status: status 500 with four fields succeeds. Fields
    // after the fourth are dropped, and "soon" as heartbeat reads as 0 without failing the
    // handshake. Fewer than four fields fail, and so does an otherwise valid answer padded by 1
    // MiB.
    const std::vector<Case> cases{
        {"four fields",
         {{"handshake", "answer"}, {"body", "sid1:25:60:websocket,xhr-polling"}},
         true,
         "sid1",
         25,
         {"websocket", "xhr-polling"}},
        {"a fifth field is ignored",
         {{"handshake", "answer"}, {"body", "sid2:25:60:websocket:more"}},
         true,
         "sid2",
         25,
         {"websocket"}},
        {"an error status with four fields",
         {{"handshake", "answer"}, {"status", 500}, {"body", "sid3:25:60:websocket"}},
         true,
         "sid3",
         25,
         {"websocket"}},
        {"a heartbeat that is no number",
         {{"handshake", "answer"}, {"body", "sid4:soon:60:websocket"}},
         true,
         "sid4",
         0,
         {"websocket"}},
        {"three fields", {{"handshake", "answer"}, {"body", "sid5:25:60"}}, false, {}, 0, {}},
        {"an empty answer", {{"handshake", "answer"}, {"body", ""}}, false, {}, 0, {}},
        {"refused by the relay", {{"handshake", "refuse"}}, false, {}, 0, {}},
        {"an answer of 1 MiB",
         {{"handshake", "answer"}, {"body", "sid6:25:60:websocket"}, {"padding", 1024 * 1024}},
         false,
         {},
         0,
         {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(relay.configure(c.config)) << c.name;
        // The handshake writes its defaults into the URL it is given, so it needs a variable and
        // not a temporary.
        QUrl url = components();
        // Declared before the handshake and so destroyed after it, because the handshake is given
        // a plain pointer to it.
        HandshakeResult result;
        SocketIOHandshake handshake(url, &result);
        handshake.start();
        ASSERT_TRUE(waitUntil([&] { return result.succeeded || result.failed; })) << c.name;
        EXPECT_EQ(result.succeeded, c.succeeds) << c.name;
        if (c.succeeds) {
            EXPECT_EQ(handshake.sessionId(), c.sessionId) << c.name;
            EXPECT_EQ(handshake.heartbeatTimeout(), c.heartbeat) << c.name;
            EXPECT_EQ(handshake.closeTimeout(), 60u) << c.name;
            EXPECT_EQ(handshake.transports(), c.transports) << c.name;
        } else {
            ASSERT_TRUE(result.error.has_value()) << c.name;
            // Every refused answer in the table ends in the same error, domain "Socket.IO" with
            // code 1 and no further details, whether the body was too short, too long or the relay
            // refused.
            EXPECT_EQ(result.error->domain(), "Socket.IO") << c.name;
            EXPECT_EQ(result.error->code(), 1) << c.name;
            EXPECT_TRUE(result.error->userInfo().isEmpty()) << c.name;
        }
    }
}

TEST_F(SocketIOTest, AnAnswerShorterThanItsLengthIsNotReadBeyondItsEnd)
{
    // The relay announces 200 bytes, sends a complete-looking answer and cuts the connection.
    ASSERT_TRUE(relay.configure({{"handshake", "answer"}, {"body", "sid:25:60:websocket"}, {"contentLength", 200}}));
    QUrl url = components();
    HandshakeResult result;
    SocketIOHandshake handshake(url, &result);
    handshake.start();
    ASSERT_TRUE(waitUntil([&] { return result.succeeded || result.failed; }));
    // The part that arrives, "sid:25:60:websocket", would parse as a valid answer. The handshake
    // must fail all the same because 200 bytes were announced.
    EXPECT_TRUE(result.failed);
    ASSERT_TRUE(result.error.has_value());
    // A domain other than "Socket.IO" shows that the broken transfer itself was reported, not a
    // complaint about the fields.
    EXPECT_NE(result.error->domain(), "Socket.IO") << result.error->description().toStdString();
}

TEST(SocketIOUrlTest, HandshakeAndWebSocketUrlsComeFromTheComponents)
{
    struct Case {
        QString components;
        QString handshakeUrl;
        QString webSocketPrefix;
        QString completed;
    };
    // A missing scheme becomes https, a missing host localhost, and an empty address also gets
    // port 8080. For the WebSocket, https turns into wss and http into ws, while a given wss stays
    // as it is in both URLs. Explicit ports are kept even where they are the scheme's default,
    // such as 80 for http.
    const std::vector<Case> cases{
        {"//relay.example.test:5001/push?session_uuid=s", "https://relay.example.test:5001/push/1/?session_uuid=s",
         "wss://relay.example.test:5001/push/1/websocket/?session_uuid=s",
         "https://relay.example.test:5001/push?session_uuid=s"},
        {"http://relay.example.test:80/push", "http://relay.example.test:80/push/1/",
         "ws://relay.example.test:80/push/1/websocket/", "http://relay.example.test:80/push"},
        {"wss://relay.example.test:443/socket.io", "wss://relay.example.test:443/socket.io/1/",
         "wss://relay.example.test:443/socket.io/1/websocket/", "wss://relay.example.test:443/socket.io"},
        {"", "https://localhost:8080/1/", "wss://localhost:8080/1/websocket/", "https://localhost:8080"},
    };
    for (const Case& c : cases) {
        QUrl components(c.components);
        // No delegate is needed: the handshake is never started, only asked for its URL.
        SocketIOHandshake handshake(components, nullptr);
        EXPECT_EQ(handshake.url().toString(), c.handshakeUrl);
        EXPECT_EQ(components.toString(), c.completed); // the defaults land in the given components

        // Gets a URL of its own, so the completed components are read back from the socket and not
        // from the variable above.
        const auto socket = SocketIO::create(QUrl(c.components), {}, {}, {});
        socket->connect(); // completes the socket's components; the request fails or is dropped with it
        EXPECT_EQ(socket->urlComponents().toString(), c.completed);
        // No handshake answer has arrived, so the session id is still empty and the path ends in
        // "websocket/".
        EXPECT_EQ(socket->url().toString(), c.webSocketPrefix);
    }
}

TEST_F(SocketIOTest, FramesFromTheRelayAreAcknowledgedFirstAndReported)
{
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);
    // The heartbeat sent on opening must have arrived before any frame goes out; the later count
    // of two then means exactly one answer to "2::".
    ASSERT_TRUE(waitUntil([&] { return received(sid, "heartbeat").size() == 1; }));

    // The receiver answers each message it is given; the relay must see the acknowledgement
    // before that answer.
    recorder->onMessage = [](const std::shared_ptr<SocketIO>& s, const QString& data) {
        s->sendPacket(std::make_shared<SocketIOPacketMessage>(QJsonObject{{"answerTo", data}}));
    };
    // A frame reads type, id, endpoint and data, separated by colons: "3:5+::{\"first\":1}" is a
    // message with id 5, no endpoint and a JSON text as data. Ids 5 and 6 are both acknowledged,
    // with or without the plus sign. The last message has no id, so it gets an answer but no
    // acknowledgement.
    const QStringList frames{
        "2::",
        "3:5+::{\"first\":1}",
        "3:6::{\"second\":2}",
        "6:::12",
        "7:::",
        "nocolon",                  // no grammar: dropped
        "3:::{\"broken\":\n1}",     // a line break in the data: dropped
        "5:::{\"name\":\"event\"}", // events are not handled
        "0::",                      // neither are disconnect packets from the relay
        "3:::{\"last\":true}",
    };
    for (const QString& frame : frames)
        ASSERT_TRUE(relay.sendFrame(sid, frame)) << frame.toStdString();
    // The last frame marks the end: frames are handled in order, so once it is reported the
    // dropped ones before it have been dealt with too.
    ASSERT_TRUE(waitUntil([&] { return recorder->has("message:{\"last\":true}"); }));

    // Comparing the full list also proves that the four frames to be dropped left no event behind.
    const std::vector<QString> expected{
        "connect",
        "heartbeat",
        "message:{\"first\":1}",
        "message:{\"second\":2}",
        "ack:12",
        "error:com.kivo.SocketIO:-1",
        "message:{\"last\":true}",
    };
    EXPECT_EQ(recorder->events, expected);
    EXPECT_EQ(socket->state(), SocketIO::StateOpen); // an error packet leaves the socket open

    // The local events say nothing about what has reached the relay yet, so its side needs a wait
    // of its own: three answers, and the opening heartbeat plus the reply to "2::".
    ASSERT_TRUE(
        waitUntil([&] { return received(sid, "message").size() == 3 && received(sid, "heartbeat").size() == 2; }));
    // In arrival order: heartbeat answer, ack 5, answer to first, ack 6, answer to second, answer to last.
    QStringList seen;
    for (const QJsonValue& value : relay.received(sid)) {
        const QJsonObject packet = value.toObject();
        const QString type = packet.value("type").toString();
        if (type == "ack")
            seen.append("ack " + packet.value("ackId").toString());
        else if (type == "message")
            seen.append("answer " + messageObject(packet.value("data").toString()).value("answerTo").toString());
        else
            seen.append(type);
    }
    // The first heartbeat is the one sent on opening, the second answers "2::". An "answer" ahead
    // of its "ack" would mean that the receiver was called before the acknowledgement went out.
    const QStringList expectedSeen{
        "heartbeat",
        "heartbeat",
        "ack 5",
        "answer {\"first\":1}",
        "ack 6",
        "answer {\"second\":2}",
        "answer {\"last\":true}",
    };
    EXPECT_EQ(seen, expectedSeen);
}

TEST_F(SocketIOTest, SendsMadeBeforeTheOpenGoOutInOrderAfterIt)
{
    const auto socket = makeSocket();
    // Returns true although nothing is connected: the packet is accepted and kept until the
    // WebSocket is open.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(socket->sendPacket(std::make_shared<SocketIOPacketMessage>(QJsonObject{{"n", i}})));
    ASSERT_TRUE(connectAndWait(socket));
    // Sent once the socket is open, and must not overtake the three packets that were waiting.
    EXPECT_TRUE(socket->sendPacket(std::make_shared<SocketIOPacketMessage>(QJsonObject{{"n", 4}})));

    const QString sid = sessionId(socket);
    ASSERT_TRUE(waitUntil([&] { return received(sid, "message").size() == 4; }));
    QStringList seen;
    for (const QJsonValue& value : relay.received(sid)) {
        const QJsonObject packet = value.toObject();
        seen.append(packet.value("type").toString() == "message" ? packet.value("data").toString()
                                                                 : packet.value("type").toString());
    }
    // The opening heartbeat goes ahead of the waiting packets, which then follow in the order of
    // their sends.
    const QStringList expected{"heartbeat", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"};
    EXPECT_EQ(seen, expected);
}

TEST_F(SocketIOTest, SilenceLongerThanTheHeartbeatTimeoutClosesTheConnection)
{
    // The relay promises a heartbeat within a second but sends none for a minute.
    ASSERT_TRUE(relay.configure({{"heartbeatTimeout", 1}, {"heartbeatInterval", 60}}));
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);

    // Fifteen seconds leave ample room for the one-second timeout but end well before the relay's
    // first heartbeat at 60, so only the silence can have closed the connection.
    ASSERT_TRUE(waitUntil([&] { return recorder->disconnected; }, std::chrono::seconds(15)));
    ASSERT_TRUE(recorder->disconnectError.has_value());
    EXPECT_EQ(recorder->disconnectError->code(), QAbstractSocket::SocketTimeoutError);
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
    EXPECT_EQ(socket->ws(), nullptr);
    // The relay notices the close in its own time, so its view is waited for, not checked at once.
    EXPECT_TRUE(waitUntil([&] { return !relay.client(sid).value("connected").toBool(); }));
}

TEST_F(SocketIOTest, DisconnectSendsTheDisconnectPacketAndTheCloseIsReportedLater)
{
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);

    socket->disconnect();
    EXPECT_EQ(socket->state(), SocketIO::StateDisconnecting);
    // The WebSocket is given up within the call, while the state reaches StateClosed only with the
    // later report.
    EXPECT_EQ(socket->ws(), nullptr);
    EXPECT_FALSE(recorder->disconnected); // the report comes from the event loop

    ASSERT_TRUE(waitUntil([&] { return recorder->disconnected; }));
    // A close that the client asked for carries no error, unlike a timeout or a lost connection.
    EXPECT_FALSE(recorder->disconnectError.has_value());
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
    // The packet arrives even though ws() was null right after the call, so giving up the
    // WebSocket does not cut off what was already sent.
    EXPECT_TRUE(waitUntil([&] { return received(sid, "disconnect").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !relay.client(sid).value("connected").toBool(); }));

    // Finished: a send now waits for an open that never comes.
    EXPECT_TRUE(socket->sendPacket(std::make_shared<SocketIOPacketMessage>(QJsonObject{{"late", true}})));
    // On a finished socket this changes nothing; the state must not go back to StateDisconnecting.
    socket->disconnect();
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
}

TEST_F(SocketIOTest, TheRelaysOwnJsonSendAndDisconnectAreTakenAsTheirTypesSay)
{
    LogCapture log;
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);

    // A JSON message (type 4) is not one the push channel takes: it is logged and dropped; the
    // message after it still arrives.
    ASSERT_TRUE(relay.sendJson(sid, QJsonObject{{"json", true}}));
    ASSERT_TRUE(relay.sendFrame(sid, "3:::{\"after\":1}"));
    // Frames arrive in order, so once this message is reported the JSON packet before it has been
    // handled, and the two checks that follow are not made too early.
    ASSERT_TRUE(waitUntil([&] { return recorder->has("message:{\"after\":1}"); }));
    EXPECT_EQ(log.count("Unhandled frame type: 4"), 1);
    EXPECT_FALSE(recorder->has("message:{\"json\":true}"));

    // The relay's disconnect ends the session: the socket reports the close and is finished.
    ASSERT_TRUE(relay.disconnectClient(sid));
    ASSERT_TRUE(waitUntil([&] { return recorder->disconnected; }, std::chrono::seconds(10)));
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
    EXPECT_EQ(socket->ws(), nullptr);
}

TEST_F(SocketIOTest, TheLogHoldsTheSessionsOnlyShortened)
{
    // Starts before the socket exists, so the line about building the handshake URL is captured as
    // well.
    LogCapture log;
    const QString relaySession = QStringLiteral("5f0c8a52-9d4e-4c1b-a7b3-2e61d0f4c9aa");
    // Not made with makeSocket(), whose "u1" is too short to be searched for in a log with any
    // meaning.
    const auto socket = SocketIO::create(components("session_uuid=" + relaySession), {}, {}, recorder);
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);
    // The log may show the first four characters of the id. A longer id makes sure that the
    // shortened form differs from the whole.
    ASSERT_GT(sid.size(), 8);

    const std::string text = log.text();
    EXPECT_EQ(log.count("building handshake url from components"), 1);
    EXPECT_EQ(log.count("session_id=" + sid.left(4).toStdString() + "…"), 1) << text;
    EXPECT_EQ(text.find(relaySession.toStdString()), std::string::npos) << text;
    // The rest without its first four characters is searched for separately, which catches a log
    // that hides only the beginning.
    EXPECT_EQ(text.find(relaySession.mid(4).toStdString()), std::string::npos) << text;
    EXPECT_EQ(text.find(sid.toStdString()), std::string::npos) << text;
}

TEST_F(SocketIOTest, ALostConnectionIsReportedWithItsError)
{
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    ASSERT_TRUE(relay.drop(sessionId(socket)));

    ASSERT_TRUE(waitUntil([&] { return recorder->disconnected; }));
    EXPECT_TRUE(recorder->disconnectError.has_value());
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
    // The WebSocket's error is reported on its own before the close.
    const auto errorAt = std::find_if(recorder->events.begin(), recorder->events.end(),
                                      [](const QString& e) { return e.startsWith("error:"); });
    const auto closeAt = std::find_if(recorder->events.begin(), recorder->events.end(),
                                      [](const QString& e) { return e.startsWith("disconnect:"); });
    // If there were no "error:" event, errorAt would be the end of the list and the comparison
    // would fail, so this checks its presence along with its place.
    EXPECT_LT(errorAt, closeAt);
}

TEST_F(SocketIOTest, AnUnreachableRelayEndsTheAttempt)
{
    // Listening for a moment yields a port that was free; after close() nothing answers there, so
    // the connection is refused and does not hang.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    QUrl url = components();
    url.setPort(closed.serverPort());
    closed.close();

    const auto socket = SocketIO::create(url, {}, {}, recorder);
    socket->connect();
    EXPECT_EQ(socket->state(), SocketIO::StateConnecting);
    socket->connect(); // already connecting: nothing happens
    ASSERT_TRUE(waitUntil([&] { return recorder->disconnected; }));
    EXPECT_EQ(socket->state(), SocketIO::StateClosed);
    ASSERT_TRUE(recorder->disconnectError.has_value());
    EXPECT_EQ(recorder->disconnectError->domain(), "QNetworkReply");
    // A single entry shows two things: the second connect() started no attempt of its own, and a
    // failure during the handshake is reported only as a disconnect, without the separate "error:"
    // event of a lost connection.
    EXPECT_EQ(recorder->events, std::vector<QString>{"disconnect:QNetworkReply:1"}); // connection refused
}

TEST_F(SocketIOTest, WithoutADelegatePacketsAreStillAcknowledgedButNothingElseHappens)
{
    const auto socket = makeSocket();
    ASSERT_TRUE(connectAndWait(socket));
    const QString sid = sessionId(socket);
    ASSERT_TRUE(waitUntil([&] { return received(sid, "heartbeat").size() == 1; }));
    socket->connect(); // open: nothing happens
    EXPECT_EQ(relay.handshakes().size(), 1);

    socket->setDelegate({});
    // The heartbeat is placed between two messages on purpose: when the acknowledgement for 10 has
    // arrived, "2::" has already been handled, so the unchanged heartbeat count below is not just
    // a matter of looking too soon.
    for (const char* frame : {"3:9::{}", "2::", "3:10+::{}"})
        ASSERT_TRUE(relay.sendFrame(sid, frame));
    ASSERT_TRUE(waitUntil([&] { return received(sid, "ack").size() == 2; }));
    EXPECT_EQ(received(sid, "heartbeat").size(), 1); // the heartbeat went unanswered
    EXPECT_EQ(recorder->events, std::vector<QString>{"connect"});
}

TEST_F(SocketIOTest, DisconnectBeforeConnectDoesNothing)
{
    // The socket was never connected, so there is nothing to close: the state stays StateNew and
    // no later report is due.
    const auto socket = makeSocket();
    socket->disconnect();
    EXPECT_EQ(socket->state(), SocketIO::StateNew);
    EXPECT_TRUE(relay.handshakes().isEmpty());
}

} // namespace socket_io_test
