#pragma once

// The back end over a PulseAudio-protocol server (PulseAudio itself, or PipeWire's server of the
// same protocol), through libpulse's threaded main loop and one context.
//
// It never starts a server (no autospawn) and talks only to the server it is given (none: the
// session's default). It subscribes to sinks, sources, cards and the server; every notification
// leads to a fresh read of all of them (one at a time; notifications during a read lead to one more
// read), which is compared with the cache and reported as typed events on libpulse's thread. When
// the server goes it reports SND_EVENT_SERVER_LOST, answers SND_ERR_NO_SERVER and tries to connect
// again every second; the first read after that reports SND_EVENT_SERVER_CONNECTED.
//
// Every write waits for the server's answer at most 2 s (SND_ERR_TIMED_OUT after that, the request
// withdrawn), so a stuck server never hangs a caller. Calls must not come from the event handler
// (libpulse's thread): they answer SND_ERR_ARGUMENT there. Thread-safe otherwise.
//
// Audio IO (snd_io): one capture and one playback stream on the same main loop, each a
// snd_pulse_stream (see there for the cycles, their times and the watchdog). open_stream waits
// for the server at most call_deadline; close_stream returns once it held the main-loop lock, so
// no callback of that stream runs after it. A stream that fails after it opened reports
// SND_EVENT_STREAM_FAILED of its direction and goes on with the watchdog's failed cycles until it
// is closed. stop() closes the streams first. Every stream carries the call's role ("media.role"
// "phone"). One opened without echo cancelling stays on its node (a lost node fails it) and asks
// that no server filter be applied to it; one opened with it asks the server's filter modules for
// an echo canceller and may be moved onto one; the second stream of such a pair waits at most
// echo_cancel_wait until both sit on the source and sink of one echo-cancel module, else it is
// closed again and the open answers SND_ERR_NOT_SUPPORTED. The back end never loads a module into
// the server and never changes a default by itself.
//
// Nodes carry their owner module; those of a module the server loaded on demand are marked
// autoloaded (the device list hides them).
//
// Logs nothing but the one line of snd_pulse_stream; a failure is its status.

#include "media/audio_client/device/snd_backend.h"
#include "media/audio_client/device/snd_io.h"
#include "media/audio_client/device/snd_pulse_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;
struct pa_operation;
struct pa_io_event;

class snd_pulse_backend : public snd_backend, public snd_io {
public:
    static constexpr std::chrono::milliseconds call_deadline{2000};
    static constexpr std::chrono::milliseconds reconnect_interval{1000};
    // How long the second of two streams asking for echo cancelling waits for both to be moved
    // onto one echo-cancel filter.
    static constexpr std::chrono::milliseconds echo_cancel_wait{1000};
    static constexpr size_t nowait_capacity = 8;
    static constexpr size_t nowait_max_node = 255;

    // server: a server address as libpulse takes it ("unix:/path/native"); empty for the default.
    // name: the client name the server shows.
    explicit snd_pulse_backend(std::string server, std::string name = "kivo");
    ~snd_pulse_backend() override;

    void set_event_handler(event_fn handler) override;
    int start() override;
    void stop() override;
    int state(snd_server_state* out) override;
    int set_volume(snd_direction direction, const std::string& node, double scalar) override;
    int set_mute(snd_direction direction, const std::string& node, bool mute) override;
    int set_default(snd_direction direction, const std::string& node) override;
    // Queued for libpulse's thread, which a wake-up descriptor rouses; at most nowait_capacity
    // unanswered at once.
    int set_volume_nowait(snd_direction direction, const std::string& node, double scalar, snd_answer_fn answer,
                          void* user) override;
    snd_io* io() override;
    int open_stream(snd_direction direction, const std::string& node, const snd_io_format& format,
                    snd_io_handler callback) override;
    void close_stream(snd_direction direction) override;

    // What the streams went through since the back end was made.
    snd_pulse_io_counts io_counts() const;
    // The node the open stream of a direction is on (the server may have moved it); empty for none.
    std::string stream_node(snd_direction direction);

private:
    friend struct snd_pulse_callbacks;
    struct reading;

    void connect_locked();
    void lost_locked(pa_context* context);
    void begin_reading_locked();
    void finish_reading(reading* read);
    void report(const std::vector<snd_event>& events);
    // Sends one request under the main-loop lock and waits for its answer at most call_deadline.
    int call(const std::function<pa_operation*(pa_context*, void*)>& request);
    struct nowait_request {
        snd_pulse_backend* self = nullptr;
        snd_direction direction = SND_DIRECTION_OUTPUT;
        char node[nowait_max_node + 1] = {};
        double scalar = 0;
        snd_answer_fn answer = nullptr;
        void* user = nullptr;
        bool queued = false;
        bool sent = false;
        pa_operation* op = nullptr; // main-loop lock
    };
    void send_nowait_locked();
    void answer_nowait_locked(nowait_request& request, int status);
    void withdraw_nowait_locked();
    void close_stream_locked(snd_direction direction);
    bool on_one_echo_canceller();
    bool wait_until_on_one_echo_canceller();
    void stream_failed(snd_direction direction);

    std::string m_server;
    std::string m_name;
    event_fn m_handler;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr; // main-loop lock
    pa_context* m_retired = nullptr; // a failed context, freed at the next attempt
    pa_time_event* m_reconnect = nullptr;
    reading* m_reading = nullptr; // main-loop lock
    bool m_readAgain = false;
    bool m_stopping = false;
    std::unique_ptr<snd_pulse_stream> m_streams[2]; // by direction; main-loop lock
    // Streams closed from their own callback, freed at the next call from another thread.
    std::vector<std::unique_ptr<snd_pulse_stream>> m_closed;
    snd_pulse_stream::counters m_counts;

    // Volume writes that do not wait: the slots are made with the back end, so taking one
    // allocates nothing; the mutex is held only to take or give back a slot.
    std::mutex m_nowaitMutex;
    nowait_request m_nowait[nowait_capacity];
    int m_wakeFd = -1;
    pa_io_event* m_wakeEvent = nullptr;
    std::atomic<bool> m_online{false}; // m_connected, for set_volume_nowait

    std::mutex m_mutex; // the cache, the connection flag and the first read
    std::condition_variable m_firstRead;
    bool m_connected = false;
    bool m_attemptDone = false;
    snd_server_state m_cache;
};
