/*
 * Holds pairs of a clock time and a sample number on the stream and extends them by the codec rate
 * to tell when another sample falls on the server, local or receive clock. The frame time call
 * renews the local pair; the other two pairs are only read here. The timing update picks a clock
 * by poly mode, turns the result into a play delay and hands records to the sync hub, keeping the
 * last ones so that the next can link to them.
 */
#include "media/audio_client/stream/spk_sync_timing.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/ntp_time.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/stream/spk_stream_shared.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/wire/rt_packet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace spk_stream_shared;

namespace {

// --- time conversions ---

double convert(uint64_t referenceTime, uint32_t referenceSample, uint32_t sample, int rate)
{
    // Time 0 marks a missing reference, so a result of 0 means unknown rather than the start of
    // the clock.
    if (referenceTime == 0 || rate <= 0)
        return 0;
    // The unsigned difference read as signed stays right across the wrap of the 32-bit sample
    // number and lets a sample lie before the reference. At 16000 Hz, reference 4294967200 and
    // sample 224 are 320 apart, which adds 0.02 s.
    return static_cast<int32_t>(sample - referenceSample) / static_cast<double>(rate)
        + static_cast<double>(referenceTime) / 1e9;
}

} // namespace

double spk_sync_server_time(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->server_ref_time, stream->server_ref_sample, sample, spk_stream_codec_rate(stream));
}

double spk_sync_local_time(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->local_ref_time, stream->local_ref_sample, sample, spk_stream_codec_rate(stream));
}

double spk_sync_receive_time(const spk_stream* stream, uint32_t sample)
{
    return convert(stream->receive_ref_time, stream->receive_ref_sample, sample, spk_stream_codec_rate(stream));
}

void spk_sync_note_skew(spk_stream* stream, uint32_t sample, uint64_t arrival)
{
    // The first sample is the origin for both sums, so its own deviation comes out as 0.
    if (!stream->skew_started) {
        stream->skew_started = true;
        stream->skew_last_sample = sample;
        stream->skew_sample_sum = 0;
        stream->skew_first_arrival = arrival;
    }
    // Adds signed steps into 64 bits: a reordered sample steps back, and the total goes on past
    // the wrap of the sample number.
    stream->skew_sample_sum +=
        static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sample - stream->skew_last_sample)));
    stream->skew_last_sample = sample;
    // Microseconds passed by arrival less microseconds passed by samples. At 16000 Hz, 1600
    // samples make 100000; if they arrive 130000 after the first, the deviation is 30000, meaning
    // late.
    const int64_t deviation = static_cast<int64_t>(arrival - stream->skew_first_arrival)
        - static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(stream->skew_sample_sum)) * 1e6
                               / spk_stream_codec_rate(stream));
    // Compares magnitudes but keeps the sign, so -40000 replaces 30000.
    if (std::llabs(deviation) > std::llabs(stream->skew_max))
        stream->skew_max = deviation;
}

// Audio timing records for the sync hub from the packet's NTP list.
void spk_sync_update_timing(spk_stream* stream, const rt_packet* packet, uint32_t sample, bool haveServerTime)
{
    size_t ntpCount = 0;
    const rt_packet_ntp_timestamp* ntp = packet->get_ntp_timestamps(packet, &ntpCount);
    // With a server time but no NTP entries the call still goes on, to refresh the play delay and
    // the video state.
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
        w = spk_sync_local_time(stream, sample) + stream_context_get_poly_playout_delay(stream->context);
    else if (poly == AUDIO_CLIENT_POLY_CLIENT)
        w = spk_sync_receive_time(stream, sample) + stream_context_get_poly_playout_delay(stream->context);
    else
        w = stream_context_sub_clock_offset(stream->context, spk_sync_server_time(stream, sample));
    // The clock offset subtraction answers 0 while no offset is known, so 0 is no usable play
    // time.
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
    // Both are seconds on the stream's clock: w 12.25 and now 12.00 give 250 ms. It is negative
    // once the play time has passed.
    stream->play_delay_ms = (w - now) * 1000;
    const uint64_t nowUs = spk_stream_now_usec(stream);
    const bool receiving = hub->get_video_receiving(hub) != 0;
    // Stamps only the change from receiving to not receiving, so it has to come before the flag is
    // overwritten below.
    if (!receiving && stream->video_receiving)
        stream->video_receiving_cleared = nowUs;
    stream->video_receiving = receiving;
    if (!receiving && nowUs - stream->video_receiving_cleared > kVideoGrace) {
        // Withdraws the records once; the emptied list keeps later packets from repeating the
        // call.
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
        // A profile with a negative volume entry gets no record; one without an entry does.
        if (level != stream->volumes.end() && level->value < 0)
            continue;
        media_sync_audio_ref ref{};
        ref.profile_id = static_cast<uint32_t>(profile);
        auto previous =
            std::find_if(stream->timing_previous.begin(), stream->timing_previous.end(),
                         [profile](const auto& r) { return r.profile_id == static_cast<uint32_t>(profile); });
        // Links the record to the profile's reference from the last update; a new profile keeps
        // the initial value.
        if (previous != stream->timing_previous.end())
            ref.first = previous->second;
        ref.second = {ntp[i].ntp_timestamp, sample};
        ref.current_rtp = sample;
        // Carries the distance to the play time over to the hub's clock: 0.25 s ahead becomes the
        // client time plus 250000.
        ref.play_time = clientTime + std::llround((w - now) * 1e6);
        ref.delay_limit = poly == AUDIO_CLIENT_POLY_CLIENT ? 0 : kDelayLimit;
        current.push_back(ref);
    }
    hub->set_audio_timing(hub, current.empty() ? nullptr : current.data(), static_cast<int>(current.size()));
    // Keeps these records for the next update and leaves the older buffer to be cleared and
    // refilled.
    std::swap(stream->timing_previous, current);
}

double spk_stream_frame_time(spk_stream* stream, const rt_packet* packet)
{
    // Done before the mode is looked at, so the local reference is renewed in every poly mode.
    stream->local_ref_time = stream_clock_nsec(stream->clock);
    stream->local_ref_sample = stream->current_sample_time;
    const int32_t poly = stream_context_get_poly_mode(stream->context);
    if (poly == AUDIO_CLIENT_POLY_CLIENT) {
        if (packet && packet->audio)
            return static_cast<double>(packet->audio->get_client_time(packet->audio)) / 1e9;
        return spk_sync_receive_time(stream, stream->current_sample_time);
    }
    if (poly == AUDIO_CLIENT_POLY_BRAIN_SERVING)
        return stream_clock_seconds(stream->clock);
    return stream->server_ref_time ? spk_sync_server_time(stream, stream->current_sample_time) : 0;
}
