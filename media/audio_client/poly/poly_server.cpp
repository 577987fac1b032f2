/*
 * Runs the brain's side of a shared room: it admits clients over DTLS, mixes their microphones
 * with the brain's own and sends each client the speaker frame. A client passes from acceptPeer on
 * the listener's thread to gateThread, which authenticates it, and
 * poly_server_process_authenticating then makes it active. The lists before that step are guarded
 * by authenticating_mutex, the active one by active_mutex. poly_server_send_frame does one frame's
 * work for the active clients: receive, align, mix, send. The table at the end offers all this to
 * the media stream through opaque handles.
 */
#include "media/audio_client/poly/poly_server.h"

#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/dtls_listener.h"
#include "media/audio_client/net/dtls_peer.h"
#include "media/audio_client/poly/poly_client_session.h"
#include "media/audio_client/poly/poly_credentials.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>

namespace {

// Up to this magnitude poly_server_soft_clip passes a sample unchanged; louder ones are bent.
constexpr float kKnee = 0.9f;
// Turns 16-bit samples into floats around -1 to 1 and back. The lowest sample, -32768, lands just
// beyond -1, which the soft clip brings back into range before the mix becomes 16-bit again.
constexpr double kScale = 32767.0;
// The brain's own microphone is held back by up to the longest accepted microphone delay: its
// ring holds that much and one second more, so that no accepted delay reaches around it.
constexpr int32_t kLocalMicSeconds = POLY_SERVER_MAX_MIC_DELAY_MS / 1000 + 1;
constexpr double kMaxMicDelayMs = POLY_SERVER_MAX_MIC_DELAY_MS;
constexpr double kMaxSpkDelayMs = POLY_SERVER_MAX_SPK_DELAY_MS;

// The value rounded to a quarter millisecond.
double quarterMs(double ms)
{
    // For example 3.4 ms becomes 13.6, rounds to 14 and gives 3.5 ms. Small jitter in the
    // estimates thus often leaves a delay where it was.
    return std::round(ms * 4.0) / 4.0;
}

// Runs the callback on the calling thread with the active mutex held, both for added and for
// removed clients. The handler must therefore not call poly_server_send_frame,
// poly_server_process_authenticating or poly_server_stop, which take the same mutex.
void emit(poly_server* s, int32_t event)
{
    if (s->callback)
        s->callback(event, s->active_count.load(), s->context);
}

// The session's memory goes with the second call, so nothing may read the session afterwards. Log
// lines that need its peer or its failure text have to come before.
void destroySession(poly_client_session* session)
{
    poly_client_session_close(session);
    poly_client_session_destroy(session);
}

// Takes the active session at index off the ring (active mutex held), reports it and frees it.
void removeActive(poly_server* s, size_t index)
{
    poly_client_session* session = s->active[index];
    // Later sessions move down by one, so a loop that removes index i must go on with i again and
    // not with i + 1.
    s->active.erase(s->active.begin() + static_cast<std::ptrdiff_t>(index));
    // Lowered before the log line and the event, so that both report the count without this
    // client.
    s->active_count.fetch_sub(1);
    if (!s->volumes.empty())
        s->volumes.pop_back();
    s->logger->info(s->logger, "poly server: remove connection: server connection count is %d", s->active_count.load());
    emit(s, POLY_SERVER_CLIENT_REMOVED);
    destroySession(session);
}

// What counts as one source: an IPv4 address, or an IPv6 address's /64 (one host may hold the
// whole prefix).
std::string sourceOf(const dtls_peer* peer)
{
    // The answer is the raw address bytes, made for comparing and not for printing. IPv4 gives 4
    // bytes and IPv6 gives 8, so the two kinds can never be equal. Addresses of any other family
    // give the empty string and count together as one source.
    const auto* address = reinterpret_cast<const sockaddr*>(&peer->remote_address);
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 8);
    }
    return {};
}

// Makes the gate's poll return early. Writes add up in the eventfd's counter, so several wakes
// before the gate reads it cost one pass, and none is lost when the gate is not in poll at that
// moment.
void wakeGate(poly_server* s)
{
    if (s->gate_wake >= 0)
        eventfd_write(s->gate_wake, 1);
}

// Authenticating mutex held: takes the oldest session of the source off the list that nothing with
// the call token has come from yet, and lets it go (true; false when every one has been heard). One
// that the gate has taken into a pass goes to the gate's let-go list; one it has not, nobody else
// holds: it is the caller's to destroy (*unseen). The gate empties the list before each pass, so
// the list never holds more than one pass of sessions; a full list would be a fault, and no session
// of the gate's is let go then.
bool letOldestUnheardGo(poly_server* s, const std::string& source, poly_client_session** unseen)
{
    const bool listFull = s->let_go.size() >= POLY_SERVER_MAX_AUTHENTICATING;
    // acceptPeer appends and the gate's removal keeps the order, so the first match from the front
    // is the oldest.
    for (auto it = s->authenticating.begin(); it != s->authenticating.end(); ++it) {
        poly_client_session* session = *it;
        // The call that lets the session go stands last, so it is asked only of a session from
        // this source that can really be taken off the list.
        if (sourceOf(session->peer) != source || (session->in_gate && listFull)
            || !poly_client_session_let_go_if_unheard(session))
            continue;
        s->authenticating.erase(it);
        // The gate holds a plain pointer to a session it has taken into a pass and may be stepping
        // it right now. Destroying it here would pull it from under that thread.
        if (session->in_gate)
            s->let_go.push_back(session); // within the reserved room
        else
            *unseen = session;
        return true;
    }
    return false;
}

// One log line per burst of refusals or of places taken over: its first, with the count of the
// burst before it.
bool burstBegins(uint64_t now, uint64_t* last, uint32_t* count, uint32_t* previous)
{
    // The time moves on with every call, so the gap is measured from the latest event and not from
    // the start of the burst: a steady stream gives one line. Three refusals close together
    // followed by a fourth after a long pause leave previous at 3 and the count at 1. When no
    // burst begins, *previous is left alone.
    const bool begins = *last == 0 || now - *last > POLY_SERVER_REFUSAL_BURST_GAP_USEC;
    if (begins) {
        *previous = *count;
        *count = 0;
    }
    *last = now;
    ++*count;
    return begins;
}

