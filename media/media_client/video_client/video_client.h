#pragma once

// video_client: the library's plain interface. The application gets the interface table once
// (video_client_get_interface), creates one service per video session with its parameters, an
// observer that hears the service states and a renderer that gets the frames, starts, stops and
// destroys it through the table, and lists and selects cameras through it. Every operation
// answers a status (0 success); the observer is called on the service's worker thread.
// video_client_global_initialize installs the kit clock as the media sync hub's clock.

#include "media/media_client/video_client/video_capture_device_manager.h"
#include "media/media_client/video_client/video_client_renderer.h"
#include "media/media_types/proxy_param.h"

#include <cstdint>

struct video_client_s;

// Service states reported to the application.
enum video_service_state : int32_t {
    VIDEO_SERVICE_STATE_INIT = 0,
    VIDEO_SERVICE_STATE_FAILED = 1,
    VIDEO_SERVICE_STATE_STARTING = 2,
    VIDEO_SERVICE_STATE_CONNECTING = 3,
    VIDEO_SERVICE_STATE_CONNECTED = 4,
    VIDEO_SERVICE_STATE_STOPPING = 5,
    VIDEO_SERVICE_STATE_STOPPED = 6,
};

// Service types.
enum video_service_type : uint32_t {
    VIDEO_SERVICE_SCREEN_TX = 1,
    VIDEO_SERVICE_SCREEN_RX = 2,
    VIDEO_SERVICE_CAMERA_TX = 3,
    VIDEO_SERVICE_CAMERA_RX = 4,
    VIDEO_SERVICE_CAMERA_DUPLEX = 5,
};

// Bits of the options word.
enum {
    VIDEO_CLIENT_OPTION_ADAPTIVE_SUBSCRIBE_DISABLED = 1 << 0,
    VIDEO_CLIENT_OPTION_NO_LOCAL_PREVIEW = 1 << 1,
};

// The input and output files of the kit's file-based media engine.
struct FileMediaParams {
    const char* video_input_file;
    const char* video_output_file;
};

struct video_client_params_s {
    uint32_t service_type;
    uint32_t call_id;
    uint32_t locale;
    const char* control_url; // required
    const char* token;       // required
    const char* ice_server_conf;
    const char* turn_server_conf;
    uint32_t test_media_mode; // 0 cameras, 1 fake capturer, 2 fake capturer with the file engine
    const FileMediaParams* file_media;
    uint32_t options;
    proxy_param_s proxy;
};

struct video_client_observer_s {
    void (*service_state)(video_client_observer_s* observer, int32_t state, uint32_t error_status,
                          uint32_t control_status);
    void (*camera_send_available)(video_client_observer_s* observer, bool available);
    void* ctx;
};

using video_client_log_callback = void (*)(int level, const char* text, void* user_data);

struct video_client_interface_s {
    int (*create)(video_client_s** out, const video_client_params_s* params, video_client_observer_s* observer,
                  video_client_renderer_s* renderer, video_client_log_callback log, void* log_user_data);
    int (*start)(video_client_s* service);
    int (*stop)(video_client_s* service);
    int (*update)(video_client_s* service);
    int (*set_service_type)(video_client_s* service, uint32_t type);
    uint32_t (*get_service_type)(video_client_s* service);
    int (*set_local_pause)(video_client_s* service, bool pause);
    bool (*get_local_pause)(video_client_s* service);
    int (*set_remote_pause)(video_client_s* service, uint32_t video_id, bool pause);
    int (*set_capture_device_listener)(video_capture_device_listener listener, void* user_data);
    int (*get_capture_device_list)(video_capture_device_list_s** out);
    int (*get_current_capture_device)(video_capture_device_s** out);
    int (*set_capture_device)(video_client_s* service, const char* device_id);
    int (*implementation_query)(video_client_s* service);
    bool (*is_active)(video_client_s* service);
    void (*destroy)(video_client_s* service);
};

// The interface table: 0; 58 when the library's global part could not be made.
int video_client_get_interface(const video_client_interface_s** out);
// Installs the kit clock as the shared media sync hub's NTP and client-time hooks: 0; 54 when the
// shared media context or its hub is missing.
int video_client_global_initialize();

// "init", "failed", "starting", "connecting", "connected", "stopping", "stopped"; "unknown".
const char* video_service_state_name(int32_t state);
// Bit 0 receive, bit 1 send, bit 2 screen; 0 for an unknown type.
uint32_t video_service_type_capabilities(uint32_t type);
