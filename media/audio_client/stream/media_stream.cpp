/*
 * Runs a media session on a thread of its own. Starting opens the devices, makes a latch and
 * launches the thread, which blocks in the latch. For each connected transport the latch calls
 * back into a loop that services the speaker, then the microphone, and sleeps to hold a fixed
 * pace. Received bytes reach the speaker stream through the transport callback, and the microphone
 * sends either directly or, for a serving poly brain, mixed through the poly server. Other threads
 * steer the loop through atomic flags. Stopping does not wait for the thread: the next start or
 * the destruction joins it.
 */
#include "media/audio_client/stream/media_stream.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/playout/playout_delay_filter.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/latch.h"
#include "media/audio_client/stream/mic_stream.h"
#include "media/audio_client/stream/spk_stream.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/vqe/vqe2.h"
#include "media/audio_client/wire/rt_packet.h"

#include <algorithm>
#include <limits>
#include <new>
#include <system_error>

namespace {

constexpr int32_t kPolyCodecMode = 2; // pcm16-16

std::atomic<const media_stream_poly_server_ops*> g_poly_ops{nullptr};
std::atomic<latch_connector_factory> g_poly_factory{nullptr};
std::atomic<void*> g_poly_factory_data{nullptr};
std::atomic<media_stream_main_queue_fn> g_main_queue{nullptr};
std::atomic<void*> g_main_queue_data{nullptr};
std::atomic<media_stream_pass_fn> g_pass_observer{nullptr};
std::atomic<void*> g_pass_observer_data{nullptr};

const media_stream_poly_server_ops* polyOps()
{
    return g_poly_ops.load();
}

void post(media_stream* stream, int32_t event, int32_t value)
{
    stream_context_post_event(stream->context, event, value);
}

bool isBrain(int32_t mode)
{
    // A brain has a poly server in both modes, but only while serving does runLoop send the
    // microphone through it.
    return mode == AUDIO_CLIENT_POLY_BRAIN_ACCEPT || mode == AUDIO_CLIENT_POLY_BRAIN_SERVING;
}

double ms(int64_t usec)
{
    return static_cast<double>(usec) / 1000.0;
}

void resetExtremes(media_stream* s)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The limits are swapped so that the first value given to track sets both ends: after a first
    // 5, low and high are both 5.
    s->sleep_min = s->oversleep_min = s->spk_tick_min = s->mic_tick_min = kMax;
    s->sleep_max = s->oversleep_max = s->spk_tick_max = s->mic_tick_max = kMin;
}

void track(int64_t value, int64_t* low, int64_t* high)
{
    *low = std::min(*low, value);
    *high = std::max(*high, value);
}

// An extreme of the second in milliseconds; 0 when nothing was measured.
double extreme(int64_t value)
{
    // These are the marks resetExtremes leaves; an interval without samples would otherwise be
    // reported as about 9.2e15 ms.
    if (value == std::numeric_limits<int64_t>::max() || value == std::numeric_limits<int64_t>::min())
        return 0;
    return ms(value);
}

void destroyPolyParts(media_stream* s)
{
    // The server goes before the codec because it was created with a pointer to that codec. Each
    // pointer is cleared, so a second call finds nothing left to do, and a partly built set can be
    // taken down too.
    if (s->poly_server) {
        if (const media_stream_poly_server_ops* ops = polyOps())
            ops->destroy(s->poly_server);
        s->poly_server = nullptr;
    }
    if (s->playout_filter) {
        s->playout_filter->destroy(s->playout_filter);
        s->playout_filter = nullptr;
    }
    if (s->poly_codec) {
        codec_free(s->poly_codec);
        s->poly_codec = nullptr;
    }
}

// The speaker stream's frame callback: keeps a copy of the frame for the poly server.
void keepPolyFrame(const spk_stream_frame_info* frame, void* context)
{
    auto* s = static_cast<media_stream*>(context);
    // The frame is copied into vectors the stream owns, so polyMicPass can pass it to the server
    // without relying on the callback's pointers. The assigns replace the last frame; they do not
    // append.
    media_stream_poly_frame& copy = s->poly_frame;
    copy.samples.assign(frame->samples, frame->samples + frame->count);
    copy.play_time = frame->play_time;
    // A negative count is taken as zero; it would otherwise put the end of the range before its
    // start.
    copy.volumes.assign(frame->poly_volumes, frame->poly_volumes + std::max(frame->poly_volume_count, 0));
    copy.signal_strengths.assign(frame->signal_strengths, frame->signal_strengths + frame->signal_strength_count);
    copy.ntp.assign(frame->ntp_timestamps, frame->ntp_timestamps + frame->ntp_count);
}

