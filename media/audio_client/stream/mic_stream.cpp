/*
 * Turns captured microphone samples into packets on the connection's transport. The device
 * callback writes 16 kHz samples into the signal buffer; the tick takes whole frames out of it and
 * passes each through readFrame (level, codec rate), fillPacket (encoding, times, statistics) and
 * sendPacket (rendering, throttling, writing). mic_stream_read_frame and mic_stream_send_frame
 * split the same path in two for a caller that works on the samples in between. Frames flow only
 * between _mic_stream_io_beginning, which sets up the codec and the packet, and mic_stream_io_end;
 * the device is opened, started, stopped and closed separately. The callback and the tick share
 * the signal buffer and a few atomics, while the pacing and throttling state is plain and belongs
 * to the side that ticks.
 */
#include "media/audio_client/stream/mic_stream.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/media_sync_hub.h"
#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/wire/rt_packet.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

namespace {

// The signal buffer holds samples at this rate; a codec with another rate gets them through the
// resampler.
constexpr int32_t kMicRate = 16000;
// Times from here on are in microseconds unless a use says otherwise; this is 8 seconds.
constexpr uint64_t kFirstFrameTimeout = 8'000'000;
constexpr uint64_t kEmptyAfter = 8'000'000;
// Longer than kEmptyAfter on purpose of order: empty frames do not renew last_read, so a silent
// device yields empty frames from 8 seconds on and fails the tick after 20.
constexpr uint64_t kReadTimeout = 20'000'000;
constexpr uint64_t kMicSecond = 1'000'000;
// How long NTP times still go out after the hub was seen to have stopped sending video.
constexpr uint64_t kMicVideoGrace = 4'000'000;
// A starting minimum of 600 seconds, which the first measured write replaces; a period without
// writes logs it unchanged as 600000.00 ms.
constexpr int64_t kSendTimeStart = 600'000'000;
constexpr int64_t kRttStep = 250'000;
constexpr int64_t kRttFloor = 500'000;
// Counted in ticks that sent no frame; shorter gaps leave the sample time alone.
constexpr int32_t kGapSkipFrom = 13;
constexpr int32_t kRestartGap = 3;
// The bit of the connection's server flags that allows muted frames to be left out in sendPacket.
constexpr uint32_t kServerSilenceWhileMuted = 0x1;

qlog_logger* loggerOf(const mic_stream* stream)
{
    return stream ? stream_context_get_logger(stream->context) : nullptr;
}

#define MIC_LOG(stream, level, ...) qlog_printf(loggerOf(stream), level, __VA_ARGS__)

uint64_t nowUsec(const mic_stream* stream)
{
    return stream_clock_usec(stream->clock);
}

// Stores the failure's class where the caller asked for one and hands the code back, so a failing
// path can do both in its return statement.
int micFail(int32_t* disconnect_class, int32_t cls, int code)
{
    if (disconnect_class)
        *disconnect_class = cls;
    return code;
}

// Clears the pointer as well, so a second call does nothing.
void freeResampler(mic_stream* stream)
{
    if (stream->resampler)
        speex_resampler_destroy(static_cast<SpeexResamplerState*>(stream->resampler));
    stream->resampler = nullptr;
}

// --- device-layer state ---

// The device-layer state word, as the stream drives it. False with the failure set when the
// device layer reported an interruption or a failure.
bool checkDeviceState(mic_stream* stream, bool hasData, int* code, int32_t* cls)
{
    stream_context* client = stream->context;
    int32_t seen = stream_context_get_snd_state(client);
    // Each round decides on the value last seen; a failed swap puts the current value into seen,
    // so the next round decides afresh instead of overwriting another thread's change.
    for (;;) {
        int32_t wanted;
        switch (seen) {
        // A restart ends in one of two ways: three ticks in a row without a frame make the device
        // inactive, or enough frames sent during the restart make it active. The gap is tested
        // first, and until either holds the state stays.
        case AUDIO_CLIENT_SND_RESTART:
            if (stream->gap_count.load() >= kRestartGap)
                wanted = AUDIO_CLIENT_SND_INACTIVE;
            else if (stream->restart_count >= MIC_STREAM_RESTART_FRAMES)
                wanted = AUDIO_CLIENT_SND_ACTIVE;
            else
                return true;
            break;
        // A whole frame waiting in the buffer is the sign that the device delivers again.
        case AUDIO_CLIENT_SND_INACTIVE:
            if (!hasData)
                return true;
            wanted = AUDIO_CLIENT_SND_ACTIVE;
            break;
        // The word itself is not changed here, so later checks fail too until something else sets
        // it.
        case AUDIO_CLIENT_SND_INTERRUPTED:
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "acknowledged snd_state AUDIO_CLIENT_SND_INTERRUPTED");
            *code = micFail(cls, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_FAILED);
            return false;
        case AUDIO_CLIENT_SND_FAILED:
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "acknowledged snd_state AUDIO_CLIENT_SND_FAILED");
            *code = micFail(cls, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_FAILED);
            return false;
        default: return true;
        }
        if (stream_context_swap_snd_state(client, seen, wanted, &seen)) {
            MIC_LOG(stream, QLOG_LOGGER_INFO, "changing snd_state %s",
                    wanted == AUDIO_CLIENT_SND_ACTIVE ? "AUDIO_CLIENT_SND_ACTIVE" : "AUDIO_CLIENT_SND_INACTIVE");
            // The next restart has to count its frames from zero.
            stream->restart_count = 0;
            return true;
        }
        // Another thread changed the word first: check again on what it holds now.
    }
}

// --- frames ---

// Before every frame: after a run of ticks without frames, the sample time jumps over the
// interruption so that the receiver sees it in the sample clock.
void gapSkip(mic_stream* stream, uint64_t now)
{
    const int32_t gap = stream->gap_count.load();
    // Before the first frame there is no earlier sample time for the receiver to measure a jump
    // against.
    if (stream->frames_sent == 0 || gap < kGapSkipFrom)
        return;
    // Only whole frames count; they will be sent and will move the sample clock themselves, so
    // they must not be skipped as well.
    const auto queued = static_cast<int32_t>(signal_buf_available(stream->signal_buffer) / MIC_STREAM_FRAME);
    // With a gap of 20 ticks and an empty buffer the skip is 20 frames; with 3 frames queued it is
    // 20 - 3 + 1 = 18.
    const int32_t skip = gap - queued + (queued > 0 ? 1 : 0);
    const uint64_t since = now - stream->last_send;
    // The jump needs more than 10 ms of real time per skipped frame: 18 frames need over 180 ms
    // since the last send. This keeps ticks that merely ran in quick succession from pushing the
    // sample clock ahead.
    if (skip > 0 && static_cast<uint64_t>(skip) * 10'000 < since) {
        MIC_LOG(stream, QLOG_LOGGER_INFO, "mic_stream gap=%d skip=%d timegap=%d", gap, skip,
                static_cast<int>(since / 1000));
        rt_packet_audio* audio = stream->packet->audio;
        audio->set_sample_time(audio,
                               audio->get_sample_time(audio) + static_cast<uint32_t>(skip) * stream->codec_frame);
    }
}

