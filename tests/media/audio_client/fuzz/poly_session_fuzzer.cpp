// libFuzzer target: one room client's session on the poly brain, from its handshake through its
// authentication into the media it sends, driven by a script read from the input. Each step is
// one of: a datagram of any bytes; an authentication request built from the input (its message
// type, service, token, profile id, codec and flags), a hang-up, or a microphone packet with any
// field and audio bytes; a read that fails; the listener letting the session go for a newer client
// of its address; the clock moved on; one brain frame over the session (its microphone frame made
// and read, a speaker frame written, read and sent). The session runs its real code over a DTLS
// peer of the fuzzer's own, which hands it the script's datagrams and keeps what it writes, and
// over the server's side of a session (its codec and the room's profile ids), which the fuzzer
// keeps as the server does.
//
// After every step the fuzzer aborts when an invariant breaks: a session let go never becomes
// authenticated; an authenticated one has been heard and holds its profile id; every datagram it
// writes reads back as a packet; the session writes no more than one answer per datagram it read
// and one frame per brain frame; once destroyed it holds no profile id of the room.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/poly/poly_client_session.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/wire/auth_message.pb.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <google/protobuf/stubs/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kPcm16 = 2;
constexpr int32_t kBrainProfile = 1033;
constexpr const char* kCallToken = "room-7f3c";
constexpr size_t kMaxDatagram = 2100;

// The fuzzer's DTLS peer: the handshake ends after the script's count of waits (or fails), reads
// take the script's datagrams in turn, writes are kept.
struct FuzzPeer : dtls_peer {
    struct Datagram {
        std::vector<uint8_t> bytes;
        bool fails = false;
    };
    std::deque<Datagram> incoming;
    int handshakeWaits = 0;
    bool handshakeFails = false;
    bool shutdownReceived = false;
    size_t written = 0;
    size_t read = 0;
};

FuzzPeer* fuzzPeer(dtls_peer* peer)
{
    return static_cast<FuzzPeer*>(peer);
}

void peerSetLogger(dtls_peer* peer, qlog_logger* logger)
{
    peer->logger = logger;
}

int peerAcceptStep(dtls_peer* peer, int64_t* retransmitIn)
{
    FuzzPeer* p = fuzzPeer(peer);
    if (p->handshakeWaits > 0) {
        --p->handshakeWaits;
        *retransmitIn = 100000;
        return SSL_IO_WANT_READ;
    }
    return p->handshakeFails ? SSL_IO_ERROR : SSL_IO_DONE;
}

int peerReadTimed(dtls_peer* peer, void* buffer, size_t* length, int64_t, uint64_t* receiveTime)
{
    FuzzPeer* p = fuzzPeer(peer);
    if (p->incoming.empty())
        return SSL_IO_WANT_READ;
    FuzzPeer::Datagram datagram = std::move(p->incoming.front());
    p->incoming.pop_front();
    if (datagram.fails)
        return SSL_IO_ERROR;
    // A record longer than the buffer comes as much as the buffer holds.
    const size_t n = std::min(*length, datagram.bytes.size());
    if (n > 0)
        std::memcpy(buffer, datagram.bytes.data(), n);
    *length = n;
    if (receiveTime)
        *receiveTime = 0;
    ++p->read;
    return SSL_IO_DONE;
}

int peerWrite(dtls_peer* peer, const void* bytes, size_t* length, int64_t)
{
    FuzzPeer* p = fuzzPeer(peer);
    if (qrp_header_parse(static_cast<const uint8_t*>(bytes), *length, nullptr, nullptr, nullptr) != QRP_HEADER_OK)
        abort(); // whatever the brain sends must read back
    ++p->written;
    return SSL_IO_DONE;
}

int peerIsShutdownReceived(dtls_peer* peer)
{
    return fuzzPeer(peer)->shutdownReceived ? 1 : 0;
}

int peerClose(dtls_peer*)
{
    return SSL_IO_DONE;
}

const char* peerRemoteAddressText(dtls_peer*)
{
    return "192.0.2.7:40000";
}

void peerDestroy(dtls_peer* peer)
{
    delete fuzzPeer(peer);
}

FuzzPeer* makePeer()
{
    auto* p = new FuzzPeer;
    p->set_logger = peerSetLogger;
    p->accept_step = peerAcceptStep;
    p->read_timed = peerReadTimed;
    p->write = peerWrite;
    p->is_shutdown_received = peerIsShutdownReceived;
    p->close = peerClose;
    p->remote_address_text = peerRemoteAddressText;
    p->destroy = peerDestroy;
    p->ssl = nullptr;
    p->bio = nullptr;
    return p;
}

void dropLine(int, const char*, void*) { }

qlog_logger* quietLogger()
{
    static qlog_logger* logger = [] {
        qlog_logger* made = nullptr;
        if (qlog_logger_create(&made) != 0)
            abort();
        // Every line is still formatted; none is kept.
        made->set_callback(made, dropLine, nullptr);
        return made;
    }();
    return logger;
}

