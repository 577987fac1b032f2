/*
 * Works out how much each video stream must be shifted to play in step with its audio.
 * set_audio_timing stores a copy of the audio records; compute_offsets pairs each video record
 * with one of them by profile_id, writes an adjustment into it and updates the common offset that
 * is added to them all. The offset and its raise counter carry over from one call to the next, so
 * results depend on earlier calls. The mutex guards these and the audio records.
 */
#include "media/audio_client/base/media_sync_hub.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr int64_t timeRangeUsec = 60000000;
constexpr int64_t adjustmentCapUsec = 8000000;
constexpr int64_t thresholdFromZeroUsec = 66666;
constexpr int64_t thresholdUsec = 33333;
// More matched records than this turn the common offset off.
constexpr int maxMatchedRecords = 7;
// A raise is applied once this many raise requests came before it in a row.
constexpr int32_t raisesBeforeApplied = 4;

// Placeholder until another function is put in the hub's pointer: the time is 0 and the status
// says there is no clock.
int defaultNtpTime(media_sync_hub_s*, uint64_t* ntp)
{
    if (ntp)
        *ntp = 0;
    return MEDIA_SYNC_HUB_NO_CLOCK;
}

int64_t defaultClientTime(media_sync_hub_s*)
{
    return 0;
}

void setVideoSending(media_sync_hub_s* hub, int32_t sending)
{
    hub->video_sending.store(sending);
}

int32_t getVideoSending(media_sync_hub_s* hub)
{
    return hub->video_sending.load();
}

void setVideoReceiving(media_sync_hub_s* hub, int32_t receiving)
{
    hub->video_receiving.store(receiving);
}

int32_t getVideoReceiving(media_sync_hub_s* hub)
{
    return hub->video_receiving.load();
}

// The first record wins when a profile_id occurs twice. The result points into the hub's own
// array, which set_audio_timing frees, so it may be used only while the mutex is held.
const media_sync_audio_ref* findAudio(const media_sync_hub_s* hub, uint32_t profile_id)
{
    for (int i = 0; i < hub->audio_timing_count; ++i) {
        if (hub->audio_timing[i].profile_id == profile_id)
            return &hub->audio_timing[i];
    }
    return nullptr;
}

// The common offset after a request for `wanted`.
int32_t nextOffset(media_sync_hub_s* hub, int64_t wanted)
{
    int64_t current = hub->common_offset;
    // Leaving zero takes a change about twice as large as later changes do.
    int64_t threshold = current == 0 ? thresholdFromZeroUsec : thresholdUsec;
    // Small differences keep the offset: at 50000 a request for 70000 changes nothing. A request
    // for 0 is the exception, and from 20000 it goes straight to 0.
    if (std::abs(current - wanted) < threshold) {
        hub->raise_counter = 0;
        return wanted == 0 ? 0 : hub->common_offset;
    }
    if (wanted > current) {
        // The counter is not cleared when a raise is applied, so further raises take effect at
        // once until a lower or nearby request resets it.
        bool apply = hub->raise_counter >= raisesBeforeApplied;
        ++hub->raise_counter;
        return apply ? static_cast<int32_t>(wanted) : hub->common_offset;
    }
    // Unlike a raise, a clear drop is applied at once: from 50000 a request for 10000 takes effect
    // in this call.
    hub->raise_counter = 0;
    return static_cast<int32_t>(wanted);
}

} // namespace

int media_sync_hub_create(media_sync_hub_s** out)
{
    if (!out)
        return MEDIA_SYNC_HUB_NO_MEMORY;
    auto* hub = new (std::nothrow) media_sync_hub_s;
    *out = hub;
    if (!hub)
        return MEDIA_SYNC_HUB_NO_MEMORY;
    hub->set_audio_timing = media_sync_hub_set_audio_timing;
    hub->compute_offsets = media_sync_hub_compute_offsets;
    hub->get_offset = media_sync_hub_get_offset;
    hub->get_ntp_time = defaultNtpTime;
    hub->get_client_time_usec = defaultClientTime;
    hub->set_video_sending = setVideoSending;
    hub->get_video_sending = getVideoSending;
    hub->set_video_receiving = setVideoReceiving;
    hub->get_video_receiving = getVideoReceiving;
    hub->destroy = media_sync_hub_destroy;
    return MEDIA_SYNC_HUB_OK;
}

