#include "media/audio_client/stream/spk_stream.h"

#include "media/audio_client/base/delay_line.h"
#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/signal_strength_table.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_packet.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

namespace {

constexpr int32_t kRate = 16000;
constexpr int kReceivePasses = 201;
constexpr int kFramePasses = 25;
constexpr uint32_t kNotReadyLimit = 751;
constexpr uint32_t kTooFullLimit = 750;
constexpr uint64_t kSecond = 1'000'000;
constexpr uint64_t kQualityRepeat = 5'000'000;
constexpr uint64_t kRumbleQuiet = 5'000'000;
constexpr uint64_t kVideoGrace = 4'000'000;
constexpr int32_t kMicGapResumed = 24;
constexpr int32_t kQuietLevel = -49;
constexpr int32_t kDelayLineFade = 960;
constexpr int64_t kDelayLimit = 500'000;
constexpr int32_t kQualityStatus = 59; // poor connection

qlog_logger* loggerOf(const spk_stream* stream)
{
    return stream ? stream_context_get_logger(stream->context) : nullptr;
}

#define SPK_LOG(stream, level, ...) qlog_printf(loggerOf(stream), level, __VA_ARGS__)

uint64_t nowUsec(const spk_stream* stream)
{
    return stream_clock_usec(stream->clock);
}

int fail(int32_t* disconnect_class, int32_t cls, int code)
{
    if (disconnect_class)
        *disconnect_class = cls;
    return code;
}

bool speakerMuted(const spk_stream* stream)
{
    return stream->record && trn_conn_rec_get_spk_mute(stream->record) != 0;
}

int32_t ownProfile(const spk_stream* stream)
{
    return stream->record ? static_cast<int32_t>(trn_conn_rec_get_locale(stream->record)) : 0;
}

// --- frame records ---

bool allocFrame(spk_frame& frame, uint32_t capacity)
{
    free(frame.samples);
    frame = spk_frame{};
    frame.samples = static_cast<int16_t*>(calloc(capacity, sizeof(int16_t)));
    frame.capacity = capacity;
    frame.sequence = -1;
    return frame.samples != nullptr;
}

void freeFrame(spk_frame& frame)
{
    free(frame.samples);
    frame = spk_frame{};
}

void resetFrame(spk_frame& frame)
{
    frame.count = 0;
    frame.time = 0;
    frame.lost = false;
    frame.sequence = -1;
    frame.has_qualities = false;
}

void copyFrame(spk_frame& to, const spk_frame& from)
{
    const uint32_t n = std::min(from.count, to.capacity);
    if (n > 0)
        memcpy(to.samples, from.samples, n * sizeof(int16_t));
    to.count = n;
    to.time = from.time;
    to.lost = from.lost;
    to.sequence = from.sequence;
    to.has_qualities = from.has_qualities;
}

spk_frame* frames(spk_stream* stream, int i)
{
    spk_frame* all[] = {&stream->current, &stream->resampled, &stream->last_written, &stream->first_dropped,
                        &stream->last_dropped};
    return all[i];
}

// --- time conversions ---

double convert(uint64_t referenceTime, uint32_t referenceSample, uint32_t sample, int rate)
{
    if (referenceTime == 0 || rate <= 0)
        return 0;
    return static_cast<int32_t>(sample - referenceSample) / static_cast<double>(rate)
        + static_cast<double>(referenceTime) / 1e9;
}

int codecRate(const spk_stream* stream)
{
    const int rate = codec_sample_rate(stream->codec);
    return rate > 0 ? rate : kRate;
}

double serverTimeOf(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->server_ref_time, stream->server_ref_sample, sample, codecRate(stream));
}

double localTimeOf(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->local_ref_time, stream->local_ref_sample, sample, codecRate(stream));
}

double receiveTimeOf(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->receive_ref_time, stream->receive_ref_sample, sample, codecRate(stream));
}

// --- reports ---

int strengthAdapter(const signal_strength_entry* list, uint32_t count, void* context)
{
    auto* stream = static_cast<spk_stream*>(context);
    if (!stream->strength_sink)
        return 0;
    stream->strengths_out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        stream->strengths_out[i] = {static_cast<int32_t>(list[i].profile_id), list[i].value};
    return stream->strength_sink(stream->strengths_out.data(), static_cast<int32_t>(count), stream->strength_context);
}

int32_t qualityLevel(double quality)
{
    return quality == 0 ? 0 : quality < 0.5 ? 1 : 2;
}

// The packet's volumes with the own entry, as levels; reported when they changed.
void reportVolumes(spk_stream* stream, const rt_packet* packet)
{
    size_t count = 0;
    const rt_packet_volume* list = packet->get_volumes(packet, &count);
    if (count == 0)
        return;
    std::vector<audio_client_profile_value>& work = stream->work_volumes;
    work.clear();
    for (size_t i = 0; i < count; ++i)
        work.push_back({list[i].profile_id, list[i].level});
    if (!speakerMuted(stream)) {
        const int32_t own = ownProfile(stream);
        const int32_t level = stream_context_get_mic_level(stream->context);
        auto found = std::find_if(work.begin(), work.end(), [own](const auto& pair) { return pair.profile_id == own; });
        if (found != work.end())
            found->value = level;
        else
            work.push_back({own, level});
    }
    if (stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_BRAIN_SERVING)
        stream->poly_volumes = work;
    for (audio_client_profile_value& pair : work)
        pair.value = spk_stream_volume_level(pair.value);
    const bool changed = work.size() != stream->volumes.size()
        || !std::equal(work.begin(), work.end(), stream->volumes.begin(),
                       [](const auto& a, const auto& b) { return a.profile_id == b.profile_id && a.value == b.value; });
    if (!changed)
        return;
    stream->volumes = work;
    if (stream->volume_sink)
        stream->volume_sink(stream->volumes.data(), static_cast<int32_t>(stream->volumes.size()),
                            stream->volume_context);
}

// --- quality ---

double metric(const uint32_t* ring, uint32_t index, uint32_t fill, uint32_t n)
{
    if (fill == 0)
        return 0;
    const uint32_t newest = ring[(index + SPK_STREAM_QUALITY_RING - 1) % SPK_STREAM_QUALITY_RING];
    // The entry n samples back, or the oldest one kept while fewer were taken.
    const uint32_t back = std::min(n, fill - 1);
    const uint32_t older = ring[(index + SPK_STREAM_QUALITY_RING - 1 - back) % SPK_STREAM_QUALITY_RING];
    if (newest <= older)
        return 0;
    return static_cast<double>(newest - older) / (5.0 * n);
}

void postQualityEvent(spk_stream* stream, int32_t good, int32_t bad, int32_t& lastEvent, uint64_t& lastTime, double x)
{
    const uint64_t now = nowUsec(stream);
    const int32_t verdict = x > 0.5 ? bad : good;
    const bool now_ = verdict == bad && lastEvent == good;
    if (!now_ && now - lastTime <= kQualityRepeat)
        return;
    media_context_s* context = stream_context_get_media_context(stream->context);
    if (context) {
        int status = context->post_event(context, verdict);
        if (status != 0)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "failed to post media %s err=%d", media_event_name(verdict), status);
    }
    if (verdict != lastEvent)
        SPK_LOG(stream, QLOG_LOGGER_INFO, "posted media event %s", media_event_name(verdict));
    lastEvent = verdict;
    lastTime = now;
    if (verdict == bad && ++stream->bad_events >= 3) {
        stream->bad_events = 0;
        if (!speakerMuted(stream))
            stream_context_post_event(stream->context, AUDIO_CLIENT_EVENT_QUALITY, kQualityStatus);
    }
}