codec_t* brainCodec()
{
    static codec_t* codec = [] {
        codec_t* made = codec_alloc();
        if (!made || codec_init(made, kPcm16, nullptr) != 0)
            abort();
        return made;
    }();
    return codec;
}

std::vector<uint8_t> render(auth_packet* packet)
{
    uint8_t* out = nullptr;
    size_t length = 0;
    std::vector<uint8_t> bytes;
    if (packet->render(packet, &out, &length) == 0)
        bytes.assign(out, out + length);
    free(out);
    return bytes;
}

std::vector<uint8_t> authRequest(FuzzedDataProvider& in, uint32_t messageType)
{
    auth_packet* packet = nullptr;
    if (auth_packet_create(&packet) != 0)
        return {};
    packet->set_message_type(packet, messageType);
    packet->set_call_id(packet, in.ConsumeIntegralInRange<uint32_t>(0, 3));
    packet->set_service_type(packet, in.ConsumeBool() ? qrp::FULL_DUPLEX : in.ConsumeIntegralInRange<uint32_t>(0, 5));
    std::string token;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: token = std::string(kCallToken) + ":" + in.ConsumeRandomLengthString(16); break;
    case 1: token = kCallToken; break;
    case 2: token = in.ConsumeRandomLengthString(40); break;
    default: break; // none
    }
    if (!token.empty() || in.ConsumeBool())
        packet->set_session_token(packet, token.c_str());
    const uint32_t profiles[] = {static_cast<uint32_t>(kBrainProfile), 2077, 2078, in.ConsumeIntegral<uint32_t>()};
    packet->set_locale_id(packet, profiles[in.ConsumeIntegralInRange<int>(0, 3)]);
    packet->set_codec(packet, in.ConsumeBool() ? kPcm16 : in.ConsumeIntegralInRange<uint32_t>(0, 40));
    packet->set_flags(packet, in.ConsumeIntegralInRange<uint32_t>(0, 7));
    std::vector<uint8_t> bytes = render(packet);
    packet->destroy(packet);
    return bytes;
}

std::vector<uint8_t> microphonePacket(FuzzedDataProvider& in)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0)
        return {};
    std::vector<uint8_t> bytes;
    const uint32_t capacity = in.ConsumeIntegralInRange<uint32_t>(0, 1200);
    if (packet->init(packet, capacity, in.ConsumeIntegralInRange<uint32_t>(0, 960)) == 0) {
        rt_packet_audio* audio = packet->get_audio(packet);
        audio->set_seq(audio, in.ConsumeIntegral<uint16_t>());
        audio->set_codec(audio, in.ConsumeBool() ? kPcm16 : in.ConsumeIntegralInRange<uint32_t>(0, 40));
        audio->set_client_time(audio, in.ConsumeIntegral<uint64_t>());
        audio->set_server_time(audio, in.ConsumeIntegral<uint64_t>());
        audio->set_echo_time(audio, in.ConsumeIntegral<uint64_t>());
        audio->set_playout_delay(audio, in.ConsumeIntegral<uint64_t>());
        audio->set_ntp_time(audio, in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint64_t>());
        const std::vector<uint8_t> samples =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, audio->get_max_audio_bytes(audio)));
        if (!samples.empty())
            std::memcpy(audio->get_audio(audio), samples.data(), samples.size());
        audio->set_audio_length(audio, static_cast<uint32_t>(samples.size()));
        uint8_t* out = nullptr;
        size_t length = 0;
        if (packet->render(packet, &out, &length) == 0)
            bytes.assign(out, out + length);
        free(out);
    }
    packet->destroy(packet);
    return bytes;
}

} // namespace

// The server's side of a session, as the server keeps it: its codec and the room's profile ids.
codec_t* poly_server_get_codec(poly_server* server)
{
    return server->codec;
}

bool poly_server_claim_profile(poly_server* server, int32_t profile_id)
{
    std::lock_guard<std::mutex> lock(server->profiles_mutex);
    if (profile_id == server->own_profile_id
        || std::find(server->profiles.begin(), server->profiles.end(), profile_id) != server->profiles.end())
        return false;
    server->profiles.push_back(profile_id);
    return true;
}

