/*
 * Runs one client's connection from the handshake through authentication to the exchange of audio.
 * After poly_client_session_start, repeated steps take the session to authenticated or failed
 * without waiting; the first audio packet after an accepted request builds the codec and the
 * buffers, so the frame, service and send calls need an authenticated session. Received audio then
 * passes through the jitter buffer and the decoder into the microphone buffer, while speaker
 * samples pass through a buffer of their own. All received packets share one receive buffer, so
 * each must be parsed before the next read.
 */
#include "media/audio_client/poly/poly_client_session.h"

#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/playout/playout_delay_filter.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kAuthReadTimeout = 5000000;   // µs: the longest wait for the next packet
constexpr uint64_t kAuthTotalTimeout = 10000000; // µs: the whole exchange after the handshake
constexpr int64_t kHangupWriteTimeout = 5000000;
constexpr int32_t kSessionSampleRate = 16000;
// Just under 11 ms. An exchange that took longer is left out of the clock estimate altogether.
constexpr uint64_t kMaxClockRoundTrip = 10999999; // ns
constexpr int32_t kSkewEvery = 50;
constexpr double kMaxSkewMs = 2.0;
// Counts packets handed out without an NTP time, not frames for which there was no packet.
constexpr int32_t kFramesBeforeNtpLost = 250;
constexpr int32_t kReadyThreshold = 3;
constexpr const char* kLetGo = "let go for a newer client of its address";

// Atomic, so that sessions built at the same time on different threads still get different ids in
// the filter's log lines.
std::atomic<int32_t> g_filter_ids{1};

enum { READ_OK = 0, READ_NOTHING = 1, READ_ERROR = 2 };

// Reads one packet into the receive buffer: READ_OK with its type and length, READ_NOTHING when
// none came within the time-out, READ_ERROR otherwise.
int readPacket(poly_client_session* s, int64_t timeout, uint16_t* type, size_t* length)
{
    // Goes in as the room in the buffer and comes back as the length of the packet.
    size_t got = sizeof s->receive_buffer;
    uint64_t received = 0;
    const int err = s->peer->read_timed(s->peer, s->receive_buffer, &got, timeout, &received);
    if (err == SSL_IO_TIMEOUT || err == SSL_IO_WANT_READ || err == SSL_IO_WANT_WRITE)
        return READ_NOTHING;
    if (err != SSL_IO_DONE) {
        s->logger->error(s->logger, "poly client session: peer read failed; err: %d session: %p", err,
                         static_cast<void*>(s));
        return READ_ERROR;
    }
    // Uses the time reported with the packet when there is one, otherwise the time now. It later
    // serves as the end of the round trip, so a late stamp would lengthen the measured trip.
    s->receive_time = received ? received : qsys_time_nsec();
    // A packet with an unreadable header counts as a read error, not as one to skip, and both
    // callers end the session on a read error.
    if (qrp_header_parse(s->receive_buffer, got, type, nullptr, nullptr) != QRP_HEADER_OK) {
        s->logger->error(s->logger, "poly client session: unable to parse qrp packet");
        return READ_ERROR;
    }
    *length = got;
    return READ_OK;
}

bool writeBytes(poly_client_session* s, const uint8_t* bytes, size_t length, int64_t timeout, int* err)
{
    size_t written = length;
    *err = s->peer->write(s->peer, bytes, &written, timeout);
    return *err == SSL_IO_DONE;
}