void checkQuality(spk_stream* stream)
{
    stream->ring_up[stream->ring_index] = stream->largest_frames_lost;
    stream->ring_down[stream->ring_index] = static_cast<uint32_t>(stream->concealed_total);
    stream->ring_index = (stream->ring_index + 1) % SPK_STREAM_QUALITY_RING;
    stream->ring_fill = std::min<uint32_t>(stream->ring_fill + 1, SPK_STREAM_QUALITY_RING);
    stream->up10 = metric(stream->ring_up, stream->ring_index, stream->ring_fill, 10);
    stream->up50 = metric(stream->ring_up, stream->ring_index, stream->ring_fill, 50);
    stream->down10 = metric(stream->ring_down, stream->ring_index, stream->ring_fill, 10);
    stream->down50 = metric(stream->ring_down, stream->ring_index, stream->ring_fill, 50);
    postQualityEvent(stream, MEDIA_EVENT_AUDIO_UP_IS_GOOD, MEDIA_EVENT_AUDIO_UP_IS_BAD, stream->last_up_event,
                     stream->last_up_time, stream->up50);
    if (!speakerMuted(stream))
        postQualityEvent(stream, MEDIA_EVENT_AUDIO_DOWN_IS_GOOD, MEDIA_EVENT_AUDIO_DOWN_IS_BAD, stream->last_down_event,
                         stream->last_down_time, stream->down50);
    stream->up_quality = std::max(0.0, 1 - std::max(stream->up50, stream->up10));
    stream->down_quality = std::max(0.0, 1 - std::max(stream->down50, stream->down10));
    stream->own_quality = std::min(stream->up_quality, stream->down_quality);
    const int32_t level = qualityLevel(stream->own_quality);
    if (level <= 1 && stream->rumble_strips) {
        const uint64_t now = nowUsec(stream);
        if (now - stream->io_start > kRumbleQuiet && stream->settled.load() && stream->mic_gap <= kMicGapResumed
            && now - stream->mic_resume_time > kRumbleQuiet) {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble");
            stream->last_rumble = now;
            audio_cues* cues = stream_context_get_cues(stream->context);
            int status = cues ? cues->play(cues, AUDIO_CUE_RUMBLE_STRIPS, 0, 1) : AUDIO_CUES_ERR_FAILED;
            if (status != 0)
                SPK_LOG(stream, QLOG_LOGGER_WARNING, "failed to play low signal strength cue; err=%d", status);
        } else {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble suppressed");
        }
    }
    stream->strengths->set(stream->strengths, static_cast<uint32_t>(ownProfile(stream)), level);
    stream->strengths->notify(stream->strengths);
}

// --- writing frames ---

void writeFrame(spk_stream* stream, spk_frame& frame)
{
    copyFrame(stream->last_written, frame);
    if (stream->no_audio)
        return;
    const int32_t poly = stream_context_get_poly_mode(stream->context);
    if (poly != AUDIO_CLIENT_POLY_CLIENT) {
        media_context_s* context = stream_context_get_media_context(stream->context);
        media_sync_hub_s* hub = nullptr;
        int64_t offset = 0;
        if (context && context->get_sync_hub(context, &hub) == 0 && hub)
            offset = hub->get_offset(hub);
        const auto delay = static_cast<int32_t>(
            std::max<int64_t>(0,
                              std::llround(static_cast<double>(offset) * kRate / 1e6)
                                  + std::llround(stream_context_get_extra_delay(stream->context) * kRate / 1000)));
        if (delay != stream->sync_delay_samples) {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream new sync delay: %.2f msec", delay * 1000.0 / kRate);
            if (stream->delay_line->set_delay(stream->delay_line, static_cast<uint32_t>(delay)) != 0)
                SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->set_delay, invalid delay %ld",
                        static_cast<long>(delay));
            stream->sync_delay_samples = delay;
        }
    }
    if (stream->delay_line->write(stream->delay_line, frame.samples, frame.count) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->write failed");
    } else {
        uint32_t n = frame.count;
        if (stream->delay_line->read(stream->delay_line, frame.samples, &n) != 0)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->read failed");
    }
    const double delaySeconds = stream->delay_line->get_delay(stream->delay_line) / static_cast<double>(kRate);
    if (frame.time != 0)
        frame.time -= delaySeconds;
    stream->sync_delay_ms = delaySeconds * 1000;

    if (!stream->settled.load() || stream_context_get_snd_state(stream->context) != AUDIO_CLIENT_SND_ACTIVE) {
        ++stream->not_ready_run;
        ++stream->not_ready_period;
        if (stream->not_ready_run % 50 == 0)
            SPK_LOG(stream, QLOG_LOGGER_WARNING, "snd not ready, dropped %d frames",
                    static_cast<int>(stream->not_ready_run));
    } else {
        signal_buf_write(stream->signal_buffer, frame.samples, frame.count, frame.time);
        if (stream->not_ready_run > 0) {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "snd ready, dropped %d frames", static_cast<int>(stream->not_ready_run));
            stream->not_ready_run = 0;
        }
    }
    if (stream->frame_callback) {
        spk_stream_frame_info info{};
        info.samples = frame.samples;
        info.count = frame.count;
        info.play_time = stream_context_get_poly_playout_delay(stream->context)
            - stream_context_get_extra_delay(stream->context) / 1000;
        info.poly_volume_count = static_cast<int32_t>(stream->poly_volumes.size());
        info.poly_volumes = stream->poly_volumes.empty() ? nullptr : stream->poly_volumes.data();
        if (frame.has_qualities) {
            const signal_strength_entry* list = nullptr;
            uint32_t count = 0;
            stream->strengths->get(stream->strengths, &list, &count);
            stream->strengths_out.resize(count);
            for (uint32_t i = 0; i < count; ++i)
                stream->strengths_out[i] = {static_cast<int32_t>(list[i].profile_id), list[i].value};
            info.signal_strength_count = count;
            info.signal_strengths = count ? stream->strengths_out.data() : nullptr;
        }
        if (stream->profile_ntp_count > 0 && stream->profile_ntp_sample == stream->current_sample_time) {
            info.ntp_count = static_cast<uint32_t>(stream->profile_ntp_count);
            info.ntp_timestamps = stream->profile_ntp;
        }
        stream->frame_callback(&info, stream->frame_context);
    }
}

// The cross-fade of a run of dropped frames, from the first into the last, into `out`.
void crossFade(spk_stream* stream, spk_frame& out)
{
    const spk_frame& first = stream->first_dropped;
    const spk_frame& last = stream->last_dropped;
    copyFrame(out, first);
    const uint32_t n = first.count;
    if (n == 0 || last.count != n)
        return;
    for (uint32_t j = 0; j < n; ++j) {
        const int64_t value = (int64_t{first.samples[j]} * (n - j) + int64_t{last.samples[j]} * j) / n;
        out.samples[j] = static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
    }
}

