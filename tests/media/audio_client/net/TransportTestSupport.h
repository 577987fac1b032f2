#pragma once

// Shared pieces of the audio transport tests: a transport set up in the caller's order with its
// events and log lines collected, and connection records towards the fake audio server.

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/support/media/LogTestSupport.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TransportEvent {
    int event;
    fakes::Bytes bytes;
};

// One transport: alloc, set_logger, init, set_callback; destroyed with the object.
class TransportUnderTest {
public:
    explicit TransportUnderTest(const trn_transport& transport) : m_transport(transport)
    {
        m_state = m_transport.alloc();
        EXPECT_NE(m_state, nullptr);
        m_transport.set_logger(m_state, log.logger());
        initResult = m_transport.init(m_state);
        m_transport.set_callback(m_state, collect, this);
    }
    ~TransportUnderTest()
    {
        if (m_state)
            m_transport.destroy(m_state);
    }
    TransportUnderTest(const TransportUnderTest&) = delete;
    TransportUnderTest& operator=(const TransportUnderTest&) = delete;

    void* state() const { return m_state; }
    int open(const trn_conn_rec* record, int64_t timeout) { return m_transport.open(m_state, record, timeout); }
    int write(const fakes::Bytes& bytes) { return m_transport.write(m_state, bytes.data(), bytes.size()); }
    int service(int64_t timeout) { return m_transport.service(m_state, timeout); }
    void close() { m_transport.close(m_state); }

    // Events seen so far, and the bytes of the receive events among them.
    std::vector<TransportEvent> events;
    std::vector<fakes::Bytes> receivedPackets() const
    {
        std::vector<fakes::Bytes> packets;
        for (const TransportEvent& e : events)
            if (e.event == TRN_EVENT_RECEIVE)
                packets.push_back(e.bytes);
        return packets;
    }
    int count(int event) const
    {
        int n = 0;
        for (const TransportEvent& e : events)
            n += e.event == event;
        return n;
    }

    CollectingLogger log;
    int initResult = -1;

private:
    static void collect(int event, void* user_data, const uint8_t* bytes, size_t length)
    {
        auto* self = static_cast<TransportUnderTest*>(user_data);
        self->events.push_back({event, fakes::Bytes(bytes, bytes + length)});
    }

    const trn_transport& m_transport;
    void* m_state = nullptr;
};

struct RecordDeleter {
    void operator()(trn_conn_rec* record) const { trn_conn_rec_free(record); }
};
using RecordPtr = std::unique_ptr<trn_conn_rec, RecordDeleter>;

// A record of the mode towards host and base port, with a call and a locale.
inline RecordPtr makeRecord(uint32_t mode, const char* host, uint32_t basePort, const char* websocketUrl = nullptr,
                            const proxy_param_s* proxy = nullptr, int32_t networkQos = 0)
{
    RecordPtr record(trn_conn_rec_alloc());
    EXPECT_EQ(trn_conn_rec_init(record.get(), mode, host, basePort, "token", websocketUrl, proxy, 42, 1033, 0,
                                TRN_SERVICE_DUPLEX, 0, 0, networkQos),
              0);
    return record;
}

// The fake audio server, started, with the client trusting its certificate authority; it answers
// every packet with the packet's bytes reversed.
class FakeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_EQ(ssl_set_ca_file(server.caFile().c_str()), 0);
        server.setResponder(
            [](const fakes::AudioPacket& packet) { return std::vector<fakes::Bytes>{reversed(packet.bytes)}; });
    }

    static fakes::Bytes reversed(const fakes::Bytes& bytes) { return fakes::Bytes(bytes.rbegin(), bytes.rend()); }

    fakes::FakeAudioServer server;
};
