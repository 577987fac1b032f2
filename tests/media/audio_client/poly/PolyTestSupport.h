#pragma once

// Helpers of the poly mode tests: the built-in room-sharing pair, and a poly client of the test
// that speaks over a connector's open transport.

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/stream/connector.h"
#include "media/audio_client/wire/rt_message.pb.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"
#include "tests/media/audio_client/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace poly_test {

constexpr int kPcm16 = 2;
constexpr uint32_t kFrame = 320;

// The built-in pair, read once per run.
inline const poly_credentials& sharedCredentials()
{
    static poly_credentials credentials = [] {
        poly_credentials read;
        EXPECT_EQ(poly_credentials_load_builtin(&read), 0);
        return read;
    }();
    return credentials;
}

// A codec record for 16-bit PCM.
inline CodecPtr makeCodec()
{
    return ::makeCodec(kPcm16);
}

inline std::vector<int16_t> constantFrame(int16_t value)
{
    return std::vector<int16_t>(kFrame, value);
}

// A poly client of the test: the connector's open transport, the microphone packets it sends and
// the speaker packets it receives.
class TestPolyClient {
public:
    explicit TestPolyClient(connector* conn) : m_conn(conn)
    {
        EXPECT_EQ(conn->ops.get_transport(conn, &m_transport, &m_state), 0);
        m_transport->set_callback(m_state, received, this);
        EXPECT_EQ(rt_packet_create(&m_packet), 0);
        EXPECT_EQ(m_packet->init(m_packet, kFrame * 2, kFrame), 0);
        rt_packet_audio* audio = m_packet->get_audio(m_packet);
        audio->set_codec(audio, kPcm16);
    }
    ~TestPolyClient() { m_packet->destroy(m_packet); }

    // One microphone frame with the client's capture time (this process's clock).
    void sendMic(int16_t value) { sendFrame(constantFrame(value)); }
    void sendFrame(const std::vector<int16_t>& frame)
    {
        rt_packet_audio* audio = m_packet->get_audio(m_packet);
        size_t bytes = audio->get_max_audio_bytes(audio);
        ASSERT_EQ(codec_encode(m_codec.get(), frame.data(), frame.size(), audio->get_audio(audio), &bytes), 0);
        audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
        // Sent now, by this process's clock: the brain takes its clock offset from the send time
        // and the echo of its own time.
        const uint64_t now = qsys_time_nsec();
        audio->set_client_time(audio, now);
        audio->set_server_time(audio, now);
        audio->set_echo_time(audio, m_lastServerTime);
        audio->set_playout_delay(audio, playoutDelayNs);
        uint8_t* out = nullptr;
        size_t length = 0;
        ASSERT_EQ(m_packet->render(m_packet, &out, &length), 0);
        EXPECT_EQ(m_transport->write(m_state, out, length), TRN_OK);
        free(out);
        audio->next_frame(audio);
    }
    void poll() { m_transport->service(m_state, 0); }

    std::vector<std::vector<int16_t>> frames;
    std::vector<std::vector<rt_packet_volume>> volumes;
    // The speaker delay the client reports with every frame.
    uint64_t playoutDelayNs = 40'000'000;

private:
    static void received(int event, void* user_data, const uint8_t* bytes, size_t length)
    {
        auto* self = static_cast<TestPolyClient*>(user_data);
        if (event != TRN_EVENT_RECEIVE)
            return;
        rt_packet* packet = nullptr;
        ASSERT_EQ(rt_packet_create(&packet), 0);
        if (packet->parse(packet, bytes, length) == 0) {
            rt_packet_audio* audio = packet->get_audio(packet);
            self->m_lastServerTime = audio->get_server_time(audio);
            std::vector<int16_t> frame(kFrame);
            size_t samples = frame.size();
            if (codec_decode(self->m_codec.get(), audio->get_audio(audio), audio->get_audio_length(audio), frame.data(),
                             &samples)
                == 0)
                self->frames.push_back(frame);
            size_t count = 0;
            const rt_packet_volume* list = packet->get_volumes(packet, &count);
            self->volumes.emplace_back(list, list + count);
        }
        packet->destroy(packet);
    }

    connector* m_conn;
    const trn_transport* m_transport = nullptr;
    void* m_state = nullptr;
    rt_packet* m_packet = nullptr;
    CodecPtr m_codec = makeCodec();
    uint64_t m_lastServerTime = 0;
};

struct PolyConnectorDeleter {
    void operator()(poly_connector* c) const
    {
        if (c)
            c->ops.destroy(c);
    }
};
using PolyConnectorPtr = std::unique_ptr<poly_connector, PolyConnectorDeleter>;

// A room client's poly connector, its record offering the candidates (address, token) as the
// audio server announces them, every brain on the DTLS port basePort + 200.
inline PolyConnectorPtr makeRoomConnector(const std::vector<std::pair<std::string, std::string>>& candidates,
                                          uint32_t basePort, uint32_t locale, int64_t timeout, qlog_logger* logger)
{
    std::unique_ptr<trn_conn_rec, void (*)(trn_conn_rec*)> rec(trn_conn_rec_alloc(), trn_conn_rec_free);
    EXPECT_EQ(trn_conn_rec_init(rec.get(), TRN_MODE_DTLS, "audio.example", 7000, "server-token", nullptr, nullptr, 4242,
                                locale, kPcm16, TRN_SERVICE_DUPLEX, 0, 0, 0),
              0);
    trn_conn_rec_set_poly_mode(rec.get(), 3);
    if (!candidates.empty()) {
        qrp::PolyMessage message;
        for (const auto& [address, token] : candidates) {
            qrp::PolyEndpoint* endpoint = message.add_candidates();
            endpoint->set_address(address);
            endpoint->set_token(token);
        }
        EXPECT_EQ(trn_conn_rec_set_poly_candidates(rec.get(), &message), 0);
    }
    poly_connector_options options;
    options.candidate_base_port = basePort;
    void* made = nullptr;
    EXPECT_EQ(poly_connector_factory(&options, &made, rec.get(), timeout, 0, logger), 0);
    return PolyConnectorPtr(static_cast<poly_connector*>(made));
}

} // namespace poly_test
