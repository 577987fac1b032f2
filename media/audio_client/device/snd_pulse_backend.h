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
// Logs nothing; a failure is its status.

#include "media/audio_client/device/snd_backend.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;
struct pa_operation;

class snd_pulse_backend : public snd_backend {
public:
    static constexpr std::chrono::milliseconds call_deadline{2000};
    static constexpr std::chrono::milliseconds reconnect_interval{1000};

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
    // Not yet over this server: SND_ERR_NOT_SUPPORTED, and no IO.
    int set_volume_nowait(snd_direction direction, const std::string& node, double scalar, snd_answer_fn answer,
                          void* user) override;
    snd_io* io() override;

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

    std::mutex m_mutex; // the cache, the connection flag and the first read
    std::condition_variable m_firstRead;
    bool m_connected = false;
    bool m_attemptDone = false;
    snd_server_state m_cache;
};