int media_sync_hub_set_audio_timing(media_sync_hub_s* hub, const media_sync_audio_ref* records, int count)
{
    if (!hub)
        return MEDIA_SYNC_HUB_NO_MEMORY;
    try {
        std::lock_guard lock(hub->mutex);
        // The old copy goes first, so a failed allocation below leaves the hub with no audio
        // records rather than the previous ones.
        free(hub->audio_timing);
        hub->audio_timing = nullptr;
        hub->audio_timing_count = 0;
        // An empty list also resets the common offset and the counter; a new non-empty list leaves
        // both as they were.
        if (!records || count <= 0) {
            hub->common_offset = 0;
            hub->raise_counter = 0;
            return MEDIA_SYNC_HUB_OK;
        }
        auto* copy = static_cast<media_sync_audio_ref*>(malloc(sizeof(media_sync_audio_ref) * count));
        if (!copy)
            return MEDIA_SYNC_HUB_NO_MEMORY;
        memcpy(copy, records, sizeof(media_sync_audio_ref) * count);
        hub->audio_timing = copy;
        hub->audio_timing_count = count;
    } catch (const std::system_error&) {
        return MEDIA_SYNC_HUB_LOCK_FAILED;
    }
    return MEDIA_SYNC_HUB_OK;
}

int media_sync_hub_compute_offsets(media_sync_hub_s* hub, media_sync_video_ref* records, int count)
{
    if (!hub || (!records && count > 0))
        return MEDIA_SYNC_HUB_NO_MEMORY;
    if (count < 0)
        count = 0;
    // Declared outside the try block so that the lock lasts to the end of the function.
    std::unique_lock<std::recursive_mutex> lock;
    try {
        lock = std::unique_lock(hub->mutex);
    } catch (const std::system_error&) {
        return MEDIA_SYNC_HUB_LOCK_FAILED;
    }

    const int64_t offset = hub->common_offset;
    int matched = 0;
    int64_t limit = 0;
    for (int i = 0; i < count; ++i) {
        media_sync_video_ref& video = records[i];
        video.adjustment = 0;
        const media_sync_audio_ref* audio = findAudio(hub, video.profile_id);
        if (!audio)
            continue;
        ++matched;
        limit = audio->delay_limit;
        // A first.rtp of 0 counts as no timing yet: the adjustment stays 0, though the record has
        // been counted as matched.
        if (audio->first.rtp == 0 || video.first.rtp == 0)
            continue;
        uint64_t videoNtp = ntp_from_rtp_timestamp(video.current_rtp, video.first, video.second);
        uint64_t audioNtp = ntp_from_rtp_timestamp(audio->current_rtp, audio->first, audio->second);
        if (videoNtp == 0 || audioNtp == 0)
            continue;
        // Wide arithmetic: times from a confused peer must not overflow.
        __int128 wideLocal = static_cast<__int128>(audio->play_time) - offset
            - (static_cast<__int128>(video.receive_time) + video.current_delay);
        // Both range errors return before the common offset is updated or added, so the
        // adjustments are unfinished on these statuses.
        if (wideLocal < -timeRangeUsec || wideLocal > timeRangeUsec)
            return MEDIA_SYNC_HUB_LOCAL_TIME_OUT_OF_RANGE;
        auto local = static_cast<int64_t>(wideLocal);
        // The unsigned difference wraps when the video time is later, and the cast turns it back
        // into a negative number: 5 - 8 becomes -3.
        auto sender = static_cast<int64_t>(audioNtp - videoNtp);
        if (sender < -timeRangeUsec || sender > timeRangeUsec)
            return MEDIA_SYNC_HUB_SENDER_TIME_OUT_OF_RANGE;
        // With play_time 1000000, offset 0, receive_time 900000 and current_delay 50000, local is
        // 50000; a sender difference of 150000 then gives -100000.
        video.adjustment = local - sender;
    }

    if (matched > maxMatchedRecords) {
        hub->common_offset = 0;
        hub->raise_counter = 0;
    } else {
        int64_t smallest = 0;
        for (int i = 0; i < count; ++i)
            smallest = i == 0 ? records[i].adjustment : std::min(smallest, records[i].adjustment);
        // Only a negative adjustment asks for an offset, capped by the delay_limit of the last
        // matched audio record. A smallest value of -100000 with limit 200000 requests 100000,
        // which brings that record to 0 once applied.
        int64_t behind = smallest >= 0 ? 0 : std::max(smallest, -limit);
        hub->common_offset = nextOffset(hub, -behind);
    }

    // The cap is an upper bound only; an adjustment can stay negative while a raise is still being
    // held back.
    for (int i = 0; i < count; ++i)
        records[i].adjustment = std::min(records[i].adjustment + hub->common_offset, adjustmentCapUsec);
    return MEDIA_SYNC_HUB_OK;
}

// 0 can mean no offset, a null hub or a lock that could not be taken.
int32_t media_sync_hub_get_offset(media_sync_hub_s* hub)
{
    if (!hub)
        return 0;
    try {
        std::lock_guard lock(hub->mutex);
        return hub->common_offset;
    } catch (const std::system_error&) {
        return 0;
    }
}

void media_sync_hub_destroy(media_sync_hub_s* hub)
{
    if (!hub)
        return;
    free(hub->audio_timing);
    delete hub;
}