// Makes the poly brain's codec, server and playout filter; any failure leaves none of them.
void makePolyParts(media_stream* s)
{
    qlog_logger* log = s->logger;
    // The codec comes first because the server is created with it, and the frame callback is set
    // last, so frames are kept only for a complete set. Nothing is returned: after a failure
    // poly_server is null, and _media_stream_start goes on without a poly server.
    s->poly_codec = codec_alloc();
    if (!s->poly_codec) {
        log->error(log, "media stream: Unable to alloc poly server codec");
        return;
    }
    if (int err = codec_init(s->poly_codec, kPolyCodecMode, log); err != 0) {
        log->error(log, "media stream: Unable to init poly server codec; err=%d", err);
        destroyPolyParts(s);
        return;
    }
    const media_stream_poly_server_ops* ops = polyOps();
    const char* token = trn_conn_rec_get_call_token(s->record);
    if (!ops
        || ops->create(&s->poly_server, log, MEDIA_STREAM_POLY_PORT, s->poly_codec, trn_conn_rec_get_locale(s->record),
                       token ? token : "", media_stream_poly_event, s)
            != 0) {
        // Cleared so that destroyPolyParts does not destroy a server whose creation failed.
        s->poly_server = nullptr;
        log->error(log, "media stream: Failed to create poly server");
        destroyPolyParts(s);
        return;
    }
    if (playout_delay_filter_create(&s->playout_filter, 0, log) != 0) {
        log->error(log, "media stream: Failed to create brain playout delay filter");
        destroyPolyParts(s);
        return;
    }
    spk_stream_set_frame_callback(s->spk, keepPolyFrame, s);
}

void stopThread(media_stream* s)
{
    // Only raises flags and returns; joinThread does the waiting. The latch's stop byte ends waits
    // and further attempts, while stop_loop ends a running runLoop.
    s->logger->info(s->logger, "media stream: _media_stream_stop_thread");
    // Before the first start there is no latch, and latch_stop then just returns 3.
    latch_stop(s->latch, 1);
    // Stays set until joinThread succeeds, which is how a later _media_stream_start knows that an
    // ended run still has to be joined.
    s->stopping_thread.store(1);
    s->stop_loop.store(1);
}

int joinThread(media_stream* s)
{
    // With no thread to join this succeeds at once, so callers need not know whether one was
    // started. A failed join leaves stopping_thread set.
    if (s->thread.joinable()) {
        try {
            s->thread.join();
        } catch (const std::system_error& e) {
            s->logger->error(s->logger, "media stream: failed to join thread; err=%s", e.what());
            return MEDIA_STREAM_ERR_THREAD_JOIN;
        }
    }
    s->stopping_thread.store(0);
    return 0;
}

void threadMain(media_stream* s)
{
    qlog_logger* log = s->logger;
    log->info(log, "media stream: thread started");
    // A refused priority is only logged; the session runs at the normal one.
    if (int err = qsys_set_thread_precedence_high(); err != 0)
        log->error(log, "media stream: qsys_set_thread_precedence_high; err=%d", err);
    const int result = latch_run(s->latch);
    // Only a plain stop counts as a normal disconnect. A stop after latch_fail makes latch_run
    // return LATCH_FAILED (5), which falls to the last branch below and is posted as an abnormal
    // disconnect.
    if (result == LATCH_STOPPED) {
        post(s, AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL, 0);
    } else {
        log->error(log, "media stream: latch run failed; err=%d", result);
        const int32_t status = latch_get_status(s->latch);
        if (result == LATCH_REJECTED)
            post(s, AUDIO_CLIENT_EVENT_SERVER_HUNGUP, status);
        else if (result == LATCH_POLY_FAILED)
            post(s, AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT, status);
        else
            post(s, AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL, status);
    }
    log->info(log, "media stream: thread exiting");
}