// Reads one frame and brings it to the codec's rate: 0 with *frame the samples to fill the packet
// with, or a failure code.
int readFrame(mic_stream* stream, const int16_t** frame, double* captureTime, int32_t* cls)
{
    const uint64_t now = nowUsec(stream);
    gapSkip(stream, now);
    uint32_t read = 0;
    double time = 0;
    int status = signal_buf_read(stream->signal_buffer, stream->read_buffer, MIC_STREAM_FRAME, &read, &time);
    // Callers check first that a whole frame is available, so a short read is treated as a
    // failure; it is logged as error 1 when the buffer itself reported none.
    if (status != 0 || read != MIC_STREAM_FRAME) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "signal_buf_read failed; err=%d\n", status != 0 ? status : 1);
        return micFail(cls, MIC_STREAM_CLASS_TRANSPORT, MIC_STREAM_ERR_SIGNAL_BUFFER);
    }
    // Renews both the wait before empty frames and the read timeout of the tick.
    stream->last_read = now;
    *captureTime = time;
    // A muted frame is still taken out of the buffer, so that old sound does not pile up and
    // last_read stays current, but it is neither resampled nor measured.
    if (mic_stream_is_muted(stream)) {
        stream->level.store(MIC_STREAM_LEVEL_MUTED);
        *frame = stream->read_buffer;
        return 0;
    }
    const int16_t* codecFrame = stream->read_buffer;
    // The rate is tested as well as the pointer, because a resampler made for an earlier codec
    // stays in place when a 16 kHz codec follows.
    if (codec_sample_rate(stream->codec) != kMicRate && stream->resampler) {
        // Both counts go in as what is available and come back as the samples consumed and
        // produced.
        spx_uint32_t in = MIC_STREAM_FRAME;
        spx_uint32_t out = stream->codec_frame;
        int error = speex_resampler_process_int(static_cast<SpeexResamplerState*>(stream->resampler), 0,
                                                stream->read_buffer, &in, stream->resample_buffer, &out);
        if (error != RESAMPLER_ERR_SUCCESS) {
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "Failed to resample %d samples with error %d", MIC_STREAM_FRAME, error);
            return micFail(cls, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_RESAMPLER);
        }
        if (in < MIC_STREAM_FRAME)
            MIC_LOG(stream, QLOG_LOGGER_WARNING, "Only resampled %d samples out of %d", static_cast<int>(in),
                    MIC_STREAM_FRAME);
        if (out != stream->codec_frame) {
            MIC_LOG(stream, QLOG_LOGGER_WARNING, "Resampled %d samples to %d", static_cast<int>(in),
                    static_cast<int>(out));
            // A short frame is completed with silence, so the encoder always gets a whole one.
            std::fill(stream->resample_buffer + out, stream->resample_buffer + stream->codec_frame, int16_t{0});
        }
        codecFrame = stream->resample_buffer;
    }
    // The reset makes the level that of this frame alone; it is measured after resampling, on
    // codec_frame samples.
    stream->level_estimator->reset(stream->level_estimator);
    stream->level_estimator->add_int16(stream->level_estimator, codecFrame, stream->codec_frame);
    stream->level.store(stream->level_estimator->level_int16(stream->level_estimator));
    *frame = codecFrame;
    return 0;
}

