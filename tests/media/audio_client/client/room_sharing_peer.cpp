// One installation's room sharing, as a program of its own for the tests: it switches room
// sharing on as the application does (the pair its user defaults name, else the built-in one,
// under the HOME it runs in) and is then a brain or a room client on loopback.
//
//   room_sharing_peer set <key> <file>       stores the user default and ends
//   room_sharing_peer brain <call token> <profile id>
//       prints "listening <port>", then runs the brain's 20 ms loop for up to a minute and prints
//       "heard <profile id>" for each client in its volume list
//   room_sharing_peer client <port> <token> <profile id>
//       prints "joined" once a brain on 127.0.0.1 admitted it, then speaks for up to a minute;
//       or prints "not joined <status>" and ends with 1
// When the pair is refused it prints "room sharing is off" and ends with 2.

// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword.
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/stream/connector.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/wire/rt_message.pb.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include "media/audio_client/client/AudioClient.h"
#include "platform/UserDefaults.h"
#include "tests/support/core/TestAuthority.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPcm16 = 2;
constexpr uint32_t kFrame = 320;
constexpr auto kLifetime = std::chrono::minutes(1);

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int runBrain(const char* callToken, int32_t profile)
{
    codec_t* codec = codec_alloc();
    if (!codec || codec_init(codec, kPcm16, nullptr) != 0)
        return 1;
    qlog_logger* logger = nullptr;
    if (qlog_logger_create(&logger) != 0)
        return 1;
    poly_server_set_media_stream_listen("127.0.0.1", 0);
    void* server = nullptr;
    if (poly_server_media_stream_ops.create(&server, logger, 0, codec, static_cast<uint32_t>(profile), callToken,
                                            nullptr, nullptr)
            != 0
        || poly_server_media_stream_ops.start(server) != 0)
        return 1;
    poly_server* brain = poly_server_media_stream_last();
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (poly_server_bound_port(brain) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    say("listening " + std::to_string(poly_server_bound_port(brain)));
    const std::vector<int16_t> silence(kFrame, 0);
    std::vector<int16_t> mixed(kFrame);
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    std::set<int32_t> heard;
    while (std::chrono::steady_clock::now() < end) {
        poly_server_media_stream_ops.service(server);
        poly_server_media_stream_ops.service_loop(server, silence.data(), kFrame, 0, false, nullptr, 0, mixed.data(),
                                                  &volumes, &ntp);
        for (const rt_packet_volume& v : volumes) {
            if (v.profile_id != profile && heard.insert(v.profile_id).second)
                say("heard " + std::to_string(v.profile_id));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    poly_server_media_stream_ops.destroy(server);
    codec_free(codec);
    logger->destroy(logger);
    return 0;
}

int runClient(int port, const char* token, uint32_t profile)
{
    // The media servers' authority is no part of room sharing, but a DTLS client context needs one.
    fakes::TestAuthority authority;
    if (ssl_set_ca_file(authority.caFile().c_str()) != 0)
        return 1;
    trn_conn_rec* record = trn_conn_rec_alloc();
    if (trn_conn_rec_init(record, TRN_MODE_DTLS, "audio.example", 7000, "server-token", nullptr, nullptr, 4242, profile,
                          kPcm16, TRN_SERVICE_DUPLEX, 0, 0, 0)
        != 0)
        return 1;
    trn_conn_rec_set_poly_mode(record, 3);
    qrp::PolyMessage candidates;
    qrp::PolyEndpoint* endpoint = candidates.add_candidates();
    endpoint->set_address("127.0.0.1");
    endpoint->set_token(token);
    trn_conn_rec_set_poly_candidates(record, &candidates);
    poly_connector_options options;
    options.candidate_base_port = static_cast<uint32_t>(port - 200);
    void* made = nullptr;
    if (poly_connector_factory(&options, &made, record, 5'000'000, 0, nullptr) != 0)
        return 1;
    trn_conn_rec_free(record);
    auto* room = static_cast<poly_connector*>(made);
    const int opened = room->ops.open(room, nullptr, nullptr);
    if (opened != POLY_CONNECTOR_OK) {
        say("not joined " + std::to_string(opened));
        room->ops.destroy(room);
        return 1;
    }
    say("joined");
    const trn_transport* transport = nullptr;
    void* state = nullptr;
    room->ops.get_transport(room, &transport, &state);
    codec_t* codec = codec_alloc();
    rt_packet* packet = nullptr;
    if (!codec || codec_init(codec, kPcm16, nullptr) != 0 || rt_packet_create(&packet) != 0
        || packet->init(packet, kFrame * 2, kFrame) != 0)
        return 1;
    rt_packet_audio* audio = packet->get_audio(packet);
    audio->set_codec(audio, kPcm16);
    const std::vector<int16_t> voice(kFrame, 6000);
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    while (std::chrono::steady_clock::now() < end) {
        size_t bytes = audio->get_max_audio_bytes(audio);
        codec_encode(codec, voice.data(), voice.size(), audio->get_audio(audio), &bytes);
        audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
        uint8_t* out = nullptr;
        size_t length = 0;
        if (packet->render(packet, &out, &length) == 0)
            transport->write(state, out, length);
        free(out);
        audio->next_frame(audio);
        transport->service(state, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    packet->destroy(packet);
    codec_free(codec);
    room->ops.destroy(room);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "set" && argc == 4) {
        kivo::UserDefaults::standardUserDefaults().setString(QString::fromLocal8Bit(argv[3]),
                                                             QString::fromLatin1(argv[2]));
        kivo::UserDefaults::standardUserDefaults().synchronize();
        return 0;
    }
    if (ssl_initialize() != 0 || trn_initialize() != 0 || trn_dtls_initialize() != 0)
        return 1;
    if (!kivo::AudioClient::installRoomSharing()) {
        say("room sharing is off");
        return 2;
    }
    if (command == "brain" && argc == 4)
        return runBrain(argv[2], std::atoi(argv[3]));
    if (command == "client" && argc == 5)
        return runClient(std::atoi(argv[2]), argv[3], static_cast<uint32_t>(std::atoi(argv[4])));
    std::fprintf(stderr, "usage: room_sharing_peer set KEY FILE | brain TOKEN PROFILE | client PORT TOKEN PROFILE\n");
    return 1;
}