int onConnecting(void* user_data)
{
    auto* s = static_cast<media_stream*>(user_data);
    // The count is reset by each start and raised by onSession, so every attempt before the first
    // session reports connecting, and every attempt after it reconnecting. Returning 0 lets the
    // attempt go ahead; 2 would end the latch.
    post(s, s->connections == 0 ? AUDIO_CLIENT_EVENT_CONNECTING : AUDIO_CLIENT_EVENT_RECONNECTING, 0);
    return 0;
}

void onTransport(int event, void* user_data, const uint8_t* bytes, size_t length)
{
    auto* s = static_cast<media_stream*>(user_data);
    if (event == TRN_EVENT_RECEIVE) {
        spk_stream_receive(s->spk, bytes, length);
    } else if (event == TRN_EVENT_CLOSED) {
        s->logger->info(s->logger, "media stream: media stream trn closed");
        // Ends only the current connection: runLoop returns 0, and the latch then decides whether
        // to connect again.
        s->stop_loop.store(1);
    }
}

void polySwitchRebuilt(stream_context* context, int status)
{
    if (status != 0) {
        qlog_logger* log = stream_context_get_logger(context);
        log->error(log, "media stream: Failed switching poly mode to %d", stream_context_get_poly_mode(context));
    }
}

// A switch requested by the poly server's events, applied at the top of a pass.
void applyPolySwitch(media_stream* s)
{
    // Taking the flag consumes the request. Several requests made between two passes collapse into
    // the latest mode.
    if (!s->poly_switch_pending.exchange(0))
        return;
    qlog_logger* log = s->logger;
    const int32_t mode = s->poly_switch_mode.exchange(-1);
    // A request can store its mode after the flag was taken above but before the mode is. That
    // mode is then applied at once, and the flag raised afterwards finds -1 here on the next pass.
    if (mode < 0)
        return;
    log->info(log, "media stream: switching poly mode to %d", mode);
    stream_context_set_poly_mode(s->context, mode);
    // The rebuild is only queued here. A non-zero result means it could not be queued; the outcome
    // of the rebuild itself arrives in polySwitchRebuilt.
    if (stream_context_queue_recreate_snd(s->context, g_main_queue.load(), g_main_queue_data.load(), polySwitchRebuilt)
        != 0)
        log->error(log, "media stream: Failed switching poly mode to %d", mode);
    spk_stream_release_jitter_buffer(s->spk);
}

// The poly brain's microphone pass: 0, or the result that ends the loop.
int polyMicPass(media_stream* s)
{
    // One frame goes from the local microphone into the server, comes back mixed with volumes and
    // timestamps, and is sent upstream. A failed read ends the loop with the local audio class, a
    // failed send with the transport class.
    qlog_logger* log = s->logger;
    const media_stream_poly_server_ops* ops = polyOps();
    std::vector<int16_t> samples(static_cast<size_t>(codec_samples_per_frame(s->poly_codec)));
    uint32_t count = 0;
    double capture_time = 0;
    int err = mic_stream_read_frame(s->mic, samples.data(), &count, &capture_time);
    if (err != 0) {
        log->error(log, "media stream: mic poly tick failed; err=%d", err);
        return MIC_STREAM_CLASS_LOCAL_AUDIO;
    }
    // No frame was ready, so nothing is mixed or sent, the extra delay stays as it was and the
    // pass is not counted in poly_passes.
    if (count == 0)
        return 0;
    // Scaled by 1000 so that the filtered delay is in milliseconds, like the reference delay it is
    // compared with below.
    const double local_delay = s->playout_filter->filter(s->playout_filter, s->poly_frame.play_time * 1000);
    std::vector<int16_t> mixed(count);
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    err = ops->service_loop(s->poly_server, samples.data(), count, capture_time, mic_stream_is_muted(s->mic),
                            &s->poly_frame, local_delay, mixed.data(), &volumes, &ntp);
    if (err != 0) {
        log->error(log, "media stream: poly server service loop failed; err=%d", err);
        // When the server fails, the local samples are sent unmixed, so the upstream still gets a
        // frame of count samples and the loop goes on.
        mixed.assign(samples.begin(), samples.begin() + count);
    }
    err = mic_stream_send_frame(s->mic, mixed.data(), capture_time, volumes.data(), volumes.size(), ntp.data(),
                                ntp.size());
    if (err != 0) {
        log->error(log, "media stream: mic poly tock failed; err=%d", err);
        return MIC_STREAM_CLASS_TRANSPORT;
    }
    const int32_t clients = ops->client_count(s->poly_server);
    const double ref_delay = ops->ref_spk_delay_ms(s->poly_server);
    // The extra delay is how much later the reference speaker plays than the local one: 180 ms
    // against 120 ms gives 60. A difference at or above the limit is ignored and the previous
    // value stays in force; without clients the delay returns to 0.
    if (clients == 0)
        stream_context_set_extra_delay(s->context, 0);
    else if (ref_delay - local_delay < static_cast<double>(MEDIA_STREAM_POLY_MAX_DELAY_MS))
        stream_context_set_extra_delay(s->context, ref_delay - local_delay);
    // Counts only passes that sent a frame, so the log's pace follows microphone frames and not
    // loop passes.
    if (++s->poly_passes % MEDIA_STREAM_POLY_LOG_EVERY == 0) {
        log->info(log, "%s", "");
        log->info(log, "%s", "");
        log->info(log,
                  "[poly server service loop] num_clients: %d local_spk_dly (ms) : %f ref_spk_dly (ms): %f  "
                  "local_mic_delay (ms): %f",
                  clients, local_delay, ref_delay, ops->local_mic_delay_ms(s->poly_server));
        log->info(log, "%s", "");
        log->info(log, "%s", "");
    }
    return 0;
}