// The media part of an authorized session, made with its first microphone packet.
bool makeMediaParts(poly_client_session* s)
{
    // Returns at the first failure and leaves the parts already made in the session, where
    // poly_client_session_destroy releases them. The codec comes first because the frame length,
    // the jitter buffer and the send packet are all sized from it.
    qlog_logger* log = s->logger;
    s->codec = codec_alloc();
    if (!s->codec) {
        log->error(log, "poly client session: unable to alloc codec");
        return false;
    }
    if (int err = codec_init(s->codec, static_cast<int>(s->response->get_codec(s->response)), log); err != 0) {
        log->error(log, "poly client session: unable to init codec err:%d", err);
        return false;
    }
    // This length is used for the decoded frame, the jitter buffer's sample-time step and the
    // samples moved by each produce and read call, so these cannot differ from one another.
    s->frame_samples = codec_samples_per_frame(s->codec);
    try {
        s->frame.assign(static_cast<size_t>(std::max(s->frame_samples, 0)), 0);
    } catch (const std::bad_alloc&) {
        log->error(log, "poly client session: unable to alloc input buf");
        return false;
    }
    if (jitter_buffer_create_poly_client(&s->jitter, static_cast<uint32_t>(s->frame_samples)) != 0) {
        log->error(log, "poly client session: unable to create jitter buffer");
        return false;
    }
    log->info(log, "poly client session: codec samples per sec: %d", codec_sample_rate(s->codec));
    if (int err = rt_packet_create(&s->send_packet); err != 0) {
        log->error(log, "poly client session: failed to create rt_packet; err: %d", err);
        return false;
    }
    if (int err = s->send_packet->init(s->send_packet, static_cast<uint32_t>(codec_max_frame_bytes(s->codec)),
                                       static_cast<uint32_t>(s->frame_samples));
        err != 0) {
        log->error(log, "poly client session: unable to init rt_packet; err: %d", err);
        return false;
    }
    rt_packet_audio* audio = s->send_packet->get_audio(s->send_packet);
    audio->set_codec(audio, static_cast<uint32_t>(codec_get_mode(s->codec)));
    s->mic_buf = signal_buf_alloc();
    s->spk_buf = signal_buf_alloc();
    if (!s->mic_buf || !s->spk_buf
        || signal_buf_init(s->mic_buf, POLY_CLIENT_SESSION_SIGNAL_BUFFER, kSessionSampleRate) != 0
        || signal_buf_init(s->spk_buf, POLY_CLIENT_SESSION_SIGNAL_BUFFER, kSessionSampleRate) != 0) {
        log->error(log, "poly client session: unable to alloc signal buffers");
        return false;
    }
    if (playout_delay_filter_create(&s->playout_filter, g_filter_ids.fetch_add(1), log) != 0) {
        log->error(log, "poly client session: unable to create playout delay filter");
        return false;
    }
    return true;
}

// A received realtime packet of the receive buffer, or none (logged).
rt_packet* parseRt(poly_client_session* s, size_t length)
{
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0) {
        s->logger->error(s->logger, "poly client session: failed to create rt packet");
        return nullptr;
    }
    if (packet->parse(packet, s->receive_buffer, length) != 0) {
        s->logger->error(s->logger, "poly client session: failed to init rt packet from buffer");
        // The packet belongs to this function until parsing succeeds; after that the caller must
        // destroy it or pass it on.
        packet->destroy(packet);
        return nullptr;
    }
    return packet;
}

// Ends the authentication as failed with the reason for the server's line; answers the result.
template <typename Result>
Result sessionFail(poly_client_session* s, const char* reason, Result result)
{
    // Only the pointer is kept, so the reason must outlive the session. The callers pass string
    // literals or a constant.
    s->failure = reason;
    return result;
}