// The audio part and the packet's other fields for one frame (samples none for an empty frame).
int fillPacket(mic_stream* stream, const int16_t* samples, double captureTime, int32_t* cls)
{
    stream_context* client = stream->context;
    rt_packet* packet = stream->packet;
    rt_packet_audio* audio = packet->audio;
    const int32_t poly = stream_context_get_poly_mode(client);
    const uint64_t nowNs = stream_clock_nsec(stream->clock);
    const uint64_t now = nowNs / 1000;

    // The divisor is the one the previous sendPacket left: 10 after a throttled packet, which
    // makes this one go without audio. A poly brain serving clients encodes its frame in either
    // case.
    const bool empty = (mic_stream_is_muted(stream) || stream->divisor != 1) && poly != AUDIO_CLIENT_POLY_BRAIN_SERVING;
    // The packet object is reused for every frame, so flags of the last one, such as a ping, must
    // not carry over.
    audio->clear_flags(audio);
    if (!samples || empty) {
        audio->set_audio_length(audio, 0);
        if (!stream->presenter.load())
            audio->add_flags(audio, qrp::FLAG_NON_PRESENTER);
    } else {
        // Goes in as the room in the packet's audio area and comes back as the encoded length.
        size_t bytes = audio->get_max_audio_bytes(audio);
        if (codec_encode(stream->codec, samples, stream->codec_frame, audio->get_audio(audio), &bytes) != 0) {
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "Failed to encode %d samples with error %d",
                    static_cast<int>(stream->codec_frame), -1);
            return micFail(cls, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_ENCODE);
        }
        audio->set_audio_length(audio, static_cast<uint32_t>(bytes));
    }

    // An offset of 0 means there is nothing to echo. Otherwise the offset in seconds is added to
    // the present time in nanoseconds: 5,000,000,000 with 0.25 gives 5,250,000,000. A packet with
    // an echo time is exempt from both ways of dropping in sendPacket.
    const double offset = stream_context_take_server_time_offset(client);
    audio->set_echo_time(audio, offset != 0 ? static_cast<uint64_t>(static_cast<double>(nowNs) + offset * 1e9) : 0);
    audio->set_total_frames_lost(audio, static_cast<uint32_t>(stream_context_get_frames_lost(client)));
    audio->set_playout_delay(audio,
                             poly == AUDIO_CLIENT_POLY_CLIENT
                                 ? static_cast<uint64_t>(stream_context_get_poly_playout_delay(client) * 1e9)
                                 : 0);

    // Pings and clock times go only with captured frames, since an empty frame has no capture time
    // to report.
    if (samples) {
        if (poly == AUDIO_CLIENT_POLY_CLIENT) {
            audio->set_client_time(audio, static_cast<uint64_t>(captureTime * 1e9));
            audio->set_server_time(audio, nowNs);
        }
        // Unthrottled, a ping is due every second; with a divisor of 10 it is due every 100 ms.
        // Pings are exempt from throttling, so the round trip goes on being measured while other
        // packets are held back, and that measurement is what ends the throttling.
        if (now - stream->last_ping >= kMicSecond / stream->divisor && poly != AUDIO_CLIENT_POLY_CLIENT) {
            audio->add_flags(audio, qrp::FLAG_PING);
            // The sequence number is the one this packet will carry, because sendPacket advances
            // it only after rendering.
            stream_context_record_ping(client, static_cast<uint16_t>(audio->get_seq(audio)), static_cast<int64_t>(now));
            stream->last_ping = now;
        }
        // Between the once-a-second times the fields are zeroed, because the packet still holds
        // the last values and sendPacket does not leave out a muted packet with a server time. A
        // poly client keeps the times set above in each captured frame.
        if (now - stream->last_ntp < kMicSecond) {
            if (poly != AUDIO_CLIENT_POLY_CLIENT) {
                audio->set_server_time(audio, 0);
                audio->set_client_time(audio, 0);
            }
            audio->set_ntp_time(audio, 0);
        } else {
            media_sync_hub_s* hub = nullptr;
            uint64_t ntp = 0;
            bool haveNtp = false;
            uint64_t t1 = 0;
            uint64_t t2 = 0;
            if (stream->media_context && stream->media_context->get_sync_hub(stream->media_context, &hub) == 0 && hub) {
                const bool sending = hub->get_video_sending(hub) != 0;
                // Notes the moment the hub is first seen to have stopped sending video; as this is
                // looked at once a second, the grace period starts from that look and not from the
                // stop itself.
                if (stream->video_sending && !sending)
                    stream->video_sending_cleared = now;
                stream->video_sending = sending;
                // The clock is read on both sides of the hub's answer, and the middle of the two
                // stands for the moment of that answer.
                t1 = stream_clock_nsec(stream->clock);
                haveNtp = hub->get_ntp_time(hub, &ntp) == 0;
                t2 = stream_clock_nsec(stream->clock);
            }
            uint64_t ntpTime = 0;
            if (haveNtp && (stream->video_sending || now - stream->video_sending_cleared <= kMicVideoGrace)) {
                // The NTP time of the capture instant: the hub's time less the capture's age.
                const double age = static_cast<double>(t1 / 2 + t2 / 2) / 1e9 - captureTime;
                // NTP time counts 2^32 units per second, so an age of 0.05 s takes off 214,748,365
                // units. The step through a signed integer lets a slightly negative age add to the
                // time instead.
                ntpTime = ntp - static_cast<uint64_t>(static_cast<int64_t>(std::llround(age * 4294967296.0)));
            }
            audio->set_ntp_time(audio, ntpTime);
            if (poly != AUDIO_CLIENT_POLY_CLIENT) {
                // The capture time moved onto the server's clock, in seconds; a result that is not
                // positive is sent as 0.
                const double server = stream_context_add_clock_offset(client, captureTime);
                audio->set_server_time(audio, server > 0 ? static_cast<uint64_t>(server * 1e9) : 0);
                audio->set_client_time(audio, 0);
            }
            stream->last_ntp = now;
        }
    } else if (poly != AUDIO_CLIENT_POLY_CLIENT) {
        // An empty frame carries no time of a capture.
        audio->set_server_time(audio, 0);
        audio->set_client_time(audio, 0);
        audio->set_ntp_time(audio, 0);
    }

    // Takes the previous frame's records off the reused packet, so statistics travel once.
    packet->set_client_stats(packet, nullptr, 0);
    if (poly != AUDIO_CLIENT_POLY_CLIENT && now - stream->last_client_stats > kMicSecond) {
        client_stats* stats = stream_context_get_stats(client);
        if (stats) {
            // The lock covers both collecting the records and handing them to the packet.
            client_stats_lock(stats);
            int32_t count = 0;
            qrp::ClientStatsMessage** records = client_stats_collect(stats, &count, now);
            packet->set_client_stats(packet, records, static_cast<size_t>(count));
            client_stats_unlock(stats);
        }
        // Set even when there is no statistics object, so the next attempt comes a second later
        // and not on the next frame.
        stream->last_client_stats = now;
    }
    return 0;
}