// On the listener's thread: a client passed the cookie exchange. It joins the gate's sessions
// unless the caps are reached; at its address's cap it takes the place of the oldest session there
// that has not been heard; otherwise it is refused at once.
void acceptPeer(dtls_listener*, dtls_peer* peer, void* user_data)
{
    auto* s = static_cast<poly_server*>(user_data);
    qlog_logger* log = s->logger;
    // A client says nothing to the log of its own until it is admitted.
    peer->set_logger(peer, nullptr);
    const std::string source = sourceOf(peer);
    // Once admitted, the peer is the gate's, which may free it at any time.
    const std::string where = peer->remote_address_text(peer);
    int32_t total = 0;
    int32_t fromSource = 0;
    bool admitted = false;
    bool tookOver = false;
    poly_client_session* unseen = nullptr;
    bool lost = false; // admitted, but its session could not be made
    {
        // Counting, deciding and appending happen under one lock, so the caps hold against the
        // list as it is when the session joins it.
        std::lock_guard<std::mutex> lock(s->authenticating_mutex);
        total = static_cast<int32_t>(s->authenticating.size());
        for (poly_client_session* other : s->authenticating)
            fromSource += sourceOf(other->peer) == source;
        // A source below its own cap is refused when the total is reached. A source at its cap may
        // replace one of its own sessions even then, because one leaves for the one that comes and
        // the total stays the same.
        if (total < POLY_SERVER_MAX_AUTHENTICATING && fromSource < POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS)
            admitted = true;
        else if (fromSource >= POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS)
            admitted = tookOver = letOldestUnheardGo(s, source, &unseen);
        if (admitted) {
            poly_client_session* session = nullptr;
            // Until the session exists the peer is still this function's to destroy. From then on
            // the session owns it, which is why the failed append below destroys only the session.
            if (poly_client_session_create(&session, s, peer, log, s->call_token.c_str()) != 0) {
                log->error(log, "poly server: client session create failed; err: %d", -1);
                peer->destroy(peer);
                lost = true;
            } else {
                try {
                    s->authenticating.push_back(session);
                } catch (const std::bad_alloc&) {
                    log->error(log, "poly server: failed to alloc element");
                    poly_client_session_destroy(session); // destroys the peer
                    lost = true;
                }
            }
        }
    }
    // Never stepped, so nobody else holds it.
    if (unseen)
        destroySession(unseen);
    // In both lost cases the peer is already destroyed, so it must not reach the destroy at the
    // end of the function.
    if (lost)
        return;
    const uint64_t now = qsys_time_usec();
    if (admitted) {
        // Without the wake a new client could wait until the gate's current poll times out, up to
        // a second.
        wakeGate(s);
        uint32_t previous = 0;
        // Take-overs and refusals have separate burst counters, so that a run of one does not
        // swallow the first line of the other.
        if (tookOver && burstBegins(now, &s->last_take_over, &s->taken_over_in_burst, &previous))
            log->warning(log,
                         "poly server: a new client from %s takes the place of the oldest of its %d still "
                         "authenticating that has not asked to join (%d per address); %u places were taken over "
                         "in the previous burst",
                         where.c_str(), fromSource, POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS, previous);
        return;
    }
    uint32_t previous = 0;
    if (burstBegins(now, &s->last_refusal, &s->refused_in_burst, &previous))
        log->warning(log,
                     "poly server: refusing new clients while %d are still authenticating, %d from %s (at most %d, "
                     "%d per address); %u were refused in the previous burst",
                     total, fromSource, where.c_str(), POLY_SERVER_MAX_AUTHENTICATING,
                     POLY_SERVER_MAX_AUTHENTICATING_PER_ADDRESS, previous);
    peer->destroy(peer);
}