// One authentication request: true to go on, false when the authentication ends as failed.
bool handleRequest(poly_client_session* s, auth_packet* request)
{
    qlog_logger* log = s->logger;
    log->debug(log,
               "poly client session: received auth request; callId=%d serviceType=%d localeId=%d codec=%d flags=%d",
               request->get_call_id(request), request->get_service_type(request), request->get_locale_id(request),
               request->get_codec(request), request->get_flags(request));
    // Checked for repeated requests as well as the first. A wrong codec ends the authentication
    // without any response being sent.
    const int polyCodec = codec_get_mode(poly_server_get_codec(s->server));
    if (static_cast<int>(request->get_codec(request)) != polyCodec)
        return sessionFail(s, "unsupported codec", false);
    int err = 0;
    if (!s->response) {
        const char* token = request->get_session_token(request);
        // A client proves that it belongs to this call by a token that begins with the call
        // token; without a call token there is nothing to prove it against. Its voice is heard
        // under the profile id it names, which must be its own: one that the brain or another
        // client of the room already holds is refused.
        const bool member =
            !s->call_token.empty() && token && std::strncmp(token, s->call_token.c_str(), s->call_token.size()) == 0;
        // A member is heard from now on, unless the listener let the session go first.
        int32_t standing = POLY_CLIENT_SESSION_UNHEARD;
        // The exchange fails in two cases: the session was already heard, which is fine, or it was
        // let go, which ends it here. Because poly_client_session_let_go_if_unheard changes the
        // same atomic from the same starting value, only one of the two can win.
        if (member && !s->standing.compare_exchange_strong(standing, POLY_CLIENT_SESSION_HEARD)
            && standing == POLY_CLIENT_SESSION_LET_GO)
            return sessionFail(s, kLetGo, false);
        const int32_t profile = static_cast<int32_t>(request->get_locale_id(request));
        // The claim is tried only for a member, so a client with a wrong token cannot occupy a
        // profile id. The flag also tells poly_client_session_destroy whether there is a claim to
        // give back.
        s->profile_claimed = member && poly_server_claim_profile(s->server, profile);
        const bool authorized = s->profile_claimed;
        s->profile_id = profile;
        log->debug(log, "poly client session: first auth request processed; call=%d profile=%d authorized=%d",
                   request->get_call_id(request), s->profile_id, authorized ? 1 : 0);
        // The response is built for refused clients too, with authorized set to false, so that
        // they can learn of the refusal before the session fails.
        if (auth_packet_create(&s->response) != 0)
            return sessionFail(s, "out of memory", false);
        auth_packet* r = s->response;
        r->set_message_type(r, qrp::RESPONSE);
        r->set_call_id(r, request->get_call_id(request));
        r->set_service_type(r, request->get_service_type(request));
        r->set_authorized(r, authorized);
        r->set_codec(r, request->get_codec(request));
        r->set_flags(r, request->get_flags(request));
        r->set_locale_id(r, request->get_locale_id(request));
        // The rendered bytes stay in the session until it is destroyed, because repeated requests
        // are answered with them.
        if (r->render(r, &s->response_bytes, &s->response_length) != 0)
            return sessionFail(s, "unable to render auth response", false);
        // A response that cannot go out at once is lost like one lost on the way: the client
        // asks again.
        writeBytes(s, s->response_bytes, s->response_length, 0, &err);
        // These tests come after the write on purpose: returning earlier would leave the refused
        // client without its response.
        if (!member)
            return sessionFail(s, "token of another call", false);
        if (!authorized)
            return sessionFail(s, "profile id already in the room", false);
        // From here the session owns the request. authPacket recognises it by this pointer and
        // does not destroy it.
        s->first_request = request;
        return true;
    }
    const auth_packet* first = s->first_request;
    const char* token = request->get_session_token(request);
    const char* firstToken = first->get_session_token(first);
    // Handles absent tokens before strcmp, which must not be given a null pointer.
    const bool sameToken = (!token && !firstToken) || (token && firstToken && std::strcmp(token, firstToken) == 0);
    if (request->get_call_id(request) != first->get_call_id(first)
        || request->get_service_type(request) != first->get_service_type(first)
        || request->get_locale_id(request) != first->get_locale_id(first)
        || request->get_codec(request) != first->get_codec(first)
        || request->get_flags(request) != first->get_flags(first) || !sameToken)
        return sessionFail(s, "suspicious secondary auth request", false);
    // A repeat gets the stored answer again and does not go through the claim a second time, which
    // would find the profile id held by this very session.
    writeBytes(s, s->response_bytes, s->response_length, 0, &err);
    return true;
}

enum { AUTH_GOING_ON, AUTH_FAILED, AUTH_DONE };

// One packet of the authentication exchange.
int authPacket(poly_client_session* s, uint16_t type, size_t length)
{
    qlog_logger* log = s->logger;
    if (type == QRP_PACKET_TYPE_AUTH) {
        // Counts repeats too. Exactly POLY_CLIENT_SESSION_MAX_AUTH_REQUESTS requests are handled,
        // and the next one fails the session before it is parsed.
        if (++s->requests > POLY_CLIENT_SESSION_MAX_AUTH_REQUESTS)
            return sessionFail(s, "too many auth tries", int{AUTH_FAILED});
        auth_packet* request = nullptr;
        if (auth_packet_create(&request) != 0)
            return sessionFail(s, "out of memory", int{AUTH_FAILED});
        if (request->parse(request, s->receive_buffer, length) != 0
            || request->get_message_type(request) != qrp::REQUEST) {
            request->destroy(request);
            return sessionFail(s, "unexpected auth message", int{AUTH_FAILED});
        }
        const bool goOn = handleRequest(s, request);
        // Destroys repeats and refused requests; the accepted first request is kept for later
        // comparison.
        if (s->first_request != request)
            request->destroy(request);
        return goOn ? AUTH_GOING_ON : AUTH_FAILED;
    }
    // An audio packet is what completes the exchange: the client has moved on from asking. It
    // counts only after an authorized response for the full duplex service.
    if (type == QRP_PACKET_TYPE_RT) {
        if (!s->response || !s->response->get_authorized(s->response)
            || s->response->get_service_type(s->response) != qrp::FULL_DUPLEX)
            return sessionFail(s, "audio packet when auth packet expected", int{AUTH_FAILED});
        log->info(log, "poly client session: received mic packet after successful auth");
        if (!makeMediaParts(s))
            return sessionFail(s, "unable to make the media parts", int{AUTH_FAILED});
        rt_packet* packet = parseRt(s, length);
        if (!packet)
            return sessionFail(s, "bad audio packet", int{AUTH_FAILED});
        rt_packet_audio* audio = packet->get_audio(packet);
        // Gives sessionReceiveRt a starting point for its order check. These fields are read
        // before the put, because the jitter buffer then owns the packet and may release it.
        s->last_seq = static_cast<uint16_t>(audio->get_seq(audio));
        s->client_time = static_cast<double>(audio->get_client_time(audio));
        s->jitter->put(s->jitter, packet);
        return AUTH_DONE;
    }
    log->debug(log, "poly client session: received unexpected qrp packet type: %d msg_len: %d", type,
               static_cast<int>(length));
    return AUTH_GOING_ON;
}

