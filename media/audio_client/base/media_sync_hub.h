#pragma once

// The media sync hub lines each participant's video up with that participant's audio. The
// speaker stream hands it the audio timing of every talking participant; the video service
// asks it for a playout adjustment per received video track; the speaker stream delays the
// audio by the hub's common offset when some video could not otherwise keep up.

#include "media/audio_client/base/ntp_time.h"

#include <atomic>
#include <cstdint>
#include <mutex>

enum {
    MEDIA_SYNC_HUB_OK = 0,
    MEDIA_SYNC_HUB_NO_MEMORY = 1,
    MEDIA_SYNC_HUB_LOCK_FAILED = 4,
    // Local play and receive times more than 60 s apart.
    MEDIA_SYNC_HUB_LOCAL_TIME_OUT_OF_RANGE = 8,
    // Audio and video sender times more than 60 s apart; also the answer of the NTP-time hook
    // while no clock is installed.
    MEDIA_SYNC_HUB_SENDER_TIME_OUT_OF_RANGE = 9,
    MEDIA_SYNC_HUB_NO_CLOCK = 9,
};

// The audio timing of one participant whose audio is playing.
struct media_sync_audio_ref {
    uint32_t profile_id;
    ntp_rtp_ref first;    // previous time reference
    ntp_rtp_ref second;   // current time reference
    uint32_t current_rtp; // RTP time of the audio now being played
    int64_t play_time;    // client time (µs) at which that audio is heard
    int64_t delay_limit;  // most the audio may be delayed (µs): 500,000, 0 for a poly client
};
static_assert(sizeof(media_sync_audio_ref) == 64);

// The timing of one received video track.
struct media_sync_video_ref {
    uint32_t profile_id;
    const char* track_label; // not read by the hub
    ntp_rtp_ref first;       // previous RTCP sender report
    ntp_rtp_ref second;      // latest RTCP sender report
    uint32_t current_rtp;    // RTP time of the last received packet
    int64_t receive_time;    // client time (µs) that packet arrived
    int64_t current_delay;   // the track's current playout delay (µs)
    int64_t adjustment;      // output: the playout delay to use (µs)
};
static_assert(sizeof(media_sync_video_ref) == 80);

// A hook slot of the hub: called like the function it holds, replaced while other threads call
// it (the video client installs its clock while the audio streams already read the hub).
template <typename Fn>
class media_sync_hook;

template <typename R, typename... Args>
class media_sync_hook<R (*)(Args...)> {
public:
    using function = R (*)(Args...);

    media_sync_hook& operator=(function fn)
    {
        m_fn.store(fn, std::memory_order_release);
        return *this;
    }
    R operator()(Args... args) const { return m_fn.load(std::memory_order_acquire)(args...); }
    function get() const { return m_fn.load(std::memory_order_acquire); }

private:
    std::atomic<function> m_fn{nullptr};
};

struct media_sync_hub_s {
    int (*set_audio_timing)(media_sync_hub_s* hub, const media_sync_audio_ref* records, int count);
    int (*compute_offsets)(media_sync_hub_s* hub, media_sync_video_ref* records, int count);
    int32_t (*get_offset)(media_sync_hub_s* hub);
    // Hooks that the video client replaces with its media clock.
    media_sync_hook<int (*)(media_sync_hub_s* hub, uint64_t* ntp)> get_ntp_time;
    media_sync_hook<int64_t (*)(media_sync_hub_s* hub)> get_client_time_usec;
    void (*set_video_sending)(media_sync_hub_s* hub, int32_t sending);
    int32_t (*get_video_sending)(media_sync_hub_s* hub);
    void (*set_video_receiving)(media_sync_hub_s* hub, int32_t receiving);
    int32_t (*get_video_receiving)(media_sync_hub_s* hub);
    void (*destroy)(media_sync_hub_s* hub);

    media_sync_audio_ref* audio_timing = nullptr;
    int audio_timing_count = 0;
    int32_t common_offset = 0; // extra audio delay asked for (µs)
    std::recursive_mutex mutex;
    std::atomic<int32_t> video_sending{0};
    std::atomic<int32_t> video_receiving{0};
    int32_t raise_counter = 0; // consecutive requests to raise the common offset
};

// 0 with a new hub in *out; 1 when it could not be made.
int media_sync_hub_create(media_sync_hub_s** out);

// Replaces the audio timing table with a copy of the records; none empties it and resets the
// common offset. 0; 1 when the copy cannot be made; 4 when the lock fails.
int media_sync_hub_set_audio_timing(media_sync_hub_s* hub, const media_sync_audio_ref* records, int count);
// Sets each video record's adjustment and updates the common offset. 0; 8 or 9 when a record's
// times are more than 60 s apart (the common offset is then left as it was); 4 when the lock
// fails.
int media_sync_hub_compute_offsets(media_sync_hub_s* hub, media_sync_video_ref* records, int count);
int32_t media_sync_hub_get_offset(media_sync_hub_s* hub);
void media_sync_hub_destroy(media_sync_hub_s* hub);