// The gate: steps every session still authenticating when its socket is readable or its time
// comes, and hands on those that finish: failed ones are destroyed here, authenticated ones wait
// for the media stream thread.
void gateThread(poly_server* s)
{
    std::vector<poly_client_session*> sessions;
    std::vector<pollfd> fds;
    std::vector<poly_client_session*> failed;
    std::vector<poly_client_session*> done;
    std::vector<poly_client_session*> letGo;
    while (!s->gate_stop.load()) {
        {
            // Swapping the let-go list and copying the sessions under one lock splits them
            // cleanly: a session let go earlier is in letGo and not in the copy, and one let go
            // later stays alive until the next pass. That is what lets poll and the steps below
            // run without the mutex.
            std::lock_guard<std::mutex> lock(s->authenticating_mutex);
            letGo.swap(s->let_go);
            sessions = s->authenticating;
            for (poly_client_session* session : sessions)
                session->in_gate = true;
        }
        // Sessions let go since the last pass: no longer in the list, and not stepped again. The
        // listener logged them by the burst.
        for (poly_client_session* session : letGo)
            destroySession(session);
        letGo.clear();
        uint64_t now = qsys_time_usec();
        // Even with nothing due the gate looks again after at most one second.
        uint64_t next = now + 1000000;
        // The wake descriptor takes entry 0, so the session at index i has its socket in entry i +
        // 1. Both vectors must keep this order until the steps are done.
        fds.assign(1, pollfd{s->gate_wake, POLLIN, 0});
        for (poly_client_session* session : sessions) {
            // A new session is started here, on the gate's thread. Its wake time of now makes the
            // poll return at once, so that its first step follows in the same pass.
            if (poly_client_session_get_state(session) == POLY_CLIENT_SESSION_CREATED) {
                poly_client_session_start(session, now);
                session->wake_at = now;
            }
            fds.push_back(pollfd{session->peer->socket, POLLIN, 0});
            next = std::min(next, session->wake_at);
        }
        // Rounded up to whole milliseconds: 1500 microseconds give (1500 + 999) / 1000 = 2.
        // Rounding down would end the poll too early and spin with a timeout of 0 during the last
        // part of a millisecond.
        const int timeoutMs = next > now ? static_cast<int>((next - now + 999) / 1000) : 0;
        // An interrupted poll goes on as an ordinary pass: the entries were built with revents at
        // 0, so only sessions whose time has come are stepped.
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            s->logger->error(s->logger, "poly server: gate poll failed; err=%d", errno);
            break;
        }
        if (fds[0].revents & POLLIN) {
            // One read sets the counter back to 0 however many wakes came in. Left unread, it
            // would make every later poll return at once.
            eventfd_t value = 0;
            eventfd_read(s->gate_wake, &value);
        }
        // Taken again because poll may have slept; with the old time a session that is now due
        // would be passed over.
        now = qsys_time_usec();
        failed.clear();
        done.clear();
        for (size_t i = 0; i < sessions.size(); ++i) {
            poly_client_session* session = sessions[i];
            if (fds[i + 1].revents == 0 && now < session->wake_at)
                continue;
            // The step also sets when the session wants to be called next, which bounds the
            // timeout of the next poll.
            const int32_t state = poly_client_session_step(session, now, &session->wake_at);
            if (state == POLY_CLIENT_SESSION_FAILED) {
                failed.push_back(session);
            } else if (state == POLY_CLIENT_SESSION_AUTHENTICATED) {
                // Admitted: its peer logs from now on. Set while the session is still the gate's:
                // once handed on, the media stream thread may remove it at any time.
                session->peer->set_logger(session->peer, s->logger);
                done.push_back(session);
            }
        }
        if (failed.empty() && done.empty())
            continue;
        {
            // The steps ran without the mutex, so the listener may have let some of these sessions
            // go. From here to the end of the block the finished ones leave one list and join the
            // next in a single move, and the listener cannot pick one in between.
            std::lock_guard<std::mutex> lock(s->authenticating_mutex);
            // A session let go meanwhile is the let-go list's to free, without a line of its own.
            auto letGoMeanwhile = [&](poly_client_session* session) {
                return std::find(s->authenticating.begin(), s->authenticating.end(), session)
                    == s->authenticating.end();
            };
            // A session missing from the authenticating list is already on the let-go list.
            // Keeping it here as well would free it twice or make a session active that is about
            // to be destroyed.
            failed.erase(std::remove_if(failed.begin(), failed.end(), letGoMeanwhile), failed.end());
            done.erase(std::remove_if(done.begin(), done.end(), letGoMeanwhile), done.end());
            auto finished = [&](poly_client_session* session) {
                return std::find(failed.begin(), failed.end(), session) != failed.end()
                    || std::find(done.begin(), done.end(), session) != done.end();
            };
            s->authenticating.erase(std::remove_if(s->authenticating.begin(), s->authenticating.end(), finished),
                                    s->authenticating.end());
            try {
                // Without memory for the handover the authenticated sessions join the failed ones.
                // They are already off the authenticating list, so nobody else would free them.
                s->authenticated.insert(s->authenticated.end(), done.begin(), done.end());
            } catch (const std::bad_alloc&) {
                s->logger->error(s->logger, "poly server: failed to create ring element");
                failed.insert(failed.end(), done.begin(), done.end());
            }
        }
        // Runs without the mutex: these sessions are on no shared list any more. The address and
        // the reason are read before the session goes.
        for (poly_client_session* session : failed) {
            s->logger->info(s->logger, "poly server: client %s not admitted: %s",
                            session->peer->remote_address_text(session->peer), poly_client_session_failure(session));
            destroySession(session);
        }
    }
}

void serverThread(poly_server* s)
{
    // Set before run, because run accepts clients on this thread and hands them to acceptPeer.
    s->listener->set_peer_handler(s->listener, acceptPeer, s);
    s->logger->info(s->logger, "poly server: starting poly server on port %d", s->port);
    if (s->listener->run(s->listener, s->listen_host.c_str(), s->port) != 0)
        s->logger->error(s->logger, "poly server: listener start failed");
}

// One entry for each active session, at the same index. The estimate counts only when ready is
// set.
struct SessionSync {
    bool ready = false;
    double estimate = 0; // ms, in the brain's clock
};

// Prepares each ready session's frame and holds the newer microphones back to the oldest one.
void syncMicrophones(poly_server* s, double localTime, bool due, bool log)
{
    // This vector and the active list are walked by the same index, so a removal has to erase from
    // both; otherwise every later session would get its neighbour's delay.
    std::vector<SessionSync> sync(s->active.size());
    for (size_t i = 0; i < s->active.size();) {
        poly_client_session* session = s->active[i];
        if (poly_client_session_get_ready(session) == 0) {
            sync[i] = {};
            ++i;
            continue;
        }
        // Done for each frame, whether or not the delays are due, because mixFrame takes the
        // prepared frame right after this function.
        if (poly_client_session_prepare_frame(session) != 0) {
            s->logger->error(
                s->logger, "poly server: prepare frame returned an error. client_idx: %d removing session. session: %p",
                static_cast<int>(i), static_cast<void*>(session));
            sync.erase(sync.begin() + static_cast<std::ptrdiff_t>(i));
            removeActive(s, i);
            continue;
        }
        double rtt = 0, clientTime = 0, playout = 0, offset = 0, skew = 0;
        int32_t unused = 0;
        poly_client_session_get_sync(session, &rtt, &unused, &clientTime, &playout, &offset, &skew);
        // The client's time is in its own clock. Adding the offset moves it to the brain's clock,
        // where the sessions can be compared with each other and with the local capture time.
        sync[i] = {true, clientTime + offset};
        if (log)
            s->logger->info(
                s->logger,
                "poly server - sync: client: %d  rtt: %f mic_jb_size: %d playout_delay: %f (ms) est_time: %f "
                "clock_offset: %f (ms) clock_skew: %f (ms)",
                static_cast<int>(i), rtt, poly_client_session_jitter_buffer_size(session), playout, sync[i].estimate,
                offset, skew);
        ++i;
    }
    bool haveReference = false;
    double reference = 0;
    // The smallest estimate is the oldest audio, and everyone else waits for it. With clients at
    // 1000 and 1040 ms and the brain at 1010 ms the reference is 1000, and the delays become 0, 40
    // and 10 ms.
    for (const SessionSync& entry : sync) {
        if (entry.ready && (!haveReference || entry.estimate < reference)) {
            reference = entry.estimate;
            haveReference = true;
        }
    }
    // A local time of 0 means that this frame has no capture time; the brain's microphone then
    // neither sets the reference nor gets a new delay.
    if (localTime > 0 && (!haveReference || localTime < reference)) {
        reference = localTime;
        haveReference = true;
    }
    if (!haveReference || !due)
        return;
    const double samplesPerMs = s->sample_rate / 1000.0;
    for (size_t i = 0; i < s->active.size(); ++i) {
        if (!sync[i].ready)
            continue;
        const double d = sync[i].estimate - reference;
        // An estimate out of range is reported and skipped, so the session keeps the delay it had.
        if (d > kMaxMicDelayMs || d < 0) {
            s->logger->warning(s->logger, "poly server: [%d] bad mic delay result!!!!!! %f %f", static_cast<int>(i),
                               sync[i].estimate, reference);
            continue;
        }
        // Whole samples, rounded down: at 44100 Hz there are 44.1 samples in a millisecond, so
        // 0.25 ms gives 11.025 and becomes 11. At 48000 Hz 40 ms give exactly 1920.
        const double samples = std::floor(samplesPerMs * quarterMs(d));
        poly_client_session_set_mic_delay(s->active[i], static_cast<uint32_t>(samples));
        if (log)
            s->logger->info(s->logger, "poly server: - sync - Mic Delay - client %d to ref: %f (ms) %f (samples)",
                            static_cast<int>(i), d, samples);
    }
    if (localTime > 0) {
        // The brain's own microphone is treated like a client's. The delay is also stored in an
        // atomic, from which opsLocalMicDelay reads it without the active mutex; a rejected delay
        // changes neither the buffer nor that value.
        const double d = localTime - reference;
        if (d >= 0 && d < kMaxMicDelayMs) {
            signal_buf_set_delay(s->local_mic, static_cast<uint32_t>(std::floor(samplesPerMs * quarterMs(d))));
            s->local_mic_delay_ms.store(quarterMs(d));
        } else {
            s->logger->warning(s->logger, "poly server: bad local mic offset!!!!!! %f %f", localTime, reference);
        }
    }
}