void poly_server_release_profile(poly_server* server, int32_t profile_id)
{
    std::lock_guard<std::mutex> lock(server->profiles_mutex);
    if (auto it = std::find(server->profiles.begin(), server->profiles.end(), profile_id); it != server->profiles.end())
        server->profiles.erase(it);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Text fields that are not UTF-8 are accepted; keep the library from logging each one.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    poly_server server;
    server.codec = brainCodec();
    server.own_profile_id = kBrainProfile;
    // Another client of the room already holds 2078.
    server.profiles.push_back(2078);

    FuzzPeer* peer = makePeer();
    peer->handshakeWaits = in.ConsumeIntegralInRange<int>(0, 3);
    peer->handshakeFails = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    poly_client_session* session = nullptr;
    if (poly_client_session_create(&session, &server, peer, quietLogger(), kCallToken) != 0) {
        peer->destroy(peer);
        return 0;
    }

    uint64_t now = 1'000'000'000;
    bool letGo = false;
    bool ended = false; // failed, or removed as the server removes an active session
    size_t brainFrames = 0;
    std::vector<int16_t> frame(static_cast<size_t>(codec_samples_per_frame(server.codec)));

    // Runs the session as the gate does while it authenticates, then as the media stream thread
    // does: one service.
    auto drive = [&] {
        if (ended)
            return;
        switch (poly_client_session_get_state(session)) {
        case POLY_CLIENT_SESSION_CREATED: poly_client_session_start(session, now); [[fallthrough]];
        case POLY_CLIENT_SESSION_AUTHENTICATING: {
            uint64_t wake = 0;
            const int32_t state = poly_client_session_step(session, now, &wake);
            if (state == POLY_CLIENT_SESSION_FAILED) {
                ended = true;
                if (*poly_client_session_failure(session) == '\0')
                    abort(); // the server's line tells why a session was not admitted
            }
            if (state == POLY_CLIENT_SESSION_AUTHENTICATING && wake == 0)
                abort(); // a session still authenticating always has a time to be stepped again
            break;
        }
        case POLY_CLIENT_SESSION_AUTHENTICATED:
            if (poly_client_session_service(session, 0) != 0)
                ended = true;
            break;
        default: ended = true; break;
        }
    };

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
            peer->incoming.push_back({in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kMaxDatagram))});
            drive();
            break;
        case 1:
            peer->incoming.push_back({authRequest(in, qrp::REQUEST)});
            drive();
            break;
        case 2:
            peer->incoming.push_back({authRequest(in, in.ConsumeBool() ? qrp::HANGUP : in.ConsumeIntegral<uint8_t>())});
            drive();
            break;
        case 3:
            peer->incoming.push_back({microphonePacket(in)});
            drive();
            break;
        case 4:
            peer->incoming.push_back({{}, true});
            drive();
            break;
        case 5:
            if (poly_client_session_let_go_if_unheard(session))
                letGo = true;
            drive();
            break;
        case 6:
            now += in.ConsumeIntegralInRange<uint64_t>(0, 6'000'000);
            drive();
            break;
        case 7:
            peer->shutdownReceived = in.ConsumeBool();
            drive();
            break;
        default:
            // One brain frame over an authenticated session, as the server's mix and fan-out do.
            if (ended || poly_client_session_get_state(session) != POLY_CLIENT_SESSION_AUTHENTICATED)
                break;
            ++brainFrames;
            poly_client_session_set_mic_delay(session, in.ConsumeIntegralInRange<uint32_t>(0, 200000));
            poly_client_session_set_speaker_delay(session, in.ConsumeIntegralInRange<uint32_t>(0, 200000));
            if (poly_client_session_get_frame_samples(session) != static_cast<int32_t>(frame.size()))
                abort(); // the session's frames are the brain's
            uint32_t count = 0;
            double time = 0;
            uint32_t delay = 0;
            if (poly_client_session_get_ready(session) != 0) {
                if (poly_client_session_prepare_frame(session) != 0) {
                    ended = true;
                    break;
                }
                poly_client_session_produce_frame(session, frame.data(), &count, &time);
                if (count != frame.size())
                    abort();
            }
            poly_client_session_is_silent(session);
            poly_client_session_jitter_buffer_size(session);
            if (poly_client_session_get_profile_id(session) == kBrainProfile)
                abort(); // the brain's own id is never a client's
            poly_client_session_write_speaker(session, frame.data(), static_cast<uint32_t>(frame.size()));
            poly_client_session_read_speaker(session, frame.data(), &count, &delay);
            double rtt = 0, clientTime = 0, playout = 0, offset = 0, skew = 0;
            int32_t unused = 0;
            poly_client_session_get_sync(session, &rtt, &unused, &clientTime, &playout, &offset, &skew);
            rt_packet* packet = poly_client_session_get_send_packet(session);
            rt_packet_audio* audio = packet->get_audio(packet);
            size_t bytes = audio->get_max_audio_bytes(audio);
            if (codec_encode(poly_client_session_get_codec(session), frame.data(), frame.size(),
                             audio->get_audio(audio), &bytes)
                == 0)
                audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
            if (poly_client_session_send(session, packet) != 0)
                ended = true;
            audio->next_frame(audio);
            break;
        }
        const int32_t state = poly_client_session_get_state(session);
        if (state == POLY_CLIENT_SESSION_AUTHENTICATED) {
            if (letGo)
                abort(); // let go, yet admitted
            if (session->standing.load() != POLY_CLIENT_SESSION_HEARD || !session->profile_claimed)
                abort(); // admitted unheard, or without its profile id
        }
        if (peer->written > peer->read + brainFrames)
            abort(); // the brain answered more than it was asked
    }

    poly_client_session_close(session);
    poly_client_session_destroy(session);
    if (server.profiles.size() != 1 || server.profiles[0] != 2078)
        abort(); // the session's profile id stayed claimed, or another's was given back
    return 0;
}