// The handshake, then the authentication exchange, as far as they go without waiting.
int32_t step(poly_client_session* s, uint64_t now, uint64_t* wakeAt)
{
    // Comes before any reading, so a session that was let go fails even when a valid request is
    // already waiting.
    if (s->standing.load() == POLY_CLIENT_SESSION_LET_GO)
        return sessionFail(s, kLetGo, int32_t{POLY_CLIENT_SESSION_FAILED});
    if (s->phase == POLY_CLIENT_SESSION_HANDSHAKE) {
        if (now >= s->deadline)
            return sessionFail(s, "handshake timed out", int32_t{POLY_CLIENT_SESSION_FAILED});
        int64_t retransmitIn = -1;
        const int result = s->peer->accept_step(s->peer, &retransmitIn);
        // Wakes at the next retransmission or at the deadline, whichever is earlier. With now at
        // 1000000 and a retransmission due in 250000, the wake time is 1250000; a negative value
        // means no retransmission is due, leaving the deadline alone.
        if (result == SSL_IO_WANT_READ || result == SSL_IO_WANT_WRITE) {
            *wakeAt =
                retransmitIn >= 0 ? std::min(s->deadline, now + static_cast<uint64_t>(retransmitIn)) : s->deadline;
            return POLY_CLIENT_SESSION_AUTHENTICATING;
        }
        if (result != SSL_IO_DONE)
            return sessionFail(s, result == SSL_IO_TIMEOUT ? "handshake timed out" : "handshake failed",
                               int32_t{POLY_CLIENT_SESSION_FAILED});
        // There is no return after this: the first request may have arrived together with the end
        // of the handshake, so the loop below looks for it in the same step.
        s->phase = POLY_CLIENT_SESSION_AUTHENTICATION;
        s->auth_deadline = now + kAuthTotalTimeout;
        s->deadline = now + kAuthReadTimeout;
    }
    // Reads with a zero time-out until nothing is left, so one step takes everything that has
    // arrived and still does not wait.
    for (;;) {
        uint16_t type = 0;
        size_t length = 0;
        const int read = readPacket(s, 0, &type, &length);
        if (read == READ_ERROR)
            return sessionFail(s, "read failed", int32_t{POLY_CLIENT_SESSION_FAILED});
        if (read == READ_NOTHING)
            break;
        // Every readable packet, even one of an unexpected type, renews the 5 s wait, but never
        // beyond the total. A packet 7 s after the handshake would allow waiting until 12 s, and
        // the limit makes it 10 s.
        s->deadline = std::min(now + kAuthReadTimeout, s->auth_deadline);
        const int result = authPacket(s, type, length);
        // The reason is already recorded, since each failing path in authPacket and handleRequest
        // goes through sessionFail.
        if (result == AUTH_FAILED)
            return POLY_CLIENT_SESSION_FAILED;
        if (result == AUTH_DONE)
            return POLY_CLIENT_SESSION_AUTHENTICATED;
    }
    // Tested after the reading, so packets that were already waiting are still handled when the
    // step itself comes late.
    if (now >= s->deadline)
        return sessionFail(s, now >= s->auth_deadline ? "authentication took too long" : "nothing said within 5 s",
                           int32_t{POLY_CLIENT_SESSION_FAILED});
    *wakeAt = s->deadline;
    return POLY_CLIENT_SESSION_AUTHENTICATING;
}