int32_t levelOf(poly_server* s, const int16_t* samples, uint32_t count)
{
    // One estimator serves every source, so the level has to be read right after a source's
    // samples are added and before those of the next.
    s->level->add_int16(s->level, samples, count);
    return std::max<int32_t>(s->level->level_int16(s->level), RT_PACKET_LEVEL_LOWEST);
}

// Mixes the ready sessions' frames and the brain's into io->mixed: 0 or -1.
int mixFrame(poly_server* s, const int16_t* samples, uint32_t count, poly_server_frame_io* io, bool log)
{
    const uint32_t n = static_cast<uint32_t>(s->frame_samples);
    // frame_counter counts samples, so dividing by the frame size gives the frame's number. Frame
    // 0 is due for everything.
    const uint64_t frameIndex = s->frame_counter / n;
    const bool volumesDue = frameIndex % POLY_SERVER_VOLUME_EVERY_FRAMES == 0;
    const bool ntpDue = frameIndex % POLY_SERVER_NTP_EVERY_FRAMES == 0;
    // Emptied before any return, so on frames where the lists are not due the caller gets empty
    // ones and not those of an earlier frame.
    if (io->volumes)
        io->volumes->clear();
    if (io->ntp)
        io->ntp->clear();
    // With no client and no local samples there is nothing to mix, and io->mixed is left
    // untouched.
    if (s->active.empty() && !samples)
        return 0;
    double localTime = 0;
    if (samples) {
        // Written even when the brain is muted. Muting takes effect at the mix below, so the
        // buffer and its timing run on and unmuting needs no fresh start.
        if (int err = signal_buf_write(s->local_mic, samples, count, io->capture_time); err != 0) {
            s->logger->error(s->logger, "poly server: local mic sync buf write returned an error; err: %d", err);
            return -1;
        }
        // Seconds become milliseconds, the unit of the sessions' estimates.
        localTime = io->capture_time > 0 ? io->capture_time * 1000.0 : 0;
    }
    // Due whenever the counter stands on a multiple of half a second of samples: at 48000 Hz with
    // 960-sample frames that is every 25th frame. The max keeps the divisor from being 0.
    const bool syncDue = s->frame_counter % static_cast<uint64_t>(std::max(s->sample_rate / 2, 1)) == 0;
    // Has to come before the mix: it prepares the frames that are produced below and sets the
    // delays for them. It may also remove sessions, so the active list is not walked until it is
    // done.
    syncMicrophones(s, localTime, syncDue, log);

    std::fill(s->mix.begin(), s->mix.end(), 0.0f);
    std::fill(io->mixed, io->mixed + n, int16_t{0});
    s->volumes.clear();
    s->ntp.clear();
    for (size_t i = 0; i < s->active.size();) {
        poly_client_session* session = s->active[i];
        const int32_t profile = poly_client_session_get_profile_id(session);
        // A client that is not ready adds no sound but is still listed, as muted, so that the
        // volume list names every client in the room.
        if (poly_client_session_get_ready(session) == 0) {
            s->logger->info(s->logger, "poly server: session:%p client is not ready yet", static_cast<void*>(session));
            if (volumesDue)
                s->volumes.push_back({profile, RT_PACKET_LEVEL_MUTED});
            ++i;
            continue;
        }
        uint32_t got = 0;
        double time = 0;
        if (poly_client_session_produce_frame(session, s->scratch.data(), &got, &time) != 0) {
            s->logger->error(
                s->logger, "poly server: produce frame returned an error. client_idx: %d removing session. session: %p",
                static_cast<int>(i), static_cast<void*>(session));
            removeActive(s, i);
            continue;
        }
        const bool silent = poly_client_session_is_silent(session);
        // The sum is kept in floats, where it may pass 1 without wrapping: three voices at 0.5
        // give 1.5, and only the finished sum is clipped.
        if (!silent)
            for (uint32_t k = 0; k < n; ++k)
                s->mix[k] += static_cast<float>(s->scratch[k] / kScale);
        if (volumesDue)
            s->volumes.push_back({profile, silent ? int32_t{RT_PACKET_LEVEL_MUTED} : levelOf(s, s->scratch.data(), n)});
        if (ntpDue && time > 0)
            s->ntp.push_back({profile, seconds_to_ntp(time)});
        ++i;
    }
    // The brain's microphone is read only when a whole frame is there. Otherwise it adds nothing
    // to this mix and is listed as muted.
    if (signal_buf_available(s->local_mic) >= n) {
        uint32_t got = 0;
        double time = 0;
        // Read even when muted, so that the buffer is emptied as fast as it is filled and its
        // audio does not grow old.
        signal_buf_read(s->local_mic, s->scratch.data(), n, &got, &time);
        if (!io->muted)
            for (uint32_t k = 0; k < got; ++k)
                s->mix[k] += static_cast<float>(s->scratch[k] / kScale);
        if (volumesDue)
            s->volumes.push_back(
                {s->own_profile_id, io->muted ? int32_t{RT_PACKET_LEVEL_MUTED} : levelOf(s, s->scratch.data(), got)});
    } else if (volumesDue) {
        s->volumes.push_back({s->own_profile_id, RT_PACKET_LEVEL_MUTED});
    }
    // The soft clip keeps the magnitude at 1 or below, so the product fits 16 bits. A sum of 1.0
    // becomes about 0.976 and then 31985 after truncation towards zero.
    for (uint32_t k = 0; k < n; ++k)
        io->mixed[k] = static_cast<int16_t>(std::trunc(poly_server_soft_clip(s->mix[k]) * kScale));
    if (volumesDue && io->volumes)
        *io->volumes = s->volumes;
    if (ntpDue && io->ntp)
        *io->ntp = s->ntp;
    return 0;
}