void setStatistics(media_stream* s, uint64_t now)
{
    qlog_logger* log = s->logger;
    client_stats* stats = stream_context_get_stats(s->context);
    // Without a stats object the slots are skipped, but the metrics are still logged and the
    // extremes still restart.
    if (stats) {
        client_stats_set(stats, 17, static_cast<float>(s->connections));
        client_stats_set(stats, 18, static_cast<float>(extreme(s->oversleep_max)));
    }
    vqe2_metrics m{};
    if (stream_context_get_vqe2_metrics(s->context, &m) == 0) {
        // The first reserved value tells whether the next four are filled in; those go to slots 19
        // to 22.
        if (stats && m.reserved[0] != 0)
            for (uint32_t k = 0; k < 4; ++k)
                client_stats_set(stats, 19 + k, m.reserved[1 + k]);
        if (m.valid != 0) {
            // The order here fixes the slot numbers, 25 to 37: m.dly is at index 8 and lands in
            // slot 33. Moving an entry would silently change what the slots mean.
            const float fields[] = {m.ec_state,   m.fe_avg,       m.ne_avg,     m.erl, m.mic_gain,
                                    m.spk_gain,   m.ng_thresh,    m.noise_flr,  m.dly, m.phones,
                                    m.builtin_ec, m.raw_estimate, m.raw_quality};
            if (stats)
                for (uint32_t k = 0; k < 13; ++k)
                    client_stats_set(stats, 25 + k, fields[k]);
            vqe2_log_metrics(log, &m);
        }
    }
    if (s->log_stats)
        log->info(log,
                  "media stream: thz=%.3f minsleep=%.2f maxsleep=%.2f minosleep=%.2f maxosleep=%.2f "
                  "spk_tickmin=%.2f spk_tickmax=%.2f mic_tickmin=%.2f mic_tickmax=%.2f",
                  s->loop_rate, extreme(s->sleep_min), extreme(s->sleep_max), extreme(s->oversleep_min),
                  extreme(s->oversleep_max), extreme(s->spk_tick_min), extreme(s->spk_tick_max),
                  extreme(s->mic_tick_min), extreme(s->mic_tick_max));
    // Must follow the uses above; it makes the next report cover only its own interval.
    resetExtremes(s);
    spk_stream_report_stats(s->spk, now);
    mic_stream_report_stats(s->mic, now);
    s->last_stats = now;
}

