#pragma once

// The presenter's quality control: over windows of 5 seconds it measures how many of the sent
// frame bytes the relay acknowledged (Q) and how many frames went out (fps), and decides to lower
// the bitrate (Q < 0.6 and fps < 2, at most every 10 seconds) or raise it (Q > 0.9, after a
// back-off that grows with the failures recorded at the next higher bitrate: 5 × n² seconds, at
// most 120). A window with nothing sent decides nothing. Round trips and write rates are sampled
// for the log. The clock is injectable (microseconds). notify and evaluate may be called from
// different threads; the figures are guarded by a lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct async_socket;
struct qlog_s;

enum {
    SCREEN_CLIENT_QOS_NONE = 0,
    SCREEN_CLIENT_QOS_INCREASE = 2,
    SCREEN_CLIENT_QOS_DECREASE = 3,
};

enum {
    SCREEN_CLIENT_QOS_BITRATE_SET = 1,
    SCREEN_CLIENT_QOS_FRAME_SENT = 2,
    SCREEN_CLIENT_QOS_FRAME_ACKED = 3,
    SCREEN_CLIENT_QOS_RESET = 4,
};

struct screen_client_presenter_qos_s {
    int (*evaluate)(screen_client_presenter_qos_s* qos);
    void (*notify)(screen_client_presenter_qos_s* qos, int event, int64_t argument);
    void (*destroy)(screen_client_presenter_qos_s* qos);

    struct Sent {
        uint64_t time;
        int64_t bytes;
    };
    struct History {
        int kbps;
        int failures;
        uint64_t last_failure;
    };

    qlog_s* log = nullptr;
    async_socket* socket = nullptr;
    std::function<uint64_t()> clock;
    double window_seconds = 5.0;
    std::mutex lock;
    std::deque<Sent> sent;
    std::vector<History> history;

    uint64_t window_start = 0;
    int bitrate = 0;
    int64_t frames = 0;
    int64_t sent_bytes = 0;
    int64_t acked_bytes = 0;
    double min_rtt = 0;
    double max_rtt = 0;
    uint64_t last_sample = 0;
    double min_write_rate = 0;
    double max_write_rate = 0;
    uint64_t total_written = 0;
    double uplink_estimate = 0;
    uint64_t last_change = 0;
    bool just_increased = false;
    int increased_bitrate = 0;
    int max_quality_bitrate = 0;
    size_t last_queue = 0;
    std::vector<double> samples; // effective bandwidth (kbps), at most 32
    double min_sample = 0;
    double max_sample = 0;
};

// A new quality control on `socket` (output queue and write counts); `clock` gives microseconds
// (the system's when empty).
int screen_client_presenter_qos_create(screen_client_presenter_qos_s** out, qlog_s* log, async_socket* socket,
                                       std::function<uint64_t()> clock);