// Writes the server's frame into every session's speaker buffer and holds each one back to the
// slowest playout; answers the reference delay (ms).
double syncSpeakers(poly_server* s, const int16_t* frame, double localDelay, bool log)
{
    const uint32_t n = static_cast<uint32_t>(s->frame_samples);
    // Starts with the brain's own playout delay, so the clients also wait for the brain when it is
    // the slowest.
    double reference = localDelay;
    // The frame is written and the largest playout found in a first pass, because no session's
    // delay can be worked out before all of them have been seen. With the brain at 40 ms and
    // clients at 60 and 100 the reference is 100, and the clients are held back by 40 and 0 ms.
    for (poly_client_session* session : s->active) {
        poly_client_session_write_speaker(session, frame, n);
        double rtt = 0, clientTime = 0, playout = 0, offset = 0, skew = 0;
        int32_t unused = 0;
        poly_client_session_get_sync(session, &rtt, &unused, &clientTime, &playout, &offset, &skew);
        reference = std::max(reference, playout);
    }
    for (size_t i = 0; i < s->active.size(); ++i) {
        poly_client_session* session = s->active[i];
        double rtt = 0, clientTime = 0, playout = 0, offset = 0, skew = 0;
        int32_t unused = 0;
        poly_client_session_get_sync(session, &rtt, &unused, &clientTime, &playout, &offset, &skew);
        const double d = reference - playout;
        // As with the microphones, a delay out of range is only reported and the session keeps its
        // former one.
        if (d > kMaxSpkDelayMs || d < 0) {
            s->logger->warning(s->logger, "poly server: bad spk delay result!!!!!! delay: %f  refernce: %f", playout,
                               reference);
            continue;
        }
        const double samples = std::floor(s->sample_rate * quarterMs(d) / 1000.0);
        poly_client_session_set_speaker_delay(session, static_cast<uint32_t>(samples));
        if (log)
            s->logger->info(s->logger, "poly server: sync - spk delay - client %d to ref: %f (ms) %f (samples)",
                            static_cast<int>(i), d, samples);
    }
    return reference;
}

// The server's lists as a speaker packet carries them.
void takeSpeakerLists(poly_server* s, const media_stream_poly_frame* frame)
{
    // Filled once per frame and then shared by all sessions. Without a speaker frame the lists
    // stay empty, so packets of this frame do not repeat old values.
    s->spk_volumes.clear();
    s->spk_qualities.clear();
    s->spk_ntp.clear();
    if (!frame)
        return;
    for (const audio_client_profile_value& v : frame->volumes)
        s->spk_volumes.push_back({v.profile_id, v.value});
    for (const audio_client_profile_value& v : frame->signal_strengths)
        s->spk_qualities.push_back({v.profile_id, v.value});
    s->spk_ntp = frame->ntp;
}

// Sends each session its delayed speaker frame; a failing session is removed.
void sendSpeakers(poly_server* s)
{
    std::vector<rt_packet_ntp_timestamp> shifted;
    for (size_t i = 0; i < s->active.size();) {
        poly_client_session* session = s->active[i];
        rt_packet* packet = poly_client_session_get_send_packet(session);
        rt_packet_audio* audio = packet->get_audio(packet);
        uint32_t count = 0;
        uint32_t delay = 0;
        // The read also answers the delay that this session's frame really has; the timestamps
        // below are corrected by it.
        poly_client_session_read_speaker(session, s->encoded_source.data(), &count, &delay);
        // Goes in as the room in the packet and comes out as the encoded length, which is then set
        // on the audio.
        size_t bytes = audio->get_max_audio_bytes(audio);
        if (codec_encode(poly_client_session_get_codec(session), s->encoded_source.data(), count,
                         audio->get_audio(audio), &bytes)
            != 0) {
            s->logger->error(s->logger, "poly server: failed to encode samples");
            removeActive(s, i);
            continue;
        }
        audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
        // Called with empty lists too, since that is how the packet's former list is unset. A
        // failure here or at the two lists below is only logged; the audio is still sent.
        if (packet->set_volumes(packet, s->spk_volumes.data(), s->spk_volumes.size()) != 0)
            s->logger->error(s->logger,
                             s->spk_volumes.empty() ? "poly server: failed to set unset volumes on spk rt_packet"
                                                    : "poly server: failed to set volumes on spk rt_packet");
        if (packet->set_signal_strengths(packet, s->spk_qualities.data(), s->spk_qualities.size()) != 0)
            s->logger->error(s->logger,
                             s->spk_qualities.empty() ? "poly server: failed to unset qualities on spk rt_packet"
                                                      : "poly server: failed to set qualities on spk rt_packet");
        // Each session starts from a fresh copy, because the shift is its own; shifting the shared
        // list would add up from client to client.
        shifted = s->spk_ntp;
        // The session plays a frame that is this much older than the newest one, so its timestamps
        // go back by the same time: 1920 samples at 48000 Hz are 0.04 s.
        const double delaySeconds = static_cast<double>(delay) / s->sample_rate;
        for (rt_packet_ntp_timestamp& t : shifted)
            t.ntp_timestamp = seconds_to_ntp(ntp_to_seconds(t.ntp_timestamp) - delaySeconds);
        if (packet->set_ntp_timestamps(packet, shifted.data(), shifted.size()) != 0)
            s->logger->error(s->logger, "poly server: failed to set timestamps on spk rt_packet");
        if (poly_client_session_send(session, packet) != 0) {
            s->logger->error(s->logger, "poly server: send packet error session: %p", static_cast<void*>(session));
            removeActive(s, i);
            continue;
        }
        // Reached only after a successful send. On the failure paths above the session is gone,
        // and its packet must not be touched any more.
        audio->next_frame(audio);
        ++i;
    }
}

} // namespace