// A HANGUP from the client is answered with a FINISH.
void answerHangup(poly_client_session* s, size_t length)
{
    qlog_logger* log = s->logger;
    auth_packet* packet = nullptr;
    if (int err = auth_packet_create(&packet); err != 0) {
        log->error(log, "poly client session: failed to create auth packet; err: %d", err);
        return;
    }
    if (int err = packet->parse(packet, s->receive_buffer, length); err != 0) {
        log->error(log, "poly client session: failed to init auth packet from buffer; err: %d", err);
        packet->destroy(packet);
        return;
    }
    if (packet->get_message_type(packet) != qrp::HANGUP) {
        log->warning(log, "poly client session: ignoring unexpected auth packet type=%d session:%p",
                     packet->get_message_type(packet), static_cast<void*>(s));
        packet->destroy(packet);
        return;
    }
    log->info(log, "poly client session: received hangup packet for session: %p", static_cast<void*>(s));
    // The client's own packet is sent back with only its type changed, so the other fields return
    // as they came.
    packet->set_message_type(packet, qrp::FINISH);
    uint8_t* bytes = nullptr;
    size_t bytesLength = 0;
    int err = 0;
    // Unlike the authentication responses, this write may wait, because the session ends after it
    // and no later packet would make up for its loss.
    if (packet->render(packet, &bytes, &bytesLength) == 0)
        writeBytes(s, bytes, bytesLength, kHangupWriteTimeout, &err);
    free(bytes);
    packet->destroy(packet);
}

// Takes the clock and delay readings before the order check, so a packet that arrives too late to
// be played still improves the estimates.
void sessionReceiveRt(poly_client_session* s, size_t length)
{
    rt_packet* packet = parseRt(s, length);
    if (!packet)
        return;
    rt_packet_audio* audio = packet->get_audio(packet);
    const uint64_t echo = audio->get_echo_time(audio);
    if (echo != 0)
        poly_client_session_clock_sample(s, s->receive_time, audio->get_server_time(audio), echo);
    // Zero means the client reported no delay. The input is in milliseconds: with a mean round
    // trip of 8 ms and a reported 30000000 ns, the filter gets 4 + 30 = 34.
    if (const uint64_t p = audio->get_playout_delay(audio); p != 0)
        s->filtered_playout_delay =
            s->playout_filter->filter(s->playout_filter, s->mean_rtt * 0.5 + static_cast<double>(p) / 1e6);
    const uint16_t seq = static_cast<uint16_t>(audio->get_seq(audio));
    // The 16-bit difference is read as signed so that the order survives the wrap of the sequence
    // number. From 65535 to 2 the difference is 3 and the packet is taken; from 10 to 8 it is -2
    // and the packet is dropped. An equal number gives 0 and is passed on to the jitter buffer.
    if (static_cast<int16_t>(static_cast<uint16_t>(seq - s->last_seq)) < 0) {
        s->logger->warning(s->logger, "poly client session: ignoring out of order packet seq: %d last_seq:%d", seq,
                           s->last_seq);
        packet->destroy(packet);
        return;
    }
    s->last_seq = seq;
    s->jitter->put(s->jitter, packet);
    // Goes from 0 to 2 when the buffer first holds four packets, then to 1 with the next accepted
    // packet, and stays there. The value 2 therefore marks the start once.
    if (s->ready == 0 && s->jitter->size(s->jitter) > kReadyThreshold)
        s->ready = 2;
    else if (s->ready == 2)
        s->ready = 1;
    // Only an accepted audio packet clears the count. Other packets leave it as it is, so empty
    // services add up across them.
    s->timeouts = 0;
}

} // namespace

// On success the session owns the peer and destroys it at its end; on failure the peer stays with
// the caller. The server and the logger are borrowed and must outlive the session.
int poly_client_session_create(poly_client_session** out, poly_server* server, dtls_peer* peer, qlog_logger* logger,
                               const char* call_token)
{
    if (!out || !server || !peer || !logger)
        return -1;
    *out = nullptr;
    auto* s = new (std::nothrow) poly_client_session;
    if (!s)
        return -1;
    s->server = server;
    s->logger = logger;
    // A missing call token becomes an empty one, with which handleRequest accepts no client.
    s->call_token = call_token ? call_token : "";
    s->peer = peer;
    *out = s;
    return 0;
}

int32_t poly_client_session_get_state(const poly_client_session* s)
{
    return s->state.load();
}

// Must come before the first step, which does nothing in any other state. The state is stored
// last, so whoever sees it also finds the phase and the deadline set.
void poly_client_session_start(poly_client_session* s, uint64_t now)
{
    s->phase = POLY_CLIENT_SESSION_HANDSHAKE;
    s->deadline = now + POLY_CLIENT_SESSION_HANDSHAKE_TIMEOUT_USEC;
    s->state.store(POLY_CLIENT_SESSION_AUTHENTICATING);
}