// The loop of one connection: 0 or the disconnect class of the failing tick.
int runLoop(media_stream* s, latch* l, int32_t* status)
{
    qlog_logger* log = s->logger;
    const uint64_t begin = qsys_time_usec();
    s->last_stats = begin;
    uint64_t previous = 0;
    uint64_t passes = 0;
    // A pass runs in a fixed order: pending mode switch, speaker, poly server, microphone,
    // statistics, sleep. A result of 0 means the connection closed or a stop was asked for; any
    // other value goes back to the latch as the session's result.
    while (!s->stop_loop.load()) {
        const uint64_t t = qsys_time_usec();
        // Checked besides stop_loop because onSession clears that flag when a session begins. A
        // stop that came just before would be lost there, but it also set the latch's stop byte,
        // which no session clears.
        if (latch_is_stopping(l))
            return 0;
        if (media_stream_pass_fn observer = g_pass_observer.load())
            observer(t, g_pass_observer_data.load());
        // Done before the mode is read below, so that this pass already runs in the new mode.
        applyPolySwitch(s);

        int32_t cls = 0;
        int code = spk_stream_service(s->spk, &cls);
        const uint64_t after_spk = qsys_time_usec();
        if (code != 0) {
            log->error(log, "media stream: spk tick failed; err=%d res=%d", code, cls);
            *status = media_stream_spk_status(code);
            // The class becomes the session's result, by which the latch goes on or ends, and the
            // status written above is what threadMain posts if the latch ends with it.
            return cls;
        }
        track(static_cast<int64_t>(after_spk - t), &s->spk_tick_min, &s->spk_tick_max);

        const int32_t mode = stream_context_get_poly_mode(s->context);
        const media_stream_poly_server_ops* ops = polyOps();
        if (isBrain(mode) && s->poly_server && ops) {
            // Unlike a failing speaker or microphone tick, a failure here or in polyMicPass leaves
            // the status untouched.
            if (int result = ops->service(s->poly_server); result != 0)
                return result;
        }
        if (mode == AUDIO_CLIENT_POLY_BRAIN_SERVING && s->poly_server && ops) {
            if (int result = polyMicPass(s); result != 0)
                return result;
        } else {
            // Only this path is timed, so an interval spent wholly in the serving mode logs 0 for
            // both microphone ticks.
            const uint64_t before_mic = qsys_time_usec();
            cls = 0;
            code = mic_stream_tick(s->mic, &cls);
            if (code != 0) {
                log->error(log, "media stream: mic tick failed; err=%d res=%d", code, cls);
                *status = media_stream_mic_status(code);
                return cls;
            }
            track(static_cast<int64_t>(qsys_time_usec() - before_mic), &s->mic_tick_min, &s->mic_tick_max);
        }

        uint64_t now = qsys_time_usec();
        if (now - s->last_stats > MEDIA_STREAM_STATS_USEC)
            setStatistics(s, now);

        // Measured between the starts of passes, so the wait makes up for the work done in a pass
        // as well as for inexact sleeps.
        const int64_t wait = media_stream_pacing_wait(&s->drift, previous, t, s->period);
        previous = t;
        if (wait <= MEDIA_STREAM_NEGATIVE_WAIT_LOG_USEC)
            log->warning(log, "media stream: wait %.2f msec is negative!", ms(wait));
        // A loop that is behind does not sleep, and the drift then shrinks. With a period of 20000
        // and a drift of 25000 the wait is -5000; if the next pass starts 2000 later, the drift
        // falls to 7000 and the wait is 13000.
        const int64_t requested = std::max<int64_t>(wait, 0);
        const uint64_t before_sleep = qsys_time_usec();
        if (requested > 0)
            qsys_sleep_usec(static_cast<uint64_t>(requested));
        now = qsys_time_usec();
        const int64_t slept = static_cast<int64_t>(now - before_sleep);
        track(slept, &s->sleep_min, &s->sleep_max);
        track(slept - requested, &s->oversleep_min, &s->oversleep_max);
        ++passes;
        // An average over the whole connection, not the last interval: 500 passes in 10 seconds
        // give 50. The check avoids dividing by zero.
        if (now > begin)
            s->loop_rate = static_cast<float>(static_cast<double>(passes) * 1e6 / static_cast<double>(now - begin));
    }
    return 0;
}

