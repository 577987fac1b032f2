#pragma once

// The presenter's frame streamer, run once per transmit tick: it keeps the encoder at a quality
// level (2 at start and after every unshare; 1 to 3 under quality control; 5 while a viewer
// controls this presenter, after which the level before it returns), skips the frame while the
// socket still holds more than one frame's byte budget, encodes, and hands every encoded frame to
// the link as a screen frame (and, when KIVO_ENV_SCREEN_DUMP names a file, writes it there as a
// 32-bit native size and the bytes; the file is readable by its owner only). The socket's write
// rate is capped at 1.3 × the level's target (burst twice that, 200 ticks a second) except under
// remote control. Tick and notify run on one thread.

#include "media/screen_client/source/screen_client_source.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"
#include "media/screen_client/source/vp8/screen_client_presenter_qos.h"

#include <cstdint>
#include <functional>

struct async_socket;
struct qlog_s;
struct screen_client_network_io;

// What the streamer needs of the relay connection.
struct screen_client_streamer_link_s {
    async_socket* socket = nullptr; // output queue, rate limits and write counts
    // Sends one encoded frame as a screen frame packet: 0, or the failure.
    std::function<int(const uint8_t* frame, size_t length)> send_frame;
    // Whether the relay granted the capability bit.
    std::function<bool(uint32_t capability)> has_capability;
};

// The link over a relay connection (which must outlive it): its socket, frames as screen packets
// of type 1, and the capabilities the relay granted.
screen_client_streamer_link_s screen_client_streamer_link_for(screen_client_network_io* io);

enum {
    SCREEN_CLIENT_STREAMER_CONNECTION_OPEN = 1,
    SCREEN_CLIENT_STREAMER_FRAME_ACKED = 2,
    SCREEN_CLIENT_STREAMER_CONNECTION_FAILED = 3,
    SCREEN_CLIENT_STREAMER_RESET = 4,
    REMOTE_CONTROLLED_BEGIN = 5,
    REMOTE_CONTROLLED_END = 6,
    SCREEN_CLIENT_STREAMER_SHARE_STARTED = 7,
    SCREEN_CLIENT_STREAMER_SHARE_STOPPED = 8,
};

enum { SCREEN_CLIENT_CAPABILITY_QOS = 8 };

enum {
    SCREEN_CLIENT_REMOTE_NONE = 0,
    SCREEN_CLIENT_REMOTE_BEGIN_PENDING = 1,
    SCREEN_CLIENT_REMOTE_ACTIVE = 2,
    SCREEN_CLIENT_REMOTE_END_PENDING = 3,
};

struct screen_client_screen_streamer_s {
    int (*tick)(screen_client_screen_streamer_s* streamer, const screen_client_source_s* source, int occluder_count,
                const screen_client_occluder_s* occluders, bool force_key_frame, float* capture_scale);
    void (*notify)(screen_client_screen_streamer_s* streamer, int event, const screen_client_source_s* source);
    void (*destroy)(screen_client_screen_streamer_s* streamer);

    screen_client_streamer_link_s link;
    qlog_s* log = nullptr;
    screen_client_output_encoder_s* encoder = nullptr;
    std::function<uint64_t()> clock;
    int frame_rate = 0;
    int level = 2;
    int target_kbps = 0;
    int64_t frame_budget = 0; // bytes
    float capture_scale = 1.0f;
    bool force_key_frame = false;
    uint64_t frame_counter = 0;
    bool qos_enabled = false;
    int remote_phase = SCREEN_CLIENT_REMOTE_NONE;
    screen_client_presenter_qos_s* qos = nullptr;
    int dump = -1; // descriptor of the dump file
    uint64_t last_send = 0;
    int64_t pending_frame_bytes = 0; // sent, not yet told to the quality control
};

// A streamer on `encoder` and `link` (both outliving it) at `frame_rate` (at least 1); `clock`
// gives microseconds (the system's when empty). 0, or -1 after a log line.
int screen_client_screen_streamer_create(screen_client_screen_streamer_s** out, qlog_s* log,
                                         screen_client_output_encoder_s* encoder, screen_client_streamer_link_s link,
                                         int frame_rate, std::function<uint64_t()> clock = {});
