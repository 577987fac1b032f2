/*
 * Turns the stream's running loss totals and the volumes in a packet into what the user and the
 * media context hear about call quality. spk_quality_check samples two totals into rings, derives
 * loss rates over a short and a long window, posts good or bad events and stores the qualities.
 * The own quality then becomes a level in the shared strength table, whose callback passes the
 * strengths to the stream's sink. Volumes take a separate path straight from the packet to their
 * own sink and are sent only on a change.
 */
#include "media/audio_client/stream/spk_quality.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/signal_strength_table.h"
#include "media/audio_client/stream/spk_stream_shared.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/wire/rt_packet.h"

#include <algorithm>

using namespace spk_stream_shared;

// --- reports ---

int spk_quality_strength_adapter(const signal_strength_entry* list, uint32_t count, void* context)
{
    // The context is the stream that spk_stream_init registered with the table. The result is the
    // sink's own, or 0 when no sink is set.
    auto* stream = static_cast<spk_stream*>(context);
    if (!stream->strength_sink)
        return 0;
    stream->strengths_out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        stream->strengths_out[i] = {static_cast<int32_t>(list[i].profile_id), list[i].value};
    return stream->strength_sink(stream->strengths_out.data(), static_cast<int32_t>(count), stream->strength_context);
}

int32_t spk_quality_level(double quality)
{
    // Level 0 is kept for a quality of exactly 0, so 0.01 still shows 1, while 0.5 already shows
    // 2.
    return quality == 0 ? 0 : quality < 0.5 ? 1 : 2;
}

// The packet's volumes with the own entry, as levels; reported when they changed.
void spk_quality_report_volumes(spk_stream* stream, const rt_packet* packet)
{
    size_t count = 0;
    const rt_packet_volume* list = packet->get_volumes(packet, &count);
    // A packet without volumes says nothing about the speakers, so the last reported list stays in
    // force.
    if (count == 0)
        return;
    std::vector<audio_client_profile_value>& work = stream->work_volumes;
    work.clear();
    for (size_t i = 0; i < count; ++i)
        work.push_back({list[i].profile_id, list[i].level});
    // The own entry takes the local microphone level, replacing the packet's value for this
    // profile or adding an entry when the packet has none.
    if (!spk_stream_speaker_muted(stream)) {
        const int32_t own = spk_stream_own_profile(stream);
        const int32_t level = stream_context_get_mic_level(stream->context);
        auto found = std::find_if(work.begin(), work.end(), [own](const auto& pair) { return pair.profile_id == own; });
        if (found != work.end())
            found->value = level;
        else
            work.push_back({own, level});
    }
    // Stored before the mapping below, so poly_volumes keeps the raw values and not the levels
    // from -1 to 3.
    if (stream_context_get_poly_mode(stream->context) == AUDIO_CLIENT_POLY_BRAIN_SERVING)
        stream->poly_volumes = work;
    for (audio_client_profile_value& pair : work)
        pair.value = spk_stream_volume_level(pair.value);
    // The comparison goes position by position, so the same pairs in another order also count as a
    // change.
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

namespace {

// --- quality ---

double metric(const uint32_t* ring, uint32_t index, uint32_t fill, uint32_t n)
{
    if (fill == 0)
        return 0;
    // The index points at the next slot to write, so the newest sample is one behind it. Adding
    // the ring size first keeps the unsigned subtraction from wrapping at index 0.
    const uint32_t newest = ring[(index + SPK_STREAM_QUALITY_RING - 1) % SPK_STREAM_QUALITY_RING];
    // The entry n samples back, or the oldest one kept while fewer were taken.
    const uint32_t back = std::min(n, fill - 1);
    const uint32_t older = ring[(index + SPK_STREAM_QUALITY_RING - 1 - back) % SPK_STREAM_QUALITY_RING];
    if (newest <= older)
        return 0;
    // One sample is taken per five service calls, so n samples cover 5 * n frames. With n = 10 and
    // totals of 100 and 120, the rate is 20 / 50 = 0.4.
    return static_cast<double>(newest - older) / (5.0 * n);
}

void postQualityEvent(spk_stream* stream, int32_t good, int32_t bad, int32_t& lastEvent, uint64_t& lastTime, double x)
{
    const uint64_t now = spk_stream_now_usec(stream);
    const int32_t verdict = x > 0.5 ? bad : good;
    // A turn from good to bad is posted at once. A repeat or a recovery waits until kQualityRepeat
    // has passed since the last post, which keeps a wavering link from flooding the context.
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
    // The up-link and down-link share this count, and a good event in between does not clear it.
    // The third bad event starts the count again even when a muted speaker holds back the client's
    // event.
    if (verdict == bad && ++stream->bad_events >= 3) {
        stream->bad_events = 0;
        if (!spk_stream_speaker_muted(stream))
            stream_context_post_event(stream->context, AUDIO_CLIENT_EVENT_QUALITY, kQualityStatus);
    }
}

} // namespace

void spk_quality_check(spk_stream* stream)
{
    // Both inputs are totals that grow during a connection; metric takes differences, so the rings
    // hold them unscaled.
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
    if (!spk_stream_speaker_muted(stream))
        postQualityEvent(stream, MEDIA_EVENT_AUDIO_DOWN_IS_GOOD, MEDIA_EVENT_AUDIO_DOWN_IS_BAD, stream->last_down_event,
                         stream->last_down_time, stream->down50);
    // The worse window decides: rates of 0.1 over 50 samples and 0.4 over 10 give 0.6. A rate
    // above 1 is held at quality 0.
    stream->up_quality = std::max(0.0, 1 - std::max(stream->up50, stream->up10));
    stream->down_quality = std::max(0.0, 1 - std::max(stream->down50, stream->down10));
    stream->own_quality = std::min(stream->up_quality, stream->down_quality);
    const int32_t level = spk_quality_level(stream->own_quality);
    if (level <= 1 && stream->rumble_strips) {
        const uint64_t now = spk_stream_now_usec(stream);
        // The cue waits until the connection is old enough, the output queue has settled and the
        // microphone has run again for a while, since poor figures around a start or an
        // interruption say little about the link.
        if (now - stream->io_start > kRumbleQuiet && stream->settled.load() && stream->mic_gap <= kMicGapResumed
            && now - stream->mic_resume_time > kRumbleQuiet) {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble");
            // Set even if the cue then fails to play; the statistics show this time relative to
            // the start of the connection.
            stream->last_rumble = now;
            audio_cues* cues = stream_context_get_cues(stream->context);
            int status = cues ? cues->play(cues, AUDIO_CUE_RUMBLE_STRIPS, 0, 1) : AUDIO_CUES_ERR_FAILED;
            if (status != 0)
                SPK_LOG(stream, QLOG_LOGGER_WARNING, "failed to play low signal strength cue; err=%d", status);
        } else {
            SPK_LOG(stream, QLOG_LOGGER_INFO, "rumble suppressed");
        }
    }
    stream->strengths->set(stream->strengths, static_cast<uint32_t>(spk_stream_own_profile(stream)), level);
    stream->strengths->notify(stream->strengths);
}