// Renders and sends the filled packet: 0 (also for a packet dropped on purpose) or a failure.
int sendPacket(mic_stream* stream, int64_t* sendTime, int32_t* cls)
{
    rt_packet* packet = stream->packet;
    rt_packet_audio* audio = packet->audio;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    // Once rendered, the bytes belong to this function, and each later way out frees them.
    int status = packet->render(packet, &bytes, &length);
    if (status != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "failed to render rt_packet; error=%d", status);
        return micFail(cls, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_RENDER);
    }
    // The sample clock advances for a rendered packet even if it is then left out, so the
    // receiver's time line keeps its true length. The rendered bytes already hold the old value.
    audio->set_sample_time(audio, audio->get_sample_time(audio) + stream->codec_frame);
    const uint64_t now = nowUsec(stream);
    stream->last_send = now;

    uint32_t flags = 0;
    audio->get_flags(audio, &flags);
    size_t statsCount = 0;
    packet->get_client_stats(packet, &statsCount);
    const int32_t poly = stream_context_get_poly_mode(stream->context);
    if (mic_stream_is_muted(stream)) {
        const uint32_t counter = stream->muted_frames.load(std::memory_order_relaxed);
        // The first 250 muted frames let one in 5 through, later ones one in 20. At a frame per 20
        // ms pass that is one per 100 ms for 5 seconds, then one per 400 ms. Counter 0 passes, so
        // the start of a mute is sent at once; around the change, 245 passes and the next is 260.
        const uint32_t every = counter > 249 ? 20 : 5;
        // Only a packet that carries nothing but silence may be left out: an echo time, a ping, a
        // server time or statistics each force it through, and so does either poly mode.
        const bool suppressible = (stream->server_flags & kServerSilenceWhileMuted)
            && poly != AUDIO_CLIENT_POLY_BRAIN_SERVING && poly != AUDIO_CLIENT_POLY_CLIENT
            && audio->get_echo_time(audio) == 0 && !(flags & qrp::FLAG_PING) && audio->get_server_time(audio) == 0
            && statsCount == 0;
        const bool drop = suppressible && counter % every != 0;
        stream->muted_frames.store(counter + 1, std::memory_order_relaxed);
        // Leaves before the sequence number advances, so the receiver sees no missing packet,
        // unlike with the throttled packets below.
        if (drop) {
            free(bytes);
            return 0;
        }
    }
    // Wraps at 16 bits: 65535 is followed by 0. The new number is for the next packet, as this one
    // is already rendered.
    audio->set_seq(audio, (audio->get_seq(audio) + 1) & 0xffff);
    const bool droppable = !(flags & qrp::FLAG_PING) && audio->get_echo_time(audio) == 0;

    const int64_t rtt = stream_context_get_round_trip_time(stream->context);
    const int64_t previous = stream->previous_rtt;
    // A previous value of 0 means no round trip was known at the last packet, so there is nothing
    // to compare with.
    if (previous != 0) {
        // The score is 0 at best and sinks by one for each packet that finds the round trip longer
        // by a full step than the packet before did. A slow rise made of smaller steps does not
        // lower it.
        if (rtt - previous >= kRttStep) {
            stream->network_score = std::max(stream->network_score - 1, int32_t{MIC_STREAM_NETWORK_SCORE_MIN});
            MIC_LOG(stream, QLOG_LOGGER_INFO, "degrading network_score=%d", stream->network_score);
        }
        // Recovery is quicker than decline: one such drop takes -6 to -2, and another brings it to
        // 0.
        if (previous - rtt >= kRttStep) {
            stream->network_score = std::min(stream->network_score + 4, 0);
            MIC_LOG(stream, QLOG_LOGGER_INFO, "improving network_score=%d", stream->network_score);
        }
        // A short enough round trip clears the score at once, whatever the steps before it were.
        if (rtt <= kRttFloor && stream->network_score != 0) {
            stream->network_score = 0;
            MIC_LOG(stream, QLOG_LOGGER_INFO, "rtt floor network_score=%d", stream->network_score);
        }
    }
    stream->previous_rtt = rtt;

    // The packet is given up after its sequence number was used, and the caller still counts it as
    // a sent frame. The divisor of 10 makes the following frame go without audio and brings pings
    // closer together.
    if (droppable && stream->network_score < MIC_STREAM_THROTTLE_SCORE) {
        ++stream->throttled;
        stream->divisor = 10;
        free(bytes);
        return 0;
    }
    // A packet that gets this far, a ping included, restores the normal divisor; while the score
    // stays low the next droppable packet sets it to 10 again.
    stream->divisor = 1;
    int result = 0;
    // The draw is from 0 to 99, so a rate of 5 loses 5 values in 100 and a rate of 100 loses every
    // packet.
    if (stream->simulated_loss_rate > 0
        && std::uniform_int_distribution<int32_t>(0, 99)(stream->random) < stream->simulated_loss_rate) {
        ++stream->simulated_losses;
    } else {
        // Only the write is timed, and the time is added up because one tick may send several
        // packets.
        const uint64_t before = nowUsec(stream);
        status = stream->transport->write(stream->transport_handle, bytes, length);
        *sendTime += static_cast<int64_t>(nowUsec(stream) - before);
        // A failed write does not return here, so the packet is still counted and its bytes are
        // freed.
        if (status != 0) {
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "failed to write to transport; error=%d", status);
            result = micFail(cls, MIC_STREAM_CLASS_TRANSPORT, MIC_STREAM_ERR_WRITE);
        }
    }
    ++stream->period_packets;
    stream->period_bytes += static_cast<uint32_t>(length);
    free(bytes);
    return result;
}

// The test tone or, without audio, silence: one frame into the signal buffer.
int fillSource(mic_stream* stream)
{
    int16_t frame[MIC_STREAM_FRAME];
    // The tone wins over no_audio. Its phase counts samples across frames, so the wave continues
    // without a break at frame borders; at 400 Hz one cycle takes 16000 / 400 = 40 samples, and
    // the peak is 0.2 * 32768, rounded to 6554.
    if (stream->test_tone > 0) {
        for (uint32_t i = 0; i < MIC_STREAM_FRAME; ++i) {
            const double phase =
                2 * std::numbers::pi * stream->test_tone * static_cast<double>(stream->tone_phase++) / kMicRate;
            frame[i] = static_cast<int16_t>(std::lround(0.2 * 32768 * std::sin(phase)));
        }
    } else if (stream->no_audio) {
        std::fill(frame, frame + MIC_STREAM_FRAME, int16_t{0});
    } else {
        // Real sound comes from the device callback, so nothing is added.
        return 0;
    }
    return signal_buf_write(stream->signal_buffer, frame, MIC_STREAM_FRAME, stream_clock_seconds(stream->clock));
}

// False outside a connection, as mic_stream_io_end clears all three pointers.
bool hasPacketObjects(const mic_stream* stream)
{
    return stream->packet && stream->transport && stream->transport_handle;
}

// Brings the stream to the codec of a connection's record. The new codec is made and initialised
// before the old one is freed, so a failure in making it leaves the stream with the codec it had.
int micSetCodec(mic_stream* stream, int32_t mode)
{
    if (mode < 1 || mode > 10) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "Mic codec mode is not valid; mode=%d", mode);
        return MIC_STREAM_ERR_CODEC;
    }
    // A reconnection with the same mode keeps the codec, the resampler and the buffer.
    if (codec_get_mode(stream->codec) == mode)
        return 0;
    codec_t* codec = codec_alloc();
    if (!codec) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "Error allocating new mic codec");
        return MIC_STREAM_ERR_NO_MEMORY;
    }
    int status = codec_init(codec, mode, nullptr);
    if (status != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "codec_init returned error %d", status);
        codec_free(codec);
        return MIC_STREAM_ERR_CODEC;
    }
    const int rate = codec_sample_rate(codec);
    const auto frame = static_cast<uint32_t>(codec_samples_per_frame(codec));
    // A codec with the old codec's rate can go on with the existing resampler, and a 16 kHz codec
    // needs none. Going from 16000 to 24000 makes a new one: one channel, with a quality setting
    // of 1.
    if (rate != codec_sample_rate(stream->codec) && rate != kMicRate) {
        int error = 0;
        SpeexResamplerState* resampler = speex_resampler_init(1, kMicRate, static_cast<spx_uint32_t>(rate), 1, &error);
        if (!resampler) {
            codec_free(codec);
            return MIC_STREAM_ERR_RESAMPLER;
        }
        freeResampler(stream);
        stream->resampler = resampler;
    }
    // Replaced even when the rate stayed the same, because the new codec's frame may have another
    // length.
    if (rate != kMicRate) {
        auto* buffer = static_cast<int16_t*>(calloc(frame, sizeof(int16_t)));
        if (!buffer) {
            MIC_LOG(stream, QLOG_LOGGER_ERROR, "failed to allocate resample buffer");
            codec_free(codec);
            return MIC_STREAM_ERR_NO_MEMORY;
        }
        free(stream->resample_buffer);
        stream->resample_buffer = buffer;
    }
    codec_free(stream->codec);
    stream->codec = codec;
    stream->codec_frame = frame;
    // This is the stream's own copy of the record, not the caller's.
    trn_conn_rec_set_codec(stream->record, mode);
    return 0;
}

