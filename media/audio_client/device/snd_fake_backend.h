#pragma once

// A scripted sound server for logic tests of the device layer: a test adds and removes nodes with
// the properties it wants, changes the defaults, turns volumes as a user pressing the volume keys
// would, loses and brings back the server, and makes any write fail once or a number of times.
// Every write the device layer makes (volume, mute, default) goes into a journal, stamped by an
// injectable clock (the steady clock in microseconds unless set), whether it succeeded or not.
//
// Each scripted change is compared with the state before it through snd_server_state_diff and
// its events are reported synchronously on the scripting thread, as a real server's would be on
// its event thread; change() makes several changes one burst. A write made by the device layer
// reports its events on the writing thread, after the write returns its status.
//
// Audio IO (snd_io): one capture and one playback stream. Their cycles run by hand (run_cycle,
// run_cycles: on the calling thread, so a test steps them), or after start_paced() on an IO
// thread of the fake, each stream at the pace of its rate by the steady clock, until
// stop_paced(). A stream's clock starts at the fake's clock when it opens; a cycle's time is that
// origin plus the frames before it at the stream's rate, less the node's latency for capture,
// plus it for playback, plus the time error scripted for that direction (a device that misreports
// its latency: only the times handed over move, the echo keeps the true ones). What is captured:
// the samples queued with queue_capture (mono: each one fills every channel of a frame), then
// silence; plus the scripted echo: the played signal (mono mix) as heard the echo delay before
// the capture time (at another rate, the played frame nearest that time), times the echo gain
// and the sink's volume; nothing while the sink is muted or before anything was played there. The source's volume scales all of it and its mute silences
// it; volumes act on the server's cubic curve (amplitude = scalar³). A stream whose node goes, or
// whose server is lost, fails: its cycles answer that status and call back no more. Every cycle
// goes into the IO journal with its status, and the samples the playback callbacks wrote are kept;
// only the newest of both are kept, so that a long paced run stays bounded.
//
// Echo cancelling is refused unless set_echo_cancel_available allows it; a capture stream opened
// with it hears no scripted echo. set_volume_nowait asked inside an IO callback is carried out
// (journal, state, events, answer) on that IO thread right after the callback returns; asked
// anywhere else, at once, answered before it returns. Every other call of the back end made from
// inside an IO callback is a call that may wait: the fake still does it, and lists it in
// calls_in_cycle so that a test can fail on it. A cycle hook sees every callback begin and end.
//
// Thread-safe: one lock guards the state and journals; event handlers, IO callbacks, answers and
// the cycle hook are called without it. Nothing here logs.

#include "media/audio_client/device/snd_backend.h"
#include "media/audio_client/device/snd_io.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct snd_fake_write {
    uint64_t time_usec = 0; // the fake's clock at the write
    std::string operation;  // "set_volume", "set_volume_nowait", "set_mute" or "set_default"
    snd_direction direction = SND_DIRECTION_OUTPUT;
    std::string node;
    double value = 0; // the volume scalar, the mute flag (0 or 1), or 0 for a default
    int status = SND_OK;
};

struct snd_fake_cycle {
    snd_direction direction = SND_DIRECTION_OUTPUT;
    uint64_t frame = 0; // the stream's frames before this cycle
    uint32_t frames = 0;
    double time = 0;     // the time handed to the callback
    int status = SND_OK; // the callback's answer, or the failure that kept it from being called
};

class snd_fake_backend : public snd_backend, public snd_io {
public:
    // The volume step of one press of a volume key.
    static constexpr double volume_key_step = 1.0 / 16;
    // How much of the played signal is kept for the echo.
    static constexpr std::chrono::seconds echo_history{10};
    // How many of the newest cycles the IO journal keeps, and how many seconds of the newest
    // played samples are kept (at the playback stream's rate).
    static constexpr size_t io_journal_capacity = 8192;
    static constexpr std::chrono::seconds played_kept{30};
    // Requests of set_volume_nowait that may wait for their cycle's end.
    static constexpr size_t nowait_capacity = 8;
    static constexpr size_t nowait_max_node = 255;

    snd_fake_backend();
    // Stops the IO thread and closes the streams; not on an IO callback.
    ~snd_fake_backend() override;
    snd_fake_backend(const snd_fake_backend&) = delete;
    snd_fake_backend& operator=(const snd_fake_backend&) = delete;

    void set_event_handler(event_fn handler) override;
    int start() override;
    void stop() override;
    int state(snd_server_state* out) override;
    int set_volume(snd_direction direction, const std::string& node, double scalar) override;
    int set_mute(snd_direction direction, const std::string& node, bool mute) override;
    int set_default(snd_direction direction, const std::string& node) override;
    int set_volume_nowait(snd_direction direction, const std::string& node, double scalar, snd_answer_fn answer,
                          void* user) override;
    snd_io* io() override { return this; }
    int open_stream(snd_direction direction, const std::string& node, const snd_io_format& format,
                    snd_io_handler callback) override;
    void close_stream(snd_direction direction) override;

