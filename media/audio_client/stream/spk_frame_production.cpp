/*
 * Each call of spk_stream_produce_frame writes at most one frame of speaker audio. It takes a
 * packet or a gap from the jitter buffer, decodes it or fills in silence, brings it to kRate and
 * passes it to writeFrame, which runs it through the delay line on its way to the signal buffer
 * and the frame callback. While the jitter buffer asks to shrink, frames are dropped inside the
 * call and a cross-fade stands in for the run. The frame after that run waits in stream->current
 * for the next call, so the stream's frame records carry state between calls.
 */
#include "media/audio_client/stream/spk_frame_production.h"

#include "media/audio_client/base/delay_line.h"
#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/stream/signal_strength_table.h"
#include "media/audio_client/stream/spk_quality.h"
#include "media/audio_client/stream/spk_stream_shared.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/wire/rt_packet.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace spk_stream_shared;

// --- frame records ---

bool spk_frame_alloc(spk_frame& frame, uint32_t capacity)
{
    // Frees the earlier buffer first, so the record must be zeroed or come from an earlier alloc;
    // an uninitialised pointer would be freed here.
    free(frame.samples);
    frame = spk_frame{};
    frame.samples = static_cast<int16_t*>(calloc(capacity, sizeof(int16_t)));
    frame.capacity = capacity;
    frame.sequence = -1;
    return frame.samples != nullptr;
}

void spk_frame_free(spk_frame& frame)
{
    free(frame.samples);
    frame = spk_frame{};
}

namespace {

void resetFrame(spk_frame& frame)
{
    // Keeps the buffer and its capacity. A sequence of -1 marks a frame without a packet; real
    // ones are masked to 0..65535 and cannot collide with it.
    frame.count = 0;
    frame.time = 0;
    frame.lost = false;
    frame.sequence = -1;
    frame.has_qualities = false;
}

void copyFrame(spk_frame& to, const spk_frame& from)
{
    // A longer source is cut to the destination's capacity. Only contents are copied, so each
    // record keeps its own buffer.
    const uint32_t n = std::min(from.count, to.capacity);
    if (n > 0)
        memcpy(to.samples, from.samples, n * sizeof(int16_t));
    to.count = n;
    to.time = from.time;
    to.lost = from.lost;
    to.sequence = from.sequence;
    to.has_qualities = from.has_qualities;
}

} // namespace

spk_frame* spk_frame_of(spk_stream* stream, int i)
{
    // The index must be 0 to 4; it is not checked.
    spk_frame* all[] = {&stream->current, &stream->resampled, &stream->last_written, &stream->first_dropped,
                        &stream->last_dropped};
    return all[i];
}

namespace {

// --- writing frames ---

void writeFrame(spk_stream* stream, spk_frame& frame)
{
    // Copied before the delay line overwrites frame.samples, so last_written holds the undelayed
    // audio, and it is kept even when no_audio ends the write here.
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
        // The offset is in microseconds and the extra delay in milliseconds; both become samples.
        // With a kRate of 16000, an offset of 20000 and an extra delay of 10 give 320 + 160 = 480.
        // An offset of -20000 gives -160, which becomes 0 because the delay line takes an unsigned
        // delay.
        const auto delay = static_cast<int32_t>(
            std::max<int64_t>(0,
                              std::llround(static_cast<double>(offset) * kRate / 1e6)
                                  + std::llround(stream_context_get_extra_delay(stream->context) * kRate / 1000)));
        if (delay != stream->sync_delay_samples) {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "spk_stream new sync delay: %.2f msec", delay * 1000.0 / kRate);
            if (stream->delay_line->set_delay(stream->delay_line, static_cast<uint32_t>(delay)) != 0)
                SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->set_delay, invalid delay %ld",
                        static_cast<long>(delay));
            // Stored even when set_delay refuses it, so the same value is not tried and logged
            // again for each frame.
            stream->sync_delay_samples = delay;
        }
    }
    if (stream->delay_line->write(stream->delay_line, frame.samples, frame.count) != 0) {
        SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->write failed");
    } else {
        // The delayed samples replace the frame's own, in place; from here on the frame holds
        // older audio than the caller passed in.
        uint32_t n = frame.count;
        if (stream->delay_line->read(stream->delay_line, frame.samples, &n) != 0)
            SPK_LOG(stream, QLOG_LOGGER_ERROR, "spk_stream delay_line->read failed");
    }
    const double delaySeconds = stream->delay_line->get_delay(stream->delay_line) / static_cast<double>(kRate);
    // Moves the time back to match the delayed samples. A time of 0 means none is known and must
    // stay 0.
    if (frame.time != 0)
        frame.time -= delaySeconds;
    stream->sync_delay_ms = delaySeconds * 1000;

    // Playback gets the frame only once the stream has settled and the device is active. The delay
    // line was fed above regardless, so its contents stay continuous when playback starts.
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
    // Runs even when the signal buffer was skipped. The pointers in info lead into the stream's
    // own storage, which later frames overwrite.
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
        // A list recorded for another sample time is left out, so old timestamps are not attached
        // to a later frame.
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
    // Starts as the first dropped frame, with its time and sequence. That copy is the result when
    // the run's two ends differ in length.
    copyFrame(out, first);
    const uint32_t n = first.count;
    if (n == 0 || last.count != n)
        return;
    for (uint32_t j = 0; j < n; ++j) {
        // The weight moves from first to last: with n = 320, samples of 1000 and 200 give 1000 at
        // j = 0 and 600 at j = 160. The int64_t casts keep negative samples signed; multiplied
        // directly by the unsigned weight they would wrap.
        const int64_t value = (int64_t{first.samples[j]} * (n - j) + int64_t{last.samples[j]} * j) / n;
        out.samples[j] = static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
    }
}