// Also used on a half-made stream by mic_stream_create, where the members not yet made are null.
// The packet and the device are not freed here; mic_stream_destroy deals with them first.
void releaseObjects(mic_stream* stream)
{
    trn_conn_rec_free(stream->record);
    signal_buf_free(stream->signal_buffer);
    codec_free(stream->codec);
    freeResampler(stream);
    free(stream->resample_buffer);
    free(stream->read_buffer);
    if (stream->level_estimator)
        stream->level_estimator->destroy(stream->level_estimator);
    free(stream->device_id);
    delete stream;
}

// The initialisers are matched by position, so their order must follow the fields of
// mic_stream_ops.
const mic_stream_ops kOps = {
    mic_stream_close_device,  mic_stream_destroy,        _mic_stream_io_beginning, mic_stream_io_end,
    mic_stream_report_stats,  mic_stream_mark_cant_hear, mic_stream_is_muted,      mic_stream_get_level,
    mic_stream_get_gap_count, mic_stream_open_device,    mic_stream_read_frame,    mic_stream_send_frame,
    mic_stream_set_device_id, mic_stream_set_muted,      mic_stream_set_presenter, _mic_stream_start_audio,
    _mic_stream_stop_audio,   mic_stream_tick,
};

// Anything outside 0 to 100 becomes 100, so both -1 and 250 lose every packet.
int32_t micLossRateFromEnvironment(const char* name)
{
    int32_t rate = qsys_env_get_int(name, 0);
    return rate > 100 || rate < 0 ? 100 : rate;
}

} // namespace

// Makes a stream without opening a device or starting a connection. On failure everything made so
// far is freed and *out stays null; the context is kept as a pointer and must outlive the stream.
int mic_stream_create(stream_context* context, const char* device_id, int32_t test_tone, uint8_t no_audio,
                      mic_stream** out)
{
    if (!out)
        return MIC_STREAM_ERR_NO_OUT;
    *out = nullptr;
    // The braces zero the members, which releaseObjects relies on when a later step fails.
    auto* stream = new (std::nothrow) mic_stream{};
    if (!stream)
        return MIC_STREAM_ERR_NO_MEMORY;
    // The stream's own random source: the process's generator is never reseeded here.
    stream->random.seed(std::random_device{}());
    stream->ops = kOps;
    stream->context = context;
    stream->level.store(MIC_STREAM_LEVEL_MUTED);
    stream->codec = codec_alloc();
    stream->read_frame = MIC_STREAM_FRAME;
    stream->codec_frame = MIC_STREAM_FRAME;
    stream->test_tone = test_tone;
    stream->no_audio = no_audio != 0;
    stream->first_io = true;
    // -1 means that nobody has chosen yet: it reads as not muted, and the first connection's
    // record may replace it.
    stream->muted.store(-1);
    // The largest value stands for no fill measured yet, both here and after each report.
    stream->fill_min.store(UINT32_MAX);
    stream->send_time_min = kSendTimeStart;
    if (!stream->codec || (device_id && !(stream->device_id = strdup(device_id)))) {
        releaseObjects(stream);
        return MIC_STREAM_ERR_NO_MEMORY;
    }
    stream->signal_buffer = signal_buf_alloc();
    if (!stream->signal_buffer || signal_buf_init(stream->signal_buffer, MIC_STREAM_SIGNAL_BUFFER, kMicRate) != 0) {
        releaseObjects(stream);
        return MIC_STREAM_ERR_SIGNAL_BUFFER;
    }
    stream->read_buffer = static_cast<int16_t*>(calloc(MIC_STREAM_FRAME, sizeof(int16_t)));
    if (!stream->read_buffer) {
        releaseObjects(stream);
        return MIC_STREAM_ERR_NO_MEMORY;
    }
    if (vqe_level_estimator_create(&stream->level_estimator) != 0) {
        releaseObjects(stream);
        return MIC_STREAM_ERR_FAILED;
    }
    stream->simulated_loss_rate = micLossRateFromEnvironment("AUDIO_CLIENT_MIC_STREAM_SIMULATED_LOSS_RATE");
    stream->log_stats = qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 0) != 0;
    if (media_context_get_shared(&stream->media_context) != 0) {
        releaseObjects(stream);
        return MIC_STREAM_ERR_FAILED;
    }
    // fillPacket divides by this, so it must not be 0.
    stream->divisor = 1;
    stream->presenter.store(true);
    stream->initialised = true;
    *out = stream;
    return MIC_STREAM_OK;
}

// Does nothing without an open device. Forgetting the device is what lets mic_stream_open_device
// open one again.
void mic_stream_close_device(mic_stream* stream)
{
    if (!stream || !stream->device)
        return;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (api)
        api->mic_close(stream->device);
    stream->device = nullptr;
    MIC_LOG(stream, QLOG_LOGGER_INFO, "snd mic closed");
}

// The order matters: the device is stopped and closed before the signal buffer is freed, because
// its callback writes into that buffer with the stream as user data.
void mic_stream_destroy(mic_stream* stream)
{
    if (!stream)
        return;
    _mic_stream_stop_audio(stream);
    mic_stream_close_device(stream);
    if (stream->packet)
        stream->packet->destroy(stream->packet);
    releaseObjects(stream);
}