int resampleTo16k(spk_stream* stream, spk_frame& frame)
{
    if (codecRate(stream) == kRate || !stream->resampler)
        return 0;
    spx_uint32_t in = frame.count;
    spx_uint32_t out = stream->resampled.capacity;
    int error = speex_resampler_process_int(static_cast<SpeexResamplerState*>(stream->resampler), 0, frame.samples, &in,
                                            stream->resampled.samples, &out);
    if (error != RESAMPLER_ERR_SUCCESS) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "speex resampler error: %d", error);
        return error;
    }
    memcpy(frame.samples, stream->resampled.samples, out * sizeof(int16_t));
    frame.count = out;
    return 0;
}

void closeConcealmentRun(spk_stream* stream)
{
    if (stream->concealment_run > 0) {
        const auto bucket = std::min<uint32_t>(SPK_STREAM_GAP_BUCKETS - 1, std::bit_width(stream->concealment_run) - 1);
        ++stream->gap_histogram[bucket];
    }
    stream->concealment_run = 0;
}

// Takes, decodes and writes one frame (or a cross-fade of dropped ones).
void produceFrame(spk_stream* stream)
{
    jitter_buffer_t* jb = stream->jitter_buffer;
    jb->tick(jb);
    if (stream->pending_frame) {
        stream->pending_frame = false;
        writeFrame(stream, stream->current);
        return;
    }
    const bool muted = speakerMuted(stream);
    for (int pass = 0; pass < kFramePasses; ++pass) {
        if (stream->log_stats && stream->service_calls_total % 50 == 0 && pass == 0) {
            char line[512];
            jb->describe(jb, line, sizeof line);
            SPK_LOG(stream, QLOG_LOGGER_INFO, "Jb: %s", line);
        }
        rt_packet* packet = nullptr;
        jb->get(jb, &packet);
        spk_frame& frame = stream->current;
        resetFrame(frame);
        bool decoded = false;
        bool refused = false;
        if (packet) {
            rt_packet_audio* audio = packet->audio;
            const uint8_t* bytes = audio->get_audio(audio);
            const uint32_t length = audio->get_audio_length(audio);
            stream->current_sample_time = audio->get_sample_time(audio);
            frame.sequence = static_cast<int32_t>(audio->get_seq(audio) & 0xffff);
            frame.lost = !bytes || length == 0;
            stream->last_lost = frame.lost;
            if (!frame.lost) {
                size_t out = stream->codec_frame;
                refused = codec_decode(stream->codec, bytes, length, stream->decode_buffer, &out) != 0;
                decoded = !refused && out == stream->codec_frame;
            }
        } else {
            if (!stream->last_lost && !muted) {
                size_t out = stream->codec_frame;
                decoded = codec_decode(stream->codec, nullptr, 0, stream->decode_buffer, &out) == 0
                    && out == stream->codec_frame;
            }
            stream->current_sample_time += stream->codec_frame;
        }
        if (decoded && !frame.lost && !muted)
            memcpy(frame.samples, stream->decode_buffer, stream->codec_frame * sizeof(int16_t));
        else
            memset(frame.samples, 0, stream->codec_frame * sizeof(int16_t));
        frame.count = stream->codec_frame;

        // Concealment accounting.
        if (packet && !refused) {
            closeConcealmentRun(stream);
            stream->seen_packet = true;
        } else if (stream->seen_packet && !stream->last_lost && !muted) {
            ++stream->concealed_period;
            ++stream->concealed_total;
            ++stream->concealment_run;
            stream_context_set_frames_lost(stream->context, static_cast<int32_t>(stream->concealed_total));
        }

        if (packet)
            reportVolumes(stream, packet);
        resampleTo16k(stream, frame);
        frame.time = spk_stream_frame_time(stream, packet);
        size_t strengths = 0;
        frame.has_qualities = packet && packet->get_signal_strengths(packet, &strengths) && strengths > 0;

        // Shrinking: quiet frames go first, loud ones two times out of six.
        if (jb->pending_adjustment(jb) < 0 && !jb->is_holding(jb)) {
            bool drop = frame.lost;
            if (!drop) {
                stream->frame_level->reset(stream->frame_level);
                stream->frame_level->add_int16(stream->frame_level, frame.samples, frame.count);
                drop = stream->frame_level->level_int16(stream->frame_level) < kQuietLevel;
                if (!drop) {
                    drop = stream->drop_counter >= 4;
                    stream->drop_counter = (stream->drop_counter + 1) % 6;
                }
            }
            if (drop) {
                if (!stream->crossfade_open) {
                    copyFrame(stream->first_dropped, frame);
                    stream->crossfade_open = true;
                    stream->dropped_run = 0;
                }
                copyFrame(stream->last_dropped, frame);
                ++stream->dropped_run;
                ++stream->shrink_drops;
                jb->consume_drop(jb);
                if (packet)
                    packet->destroy(packet);
                continue;
            }
        }
        if (stream->crossfade_open) {
            // The frame goes out at the next call; the run of drops is replaced by its cross-fade.
            stream->pending_frame = true;
            stream->crossfade_open = false;
            crossFade(stream, stream->resampled);
            writeFrame(stream, stream->resampled);
        } else {
            writeFrame(stream, frame);
        }
        if (packet)
            packet->destroy(packet);
        return;
    }
}

// --- receiving ---

void noteSequence(spk_stream* stream, uint16_t s)
{
    auto remember = [stream](uint16_t seq) {
        stream->seq_history[stream->seq_history_index] = seq;
        stream->seq_history_index = (stream->seq_history_index + 1) % SPK_STREAM_SEQ_HISTORY;
        stream->seq_history_fill = std::min<uint32_t>(stream->seq_history_fill + 1, SPK_STREAM_SEQ_HISTORY);
    };
    if (!stream->have_last_seq) {
        stream->have_last_seq = true;
        stream->last_seq = s;
    }
    const auto d = static_cast<int16_t>(static_cast<uint16_t>(s - stream->last_seq));
    if (d > 1)
        stream->lost_packets += d - 1;
    if (d >= -SPK_STREAM_SEQ_HISTORY && d < 0) {
        const bool seen = std::find(stream->seq_history, stream->seq_history + stream->seq_history_fill, s)
            != stream->seq_history + stream->seq_history_fill;
        if (!seen) {
            --stream->lost_packets;
            remember(s);
        }
    }
    if (d >= 1) {
        stream->last_seq = s;
        remember(s);
    }
}

void noteSkew(spk_stream* stream, uint32_t sample, uint64_t arrival)
{
    if (!stream->skew_started) {
        stream->skew_started = true;
        stream->skew_last_sample = sample;
        stream->skew_sample_sum = 0;
        stream->skew_first_arrival = arrival;
    }
    stream->skew_sample_sum +=
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sample - stream->skew_last_sample)));
    stream->skew_last_sample = sample;
    const int64_t deviation = static_cast<int64_t>(arrival - stream->skew_first_arrival)
        - static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(stream->skew_sample_sum)) * 1e6
                               / codecRate(stream));
    if (std::llabs(deviation) > std::llabs(stream->skew_max))
        stream->skew_max = deviation;
}