    // Scripting. A node that is already there (same direction and name) is replaced.
    void add_node(const snd_node& node);
    void remove_node(snd_direction direction, const std::string& name);
    void set_default_node(snd_direction direction, const std::string& name);
    // A speaker (stereo) and a microphone (mono) at 48 kHz with 20 ms of latency at full volume,
    // named as given and made the defaults: all a program or test needs for sound to flow.
    void add_default_pair(const std::string& speaker, const std::string& microphone);
    // The user turns the volume: presses > 0 up, < 0 down, one key step each, kept in [0, 1].
    void press_volume_keys(snd_direction direction, const std::string& name, int presses);
    void set_user_mute(snd_direction direction, const std::string& name, bool mute);
    // The user plugs something in: the node's active port changes.
    void set_active_port(snd_direction direction, const std::string& name, const std::string& port, snd_port_kind kind);
    // Several changes reported as one burst.
    void change(const std::function<void(snd_server_state&)>& edit);
    // Server lost (state() answers SND_ERR_NO_SERVER, writes fail) or back.
    void set_server_running(bool running);
    // The next times calls of the operation ("start", "state", "set_volume", "set_volume_nowait",
    // "set_mute", "set_default", "open_stream") answer status instead of doing anything; for "capture" and
    // "playback" the next cycles of that direction are lost (the callback gets no samples).
    void fail(const std::string& operation, int status, int times = 1);
    void set_clock(std::function<uint64_t()> clock);

    // IO scripting. Samples the source hears next, after those queued before.
    void queue_capture(const std::vector<float>& samples);
    // The played signal comes back on the capture side after delay, times gain (0: no echo).
    void set_echo(std::chrono::microseconds delay, double gain);
    // Whether streams asking for echo cancelling are opened (false: refused, the default).
    void set_echo_cancel_available(bool available);
    // From the next cycle on, the times handed to that direction's callbacks are off by error
    // (positive: later than the truth).
    void set_time_error(snd_direction direction, std::chrono::microseconds error);
    // Called on the IO thread right before (entering) and right after every IO callback.
    void set_cycle_hook(std::function<void(snd_direction direction, bool entering)> hook);
    // The back-end calls that may wait made from inside an IO callback, by name, in order.
    std::vector<std::string> calls_in_cycle() const;
    // One cycle of the stream of that direction on this thread: the callback's answer, the
    // stream's failure, or SND_ERR_ARGUMENT with no such stream, while paced, or from that
    // stream's own callback.
    int run_cycle(snd_direction direction);
    // count rounds of a playback cycle then a capture cycle, of the streams that are open; stops
    // at the first answer other than SND_OK and gives it (SND_ERR_ARGUMENT with no stream open).
    int run_cycles(int count);
    // Runs the cycles on the fake's IO thread in real time (SND_ERR_ARGUMENT when already paced).
    // From the scripting thread only.
    int start_paced();
    // Back to cycles by hand; waits for the IO thread unless called from it (an IO callback).
    void stop_paced();

    std::vector<snd_fake_write> journal() const;
    // The newest io_journal_capacity cycles, in order.
    std::vector<snd_fake_cycle> io_journal() const;
    // The samples the playback callbacks wrote in the last played_kept seconds, interleaved, in order
    // (a lost cycle: none); played_total() counts every sample written since the fake was made.
    std::vector<float> played() const;
    uint64_t played_total() const;
    // Of the kept samples, those written after the first `from` that played_total() counts, at most
    // the newest `most`; *total gets played_total() as of the same moment. A caller that looks
    // again and again passes the total it got last, so that each look copies only what is new.
    std::vector<float> played_since(uint64_t from, size_t most, uint64_t* total) const;
    snd_server_state current() const;

private:
    struct stream;

    struct nowait_request {
        snd_direction direction = SND_DIRECTION_OUTPUT;
        char node[nowait_max_node + 1] = {};
        double scalar = 0;
        snd_answer_fn answer = nullptr;
        void* user = nullptr;
    };

    int take_failure(const std::string& operation);
    // Notes a call that may wait when it comes from inside an IO callback of this fake.
    void note_call(const char* name);
    void carry_out_nowait();
    int cycle(snd_direction direction, bool paced);
    int stream_failure_locked(const stream& s) const;
    void capture_locked(stream& s, float* samples);
    void pace();
    void join_pacer();
    int write(const std::string& operation, snd_direction direction, const std::string& node, double value,
              const std::function<int(snd_server_state&)>& apply);
    void emit(const std::vector<snd_event>& events);

    mutable std::mutex m_mutex;
    event_fn m_handler;
    std::function<uint64_t()> m_clock;
    snd_server_state m_state;
    bool m_running = true;
    bool m_started = false;
    uint32_t m_nextIndex = 0;
    std::map<std::string, std::pair<int, int>> m_failures; // operation -> (status, times left)
    std::vector<snd_fake_write> m_journal;

    std::shared_ptr<stream> m_streams[2]; // by direction
    std::condition_variable m_io;         // a cycle ended, or the pacing has something new
    std::deque<float> m_captureQueue;
    std::chrono::microseconds m_echoDelay{0};
    double m_echoGain = 0;
    std::deque<float> m_history; // the played signal, mono, from frame m_historyStart of the stream
    uint64_t m_historyStart = 0;
    std::deque<snd_fake_cycle> m_ioJournal;
    std::deque<float> m_played;
    uint64_t m_playedTotal = 0;
    bool m_echoCancel = false;
    std::chrono::microseconds m_timeError[2]{}; // by direction
    std::function<void(snd_direction, bool)> m_cycleHook;
    std::vector<std::string> m_callsInCycle;
    nowait_request m_nowait[nowait_capacity]; // made at construction: taking one allocates nothing
    size_t m_nowaitCount = 0;
    bool m_paced = false;
    std::thread::id m_pacerId; // the IO thread's, while it runs
    std::thread m_pacer;       // the scripting thread's only
};