// Prepares the stream for one connection and must succeed before frames can be sent. The transport
// and its handle are only borrowed until mic_stream_io_end; the record is copied. Failures after
// the transport is stored end the connection again, so no half-made state is left for a tick.
int _mic_stream_io_beginning(mic_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                             void* transport_handle, uint32_t server_flags)
{
    if (!stream || !record)
        return MIC_STREAM_ERR_FAILED;
    MIC_LOG(stream, QLOG_LOGGER_INFO, "_mic_stream_io_beginning");
    stream->transport = transport;
    stream->transport_handle = transport_handle;
    stream->server_flags = server_flags;
    trn_conn_rec* copy = trn_conn_rec_dup(record);
    if (!copy) {
        mic_stream_io_end(stream);
        return MIC_STREAM_ERR_NO_MEMORY;
    }
    trn_conn_rec_free(stream->record);
    stream->record = copy;
    // The record's mute, unless the application chose one since the stream was made.
    if (stream->first_io) {
        // The exchange succeeds only while the value is still -1, so a choice made by
        // mic_stream_set_muted at this very moment is not overwritten.
        int8_t unchosen = -1;
        stream->muted.compare_exchange_strong(unchosen,
                                              static_cast<int8_t>(trn_conn_rec_get_mic_mute(copy) != 0 ? 1 : 0));
    }
    stream->first_io = false;
    stream->muted_frames.store(0);
    MIC_LOG(stream, QLOG_LOGGER_INFO, "mic will start %s", mic_stream_is_muted(stream) ? "muted" : "not muted");

    // Must come before the packet is made, whose audio room and frame length are taken from the
    // codec.
    int status = micSetCodec(stream, trn_conn_rec_get_codec(copy));
    if (status != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "failed to set mic codec; error=%d", status);
        mic_stream_io_end(stream);
        return status;
    }
    if (stream->packet)
        stream->packet->destroy(stream->packet);
    stream->packet = nullptr;
    if (rt_packet_create(&stream->packet) != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create rt_packet");
        mic_stream_io_end(stream);
        return MIC_STREAM_ERR_FAILED;
    }
    if (stream->packet->init(stream->packet, static_cast<uint32_t>(codec_max_frame_bytes(stream->codec)),
                             stream->codec_frame)
        != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "Failed to init rt_packet");
        mic_stream_io_end(stream);
        return MIC_STREAM_ERR_FAILED;
    }
    stream->packet->audio->set_codec(stream->packet->audio, static_cast<uint32_t>(codec_get_mode(stream->codec)));

    // One start time serves all timers: the first ping, NTP time and statistics are due about a
    // second into the connection, and the timeouts do not count time spent before it.
    const uint64_t now = nowUsec(stream);
    stream->period_start = now;
    stream->last_send = now;
    stream->last_read = now;
    stream->last_client_stats = now;
    stream->last_ntp = now;
    stream->last_ping = now;
    stream->io_start = now;
    stream->gap_count.store(0);
    stream->period_bytes = 0;
    stream->period_packets = 0;
    stream->frames_sent = 0;
    stream->restart_count = 0;
    stream->tone_phase = 0;
    stream->fill_min.store(UINT32_MAX);
    stream->fill_max.store(0);
    stream->send_time_min = kSendTimeStart;
    stream->send_time_max = 0;
    // What an earlier connection learned about its network does not throttle this one.
    stream->network_score = 0;
    stream->previous_rtt = 0;
    stream->divisor = 1;
    // Set after the counters are reset, because from here on the device callback keeps samples
    // instead of discarding them.
    stream->io_active.store(true);
    stream_context_reset_round_trip(stream->context);
    return MIC_STREAM_OK;
}

// Ends the connection but keeps the device, the codec, the record and the signal buffer for the
// next one. The flag goes down first so that the callback stops storing samples. It may be called
// again without harm, as it also serves failed beginnings.
void mic_stream_io_end(mic_stream* stream)
{
    if (!stream)
        return;
    stream->io_active.store(false);
    if (stream->packet)
        stream->packet->destroy(stream->packet);
    stream->packet = nullptr;
    stream->transport = nullptr;
    stream->transport_handle = nullptr;
}

void mic_stream_report_stats(mic_stream* stream, uint64_t now_usec)
{
    // Also rules out a division by zero and the wrap of the unsigned difference below.
    if (!stream || now_usec <= stream->period_start)
        return;
    // The factor turns counts of the period into counts per second. For 50 packets and 5000 bytes
    // in 1 second it is 1, giving 50 fps and 40 kbps; over 2 seconds it is 0.5, which halves both.
    const double f = 1e6 / static_cast<double>(now_usec - stream->period_start);
    const double fps = stream->period_packets * f;
    const double kbps = stream->period_bytes * f * 8 / 1000;
    const float cpu = qsys_cpu_usage();
    const uint32_t fillMin = stream->fill_min.load();
    // Samples become milliseconds: 320 * 1000 / 16000 = 20. A period in which the callback stored
    // nothing reports 0.
    const double sigMin = fillMin == UINT32_MAX ? 0 : fillMin * 1000.0 / kMicRate;
    const double sigMax = stream->fill_max.load() * 1000.0 / kMicRate;
    client_stats* stats = stream_context_get_stats(stream->context);
    if (stats) {
        client_stats_set(stats, 0, cpu);
        client_stats_set(stats, 1, static_cast<float>(fps));
        client_stats_set(stats, 2, static_cast<float>(kbps));
        client_stats_set(stats, 3, static_cast<float>(sigMax));
        client_stats_set(stats, 4, static_cast<float>(stream->throttled));
    }
    if (stream->log_stats) {
        const uint64_t mark = stream->cant_hear.load();
        // A mark left from before this connection began counts as none.
        const double cantHear = mark > stream->io_start ? static_cast<double>(mark - stream->io_start) / 1e6 : 0;
        MIC_LOG(stream, QLOG_LOGGER_INFO,
                "Mic: fps=%.3f kbps=%1.0f cpu=%1.1f sigbufmin=%1.0f sigbufmax=%1.0f canthear=%1.1f mintrndur=%.2f "
                "maxtrndur=%.2f throttled=%d simulated_loss_rate=%d simulated_losses=%d ",
                fps, kbps, cpu, sigMin, sigMax, cantHear, static_cast<double>(stream->send_time_min) / 1000,
                static_cast<double>(stream->send_time_max) / 1000, static_cast<int>(stream->throttled),
                stream->simulated_loss_rate, static_cast<int>(stream->simulated_losses));
    }
    // Starts the next period. The simulated losses are not reset, so that figure keeps growing
    // over the stream's life.
    stream->period_start = now_usec;
    stream->period_packets = 0;
    stream->period_bytes = 0;
    stream->fill_min.store(UINT32_MAX);
    stream->fill_max.store(0);
    stream->send_time_min = kSendTimeStart;
    stream->send_time_max = 0;
    stream->throttled = 0;
}

// Only the time of the latest call is kept, and it shows up in the logged statistics.
void mic_stream_mark_cant_hear(mic_stream* stream)
{
    if (stream)
        stream->cant_hear.store(nowUsec(stream));
}

