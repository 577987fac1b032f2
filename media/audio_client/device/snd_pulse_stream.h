#pragma once

// One capture or playback stream of the libpulse back end (snd_pulse_backend), on that back end's
// context and threaded main loop, driving the snd_io callback in cycles of a fixed quantum.
//
// Created corked at the stream's own rate and format (32-bit float in the machine's byte order),
// with a capture fragment of one quantum; started by uncorking. Capture: the read callback peeks
// and drops what the server sent into a ring made at start and runs one cycle per whole quantum in
// it. Playback: the write callback renders whole quanta straight into the server's buffer. Timing:
// the stream asks the server once a second where its byte indices stand on the server's clock (at
// once again while the answer is missing, the stream does not run yet, or it ran dry or lost
// data), and places every frame on that time line by its index: a cycle's time is the capture
// time of its first frame, or the time its first frame is heard (never before the callback). Until
// there is a time line, the monotonic clock at the callback less (capture) or plus (playback) the
// configured latency; the k-th quantum of one callback is shifted by k quanta. The callback's own
// moment never enters a time that has a time line, so a late callback or a late answer from the
// server does not move it. A watchdog runs one failed cycle (no samples) every 100 ms when the
// stream failed, or while started no data came for 200 ms, so the layer above keeps its pace after
// a device is lost; while data flows it wakes only when the 200 ms would be up.
//
// Threads: every member runs under the main-loop lock (the callbacks on libpulse's thread, which
// holds it); the counts may be read anywhere. The first callback on a main-loop thread asks for
// real-time precedence for it; a refusal is written to standard error once per process. A closed
// stream calls nothing any more; closed from its own callback, that callback is the last one and
// the object must outlive it (the back end keeps it until a later call).
//
// Failures: connect answers a status of snd_backend.h; a stream that fails later (its node gone,
// the server lost) tells the failure function once. Logs nothing else, never samples or names.

#include "media/audio_client/device/snd_io.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pa_context;
struct pa_mainloop_api;
struct pa_stream;
struct pa_time_event;
struct pa_defer_event;
struct pa_operation;

// What the streams of a back end went through since it was made.
struct snd_pulse_io_counts {
    uint64_t cycles = 0;          // cycles with samples
    uint64_t overflows = 0;       // capture data lost (holes), playback data the server had no room for
    uint64_t underflows = 0;      // playback ran dry at the server
    uint64_t watchdog_cycles = 0; // failed cycles the watchdog ran
};

struct snd_pulse_stream_options {
    bool dont_move = true;       // a lost node fails the stream instead of moving it
    std::string filter_want;     // "filter.want" of the stream, empty for none
    std::string filter_suppress; // "filter.suppress" of the stream, empty for none
};

class snd_pulse_stream {
public:
    static constexpr std::chrono::milliseconds watchdog_interval{100};
    static constexpr std::chrono::milliseconds starving_after{200};
    // How often the stream asks the server for its time line (placed by index in between).
    static constexpr std::chrono::milliseconds timing_interval{1000};

    struct counters {
        std::atomic<uint64_t> cycles{0};
        std::atomic<uint64_t> overflows{0};
        std::atomic<uint64_t> underflows{0};
        std::atomic<uint64_t> watchdog_cycles{0};
    };
    enum class state { connecting, ready, failed };

    // counts: where the stream counts (the back end's, outliving the stream). failed: told once
    // when the stream fails after it was ready.
    snd_pulse_stream(snd_direction direction, const snd_io_format& format, snd_io_handler callback, counters& counts,
                     std::function<void(snd_direction)> failed);
    ~snd_pulse_stream();
    snd_pulse_stream(const snd_pulse_stream&) = delete;
    snd_pulse_stream& operator=(const snd_pulse_stream&) = delete;

    // Main-loop lock held. Connects corked to the node (empty: the server's default); the state
    // changes later (changed is called on libpulse's thread at every change). SND_OK or
    // SND_ERR_NO_MEMORY / SND_ERR_REFUSED.
    int connect(pa_mainloop_api* api, pa_context* context, const std::string& node,
                const snd_pulse_stream_options& options, std::function<void()> changed);
    state current() const { return m_state; }
    bool echo_cancel() const { return !m_options.filter_want.empty(); }
    // The libpulse error of a failed stream (0 otherwise).
    int error() const { return m_error; }
    // The node the stream is on (the server may have moved it); empty before it is ready.
    std::string node() const;
    // Ready only: makes the ring, starts the watchdog and uncorks. SND_OK or SND_ERR_NO_MEMORY.
    int start();
    // Disconnects: no callback of this stream runs after it. Idempotent.
    void close();

private:
    friend struct snd_pulse_stream_callbacks;

    void on_state();
    void on_read(size_t readable);
    void on_write(size_t bytes);
    void on_watchdog();
    // A timing update came: the server's time line of the stream's byte indices, when it runs.
    void on_timing(bool success);
    // The time of the frame read or written next (capture or playback time) on that time line;
    // false while there is none.
    bool time_of_index(double* time) const;
    bool run(float* samples, double time);
    // Asks for a timing update when the last one was asked timing_interval ago, or at once while
    // there is no time line (one request at a time).
    void update_timing(std::chrono::steady_clock::time_point now);
    void first_callback();

    snd_direction m_direction;
    snd_io_format m_format;
    snd_io_handler m_callback;
    counters& m_counts;
    std::function<void(snd_direction)> m_failed;
    std::function<void()> m_changed;
    snd_pulse_stream_options m_options;

    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr; // a reference of the stream's own
    pa_stream* m_stream = nullptr;
    pa_time_event* m_watchdog = nullptr;
    pa_defer_event* m_kick = nullptr; // playback: renders what the server asked for before start
    pa_operation* m_timing = nullptr; // the timing update asked and not answered yet
    state m_state = state::connecting;
    int m_error = 0;
    bool m_started = false;
    bool m_closed = false;
    double m_configuredLatency = 0; // seconds
    std::chrono::steady_clock::time_point m_lastData;
    std::chrono::steady_clock::time_point m_timingAsked;
    // The last time line: byte index m_anchorIndex is captured or heard at m_anchorTime (monotonic
    // seconds). Dropped when the stream runs dry or loses data, until the next update.
    bool m_anchored = false;
    int64_t m_anchorIndex = 0;
    double m_anchorTime = 0;
    int64_t m_index = 0; // bytes read (capture, holes included) or written (playback) since start

    size_t m_quantumSamples = 0;
    std::vector<float> m_ring;  // capture: frames waiting for a whole quantum
    size_t m_ringFill = 0;      // samples in m_ring
    std::vector<float> m_spare; // playback: a quantum when the server's buffer is too short
};
