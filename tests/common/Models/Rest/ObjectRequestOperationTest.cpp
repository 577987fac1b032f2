// One REST request against raw loopback peers that answer slowly or too much: the request's
// whole duration and the size of the answer it reads are bounded.

#include "common/Models/Rest/ObjectRequestOperation.h"
#include "platform/ManualClock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <string>

namespace kivo::test {
namespace object_request_operation_test {

using namespace std::chrono_literals;

// Filled in by the completion blocks and polled by the tests. Both blocks hold a shared_ptr to it,
// so a block that runs late still has something to write to.
struct Ended {
    int successes = 0;
    int failures = 0;
    std::optional<Error> error;
};

// Builds the operation for the peer on `port` but does not start it. A success moves one counter;
// a failure moves the other and leaves its error.
std::shared_ptr<ObjectRequestOperation> makeOperation(uint16_t port, const std::shared_ptr<Ended>& ended)
{
    URLRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/calls/1").arg(port));
    auto operation = std::make_shared<ObjectRequestOperation>(request, QList<ResponseDescriptor>(), nullptr, nullptr);
    operation->setCompletionBlockWithSuccess([ended](const auto&, const auto&) { ++ended->successes; },
                                             [ended](const auto&, const Error& error) {
                                                 ++ended->failures;
                                                 ended->error = error;
                                             });
    return operation;
}

TEST(ObjectRequestOperationTest, AnAnswerTricklingInForEverTimesOut)
{
    loopback::Server peer([](int fd) {
        if (loopback::readUntil(fd, "\r\n\r\n").empty())
            return;
        loopback::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        // At most 1500 of the promised 100000 bytes are sent, so the answer cannot complete and
        // only a time-out can end the request. A failed write ends the loop early, once the client
        // has gone.
        for (int i = 0; i < 1500 && loopback::writeAll(fd, " "); ++i)
            loopback::pause(10);
    });
    QNetworkAccessManager network;
    const auto clock = std::make_shared<ManualClock>();
    const auto ended = std::make_shared<Ended>();
    const auto operation = makeOperation(peer.port(), ended);
    operation->start(network, clock, nullptr);

    // Test time moves in steps well inside the 60 s idle time-out while bytes keep arriving.
    const auto start = clock->now();
    // At most 90 steps of 10 s make 900 s of test time, but only about 4.5 s of real waiting. Each
    // wait of up to 50 ms leaves room for a few bytes, sent 10 ms apart, before the clock moves
    // again.
    for (int step = 0; step < 90 && ended->failures + ended->successes == 0; ++step) {
        waitUntil([&] { return ended->failures > 0; }, 50ms);
        clock->advance(10s);
    }
    ASSERT_TRUE(waitUntil([&] { return ended->failures + ended->successes > 0; }, 2s));
    EXPECT_EQ(ended->successes, 0);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->error->code(), URLErrorTimedOut);
    // The idle time-out alone would let the request run on towards 900 s; this bound shows that
    // the whole duration is limited too.
    EXPECT_LE(clock->now() - start, 320s);
}

TEST(ObjectRequestOperationTest, AnAnswerLargerThanTheLimitIsNotRead)
{
    const std::string chunk(64 * 1024, ' ');
    const qint64 limit = ObjectRequestOperation::kMaximumAnswerBytes;
    // The first head announces 52428800 bytes before the body starts. The second gives no length,
    // so the excess shows only while the body is being read.
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(50 * 1024 * 1024) + "\r\n\r\n"},
        {"not announced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler uses `c`, `chunk` and `limit` by reference; the peer is declared inside the
        // loop, so it goes before them.
        loopback::Server peer([&](int fd) {
            if (loopback::readUntil(fd, "\r\n\r\n").empty() || !loopback::writeAll(fd, c.head))
                return;
            // Up to twice the limit, until the client stops reading.
            for (qint64 sent = 0; sent < 2 * limit && loopback::writeAll(fd, chunk); sent += qint64(chunk.size())) { }
        });
        QNetworkAccessManager network;
        const auto ended = std::make_shared<Ended>();
        const auto operation = makeOperation(peer.port(), ended);
        operation->start(network, std::make_shared<ManualClock>(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return ended->failures + ended->successes > 0; }, 20s));
        EXPECT_EQ(ended->successes, 0);
        ASSERT_TRUE(ended->error);
        EXPECT_EQ(ended->error->code(), URLErrorDataLengthExceedsMaximum);
        // What had arrived before the limit was passed must not be left as a partial answer.
        EXPECT_TRUE(operation->responseData().isEmpty());
    }
}

} // namespace object_request_operation_test
} // namespace kivo::test