// Once the session is authenticated or failed, this only returns that state and leaves wake_at
// untouched.
int32_t poly_client_session_step(poly_client_session* s, uint64_t now, uint64_t* wake_at)
{
    if (s->state.load() != POLY_CLIENT_SESSION_AUTHENTICATING)
        return s->state.load();
    uint64_t wake = s->deadline;
    const int32_t state = step(s, now, &wake);
    if (wake_at)
        *wake_at = wake;
    if (state == POLY_CLIENT_SESSION_AUTHENTICATED)
        s->logger->info(s->logger, "poly client session: authentication successful: %p", static_cast<void*>(s));
    // Stored after all the work of the step, so a thread that reads the authenticated state finds
    // the media parts complete.
    s->state.store(state);
    return state;
}

// True only for the call that changes the state from unheard. The session is not closed here; its
// next step fails with the matching reason.
bool poly_client_session_let_go_if_unheard(poly_client_session* s)
{
    int32_t unheard = POLY_CLIENT_SESSION_UNHEARD;
    return s->standing.compare_exchange_strong(unheard, POLY_CLIENT_SESSION_LET_GO);
}

const char* poly_client_session_failure(const poly_client_session* s)
{
    return s->failure ? s->failure : "";
}

// Closes the connection but frees nothing; poly_client_session_destroy is still needed.
void poly_client_session_close(poly_client_session* s)
{
    if (s->peer)
        s->peer->close(s->peer);
}

int32_t poly_client_session_get_frame_samples(const poly_client_session* s)
{
    return s->frame_samples;
}

// Call once per output frame, before poly_client_session_produce_frame, which reads what this
// writes. The tick must precede the get, since the jitter buffer counts time by ticks and decides
// from them what to hand out.
int poly_client_session_prepare_frame(poly_client_session* s)
{
    const double frameSeconds = static_cast<double>(s->frame_samples) / codec_sample_rate(s->codec);
    // Cleared first, so that a missing packet or one without audio gives a silent frame with no
    // further work.
    std::fill(s->frame.begin(), s->frame.end(), 0);
    s->jitter->tick(s->jitter);
    rt_packet* packet = nullptr;
    s->jitter->get(s->jitter, &packet);
    if (packet) {
        rt_packet_audio* audio = packet->get_audio(packet);
        s->client_time = static_cast<double>(audio->get_client_time(audio));
        if (const uint64_t ntp = audio->get_ntp_time(audio); ntp != 0) {
            s->mic_ntp_time = ntp_to_seconds(ntp);
            s->frames_without_ntp = 0;
        } else {
            // Between stamped packets the time is carried forward by one frame, for example 320 /
            // 16000 = 0.02 s. At the 250th packet in a row without a stamp it becomes 0, meaning
            // unknown, and stays 0 until a stamp arrives.
            if (++s->frames_without_ntp >= kFramesBeforeNtpLost)
                s->mic_ntp_time = 0;
            if (s->mic_ntp_time != 0)
                s->mic_ntp_time += frameSeconds;
        }
        const uint32_t length = audio->get_audio_length(audio);
        s->silent = length == 0;
        if (length > 0) {
            // Goes in as the room in the frame and comes back as the decoded length. A failed or
            // short decode is replaced by silence as a whole, so no partly written frame is heard.
            size_t decoded = s->frame.size();
            if (codec_decode(s->codec, audio->get_audio(audio), length, s->frame.data(), &decoded) != 0
                || decoded != s->frame.size()) {
                s->logger->warning(s->logger, "poly client session: codec error. producing zero'd buffer session: %p",
                                   static_cast<void*>(s));
                std::fill(s->frame.begin(), s->frame.end(), 0);
            }
        }
        packet->destroy(packet);
    } else {
        // Without a packet the client's clock is estimated by adding one frame in nanoseconds,
        // 20000000 for 0.02 s. The next packet replaces the estimate with its own time.
        s->client_time += frameSeconds * 1e9;
    }
    // Written on every call, silent or not, so the microphone buffer gains exactly one frame per
    // tick.
    signal_buf_write(s->mic_buf, s->frame.data(), static_cast<uint32_t>(s->frame.size()), s->mic_ntp_time);
    ++s->frames_produced;
    return 0;
}

// The caller's array must hold a full frame, because a shortfall is filled with zeros and the
// count is always the frame length. The time is 0 when nothing at all could be read.
int poly_client_session_produce_frame(poly_client_session* s, int16_t* samples, uint32_t* count, double* time)
{
    const uint32_t n = static_cast<uint32_t>(s->frame_samples);
    uint32_t got = 0;
    double stamp = 0;
    signal_buf_read(s->mic_buf, samples, n, &got, &stamp);
    if (got < n) {
        s->logger->warning(s->logger, "poly client session: unable to produce full frame from sig buf. got: %d",
                           static_cast<int>(got));
        std::fill(samples + got, samples + n, 0);
        if (got == 0)
            stamp = 0;
    }
    *count = n;
    *time = stamp;
    return 0;
}