float poly_server_soft_clip(float value)
{
    // Worked out on the magnitude, with the sign put back at the end, so the curve is the same on
    // both sides. 0.95 gives 0.9 + 0.1 * tanh(0.5), about 0.946.
    const float magnitude = std::fabs(value);
    if (magnitude <= kKnee)
        return value;
    // Above the knee the curve keeps the slope of 1 it has there and bends towards 1:
    // knee + (1 - knee) * tanh((|v| - knee) / (1 - knee)).
    const float bent = kKnee + (1.0f - kKnee) * std::tanh((magnitude - kKnee) / (1.0f - kKnee));
    return std::copysign(bent, value);
}

// The codec is kept but not freed by poly_server_destroy, so it stays the caller's. The callback
// and its context are kept as given; the context has to live until the server has been stopped,
// since removals at the stop are still reported.
int poly_server_create(poly_server** out, qlog_logger* logger, int port, const unsigned char* certificate,
                       size_t certificate_length, const unsigned char* key, size_t key_length, codec_t* codec,
                       int32_t own_profile_id, const char* call_token, poly_server_event_fn callback, void* context)
{
    if (!out || !logger || !codec || !certificate || !key)
        return -1;
    *out = nullptr;
    auto* s = new (std::nothrow) poly_server;
    if (!s)
        return -1;
    s->logger = logger;
    s->port = port;
    s->codec = codec;
    s->frame_samples = codec_samples_per_frame(codec);
    s->sample_rate = codec_sample_rate(codec);
    s->own_profile_id = own_profile_id;
    s->call_token = call_token ? call_token : "";
    s->callback = callback;
    s->context = context;
    // Both values are used as divisors on the frame path, so a codec that answers 0 for either is
    // refused here.
    bool ok = s->frame_samples > 0 && s->sample_rate > 0;
    if (ok) {
        try {
            s->mix.assign(static_cast<size_t>(s->frame_samples), 0.0f);
            s->scratch.assign(static_cast<size_t>(s->frame_samples), 0);
            s->encoded_source.assign(static_cast<size_t>(s->frame_samples), 0);
            s->let_go.reserve(POLY_SERVER_MAX_AUTHENTICATING);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) {
        s->local_mic = signal_buf_alloc();
        ok = s->local_mic
            && signal_buf_init(s->local_mic, static_cast<uint32_t>(kLocalMicSeconds * s->sample_rate), s->sample_rate)
                == 0;
    }
    // Each step runs only if all before it worked. After a failure poly_server_destroy clears up
    // what was made so far, so new members that need freeing belong there too.
    ok = ok && vqe_level_estimator_create(&s->level) == 0;
    if (ok)
        s->level->reset(s->level);
    ok = ok && dtls_listener_create(&s->listener, logger, certificate, certificate_length, key, key_length) == 0;
    // Every installation holds the built-in key, so only a key exchange of the session's own
    // (ephemeral Diffie-Hellman) keeps room audio from anyone who records the traffic.
    ok = ok && SSL_CTX_set_cipher_list(s->listener->context, "HIGH:!aNULL:!kRSA:!PSK:!SRP") == 1;
    if (ok) {
        // Non-blocking, so that neither the listener's wake nor the gate's read can hang on it.
        s->gate_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ok = s->gate_wake >= 0;
    }
    if (!ok) {
        poly_server_destroy(s);
        return -1;
    }
    *out = s;
    return 0;
}

// To be called before poly_server_start, because the server thread reads the host without a lock.
// Null or an empty string means every IPv4 interface.
void poly_server_set_listen_host(poly_server* s, const char* host)
{
    s->listen_host = host && *host ? host : "0.0.0.0";
}

codec_t* poly_server_get_codec(poly_server* s)
{
    return s->codec;
}

int poly_server_start(poly_server* s)
{
    s->frame_counter = 0;
    // Cleared before the gate starts, as the gate ends when it finds the flag set, for instance
    // from an earlier stop.
    s->gate_stop.store(false);
    try {
        // The gate starts before the listener, so it is there when the first client is admitted.
        s->gate = std::thread(gateThread, s);
    } catch (const std::system_error&) {
        s->logger->error(s->logger, "poly server: start failed; unable to create thread");
        return -1;
    }
    try {
        s->thread = std::thread(serverThread, s);
    } catch (const std::system_error&) {
        s->logger->error(s->logger, "poly server: start failed; unable to create thread");
        // The gate is already running and has to be joined here: thread_running is not set yet, so
        // poly_server_destroy would not stop it, and destroying a joinable std::thread ends the
        // process.
        s->gate_stop.store(true);
        wakeGate(s);
        s->gate.join();
        return -1;
    }
    s->thread_running.store(true);
    return 0;
}

// Answers 0 until the listener runs. Asked of the socket's address and not of s->port, so it also
// gives the port the system chose when 0 was requested.
int poly_server_bound_port(poly_server* s)
{
    if (!s->listener || !s->listener->running.load())
        return 0;
    const auto* address = reinterpret_cast<const sockaddr*>(&s->listener->bound_address);
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return 0;
}

int poly_server_process_authenticating(poly_server* s)
{
    std::vector<poly_client_session*> done;
    {
        std::lock_guard<std::mutex> lock(s->authenticating_mutex);
        if (s->authenticated.empty())
            return 0;
        // Taken over in one swap, so the gate is not held up while the sessions are added and
        // reported.
        done.swap(s->authenticated);
    }
    for (poly_client_session* session : done) {
        std::lock_guard<std::mutex> lock(s->active_mutex);
        try {
            s->active.push_back(session);
            // One volume entry for each client and one for the brain, and one timestamp for each
            // client: three clients need 4 and 3. With the room reserved here, mixFrame can fill
            // its lists without allocating.
            s->volumes.reserve(s->active.size() + 1);
            s->ntp.reserve(s->active.size());
        } catch (const std::bad_alloc&) {
            s->logger->error(s->logger, "poly server: failed to create ring element");
            destroySession(session);
            continue;
        }
        s->active_count.fetch_add(1);
        emit(s, POLY_SERVER_CLIENT_ADDED);
        s->logger->info(s->logger, "poly server: added client (%p): server connection count is %d",
                        static_cast<void*>(session), s->active_count.load());
    }
    return 0;
}

// Counts those still with the gate; sessions that have authenticated and wait to become active are
// no longer included.
int32_t poly_server_authenticating_count(poly_server* s)
{
    std::lock_guard<std::mutex> lock(s->authenticating_mutex);
    return static_cast<int32_t>(s->authenticating.size());
}

bool poly_server_claim_profile(poly_server* s, int32_t profile_id)
{
    // The test and the entry share one lock, so of two claims for the same id one fails until it
    // is released. The brain's own id is refused from the start, and so is a claim that finds no
    // memory.
    std::lock_guard<std::mutex> lock(s->profiles_mutex);
    if (profile_id == s->own_profile_id
        || std::find(s->profiles.begin(), s->profiles.end(), profile_id) != s->profiles.end())
        return false;
    try {
        s->profiles.push_back(profile_id);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void poly_server_release_profile(poly_server* s, int32_t profile_id)
{
    std::lock_guard<std::mutex> lock(s->profiles_mutex);
    // Releasing an id that nobody claimed does nothing.
    if (auto it = std::find(s->profiles.begin(), s->profiles.end(), profile_id); it != s->profiles.end())
        s->profiles.erase(it);
}

int poly_server_send_frame(poly_server* s, const int16_t* samples, uint32_t count, poly_server_frame_io* io)
{
    // Held for the whole frame: clients join only between frames, and poly_server_stop waits for a
    // frame in progress before it removes the active ones.
    std::lock_guard<std::mutex> lock(s->active_mutex);
    const uint32_t n = static_cast<uint32_t>(s->frame_samples);
    // The uplink frame has the codec's size: a frame of another size is refused before anything
    // is written for it.
    if (samples && count != n) {
        s->logger->error(s->logger, "poly server: bad frame size in send_frame %d expected %d", static_cast<int>(count),
                         static_cast<int>(n));
        return -1;
    }
    // Reads and clears the request in one step, so a request that arrives during the clear is kept
    // for the next frame. Done before this frame's samples are written, which would otherwise be
    // lost with the old ones.
    if (s->local_mic_reset.exchange(false))
        signal_buf_clear(s->local_mic);
    for (size_t i = 0; i < s->active.size();) {
        // Receiving comes first, so that what has just arrived can go into this frame's mix. A
        // hangup is the normal way to leave and is removed without an error line.
        const int result = poly_client_session_service(s->active[i], 0);
        if (result != 0) {
            if (result != POLY_CLIENT_SESSION_HANGUP)
                s->logger->error(s->logger, "poly server: recv failed for session %p",
                                 static_cast<void*>(s->active[i]));
            removeActive(s, i);
            continue;
        }
        ++i;
    }
    const uint64_t frameIndex = s->frame_counter / n;
    const bool log = frameIndex % POLY_SERVER_SYNC_LOG_EVERY == 0;
    // A failed mix returns before the counter moves, so the next call works under the same frame
    // number and whatever was due stays due.
    if (mixFrame(s, samples, count, io, log) != 0)
        return -1;
    io->active_count = s->active_count.load();
    // Alone in the room the brain is its own reference and there is nobody to send to. The counter
    // still advances, so the schedule of the lists goes on.
    if (s->active.empty()) {
        io->ref_spk_delay_ms = io->local_spk_delay_ms;
        s->ref_spk_delay_ms.store(io->ref_spk_delay_ms);
        s->frame_counter += n;
        return 0;
    }
    std::vector<int16_t> silence;
    const int16_t* frame = nullptr;
    // A missing or short speaker frame is replaced by silence, so the clients' speaker streams go
    // on without a gap; of a longer one the first n samples are used.
    if (io->spk_frame && io->spk_frame->samples.size() >= n) {
        frame = io->spk_frame->samples.data();
    } else {
        silence.assign(n, 0);
        frame = silence.data();
    }
    io->ref_spk_delay_ms = syncSpeakers(s, frame, io->local_spk_delay_ms, log);
    s->ref_spk_delay_ms.store(io->ref_spk_delay_ms);
    takeSpeakerLists(s, io->spk_frame);
    sendSpeakers(s);
    s->frame_counter += n;
    // Read again, because sendSpeakers may have removed clients.
    io->active_count = s->active_count.load();
    return 0;
}

int poly_server_stop(poly_server* s)
{
    // The order matters: the listener ends first so that nobody new is admitted, then the gate so
    // that nobody is stepped. Only then can the sessions be freed without a thread still using
    // them.
    if (s->listener)
        s->listener->stop(s->listener);
    if (s->thread.joinable()) {
        try {
            s->thread.join();
        } catch (const std::system_error&) {
            s->logger->error(s->logger, "poly server: apr_thread_join poly server_thread failed");
        }
    }
    s->gate_stop.store(true);
    wakeGate(s);
    if (s->gate.joinable())
        s->gate.join();
    s->thread_running.store(false);
    std::vector<poly_client_session*> authenticating;
    {
        // A session is on just one of these three lists, since each move between them happens
        // under this mutex, so gathering them all frees none twice.
        std::lock_guard<std::mutex> lock(s->authenticating_mutex);
        authenticating.swap(s->authenticating);
        authenticating.insert(authenticating.end(), s->authenticated.begin(), s->authenticated.end());
        authenticating.insert(authenticating.end(), s->let_go.begin(), s->let_go.end());
        s->authenticated.clear();
        s->let_go.clear();
    }
    for (poly_client_session* session : authenticating) {
        s->logger->info(s->logger, "poly server: removing authenticating session %p", static_cast<void*>(session));
        destroySession(session);
    }
    {
        std::lock_guard<std::mutex> lock(s->active_mutex);
        // Removed from the back, so no other entry has to move. Each removal is reported to the
        // callback, unlike that of the sessions above, which were never reported as added.
        while (!s->active.empty()) {
            s->logger->info(s->logger, "poly server: removing active session %p", static_cast<void*>(s->active.back()));
            removeActive(s, s->active.size() - 1);
        }
    }
    s->logger->info(s->logger, "poly server: stopped");
    return 0;
}

void poly_server_destroy(poly_server* s)
{
    if (!s)
        return;
    if (s->thread_running.load()) {
        s->logger->warning(s->logger, "poly server: destroy called with out previous stop");
        poly_server_stop(s);
    }
    if (s->listener)
        s->listener->destroy(s->listener);
    // Closed only after the threads have ended, because the listener and the stop write to it and
    // the gate polls it.
    if (s->gate_wake >= 0)
        close(s->gate_wake);
    signal_buf_free(s->local_mic);
    if (s->level)
        s->level->destroy(s->level);
    delete s;
}

// Reads an atomic and takes no mutex, so it does not wait for a frame in progress.
int32_t poly_server_active_count(poly_server* s)
{
    return s->active_count.load();
}

// The media stream's table.
namespace {

// Guards the host and the port together, so opsCreate cannot combine the host of one setting with
// the port of another.
std::mutex g_listen_mutex;
std::string g_listen_host;
int g_listen_port = 0;
std::atomic<poly_server*> g_last{nullptr};

struct StreamEvent {
    media_stream_poly_event_fn callback;
    void* user_data;
};

// The media stream's handler keeps its own signature; the server's context carries both.
void forwardEvent(int32_t event, int32_t count, void* context)
{
    auto* forward = static_cast<StreamEvent*>(context);
    if (forward->callback)
        forward->callback(event, count, forward->user_data);
}

// What the media stream holds as its opaque handle. The server keeps a pointer to event as its
// callback context, so this struct has to stay in place and outlive the server.
struct StreamServer {
    poly_server* server = nullptr;
    StreamEvent event{};
};

// Needs an installed pair of credentials and fails without one. The locale is passed on as the
// server's own profile id, which no client can claim then. On failure *out is null and nothing is
// left to destroy.
int opsCreate(void** out, qlog_logger* logger, uint16_t port, codec_t* codec, uint32_t locale, const char* call_token,
              media_stream_poly_event_fn callback, void* user_data)
{
    if (!out)
        return -1;
    *out = nullptr;
    poly_credentials credentials;
    if (poly_credentials_installed(&credentials) != 0) {
        if (logger)
            logger->error(logger, "poly server: no poly credentials installed");
        return -1;
    }
    auto* wrapper = new (std::nothrow) StreamServer;
    if (!wrapper)
        return -1;
    wrapper->event = {callback, user_data};
    std::string host;
    int listenPort = port;
    {
        std::lock_guard<std::mutex> lock(g_listen_mutex);
        host = g_listen_host;
        // A configured host brings its own port; without one the port that the media stream asked
        // for is used.
        if (!host.empty())
            listenPort = g_listen_port;
    }
    if (poly_server_create(&wrapper->server, logger, listenPort, credentials.certificate.data(),
                           credentials.certificate.size(), credentials.key.data(), credentials.key.size(), codec,
                           static_cast<int32_t>(locale), call_token, forwardEvent, &wrapper->event)
        != 0) {
        delete wrapper;
        return -1;
    }
    if (!host.empty())
        poly_server_set_listen_host(wrapper->server, host.c_str());
    g_last.store(wrapper->server);
    *out = wrapper;
    return 0;
}

int opsStart(void* server)
{
    return poly_server_start(static_cast<StreamServer*>(server)->server);
}

void opsDestroy(void* server)
{
    auto* wrapper = static_cast<StreamServer*>(server);
    g_last.compare_exchange_strong(wrapper->server, nullptr);
    // Stopped first, so that poly_server_destroy does not warn about a missing stop.
    if (wrapper->server->thread_running.load())
        poly_server_stop(wrapper->server);
    poly_server_destroy(wrapper->server);
    // Deleted last, because events sent during the stop still go through wrapper->event.
    delete wrapper;
}

// Runs on the application's thread: the buffer's reader, the media stream thread, empties it.
void opsMicClosed(void* server)
{
    static_cast<StreamServer*>(server)->server->local_mic_reset.store(true);
}

int opsService(void* server)
{
    return poly_server_process_authenticating(static_cast<StreamServer*>(server)->server);
}

int opsServiceLoop(void* server, const int16_t* samples, uint32_t count, double capture_time, bool muted,
                   const media_stream_poly_frame* frame, double local_spk_delay_ms, int16_t* mixed,
                   std::vector<rt_packet_volume>* volumes, std::vector<rt_packet_ntp_timestamp>* ntp)
{
    // Only packs the arguments: the capture time is in seconds, the speaker delay in milliseconds.
    // The reference delay worked out for the frame is not returned here; the media stream gets it
    // from opsRefDelay.
    poly_server_frame_io io;
    io.capture_time = capture_time;
    io.muted = muted;
    io.local_spk_delay_ms = local_spk_delay_ms;
    io.spk_frame = frame;
    io.mixed = mixed;
    io.volumes = volumes;
    io.ntp = ntp;
    return poly_server_send_frame(static_cast<StreamServer*>(server)->server, samples, count, &io);
}

int32_t opsClientCount(void* server)
{
    return poly_server_active_count(static_cast<StreamServer*>(server)->server);
}

// Read from an atomic that poly_server_send_frame stores, so it gives the value of the latest
// finished alignment without waiting for the current frame.
double opsRefDelay(void* server)
{
    return static_cast<StreamServer*>(server)->server->ref_spk_delay_ms.load();
}

double opsLocalMicDelay(void* server)
{
    return static_cast<StreamServer*>(server)->server->local_mic_delay_ms.load();
}

} // namespace

// Filled by position, so the entries must stay in the order of the struct's members.
const media_stream_poly_server_ops poly_server_media_stream_ops = {
    opsCreate,      opsStart,       opsDestroy,  opsMicClosed,     opsService,
    opsServiceLoop, opsClientCount, opsRefDelay, opsLocalMicDelay,
};

// Takes effect with the next opsCreate; a server that already exists keeps its address. With a
// null or empty host the port given here is ignored.
void poly_server_set_media_stream_listen(const char* host, int port)
{
    std::lock_guard<std::mutex> lock(g_listen_mutex);
    g_listen_host = host ? host : "";
    g_listen_port = port;
}

// The caller does not own the server: it belongs to the handle from opsCreate and goes away with
// it.
poly_server* poly_server_media_stream_last()
{
    return g_last.load();
}