// Audio timing records for the sync hub from the packet's NTP list.
void updateSyncTiming(spk_stream* stream, const rt_packet* packet, uint32_t sample, bool haveServerTime)
{
    size_t ntpCount = 0;
    const rt_packet_ntp_timestamp* ntp = packet->get_ntp_timestamps(packet, &ntpCount);
    if (ntpCount == 0 && !haveServerTime)
        return;
    media_context_s* context = stream_context_get_media_context(stream->context);
    media_sync_hub_s* hub = nullptr;
    if (!context || context->get_sync_hub(context, &hub) != 0 || !hub) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "media_context->get_sync_hub failed");
        return;
    }
    const int32_t poly = stream_context_get_poly_mode(stream->context);
    double w;
    if (poly == AUDIO_CLIENT_POLY_BRAIN_SERVING)
        w = localTimeOf(stream, sample) + stream_context_get_poly_playout_delay(stream->context);
    else if (poly == AUDIO_CLIENT_POLY_CLIENT)
        w = receiveTimeOf(stream, sample) + stream_context_get_poly_playout_delay(stream->context);
    else
        w = stream_context_sub_clock_offset(stream->context, serverTimeOf(stream, sample));
    if (w == 0) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "_spk_stream_audio_timestamp_to_server_time_sec failed");
        return;
    }
    const double now = stream_clock_seconds(stream->clock);
    const int64_t clientTime = hub->get_client_time_usec(hub);
    if (clientTime == 0) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "sync->get_client_time_usec failed");
        return;
    }
    stream->play_delay_ms = (w - now) * 1000;
    const uint64_t nowUs = nowUsec(stream);
    const bool receiving = hub->get_video_receiving(hub) != 0;
    if (!receiving && stream->video_receiving)
        stream->video_receiving_cleared = nowUs;
    stream->video_receiving = receiving;
    if (!receiving && nowUs - stream->video_receiving_cleared > kVideoGrace) {
        if (!stream->timing_previous.empty()) {
            hub->set_audio_timing(hub, nullptr, 0);
            stream->timing_previous.clear();
        }
        return;
    }
    if (ntpCount == 0)
        return;
    std::vector<media_sync_audio_ref>& current = stream->timing_current;
    current.clear();
    for (size_t i = 0; i < ntpCount; ++i) {
        const int32_t profile = ntp[i].profile_id;
        auto level = std::find_if(stream->volumes.begin(), stream->volumes.end(),
                                  [profile](const auto& pair) { return pair.profile_id == profile; });
        if (level != stream->volumes.end() && level->value < 0)
            continue;
        media_sync_audio_ref ref{};
        ref.profile_id = static_cast<uint32_t>(profile);
        auto previous =
            std::find_if(stream->timing_previous.begin(), stream->timing_previous.end(),
                         [profile](const auto& r) { return r.profile_id == static_cast<uint32_t>(profile); });
        if (previous != stream->timing_previous.end())
            ref.first = previous->second;
        ref.second = {ntp[i].ntp_timestamp, sample};
        ref.current_rtp = sample;
        ref.play_time = clientTime + std::llround((w - now) * 1e6);
        ref.delay_limit = poly == AUDIO_CLIENT_POLY_CLIENT ? 0 : kDelayLimit;
        current.push_back(ref);
    }
    hub->set_audio_timing(hub, current.empty() ? nullptr : current.data(), static_cast<int>(current.size()));
    std::swap(stream->timing_previous, current);
}

int receiveRt(spk_stream* stream, const uint8_t* bytes, size_t length)
{
    uint64_t receiveNs = 0;
    if (stream->transport == &trn_dtls && !stream->clock.now_nsec)
        receiveNs = trn_dtls_get_receive_time(stream->transport_handle);
    if (receiveNs == 0)
        receiveNs = stream_clock_nsec(stream->clock);
    rt_packet* packet = nullptr;
    if (rt_packet_create(&packet) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create rt_packet");
        return 1;
    }
    if (packet->parse(packet, bytes, length) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to init rt_packet with buffer");
        packet->destroy(packet);
        return 1;
    }
    ++stream->packets_period;
    ++stream->packets_since_io;
    rt_packet_audio* audio = packet->audio;
    const uint32_t sample = audio->get_sample_time(audio);
    audio->set_receive_time(audio, receiveNs);
    stream->receive_ref_time = receiveNs;
    stream->receive_ref_sample = sample;
    noteSkew(stream, sample, receiveNs / 1000);

    const uint64_t serverTime = audio->get_server_time(audio);
    if (serverTime != 0) {
        stream->server_ref_time = serverTime;
        stream->server_ref_sample = sample;
        stream_context_put_server_time_offset(stream->context,
                                              (static_cast<double>(serverTime) - static_cast<double>(receiveNs)) / 1e9);
    }
    stream->largest_frames_lost = std::max(stream->largest_frames_lost, audio->get_total_frames_lost(audio));
    uint16_t pong = 0;
    if (audio->get_pong(audio, &pong) == 0)
        stream_context_match_pong(stream->context, pong,
                                  static_cast<int64_t>(receiveNs / 1000) - audio->get_pong_time_offset(audio));

    size_t strengthCount = 0;
    const rt_packet_signal_strength* strengths = packet->get_signal_strengths(packet, &strengthCount);
    if (strengthCount > 0) {
        for (size_t i = 0; i < strengthCount; ++i)
            stream->strengths->set(stream->strengths, static_cast<uint32_t>(strengths[i].profile_id),
                                   strengths[i].signal_strength);
        stream->strengths->set(stream->strengths, static_cast<uint32_t>(ownProfile(stream)),
                               qualityLevel(stream->own_quality));
        stream->strengths->notify(stream->strengths);
    }
    if (qrp::PolyMessage* poly = packet->get_poly_info(packet)) {
        packet->set_poly_info(packet, nullptr);
        stream_context_set_poly_candidates(stream->context, poly);
    }
    size_t ntpCount = 0;
    const rt_packet_ntp_timestamp* ntp = packet->get_ntp_timestamps(packet, &ntpCount);
    if (ntpCount > 0) {
        auto* copy = static_cast<rt_packet_ntp_timestamp*>(malloc(ntpCount * sizeof(rt_packet_ntp_timestamp)));
        if (copy) {
            memcpy(copy, ntp, ntpCount * sizeof(rt_packet_ntp_timestamp));
            free(stream->profile_ntp);
            stream->profile_ntp = copy;
            stream->profile_ntp_count = ntpCount;
            stream->profile_ntp_sample = sample;
        }
    }
    updateSyncTiming(stream, packet, sample, serverTime != 0);
    if (stream->log_stats) {
        for (size_t i = 0; i < ntpCount; ++i) {
            char text[64];
            SPK_LOG(stream, QLOG_LOGGER_INFO, "timestamp p=%d ts=%llu  %s", ntp[i].profile_id,
                    static_cast<unsigned long long>(ntp[i].ntp_timestamp),
                    ntp_time_format(ntp[i].ntp_timestamp, text, sizeof text));
        }
    }
    noteSequence(stream, static_cast<uint16_t>(audio->get_seq(audio)));
    stream->jitter_buffer->put(stream->jitter_buffer, packet);
    return 0;
}