int poly_client_session_write_speaker(poly_client_session* s, const int16_t* samples, uint32_t count)
{
    signal_buf_write(s->spk_buf, samples, count, 0);
    return 0;
}

// A shortfall is padded with zeros without a warning, so the count does not tell how many samples
// were really there.
int poly_client_session_read_speaker(poly_client_session* s, int16_t* samples, uint32_t* count, uint32_t* delay)
{
    const uint32_t n = static_cast<uint32_t>(s->frame_samples);
    uint32_t got = 0;
    signal_buf_read(s->spk_buf, samples, n, &got, nullptr);
    std::fill(samples + got, samples + n, 0);
    *count = n;
    *delay = signal_buf_get_delay(s->spk_buf);
    return 0;
}

int poly_client_session_service(poly_client_session* s, int64_t timeout)
{
    int packets = 0;
    for (;;) {
        uint16_t type = 0;
        size_t length = 0;
        // Only the first read may wait. The later ones take what has already arrived, so a busy
        // client cannot stretch the call by one time-out per packet.
        const int read = readPacket(s, packets == 0 ? timeout : 0, &type, &length);
        if (read == READ_ERROR) {
            s->logger->error(s->logger, "poly client session: dtls io err: chucking session: %p",
                             static_cast<void*>(s));
            return -1;
        }
        if (read == READ_NOTHING)
            break;
        ++packets;
        if (type == QRP_PACKET_TYPE_RT) {
            sessionReceiveRt(s, length);
        } else if (type == QRP_PACKET_TYPE_AUTH) {
            // The probe only finds out whether this is a hangup. answerHangup can parse the same
            // bytes again because nothing has been read since.
            auth_packet* probe = nullptr;
            if (auth_packet_create(&probe) == 0 && probe->parse(probe, s->receive_buffer, length) == 0
                && probe->get_message_type(probe) == qrp::HANGUP) {
                probe->destroy(probe);
                answerHangup(s, length);
                return POLY_CLIENT_SESSION_HANGUP;
            }
            // The probe exists here if its parsing failed or it had another type, and must be
            // released in both cases.
            if (probe)
                probe->destroy(probe);
            answerHangup(s, length); // logs what it ignores
        } else {
            s->logger->warning(s->logger, "poly client session: ignoring unexpected qrp packet type=%d session:%p",
                               type, static_cast<void*>(s));
        }
    }
    // The count rises only when the whole call received nothing, as the second test is not
    // evaluated otherwise.
    if (packets == 0 && ++s->timeouts >= POLY_CLIENT_SESSION_MAX_EMPTY_SERVICES) {
        s->logger->error(s->logger,
                         "poly client session: poly_client_session_service timed out %d in a row. chucking session: %p",
                         s->timeouts, static_cast<void*>(s));
        return -1;
    }
    return 0;
}

codec_t* poly_client_session_get_codec(poly_client_session* s)
{
    return s->codec;
}

// The session keeps ownership of this one packet, and poly_client_session_send does not destroy
// it, so it can be filled anew for each frame.
rt_packet* poly_client_session_get_send_packet(poly_client_session* s)
{
    return s->send_packet;
}

int poly_client_session_send(poly_client_session* s, rt_packet* packet)
{
    if (s->peer->is_shutdown_received(s->peer)) {
        s->logger->error(s->logger, "poly client session: failed to send packet session: %p", static_cast<void*>(s));
        return -1;
    }
    rt_packet_audio* audio = packet->get_audio(packet);
    // Stamped just before rendering, so that time spent preparing the packet does not count
    // towards the round trip; once rendered, the bytes would no longer pick it up.
    audio->set_server_time(audio, qsys_time_nsec());
    uint8_t* bytes = nullptr;
    size_t length = 0;
    if (packet->render(packet, &bytes, &length) != 0) {
        s->logger->error(s->logger, "poly client session: failed to render packet session: %p", static_cast<void*>(s));
        return -1;
    }
    size_t written = length;
    const int err = s->peer->write(s->peer, bytes, &written, 0);
    free(bytes);
    // A datagram that cannot go out at once is lost like one lost on the way.
    return err == SSL_IO_DONE || err == SSL_IO_TIMEOUT || err == SSL_IO_WANT_WRITE || err == SSL_IO_WANT_READ ? 0 : -1;
}