// The unchosen value -1 counts as not muted, and so does a null stream.
bool mic_stream_is_muted(const mic_stream* stream)
{
    return stream && stream->muted.load() == 1;
}

int32_t mic_stream_get_level(const mic_stream* stream)
{
    return stream ? stream->level.load() : MIC_STREAM_LEVEL_MUTED;
}

// The number of passes since a frame last went out; it returns to 0 with each frame sent or left
// out on purpose.
int32_t mic_stream_get_gap_count(const mic_stream* stream)
{
    return stream ? stream->gap_count.load() : 0;
}

// Succeeds at once when no audio is wanted or a device is already open. A test tone does not
// prevent the opening, though _mic_stream_start_audio then leaves the device unstarted.
int mic_stream_open_device(mic_stream* stream)
{
    if (!stream)
        return MIC_STREAM_ERR_DEVICE_OPEN;
    if (stream->no_audio || stream->device)
        return 0;
    snd_s* snd = stream_context_get_snd(stream->context);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!snd || !api) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "no snd");
        return MIC_STREAM_ERR_DEVICE_OPEN;
    }
    // The device gets the stream as its callback's user data, so the stream must stay alive until
    // the device is closed.
    int status = api->mic_open(&stream->device, stream_context_get_owner(stream->context), stream->device_id,
                               mic_stream_device_callback, stream);
    if (status != 0) {
        stream->device = nullptr;
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "snd_mic_open failed; device_id=%s err=%d",
                stream->device_id ? stream->device_id : "(null)", status);
        return MIC_STREAM_ERR_DEVICE_OPEN;
    }
    MIC_LOG(stream, QLOG_LOGGER_INFO, "snd mic opened");
    return 0;
}

// The first half of a tick. A result of 0 with *count 0 means that no whole frame is ready, which
// adds to the gap count. The buffer must have room for the larger of MIC_STREAM_FRAME and the
// codec's frame, as its size is not passed in.
int mic_stream_read_frame(mic_stream* stream, int16_t* samples, uint32_t* count, double* capture_time)
{
    if (!stream || !samples || !count)
        return MIC_STREAM_ERR_FAILED;
    *count = 0;
    int code = 0;
    int32_t cls = 0;
    const bool starved = signal_buf_available(stream->signal_buffer) < MIC_STREAM_FRAME;
    if (!checkDeviceState(stream, !starved, &code, &cls))
        return code;
    if (fillSource(stream) != 0)
        return MIC_STREAM_ERR_SIGNAL_BUFFER;
    // Looked at again because fillSource may just have supplied the frame that was lacking.
    if (signal_buf_available(stream->signal_buffer) < MIC_STREAM_FRAME) {
        stream->gap_count.fetch_add(1);
        return 0;
    }
    const int16_t* frame = nullptr;
    double time = 0;
    // readFrame may move the packet's sample clock over a gap, so it cannot run without a packet.
    if (!stream->packet)
        return MIC_STREAM_ERR_FAILED;
    code = readFrame(stream, &frame, &time, &cls);
    if (code != 0)
        return code;
    // The pointer tells which buffer the frame is in, and with it the length: the read buffer
    // holds samples at the microphone's rate, the other one a frame of the codec.
    const uint32_t n = frame == stream->read_buffer ? uint32_t{MIC_STREAM_FRAME} : stream->codec_frame;
    std::copy(frame, frame + n, samples);
    *count = n;
    if (capture_time)
        *capture_time = time;
    return 0;
}

// The second half of a tick, for samples the caller has worked on. There is no count: samples must
// hold a whole codec frame, or be null for an empty one. Volumes and NTP timestamps are attached
// only on this path.
int mic_stream_send_frame(mic_stream* stream, const int16_t* samples, double capture_time,
                          const rt_packet_volume* volumes, size_t volume_count, const rt_packet_ntp_timestamp* ntp,
                          size_t ntp_count)
{
    if (!stream || !hasPacketObjects(stream))
        return MIC_STREAM_ERR_FAILED;
    int32_t cls = 0;
    int code = fillPacket(stream, samples, capture_time, &cls);
    if (code != 0)
        return code;
    stream->packet->set_volumes(stream->packet, volumes, volume_count);
    stream->packet->set_ntp_timestamps(stream->packet, ntp, ntp_count);
    int64_t sendTime = 0;
    code = sendPacket(stream, &sendTime, &cls);
    if (code != 0)
        return code;
    ++stream->frames_sent;
    // A pending restart counts the brain's frames as it counts the tick's: without them the state
    // would leave it only after a gap, and the speaker would drop every frame meanwhile.
    if (stream_context_get_snd_state(stream->context) == AUDIO_CLIENT_SND_RESTART)
        ++stream->restart_count;
    // Ends the gap that mic_stream_read_frame counted.
    stream->gap_count.store(0);
    return 0;
}

// Copies the id before freeing the old one, so running out of memory changes nothing. An open
// device is not touched; the new id is used at the next opening.
int mic_stream_set_device_id(mic_stream* stream, const char* device_id)
{
    if (!stream)
        return MIC_STREAM_ERR_FAILED;
    char* copy = nullptr;
    if (device_id && !(copy = strdup(device_id)))
        return MIC_STREAM_ERR_NO_MEMORY;
    free(stream->device_id);
    stream->device_id = copy;
    return 0;
}

int mic_stream_set_muted(mic_stream* stream, uint8_t muted)
{
    if (!stream)
        return MIC_STREAM_ERR_NO_OUT;
    const int8_t flag = muted != 0 ? 1 : 0;
    // Only a real change restarts the count of muted frames. Repeating the same choice must not,
    // or the thinning in sendPacket would begin again at one frame in 5.
    if (stream->muted.exchange(flag) != flag)
        stream->muted_frames.store(0);
    return 0;
}

// Matters only for frames without audio, which fillPacket flags when the stream is not a
// presenter.
void mic_stream_set_presenter(mic_stream* stream, uint8_t presenter)
{
    if (stream)
        stream->presenter.store(presenter != 0);
}