void releaseAll(spk_stream* stream)
{
    if (stream->jitter_buffer)
        stream->jitter_buffer->destroy(stream->jitter_buffer);
    for (int i = 0; i < 5; ++i)
        freeFrame(*frames(stream, i));
    free(stream->decode_buffer);
    if (stream->delay_line)
        stream->delay_line->destroy(stream->delay_line);
    if (stream->strengths)
        stream->strengths->destroy(stream->strengths);
    if (stream->frame_level)
        stream->frame_level->destroy(stream->frame_level);
    codec_free(stream->codec);
    if (stream->resampler)
        speex_resampler_destroy(static_cast<SpeexResamplerState*>(stream->resampler));
    trn_conn_rec_free(stream->record);
    free(stream->device_id);
    free(stream->profile_ntp);
    signal_buf_free(stream->signal_buffer);
    delete stream;
}

int setCodec(spk_stream* stream, int32_t mode)
{
    if (mode < 1 || mode > 10) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Speaker codec mode is not valid; mode=%d", mode);
        return SPK_STREAM_ERR_CODEC;
    }
    if (codec_get_mode(stream->codec) == mode)
        return 0;
    codec_t* codec = codec_alloc();
    if (!codec) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error allocating new spk codec");
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    int status = codec_init(codec, mode, nullptr);
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error initializing new spk codec: %d", status);
        codec_free(codec);
        return SPK_STREAM_ERR_CODEC;
    }
    const int rate = codec_sample_rate(codec);
    if (rate != codec_sample_rate(stream->codec) && rate != kRate) {
        int error = 0;
        SpeexResamplerState* resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(rate), kRate, 1, &error);
        if (!resampler) {
            codec_free(codec);
            return SPK_STREAM_ERR_RESAMPLER;
        }
        if (stream->resampler)
            speex_resampler_destroy(static_cast<SpeexResamplerState*>(stream->resampler));
        stream->resampler = resampler;
    }
    codec_free(stream->codec);
    stream->codec = codec;
    stream->codec_frame = static_cast<uint32_t>(codec_samples_per_frame(codec));
    trn_conn_rec_set_codec(stream->record, mode);
    return 0;
}

int32_t lossRateFromEnvironment(const char* name)
{
    int32_t rate = qsys_env_get_int(name, 0);
    return rate > 100 || rate < 0 ? 100 : rate;
}

} // namespace

int32_t spk_stream_volume_level(int32_t level)
{
    if (level < -127)
        return -1;
    return std::min(3, std::max(0, level / 14 + 3));
}

spk_stream* spk_stream_alloc()
{
    auto* stream = new (std::nothrow) spk_stream{};
    if (!stream)
        return nullptr;
    stream->codec = codec_alloc();
    stream->codec_frame = SPK_STREAM_FRAME;
    stream->output_frame = SPK_STREAM_FRAME;
    stream->decode_buffer = static_cast<int16_t*>(calloc(SPK_STREAM_FRAME, sizeof(int16_t)));
    if (!stream->codec || !stream->decode_buffer) {
        releaseAll(stream);
        return nullptr;
    }
    stream->random.seed(std::random_device{}());
    return stream;
}

int spk_stream_init(spk_stream* stream, stream_context* context, const char* device_id, int32_t test_tone,
                    uint8_t no_audio, audio_client_report_sink volumes, void* volumes_context,
                    audio_client_report_sink strengths, void* strengths_context)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    stream->context = context;
    stream->test_tone = test_tone;
    stream->no_audio = no_audio != 0;
    stream->volume_sink = volumes;
    stream->volume_context = volumes_context;
    stream->strength_sink = strengths;
    stream->strength_context = strengths_context;
    if (device_id && !(stream->device_id = strdup(device_id)))
        return SPK_STREAM_ERR_NO_MEMORY;
    stream->signal_buffer = signal_buf_alloc();
    if (!stream->signal_buffer || signal_buf_init(stream->signal_buffer, SPK_STREAM_SIGNAL_BUFFER, kRate) != 0)
        return SPK_STREAM_ERR_SIGNAL_BUFFER;
    stream->record = trn_conn_rec_alloc();
    if (!stream->record)
        return SPK_STREAM_ERR_NO_MEMORY;
    if (signal_strength_table_create(strengthAdapter, stream, &stream->strengths) != 0)
        return SPK_STREAM_ERR_NO_MEMORY;
    if (vqe_level_estimator_create(&stream->frame_level) != 0)
        return SPK_STREAM_ERR_FAILED;
    if (delay_line_create(&stream->delay_line, kRate + SPK_STREAM_FRAME, SPK_STREAM_FRAME, 0, kDelayLineFade) != 0)
        return SPK_STREAM_ERR_FAILED;
    stream->simulated_loss_rate = lossRateFromEnvironment("AUDIO_CLIENT_SPK_STREAM_SIMULATED_LOSS_RATE");
    stream->log_stats = qsys_env_get_int("AUDIO_CLIENT_LOG_STATS", 0) != 0;
    stream->running = true;
    return SPK_STREAM_OK;
}

int spk_stream_open_device(spk_stream* stream)
{
    if (!stream)
        return SPK_STREAM_ERR_DEVICE_OPEN;
    if (stream->no_audio || stream->device)
        return 0;
    snd_s* snd = stream_context_get_snd(stream->context);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!snd || !api) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "no snd");
        return SPK_STREAM_ERR_DEVICE_OPEN;
    }
    int status = api->spk_open(&stream->device, stream_context_get_owner(stream->context), stream->device_id,
                               _spk_stream_snd_callback, stream);
    if (status != 0) {
        stream->device = nullptr;
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "snd_spk_open failed; device_id=%s err=%d",
                stream->device_id ? stream->device_id : "(null)", status);
        return SPK_STREAM_ERR_DEVICE_OPEN;
    }
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk opened");
    return 0;
}

void spk_stream_close_device(spk_stream* stream)
{
    if (!stream || !stream->device)
        return;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (api)
        api->spk_close(stream->device);
    stream->device = nullptr;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk closed");
}

int spk_stream_start_audio(spk_stream* stream)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_start_audio; audio=%d", stream->no_audio ? 0 : 1);
    if (stream->no_audio)
        return 0;
    if (!stream->device)
        return SPK_STREAM_ERR_FAILED;
    signal_buf_clear(stream->signal_buffer);
    stream->startup.store(true);
    stream->settled.store(false);
    stream->mic_gap = 0;
    stream->trimming.store(false);
    stream->logged_high_size.store(0);
    stream->logged_startup_size.store(0);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    int status = api ? api->spk_start(stream->device) : SPK_STREAM_ERR_FAILED;
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "failed to start snd spk; err=%d", status);
        spk_stream_close_device(stream);
        return status == AUDIO_CLIENT_ERR_NOT_SUPPORTED ? SPK_STREAM_ERR_DEVICE_REFUSED : SPK_STREAM_ERR_DEVICE_START;
    }
    SPK_LOG(stream, QLOG_LOGGER_INFO, "snd spk started");
    return 0;
}

int spk_stream_stop_audio(spk_stream* stream)
{
    if (!stream || !stream->running)
        return SPK_STREAM_ERR_FAILED;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_stop_audio");
    if (!stream->device)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    if (!api || api->spk_stop(stream->device) != 0)
        return SPK_STREAM_ERR_DEVICE_STOP;
    return 0;
}

int spk_stream_set_route(spk_stream* stream, int32_t route)
{
    if (!stream || !stream->device)
        return 0;
    stream->trimming.store(true);
    stream_context_set_snd_state(stream->context, AUDIO_CLIENT_SND_RESTART);
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    return api && api->spk_set_route(stream->device, route) == 0 ? 0 : 1;
}