int32_t poly_client_session_jitter_buffer_size(poly_client_session* s)
{
    return s->jitter ? s->jitter->size(s->jitter) : 0;
}

// All the times given out are in milliseconds; the client time is kept in nanoseconds and
// converted here.
void poly_client_session_get_sync(poly_client_session* s, double* mean_rtt, int32_t* unused, double* client_time,
                                  double* playout_delay, double* mean_offset, double* skew)
{
    *mean_rtt = s->mean_rtt;
    *unused = 0;
    *client_time = s->client_time / 1e6;
    *playout_delay = s->filtered_playout_delay;
    *mean_offset = s->mean_offset;
    *skew = s->skew;
}

void poly_client_session_set_mic_delay(poly_client_session* s, uint32_t samples)
{
    signal_buf_set_delay(s->mic_buf, samples);
}

void poly_client_session_set_speaker_delay(poly_client_session* s, uint32_t samples)
{
    signal_buf_set_delay(s->spk_buf, samples);
}

int32_t poly_client_session_get_profile_id(const poly_client_session* s)
{
    return s->profile_id;
}

// Tells whether the last packet handed out carried no audio. A frame with no packet leaves the
// answer unchanged.
bool poly_client_session_is_silent(const poly_client_session* s)
{
    return s->silent;
}

int32_t poly_client_session_get_ready(const poly_client_session* s)
{
    return s->ready;
}

// Accepts null and a session that failed at any stage, whose missing parts are skipped.
void poly_client_session_destroy(poly_client_session* s)
{
    if (!s)
        return;
    // Without this test a refused session would release a profile id that another one holds.
    if (s->profile_claimed)
        poly_server_release_profile(s->server, s->profile_id);
    if (s->peer)
        s->peer->destroy(s->peer);
    if (s->first_request)
        s->first_request->destroy(s->first_request);
    if (s->response)
        s->response->destroy(s->response);
    free(s->response_bytes);
    codec_free(s->codec);
    if (s->jitter)
        s->jitter->destroy(s->jitter);
    signal_buf_free(s->mic_buf);
    signal_buf_free(s->spk_buf);
    if (s->send_packet)
        s->send_packet->destroy(s->send_packet);
    if (s->playout_filter)
        s->playout_filter->destroy(s->playout_filter);
    delete s;
}

// Takes times in nanoseconds and assumes both directions took equally long. With an echo of
// 1000000000, a receive time of 1008000000 and a server time of 500000000, the round trip is 8 ms
// and the offset is 508 - 4 = 504 ms.
void poly_client_session_clock_sample(poly_client_session* s, uint64_t r, uint64_t server_time, uint64_t echo_time)
{
    // The order is tested first, because the unsigned difference would otherwise wrap to a huge
    // value.
    if (r < echo_time || r - echo_time > kMaxClockRoundTrip)
        return;
    const double roundTrip = static_cast<double>(r - echo_time);
    const double offset = (static_cast<double>(r) - static_cast<double>(server_time) - roundTrip / 2) / 1e6;
    // The means are updated only while the ring is filling. Once it is full they stay fixed and
    // serve as the reference against which drift is measured.
    if (s->clock_fill < POLY_CLIENT_SESSION_CLOCK_RING) {
        s->clock_offsets[s->clock_fill] = offset;
        s->clock_rtts[s->clock_fill] = roundTrip / 1e6;
        ++s->clock_fill;
        double offsets = 0;
        double rtts = 0;
        for (int32_t i = 0; i < s->clock_fill; ++i) {
            offsets += s->clock_offsets[i];
            rtts += s->clock_rtts[i];
        }
        s->mean_offset = offsets / s->clock_fill;
        s->mean_rtt = rtts / s->clock_fill;
    }
    s->skew_sum += s->mean_offset - offset;
    // The skew is renewed at every 50th accepted sample as the average distance from the mean
    // offset.
    if (++s->skew_samples % kSkewEvery == 0) {
        s->skew = s->skew_sum / s->skew_samples;
        // A sum of 125 over 50 samples gives 2.5 ms, which is over the limit, so a full ring
        // starts again. The old means remain in use until the next sample, which then becomes the
        // first of the new ring.
        if (std::fabs(s->skew) > kMaxSkewMs && s->clock_fill == POLY_CLIENT_SESSION_CLOCK_RING) {
            s->clock_fill = 0;
            s->skew_sum = 0;
            s->skew_samples = 0;
        }
    }
}