int resampleTo16k(spk_stream* stream, spk_frame& frame)
{
    if (spk_stream_codec_rate(stream) == kRate || !stream->resampler)
        return 0;
    spx_uint32_t in = frame.count;
    // Speex takes the room available in out and returns the number of samples written. At a kRate
    // of 16000, 960 samples from a 48000 codec become 320. stream->resampled is scratch space,
    // free again after the copy back.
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
        // Buckets double in width: a run of 1 goes to bucket 0, 2 to 3 to bucket 1, 4 to 7 to
        // bucket 2, and the last takes the longer ones. Without the guard above, a run of 0 would
        // wrap and count in the last bucket.
        const auto bucket = std::min<uint32_t>(SPK_STREAM_GAP_BUCKETS - 1, std::bit_width(stream->concealment_run) - 1);
        ++stream->gap_histogram[bucket];
    }
    stream->concealment_run = 0;
}

} // namespace

// Takes, decodes and writes one frame (or a cross-fade of dropped ones).
void spk_stream_produce_frame(spk_stream* stream)
{
    jitter_buffer_t* jb = stream->jitter_buffer;
    jb->tick(jb);
    // The previous call already decoded this frame and wrote a cross-fade in its place, so no
    // packet is taken now.
    if (stream->pending_frame) {
        stream->pending_frame = false;
        writeFrame(stream, stream->current);
        return;
    }
    const bool muted = spk_stream_speaker_muted(stream);
    // Each pass takes one frame, and only a dropped one leads to another pass. If all passes drop,
    // nothing is written and the run stays open for the next call.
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
                // Output of another length than codec_frame counts as not decoded and is played as
                // silence. Muted packets are still decoded, which keeps the decoder's state in
                // step with the stream.
                decoded = !refused && out == stream->codec_frame;
            }
        } else {
            // Calling the codec without bytes makes it conceal the gap. After a packet without
            // audio, last_lost is set and missing packets stay silent instead.
            if (!stream->last_lost && !muted) {
                size_t out = stream->codec_frame;
                decoded = codec_decode(stream->codec, nullptr, 0, stream->decode_buffer, &out) == 0
                    && out == stream->codec_frame;
            }
            // Keeps the sample time running through a gap until the next packet sets it again.
            stream->current_sample_time += stream->codec_frame;
        }
        if (decoded && !frame.lost && !muted)
            memcpy(frame.samples, stream->decode_buffer, stream->codec_frame * sizeof(int16_t));
        else
            memset(frame.samples, 0, stream->codec_frame * sizeof(int16_t));
        frame.count = stream->codec_frame;

        // Concealment accounting.
        if (packet && !refused) {
            // A packet without audio also ends the run. A refused one falls to the branch below
            // and counts as concealed, since silence was played for it. Gaps before the first
            // accepted packet are not counted.
            closeConcealmentRun(stream);
            stream->seen_packet = true;
        } else if (stream->seen_packet && !stream->last_lost && !muted) {
            ++stream->concealed_period;
            ++stream->concealed_total;
            ++stream->concealment_run;
            stream_context_set_frames_lost(stream->context, static_cast<int32_t>(stream->concealed_total));
        }

        if (packet)
            spk_quality_report_volumes(stream, packet);
        resampleTo16k(stream, frame);
        frame.time = spk_stream_frame_time(stream, packet);
        size_t strengths = 0;
        frame.has_qualities = packet && packet->get_signal_strengths(packet, &strengths) && strengths > 0;

        // Shrinking: quiet frames go first, loud ones two times out of six.
        if (jb->pending_adjustment(jb) < 0 && !jb->is_holding(jb)) {
            // A frame without audio goes at once, with no level measured.
            bool drop = frame.lost;
            if (!drop) {
                stream->frame_level->reset(stream->frame_level);
                stream->frame_level->add_int16(stream->frame_level, frame.samples, frame.count);
                drop = stream->frame_level->level_int16(stream->frame_level) < kQuietLevel;
                if (!drop) {
                    // The counter moves on loud frames only: 0 to 3 keep the frame, 4 and 5 drop
                    // it, then it returns to 0. It lives in the stream, so the pattern continues
                    // across calls.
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
                // Overwritten by each further drop, so a single drop is both ends of the fade and
                // comes out unchanged.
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
            // Built in resampled because current holds the pending frame and must stay untouched
            // until the next call. After three drops, four frames have been taken and two go out,
            // one now and one next time.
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