int32_t spk_stream_get_route(const spk_stream* stream)
{
    if (!stream || !stream->device)
        return 0;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    return api ? api->spk_get_route(stream->device) : 0;
}

int spk_stream_set_device_id(spk_stream* stream, const char* device_id)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    char* copy = nullptr;
    if (device_id && !(copy = strdup(device_id)))
        return SPK_STREAM_ERR_NO_MEMORY;
    free(stream->device_id);
    stream->device_id = copy;
    return 0;
}

int spk_stream_io_beginning(spk_stream* stream, const trn_conn_rec* record, const trn_transport* transport,
                            void* transport_handle)
{
    if (!stream || !record)
        return SPK_STREAM_ERR_NO_MEMORY;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream_io_beginning");
    // Counters, references, skew and lists start afresh.
    stream->service_calls_period = 0;
    stream->service_calls_total = 0;
    stream->packets_period = 0;
    stream->packets_since_io = 0;
    stream->bytes_period = 0;
    stream->underruns_period.store(0);
    stream->underruns_total.store(0);
    stream->concealed_period = 0;
    stream->concealed_total = 0;
    stream->low_buffer_events.store(0);
    stream->trims.store(0);
    stream->too_full_run = 0;
    stream->too_full_total = 0;
    stream->not_ready_run = 0;
    stream->not_ready_period = 0;
    stream->shrink_drops = 0;
    stream->lost_packets = 0;
    std::fill(std::begin(stream->gap_histogram), std::end(stream->gap_histogram), 0u);
    stream->concealment_run = 0;
    stream->jitter_min = INT32_MAX;
    stream->jitter_max = 0;
    stream->signal_min = UINT32_MAX;
    stream->signal_max = 0;
    stream->server_ref_time = stream->local_ref_time = stream->receive_ref_time = 0;
    stream->server_ref_sample = stream->local_ref_sample = stream->receive_ref_sample = 0;
    stream->skew_started = false;
    stream->skew_max = 0;
    stream->have_last_seq = false;
    stream->seq_history_fill = 0;
    stream->seq_history_index = 0;
    stream->largest_frames_lost = 0;
    stream->volumes.clear();
    stream->poly_volumes.clear();
    stream->timing_previous.clear();
    stream->timing_current.clear();
    free(stream->profile_ntp);
    stream->profile_ntp = nullptr;
    stream->profile_ntp_count = 0;
    stream->hangup_status = 0;
    stream->seen_packet = false;
    stream->last_lost = false;
    stream->pending_frame = false;
    stream->crossfade_open = false;
    stream->sync_delay_samples = 0;
    stream->ring_index = 0;
    stream->ring_fill = 0;
    stream->bad_events = 0;
    stream->own_quality = stream->up_quality = stream->down_quality = 1;
    stream->delay_line->reset(stream->delay_line);

    stream->transport = transport;
    stream->transport_handle = transport_handle;
    trn_conn_rec* copy = trn_conn_rec_dup(record);
    if (!copy)
        return SPK_STREAM_ERR_NO_MEMORY;
    trn_conn_rec_free(stream->record);
    stream->record = copy;

    int status = setCodec(stream, trn_conn_rec_get_codec(copy));
    if (status != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "failed to set spk codec; error=%d", status);
        spk_stream_io_end(stream);
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    free(stream->decode_buffer);
    stream->decode_buffer = static_cast<int16_t*>(calloc(stream->codec_frame, sizeof(int16_t)));
    if (!stream->decode_buffer) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "Error allocating sample buffer");
        spk_stream_io_end(stream);
        return SPK_STREAM_ERR_NO_MEMORY;
    }
    if (!stream->jitter_buffer) {
        status = stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_CLIENT
            ? jitter_buffer_create_poly_client(&stream->jitter_buffer, stream->codec_frame)
            : jitter_buffer_create(&stream->jitter_buffer, stream->codec_frame);
        if (status != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create jitter buffer; err=%d", status);
            spk_stream_io_end(stream);
            return SPK_STREAM_ERR_NO_MEMORY;
        }
    }
    const uint32_t capacity = std::max<uint32_t>(stream->codec_frame, SPK_STREAM_FRAME);
    for (int i = 0; i < 5; ++i) {
        if (!allocFrame(*frames(stream, i), capacity)) {
            spk_stream_io_end(stream);
            return SPK_STREAM_ERR_NO_MEMORY;
        }
    }

    const uint64_t now = nowUsec(stream);
    stream->period_start = now;
    stream->startup.store(true);
    stream->last_receive = now;
    stream->io_start = now;
    stream->last_rumble = now;
    stream->mic_resume_time = 0;
    int32_t timeout = transport && transport->name && strcmp(transport->name, "trn_async_websocket") == 0 ? 15 : 10;
    if (trn_conn_rec_get_spk_mute(copy))
        timeout *= 2;
    stream->receive_timeout = timeout;
    stream->last_up_event = 0;
    stream->last_down_event = 0;
    stream->last_up_time = now;
    stream->last_down_time = now;
    stream->tone_phase = 0;
    stream->playing.store(true);
    return SPK_STREAM_OK;
}

int spk_stream_receive(spk_stream* stream, const uint8_t* bytes, size_t length)
{
    if (!stream)
        return 1;
    if (stream->simulated_loss_rate > 0
        && std::uniform_int_distribution<int32_t>(0, 99)(stream->random) < stream->simulated_loss_rate)
        return 0;
    ++stream->received;
    stream->bytes_period += length;
    uint16_t type = 0;
    if (qrp_header_parse(bytes, length, &type, nullptr, nullptr) != QRP_HEADER_OK) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "Received bad qrp packet; len=%d", static_cast<int>(length));
        return 1;
    }
    if (type == QRP_PACKET_TYPE_AUTH) {
        auth_packet* packet = nullptr;
        if (auth_packet_create(&packet) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to allocate auth packet");
            return 1;
        }
        int result = 0;
        if (packet->parse(packet, bytes, length) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to init auth packet from buffer");
            result = 1;
        } else if (packet->get_message_type(packet) == qrp::HANGUP) {
            const uint32_t status = packet->get_status(packet);
            stream->hangup_status = status != 0 ? status : 301;
        } else {
            SPK_LOG(stream, QLOG_LOGGER_WARNING, "Ignoring unexpected auth packet type=%d",
                    static_cast<int>(packet->get_message_type(packet)));
        }
        packet->destroy(packet);
        return result;
    }
    if (type == QRP_PACKET_TYPE_RT) {
        if (!stream->jitter_buffer)
            return 0; // released: dropped until the next service makes a new one
        return receiveRt(stream, bytes, length);
    }
    SPK_LOG(stream, QLOG_LOGGER_WARNING, "Ignoring unexpected qrp packet type=%d", type);
    return 0;
}

double spk_stream_frame_time(spk_stream* stream, const rt_packet* packet)
{
    stream->local_ref_time = stream_clock_nsec(stream->clock);
    stream->local_ref_sample = stream->current_sample_time;
    const int32_t poly = stream_context_get_poly_mode(stream->context);
    if (poly == AUDIO_CLIENT_POLY_CLIENT) {
        if (packet && packet->audio)
            return static_cast<double>(packet->audio->get_client_time(packet->audio)) / 1e9;
        return receiveTimeOf(stream, stream->current_sample_time);
    }
    if (poly == AUDIO_CLIENT_POLY_BRAIN_SERVING)
        return stream_clock_seconds(stream->clock);
    return stream->server_ref_time ? serverTimeOf(stream, stream->current_sample_time) : 0;
}

