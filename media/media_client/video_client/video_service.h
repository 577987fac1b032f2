#pragma once

// The video service: one camera-video session. A worker thread of its own runs a twelve-state
// machine over the events that other threads post (start, stop, the signaler's messages, the
// kit's callbacks, the media context's audio events, camera changes), reports the service states
// to the application's observer, retries a stalled connection and gives up after 120 s, schedules
// subscribes, requests statistics every second, hands the sync hub the received tracks' timing
// every 2 s, and pauses and resumes the local video when the audio is in trouble or the send path
// loses too much. The work of one connection attempt goes through CVideoClientImplInterface,
// made by the factory the service is given.
//
// Threads: only the worker runs handlers and changes the state (create and destroy aside); every
// other thread posts. A post waits while the event queue is full, except the worker's own posts,
// which fail with 29 at once; once the worker has ended every post answers 29 at once. The
// state is atomic (stop and is-active read it on the calling thread). The webrtc lock guards the
// replacement of the attempt. Failures answer the codes of the interface table; the parameters'
// token is never logged.

#include "media/audio_client/base/media_context.h"
#include "media/media_client/video_client/video_capture_device_manager.h"
#include "media/media_client/video_client/video_client.h"
#include "media/media_client/video_client/video_client_impl_interface.h"
#include "media/media_client/video_client/video_event_queue.h"
#include "media/media_client/video_client/video_service_clock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

enum video_service_machine_state : int32_t {
    VIDEO_STATE_STOPPED = 1,
    VIDEO_STATE_CONNECTING_SIGNALER = 2,
    VIDEO_STATE_JOINING = 3,
    VIDEO_STATE_JOINED = 4,
    VIDEO_STATE_CREATING_OFFER = 5,
    VIDEO_STATE_SETTING_LOCAL_DESCRIPTION = 6,
    VIDEO_STATE_SUBSCRIBING = 7,
    VIDEO_STATE_SETTING_REMOTE_DESCRIPTION = 8,
    VIDEO_STATE_CONNECTED = 9,
    VIDEO_STATE_LEAVING = 10,
    VIDEO_STATE_FAILED = 11,
    VIDEO_STATE_RESETTING_SIGNALER = 12,
};

// "Stopped" ... "ResettingSignaler"; "[unknown]" otherwise.
const char* video_state_name(int32_t state);
// The service state reported for a machine state; -1 for an unknown one.
int32_t video_state_service_state(int32_t state);

// What a service is made with besides its parameters.
struct CVideoServiceDeps {
    CVideoServiceClock* clock = nullptr;           // none: the real clock
    CVideoClientImplFactory implFactory;           // none: every start fails with 2
    CVideoCaptureDeviceManager* devices = nullptr; // none: a start fails with 55
    media_context_s* mediaContext = nullptr;       // none: the shared context
};

struct video_client_s : public CVideoCaptureDeviceClient {
    void CaptureDevicesChanged() override;

    bool audio_reconnecting = false;
    bool resume_after_audio = false;
    int64_t auto_resume_time = 0;
    int64_t give_up_deadline = 0;
    uint32_t control_status = 0;
    std::unique_ptr<CVideoEventQueue> event_queue;
    int64_t goal_deadline = 0;
    int32_t goal_state = 0;
    int32_t goal_timeout_seconds = 10;
    std::atomic<int32_t> state{VIDEO_STATE_STOPPED};
    bool first_offer = false;
    bool hd_change_pending = false;
    std::atomic<bool> paused_by_application{false};
    uint32_t uplink_audio_quality = 0;
    std::unique_ptr<std::string> capture_device;
    int64_t last_acceptable_loss_time = 0;
    video_client_log_callback log_callback = nullptr;
    void* log_user_data = nullptr;
    int32_t give_up_period_seconds = 120;
    media_context_s* media_context = nullptr;
    media_context_listener_s* media_subscriptions[7] = {};
    std::unique_ptr<CVideoEventQueue> pending_queue;
    bool requested_hd_mode = false;
    bool send_refused_pending = false;
    bool resubscribe_after_connect = false;
    int64_t next_sync_time = 0;
    int64_t next_stats_time = 0;
    std::atomic<video_client_observer_s*> observer{nullptr};
    video_client_params_s params{};
    std::atomic<video_client_renderer_s*> renderer{nullptr};
    int32_t retry_delay_seconds = 1;
    bool capturer_started = false;
    uint32_t error_status = 0;
    std::atomic<bool> stop_flag{false};
    int64_t subscribe_time = 0;
    std::thread worker;
    std::recursive_mutex webrtc_lock;
    std::shared_ptr<CVideoClientImplInterface> impl;

    // Besides the fields of the design: what the service was made with, and whether its worker
    // has ended (posts are then refused).
    CVideoServiceDeps deps;
    std::atomic<bool> worker_ended{false};
    std::atomic<std::thread::id> worker_id{};
    bool update_disables = false;   // the next update disables the send streams
    std::mutex capture_device_lock; // around capture_device
};

// Creation with the service's surroundings given; the interface table's create uses the library's.
int video_service_create(video_client_s** out, const video_client_params_s* params, video_client_observer_s* observer,
                         video_client_renderer_s* renderer, video_client_log_callback log, void* logUserData,
                         const CVideoServiceDeps& deps);
void video_service_destroy(video_client_s* service);

// Posts an event to the service: 0; 29 when it cannot be queued (the event is then freed).
int video_service_post(video_client_s* service, std::unique_ptr<CVideoEvent> event);
int video_service_post_type(video_client_s* service, int32_t type);

int video_service_start(video_client_s* service);
int video_service_stop(video_client_s* service);
int video_service_update(video_client_s* service);
int video_service_set_service_type(video_client_s* service, uint32_t type);
uint32_t video_service_get_service_type(video_client_s* service);
int video_service_set_local_pause(video_client_s* service, bool pause);
bool video_service_get_local_pause(video_client_s* service);
int video_service_set_remote_pause(video_client_s* service, uint32_t videoId, bool pause);
// The service part of selecting a camera: a restart of the capturer when the id changed.
int video_service_set_capture_device(video_client_s* service, const char* deviceId);
int video_service_implementation_query(video_client_s* service);
bool video_service_is_active(video_client_s* service);