// The device has to be opened first, unless no audio is wanted. With a test tone it stays
// unstarted, because fillSource supplies the samples.
int _mic_stream_start_audio(mic_stream* stream)
{
    if (!stream)
        return MIC_STREAM_ERR_FAILED;
    MIC_LOG(stream, QLOG_LOGGER_INFO, "_mic_stream_start_audio; audio=%d", stream->no_audio ? 0 : 1);
    if (stream->no_audio)
        return 0;
    if (!stream->device)
        return MIC_STREAM_ERR_FAILED;
    if (stream->test_tone > 0)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    int status = api ? api->mic_start(stream->device) : MIC_STREAM_ERR_FAILED;
    if (status != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "failed to start snd mic; err=%d", status);
        // A device that would not start is closed, so the next attempt has to open it again.
        mic_stream_close_device(stream);
        return status == AUDIO_CLIENT_ERR_NOT_SUPPORTED ? MIC_STREAM_ERR_DEVICE_REFUSED : MIC_STREAM_ERR_DEVICE_START;
    }
    MIC_LOG(stream, QLOG_LOGGER_INFO, "snd mic started");
    return 0;
}

// The device stays open and can be started again. Having no device, or a test tone that never
// started it, counts as success.
int _mic_stream_stop_audio(mic_stream* stream)
{
    if (!stream || !stream->initialised)
        return MIC_STREAM_ERR_FAILED;
    MIC_LOG(stream, QLOG_LOGGER_INFO, "_mic_stream_stop_audio");
    if (stream->test_tone > 0 || !stream->device)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!api || api->mic_stop(stream->device) != 0)
        return MIC_STREAM_ERR_DEVICE_STOP;
    return 0;
}

// One pass of the sending side during a connection. It first checks the timeouts and the device
// state, then sends whatever whole frames are waiting. A result other than 0 comes with the class
// of the failure in *disconnect_class.
int mic_stream_tick(mic_stream* stream, int32_t* disconnect_class)
{
    if (!stream)
        return micFail(disconnect_class, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_FAILED);
    uint64_t now = nowUsec(stream);
    // frames_sent also counts empty frames and those left out on purpose, so this catches a
    // connection on which nothing at all was produced for 8 seconds.
    if (stream->frames_sent == 0 && now - stream->io_start > kFirstFrameTimeout)
        return micFail(disconnect_class, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_NO_FIRST_FRAME);
    const bool starved = signal_buf_available(stream->signal_buffer) < MIC_STREAM_FRAME;
    int code = 0;
    if (!checkDeviceState(stream, !starved, &code, disconnect_class))
        return code;
    if (!hasPacketObjects(stream))
        return micFail(disconnect_class, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_FAILED);
    if (fillSource(stream) != 0)
        return micFail(disconnect_class, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_SIGNAL_BUFFER);

    // Empty frames keep packets flowing while the device is inactive or has delivered no whole
    // frame for more than 8 seconds.
    const bool sendEmpty = stream_context_get_snd_state(stream->context) == AUDIO_CLIENT_SND_INACTIVE
        || (starved && now - stream->last_read > kEmptyAfter);
    uint32_t sent = 0;
    int64_t sendTime = 0;
    if (!starved || sendEmpty) {
        // Sends the whole backlog, so a late pass catches up: three frames queued leave as three
        // packets. An empty frame goes out once per pass.
        for (;;) {
            if (sendEmpty) {
                // The captured path does this inside readFrame.
                gapSkip(stream, nowUsec(stream));
                code = fillPacket(stream, nullptr, 0, disconnect_class);
            } else {
                const int16_t* frame = nullptr;
                double captureTime = 0;
                code = readFrame(stream, &frame, &captureTime, disconnect_class);
                if (code == 0)
                    code = fillPacket(stream, frame, captureTime, disconnect_class);
            }
            if (code == 0)
                code = sendPacket(stream, &sendTime, disconnect_class);
            if (code != 0)
                return code;
            ++stream->frames_sent;
            ++sent;
            stream->gap_count.store(0);
            if (sendEmpty || signal_buf_available(stream->signal_buffer) < MIC_STREAM_FRAME)
                break;
        }
    }
    // These frames are what lets checkDeviceState end the restart on a later pass, once there are
    // enough of them.
    if (stream_context_get_snd_state(stream->context) == AUDIO_CLIENT_SND_RESTART)
        stream->restart_count += sent;
    if (sent == 0)
        stream->gap_count.fetch_add(1);
    // Zero means that nothing was written or no time was measurable, and it must not become the
    // period's minimum. The figures are the sum of a pass's writes, not of single packets, and
    // 10,000 is 10 ms.
    if (sendTime > 0) {
        stream->send_time_min = std::min(stream->send_time_min, sendTime);
        stream->send_time_max = std::max(stream->send_time_max, sendTime);
        if (sendTime > 10'000)
            MIC_LOG(stream, QLOG_LOGGER_WARNING, "mic tick trn send took %.2f msec",
                    static_cast<double>(sendTime) / 1000);
    }
    // The clock is read again because the writes above may have taken a while and readFrame has
    // moved last_read forward.
    now = nowUsec(stream);
    if (now - stream->last_read > kReadTimeout) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "mic signal_buf_read timed out after %d seconds",
                static_cast<int>(kReadTimeout / 1'000'000));
        return micFail(disconnect_class, MIC_STREAM_CLASS_LOCAL_AUDIO, MIC_STREAM_ERR_FAILED);
    }
    return 0;
}

// Called by the device layer with captured samples and their time; it may run beside the tick, so
// it touches only the signal buffer and atomics. It answers 1 when the samples could not be
// stored.
int mic_stream_device_callback(int16_t* samples, uint32_t count, void* user_data, snd_handle*, double time)
{
    auto* stream = static_cast<mic_stream*>(user_data);
    if (!stream)
        return 1;
    // Outside a connection the samples are discarded and the buffer emptied, so that a new
    // connection does not open with old sound.
    if (!stream->io_active.load()) {
        signal_buf_clear(stream->signal_buffer);
        return 0;
    }
    if (signal_buf_write(stream->signal_buffer, samples, count, time) != 0) {
        MIC_LOG(stream, QLOG_LOGGER_ERROR, "sigbuf write failed");
        return 1;
    }
    const uint32_t fill = signal_buf_available(stream->signal_buffer);
    uint32_t seen = stream->fill_min.load();
    // Another thread may reset the value for a new report period between the load and the store. A
    // failed exchange reloads seen, so the fill is compared with the current value.
    while (fill < seen && !stream->fill_min.compare_exchange_weak(seen, fill)) { }
    seen = stream->fill_max.load();
    while (fill > seen && !stream->fill_max.compare_exchange_weak(seen, fill)) { }
    return 0;
}

// The timers hold times of the clock in use when they were set, so a clock with another origin
// should be installed before the connection begins.
void mic_stream_set_clock(mic_stream* stream, stream_clock_fn now_nsec, void* context)
{
    if (stream)
        stream->clock = {now_nsec, context};
}