int onSession(void* user_data, const trn_transport* transport, void* transport_state, uint32_t server_flags,
              int32_t* status, latch* l)
{
    auto* s = static_cast<media_stream*>(user_data);
    qlog_logger* log = s->logger;
    s->transport = transport;
    s->transport_state = transport_state;
    post(s, AUDIO_CLIENT_EVENT_CONNECTED, 0);
    if (transport->set_callback(transport_state, onTransport, s) != 0) {
        log->error(log, "media stream: failed to set trn callback; transport=%s", transport->name);
        // Ends the latch without another attempt. Neither stream has begun its I/O yet, so there
        // is nothing to end.
        return LATCH_SESSION_PERMANENT;
    }
    ++s->connections;
    // The speaker begins first; if it fails, the microphone and the loop are skipped and its error
    // becomes the session's result.
    int result = spk_stream_io_beginning(s->spk, s->record, transport, transport_state);
    if (result == 0)
        result = _mic_stream_io_beginning(s->mic, s->record, transport, transport_state, server_flags);
    if (result == 0) {
        // The close of the previous connection left this set; without the reset a reconnected
        // session would end before its first pass.
        s->stop_loop.store(0);
        resetExtremes(s);
        s->drift = 0;
        result = runLoop(s, l, status);
    }
    // Both ends run whatever happened above, so mic_stream_io_end must cope with a microphone that
    // never began.
    spk_stream_io_end(s->spk);
    mic_stream_io_end(s->mic);
    // The connector takes the transport's callback back for the goodbye.
    s->transport = nullptr;
    s->transport_state = nullptr;
    return result;
}

int startFailedAfterThread(media_stream* s, int error)
{
    // Must come before the stop: the latch then ends with 5 and threadMain posts an abnormal
    // disconnect. In the other order the thread could end first as a normal stop. The caller gets
    // the original error even if the join fails.
    latch_fail(s->latch);
    stopThread(s);
    joinThread(s);
    return error;
}

} // namespace

void media_stream_set_poly_server_ops(const media_stream_poly_server_ops* ops)
{
    g_poly_ops.store(ops);
}

void media_stream_set_poly_connector_factory(latch_connector_factory factory, void* user_data)
{
    // The data is stored before the factory, and _media_stream_start loads them the other way
    // round, so a start that sees a newly set factory also sees its data.
    g_poly_factory_data.store(user_data);
    g_poly_factory.store(factory);
}

void media_stream_set_main_queue(media_stream_main_queue_fn dispatch, void* user_data)
{
    g_main_queue_data.store(user_data);
    g_main_queue.store(dispatch);
}

media_stream_main_queue_fn media_stream_get_main_queue(void** user_data)
{
    if (user_data)
        *user_data = g_main_queue_data.load();
    return g_main_queue.load();
}

void media_stream_set_pass_observer(media_stream_pass_fn observer, void* user_data)
{
    // Stored before the observer, which runLoop loads first, so a newly set observer is not called
    // without its data.
    g_pass_observer_data.store(user_data);
    g_pass_observer.store(observer);
}

int media_stream_create(stream_context* context, qlog_logger* logger, mic_stream* mic, spk_stream* spk,
                        const trn_conn_rec* record, media_stream** out)
{
    if (!out)
        return MEDIA_STREAM_ERR_NO_OUT;
    *out = nullptr;
    auto* s = new (std::nothrow) media_stream{};
    if (!s)
        return MEDIA_STREAM_ERR_NO_MEMORY;
    // The stream owns this copy and frees it in media_stream_destroy; the context, logger,
    // microphone and speaker are only borrowed and must outlive it. A null record is reported like
    // a failed copy.
    s->record = record ? trn_conn_rec_dup(record) : nullptr;
    if (!s->record) {
        delete s;
        return MEDIA_STREAM_ERR_NO_MEMORY;
    }
    s->destroy = media_stream_destroy;
    s->start = _media_stream_start;
    s->stop = _media_stream_stop;
    s->logger = logger;
    s->context = context;
    s->mic = mic;
    s->spk = spk;
    s->period = MEDIA_STREAM_PERIOD_USEC;
    s->log_stats = qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 0) != 0;
    // -1 means no switch is requested; applyPolySwitch puts it back after taking a mode.
    s->poly_switch_mode.store(-1);
    resetExtremes(s);
    *out = s;
    return 0;
}