int spk_stream_service(spk_stream* stream, int32_t* disconnect_class)
{
    if (!stream)
        return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
    if (stream->test_tone > 0) {
        int16_t tone[SPK_STREAM_FRAME];
        for (int16_t& sample : tone) {
            const double phase = 2 * std::numbers::pi * stream->test_tone * stream->tone_phase++ / kRate;
            sample = static_cast<int16_t>(std::lround(0.2 * 32768 * std::sin(phase)));
        }
        if (signal_buf_write(stream->signal_buffer, tone, SPK_STREAM_FRAME, 0) != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Signal buffer failure; aborting spk stream.");
            return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
        }
        return 0;
    }
    if (!stream->jitter_buffer) {
        int status = stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_CLIENT
            ? jitter_buffer_create_poly_client(&stream->jitter_buffer, stream->codec_frame)
            : jitter_buffer_create(&stream->jitter_buffer, stream->codec_frame);
        if (status != 0) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "Failed to create jitter buffer; err=%d", status);
            return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);
        }
    }
    if (!stream->current.samples || !stream->transport)
        return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_FAILED);

    for (int pass = 0; pass < kReceivePasses; ++pass) {
        const uint64_t before = stream->received;
        int status = stream->transport->service(stream->transport_handle, 0);
        if (status != TRN_OK && status != TRN_TIMEOUT) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "trn transport service failure; err=%d", status);
            return fail(disconnect_class, SPK_STREAM_CLASS_TRANSPORT, SPK_STREAM_ERR_NO_MEMORY);
        }
        if (stream->hangup_status != 0) {
            const uint32_t hangup = stream->hangup_status;
            SPK_LOG(stream, QLOG_LOGGER_INFO, "server hung up; status=%u", hangup);
            const int code = hangup == 301 ? SPK_STREAM_HANGUP_301
                : hangup == 302            ? SPK_STREAM_HANGUP_302
                : hangup == 500            ? SPK_STREAM_HANGUP_500
                : hangup == 503            ? SPK_STREAM_HANGUP_503
                                           : SPK_STREAM_HANGUP_OTHER;
            return fail(disconnect_class, SPK_STREAM_CLASS_HANGUP, code);
        }
        if (stream->received == before)
            break;
        stream->last_receive = nowUsec(stream);
    }
    const uint64_t now = nowUsec(stream);
    if (now - stream->last_receive > static_cast<uint64_t>(stream->receive_timeout) * kSecond) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "trn transport received no data for the past %d seconds",
                stream->receive_timeout);
        return fail(disconnect_class, SPK_STREAM_CLASS_TRANSPORT, SPK_STREAM_ERR_NO_DATA);
    }
    const bool muted = speakerMuted(stream);
    if (!stream->last_lost && !muted && stream->not_ready_run >= kNotReadyLimit) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk: snd not ready for %d consecutive frames, spk stream failed",
                static_cast<int>(stream->not_ready_run));
        return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_DEVICE);
    }
    const int32_t depth = stream->jitter_buffer->size(stream->jitter_buffer);
    stream->jitter_min = std::min(stream->jitter_min, depth);
    stream->jitter_max = std::max(stream->jitter_max, depth);

    const uint32_t length = signal_buf_length(stream->signal_buffer);
    const uint32_t available = signal_buf_available(stream->signal_buffer);
    const uint32_t space = length - 1 - available;
    bool produced = false;
    if (space > stream->output_frame) {
        produceFrame(stream);
        produced = true;
        stream->too_full_total += stream->too_full_run;
        stream->too_full_run = 0;
    } else if (stream_context_get_snd_state(stream->context) == AUDIO_CLIENT_SND_ACTIVE) {
        if (++stream->too_full_run >= kTooFullLimit && !stream->last_lost && !muted) {
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk: signal buf too full for %d consecutive frames, spk stream failed",
                    static_cast<int>(stream->too_full_run));
            return fail(disconnect_class, SPK_STREAM_CLASS_LOCAL_AUDIO, SPK_STREAM_ERR_DEVICE);
        }
    }
    const uint32_t fill = signal_buf_available(stream->signal_buffer) + (produced ? stream->output_frame : 0);
    stream->signal_min = std::min(stream->signal_min, fill);
    stream->signal_max = std::max(stream->signal_max, fill);

    const int32_t gap = stream_context_get_mic_gap_count(stream->context);
    if (stream->mic_gap > kMicGapResumed && gap <= kMicGapResumed)
        stream->mic_resume_time = now;
    stream->mic_gap = gap;

    if (stream->service_calls_total % 5 == 0)
        checkQuality(stream);
    ++stream->service_calls_period;
    ++stream->service_calls_total;
    return 0;
}

void spk_stream_report_stats(spk_stream* stream, uint64_t now_usec)
{
    if (!stream || now_usec <= stream->period_start)
        return;
    const double f = 1e6 / static_cast<double>(now_usec - stream->period_start);
    const double fps = stream->packets_period * f;
    const double kbps = static_cast<double>(stream->bytes_period) * f * 8 / 1000;
    const double loss =
        stream->service_calls_period ? 100.0 * stream->concealed_period / stream->service_calls_period : 0;
    const double totalLoss = stream->service_calls_total
        ? 100.0 * static_cast<double>(stream->concealed_total) / stream->service_calls_total
        : 0;
    const int32_t jitterMin = stream->jitter_min == INT32_MAX ? 0 : stream->jitter_min;
    const double signalMin = stream->signal_min == UINT32_MAX ? 0 : stream->signal_min * 1000.0 / kRate;
    const double signalMax = stream->signal_max * 1000.0 / kRate;
    const double skew = static_cast<double>(stream->skew_max) / 1000;
    if (client_stats* stats = stream_context_get_stats(stream->context)) {
        client_stats_set(stats, 5, static_cast<float>(fps));
        client_stats_set(stats, 8, static_cast<float>(kbps));
        client_stats_set(stats, 15, static_cast<float>(stream->underruns_period.load()));
        client_stats_set(stats, 7, static_cast<float>(jitterMin));
        client_stats_set(stats, 6, static_cast<float>(stream->jitter_max));
        client_stats_set(stats, 13, static_cast<float>(signalMax));
        client_stats_set(stats, 11, static_cast<float>(stream->low_buffer_events.load()));
        client_stats_set(stats, 12, static_cast<float>(stream->trims.load()));
        client_stats_set(stats, 14, static_cast<float>(stream->not_ready_period));
        client_stats_set(stats, 9, static_cast<float>(loss));
        client_stats_set(stats, 10, static_cast<float>(stream->too_full_total));
        client_stats_set(stats, 16, static_cast<float>(skew));
        client_stats_set(stats, 23, static_cast<float>(stream->sync_delay_ms));
        client_stats_set(stats, 24, static_cast<float>(stream->lost_packets));
    }
    if (stream->log_stats) {
        SPK_LOG(stream, QLOG_LOGGER_INFO,
                "Spk: micstren=%.3f spkstren=%.3f fps=%.3f kbps=%1.0f drop=%d under=%d tunder=%d jbmin=%d jbmax=%d "
                "sigbufmin=%.2f sigbufmax=%.2f loss=%1.1f%% tloss=%1.1f%%",
                stream->up_quality, stream->down_quality, fps, kbps, static_cast<int>(stream->not_ready_period),
                static_cast<int>(stream->underruns_period.load()), static_cast<int>(stream->underruns_total.load()),
                jitterMin, stream->jitter_max, signalMin, signalMax, loss, totalLoss);
        const double rumble = stream->last_rumble > stream->io_start
            ? static_cast<double>(stream->last_rumble - stream->io_start) / 1e6
            : 0;
        SPK_LOG(stream, QLOG_LOGGER_INFO,
                "Spk: lost=%d oruns=%d rumble=%1.1f maxskew=%.2f ping=%.2f syncdelay=%.2f playdelay=%.2f",
                stream->lost_packets, static_cast<int>(stream->too_full_total), rumble, skew,
                static_cast<double>(stream_context_get_round_trip_time(stream->context)) / 1000, stream->sync_delay_ms,
                stream->play_delay_ms);
        const uint32_t* g = stream->gap_histogram;
        SPK_LOG(stream, QLOG_LOGGER_INFO, "Spk: gaps %d %d %d %d %d %d %d %d %d %d %d %d", g[0], g[1], g[2], g[3], g[4],
                g[5], g[6], g[7], g[8], g[9], g[10], g[11]);
    }
    stream->period_start = now_usec;
    stream->packets_period = 0;
    stream->bytes_period = 0;
    stream->underruns_period.store(0);
    stream->concealed_period = 0;
    stream->service_calls_period = 0;
    stream->not_ready_period = 0;
    stream->jitter_min = INT32_MAX;
    stream->jitter_max = 0;
    stream->signal_min = UINT32_MAX;
    stream->signal_max = 0;
    stream->skew_max = 0;
}