int _media_stream_start(media_stream* s)
{
    if (!s)
        return MEDIA_STREAM_ERR_NO_OUT;
    qlog_logger* log = s->logger;
    log->info(log, "media stream: _media_stream_start; stopping_thread=%s",
              s->stopping_thread.load() ? "true" : "false");
    // A stop does not wait for its thread. It must be gone before stop_loop is cleared below, or
    // the old loop could run on.
    if (s->stopping_thread.load())
        joinThread(s);
    s->stop_loop.store(0);
    s->connections = 0;

    if (int err = spk_stream_open_device(s->spk); err != 0) {
        log->error(log, "media stream: failed to open speaker audio; err=%d", err);
        // The speaker's own error is passed on, while a microphone failure is mapped to one code
        // of this module.
        return err;
    }
    if (int err = mic_stream_open_device(s->mic); err != 0) {
        log->error(log, "media stream: failed to open mic audio; err=%d", err);
        return MEDIA_STREAM_ERR_MIC_OPEN;
    }

    if (s->latch) {
        latch_destroy(s->latch);
        s->latch = nullptr;
    }
    // Both callbacks get this stream as their user data and run inside latch_run, on the session
    // thread.
    if (latch_create(&s->latch, s->record, log, onConnecting, onSession, s) != 0)
        return MEDIA_STREAM_ERR_LATCH;
    // The latch takes its factory only before latch_run, so this has to precede the thread.
    if (latch_connector_factory factory = g_poly_factory.load())
        latch_set_poly_connector_factory(s->latch, factory, g_poly_factory_data.load());
    post(s, AUDIO_CLIENT_EVENT_CONNECTING, 0);

    // Needed even when no stop was asked for, since a session thread can end by itself and stay
    // joinable. Assigning a new std::thread over a joinable one terminates the process.
    if (int err = joinThread(s); err != 0) {
        post(s, AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT, 0);
        return err;
    }

    // The brain's parts are made before the thread that reads them starts.
    if (isBrain(stream_context_get_poly_mode(s->context)) && !s->poly_server)
        makePolyParts(s);
    if (s->poly_server) {
        if (polyOps()->start(s->poly_server) != 0) {
            log->error(log, "media stream: couldn't start poly server");
            spk_stream_set_frame_callback(s->spk, nullptr, nullptr);
            destroyPolyParts(s);
            // As a session thread that failed at once would report it.
            post(s, AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL, latch_get_status(s->latch));
            return MEDIA_STREAM_ERR_POLY_SERVER;
        }
    }

    try {
        // The thread may connect before the audio below has started. From here on a failure has to
        // end and join it, which startFailedAfterThread does.
        s->thread = std::thread(threadMain, s);
    } catch (const std::system_error& e) {
        log->error(log, "media stream: failed to start thread; err=%s", e.what());
        post(s, AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT, 0);
        return MEDIA_STREAM_ERR_THREAD_CREATE;
    }

    if (int err = spk_stream_start_audio(s->spk); err != 0) {
        log->error(log, "media stream: failed to start speaker audio; err=%d", err);
        return startFailedAfterThread(s, err);
    }
    if (int err = _mic_stream_start_audio(s->mic); err != 0) {
        log->error(log, "media stream: failed to start mic audio; err=%d", err);
        // A refused device keeps a code of its own, which media_stream_is_device_failure does not
        // count as a device failure.
        return startFailedAfterThread(
            s, err == MIC_STREAM_ERR_DEVICE_REFUSED ? MEDIA_STREAM_ERR_MIC_REFUSED : MEDIA_STREAM_ERR_MIC_START);
    }
    // Cleared last, so that after an earlier stop only a complete start makes _media_stream_stop
    // act again.
    s->stopped.store(0);
    return 0;
}

int _media_stream_stop(media_stream* s)
{
    if (!s)
        return MEDIA_STREAM_ERR_NO_OUT;
    qlog_logger* log = s->logger;
    log->info(log, "media stream: _media_stream_stop");
    // A repeated stop succeeds without touching the devices, which lets media_stream_destroy call
    // it unconditionally.
    if (s->stopped.load())
        return 0;
    stopThread(s);
    s->stopped.store(1);
    int result = 0;
    // A failure is noted but does not cut the sequence short, so both devices are still closed. If
    // both stops fail, the microphone's error is the one returned.
    if (int err = spk_stream_stop_audio(s->spk); err != 0) {
        log->error(log, "media stream: failed to stop speaker audio; err=%d", err);
        result = err;
    }
    if (int err = _mic_stream_stop_audio(s->mic); err != 0) {
        log->error(log, "media stream: failed to stop mic audio; err=%d", err);
        result = MEDIA_STREAM_ERR_MIC_STOP;
    }
    spk_stream_close_device(s->spk);
    mic_stream_close_device(s->mic);
    if (s->poly_server && isBrain(stream_context_get_poly_mode(s->context)))
        polyOps()->mic_closed(s->poly_server);
    return result;
}

void media_stream_destroy(media_stream* s)
{
    if (!s)
        return;
    _media_stream_stop(s);
    // The session thread uses the latch, the record and the poly parts, so it must have ended
    // before they are freed.
    joinThread(s);
    latch_destroy(s->latch);
    s->latch = nullptr;
    trn_conn_rec_free(s->record);
    s->record = nullptr;
    // The callback holds a pointer to this stream, so it is removed before the stream goes.
    if (s->poly_server || s->playout_filter)
        spk_stream_set_frame_callback(s->spk, nullptr, nullptr);
    destroyPolyParts(s);
    delete s;
}

bool media_stream_is_device_failure(int result)
{
    return result == MEDIA_STREAM_ERR_DEVICE || result == MEDIA_STREAM_ERR_MIC_OPEN
        || result == MEDIA_STREAM_ERR_MIC_START;
}

void media_stream_poly_event(int32_t event, int32_t count, void* user_data)
{
    auto* s = static_cast<media_stream*>(user_data);
    if (!s)
        return;
    qlog_logger* log = s->logger;
    const int32_t mode = stream_context_get_poly_mode(s->context);
    switch (event) {
    case MEDIA_STREAM_POLY_CLIENT_ADDED:
        log->info(log, "media stream: poly server client added -- client_count: %d", count);
        // Only the first client to arrive asks for the serving mode; a second one, with count 2,
        // changes nothing. The event only records the request, and the session thread applies it
        // at its next pass.
        if (mode == AUDIO_CLIENT_POLY_BRAIN_ACCEPT && count == 1) {
            // The mode is stored before the flag, so that a pass that sees the flag finds the
            // mode.
            s->poly_switch_mode.store(AUDIO_CLIENT_POLY_BRAIN_SERVING);
            s->poly_switch_pending.store(1);
        }
        break;
    case MEDIA_STREAM_POLY_CLIENT_REMOVED:
        log->info(log, "media stream: poly server client removed -- client count: %d", count);
        // The reverse switch: only when the last client has left does the brain go back to
        // accepting.
        if (mode == AUDIO_CLIENT_POLY_BRAIN_SERVING && count == 0) {
            s->poly_switch_mode.store(AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
            s->poly_switch_pending.store(1);
        }
        break;
    default: log->warning(log, "media stream: poly server event unknown -- event: %d", event); break;
    }
}

int64_t media_stream_pacing_wait(int64_t* drift, uint64_t previous, uint64_t now, int64_t period)
{
    // Drift sums how far the passes have strayed from the period. With a period of 20000 and 2000
    // of work per pass, the first wait is 20000 and the next pass starts 22000 later; drift
    // becomes 2000, the wait 18000, and passes then stay 20000 apart. A first pass, or a clock
    // that has not advanced, restarts the drift at 0, which also keeps the unsigned subtraction
    // from wrapping.
    if (previous != 0 && previous < now)
        *drift += static_cast<int64_t>(now - previous) - period;
    else
        *drift = 0;
    return period - *drift;
}

int32_t media_stream_spk_status(int code)
{
    switch (code) {
    case SPK_STREAM_HANGUP_OTHER: return AUDIO_CLIENT_STATUS_SERVER_HANGUP;
    case SPK_STREAM_HANGUP_301: return AUDIO_CLIENT_STATUS_SERVER_HANGUP_301;
    case SPK_STREAM_HANGUP_500: return AUDIO_CLIENT_STATUS_SERVER_HANGUP_500;
    case SPK_STREAM_HANGUP_302: return AUDIO_CLIENT_STATUS_SERVER_HANGUP_302;
    // Codes that are not one of these hang-ups share the general status 1.
    default: return 1;
    }
}

int32_t media_stream_mic_status(int code)
{
    // Only a missing first frame has a status of its own; other microphone errors give 1.
    return code == MIC_STREAM_ERR_NO_FIRST_FRAME ? AUDIO_CLIENT_STATUS_MIC_FAILURE : 1;
}