void spk_stream_release_jitter_buffer(spk_stream* stream)
{
    if (stream && stream->jitter_buffer) {
        stream->jitter_buffer->destroy(stream->jitter_buffer);
        stream->jitter_buffer = nullptr;
    }
}

void spk_stream_io_end(spk_stream* stream)
{
    if (!stream)
        return;
    stream->playing.store(false);
    spk_stream_release_jitter_buffer(stream);
    for (int i = 0; i < 5; ++i)
        freeFrame(*frames(stream, i));
    stream->transport = nullptr;
    stream->transport_handle = nullptr;
}

int spk_stream_set_rumble_strips(spk_stream* stream, uint8_t enable)
{
    if (!stream)
        return SPK_STREAM_ERR_FAILED;
    stream->rumble_strips = enable != 0;
    SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble strips %s", enable ? "enabled" : "disabled");
    return 0;
}

bool spk_stream_get_rumble_strips(const spk_stream* stream)
{
    return stream && stream->rumble_strips;
}

void spk_stream_set_frame_callback(spk_stream* stream, spk_stream_frame_callback callback, void* context)
{
    if (!stream)
        return;
    stream->frame_callback = callback;
    stream->frame_context = context;
}

void spk_stream_destroy(spk_stream* stream)
{
    if (!stream)
        return;
    spk_stream_stop_audio(stream);
    spk_stream_close_device(stream);
    releaseAll(stream);
}

int _spk_stream_snd_callback(int16_t* samples, uint32_t count, void* user_data, snd_handle* handle, double time)
{
    auto* stream = static_cast<spk_stream*>(user_data);
    if (!stream || !samples)
        return 1;
    std::fill(samples, samples + count, int16_t{0});
    audio_cues* cues = stream_context_get_cues(stream->context);
    auto mixCues = [&] {
        if (cues)
            cues->mix(cues, samples, count);
    };
    if (!stream->playing.load()) {
        signal_buf_clear(stream->signal_buffer);
        mixCues();
        return 0;
    }
    const uint32_t available = signal_buf_available(stream->signal_buffer);
    const uint32_t length = signal_buf_length(stream->signal_buffer);
    const uint32_t frame = stream->output_frame;
    const snd_interface* api = stream_context_get_snd_interface(stream->context);
    const uint32_t device = api && handle ? api->spk_get_io_size(handle) : 0;
    uint32_t high = 2 * std::max(count, device) + 16 * frame;
    if (frame < length)
        high = std::min(high, length - frame);
    const uint32_t startupSize = std::max(device, count) + frame;
    if (high > stream->logged_high_size.load()) {
        stream->logged_high_size.store(high);
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: signal_buffer_high_size = %.2f msec.", high * 1000.0 / kRate);
    }
    if (startupSize > stream->logged_startup_size.load()) {
        stream->logged_startup_size.store(startupSize);
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: signal_buffer_startup_fill_size = %.2f msec.",
                startupSize * 1000.0 / kRate);
    }
    uint32_t queued = available;
    if (queued > high)
        stream->trimming.store(true);
    if (stream->trimming.load()) {
        if (queued > startupSize) {
            signal_buf_skip(stream->signal_buffer, queued - startupSize);
            queued = startupSize;
            stream->trims.fetch_add(1);
            stream->settled.store(false);
        } else {
            stream->trimming.store(false);
            stream->settled.store(true);
        }
    } else {
        stream->settled.store(true);
    }
    if (stream->startup.load()) {
        if (length < startupSize)
            SPK_LOG(stream, QLOG_LOGGER_WARNING,
                    "spk: signal_buf_length of %d is likely too small for _spk_stream_snd_callback, startup_size is %d",
                    static_cast<int>(length), static_cast<int>(startupSize));
        if (queued < startupSize) {
            mixCues();
            return 0;
        }
        SPK_LOG(stream, QLOG_LOGGER_INFO, "spk: request %d, available %d, startup_size %d", static_cast<int>(count),
                static_cast<int>(queued), static_cast<int>(startupSize));
        stream->startup.store(false);
    }
    if (queued < count) {
        SPK_LOG(stream, QLOG_LOGGER_WARNING, "spk underrun - request %d, available %d", static_cast<int>(count),
                static_cast<int>(queued));
        stream->underruns_period.fetch_add(1);
        stream->underruns_total.fetch_add(1);
    } else {
        uint32_t read = 0;
        double stamp = 0;
        int status = signal_buf_read(stream->signal_buffer, samples, count, &read, &stamp);
        if (status != 0)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "signal_buf_read failed; err=%d", status);
        else if (read < count)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "signal_buf_read is short by=%d samples",
                    static_cast<int>(count - read));
        const int32_t poly = stream_context_get_poly_mode(stream->context);
        if (poly == AUDIO_CLIENT_POLY_BRAIN_SERVING || poly == AUDIO_CLIENT_POLY_CLIENT)
            stream_context_put_poly_playout_delay(stream->context, time - stamp);
        else if (stamp != 0)
            stream_context_set_clock_offset(stream->context, time, stamp);
        uint32_t low = std::min(count, frame);
        if (device > 0 && device < low)
            low = device;
        if (signal_buf_available(stream->signal_buffer) < low)
            stream->low_buffer_events.fetch_add(1);
    }
    mixCues();
    return 0;
}

void spk_stream_set_clock(spk_stream* stream, stream_clock_fn now_nsec, void* context)
{
    if (stream)
        stream->clock = {now_nsec, context};
}
