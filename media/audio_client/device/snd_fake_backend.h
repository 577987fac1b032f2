#pragma once

// A scripted sound server for logic tests of the device layer: a test adds and removes nodes with
// the properties it wants, changes the defaults, turns volumes as a user pressing the volume keys
// would, loses and brings back the server, and makes any write fail once or a number of times.
// Every write the device layer makes (volume, mute, default) goes into a journal, stamped by an
// injectable clock, whether it succeeded or not.
//
// Each scripted change is compared with the state before it through snd_server_state_diff and
// its events are reported synchronously on the scripting thread, as a real server's would be on
// its event thread; change() makes several changes one burst. A write made by the device layer
// reports its events on the writing thread, after the write returns its status.
//
// Thread-safe: one lock guards the state and journal; the event handler is called without it.
// Nothing here logs.

#include "media/audio_client/device/snd_backend.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct snd_fake_write {
    uint64_t time_usec = 0; // the fake's clock at the write
    std::string operation;  // "set_volume", "set_mute" or "set_default"
    snd_direction direction = SND_DIRECTION_OUTPUT;
    std::string node;
    double value = 0; // the volume scalar, the mute flag (0 or 1), or 0 for a default
    int status = SND_OK;
};

class snd_fake_backend : public snd_backend {
public:
    // The volume step of one press of a volume key.
    static constexpr double volume_key_step = 1.0 / 16;

    snd_fake_backend();

    void set_event_handler(event_fn handler) override;
    int start() override;
    void stop() override;
    int state(snd_server_state* out) override;
    int set_volume(snd_direction direction, const std::string& node, double scalar) override;
    int set_mute(snd_direction direction, const std::string& node, bool mute) override;
    int set_default(snd_direction direction, const std::string& node) override;

    // Scripting. A node that is already there (same direction and name) is replaced.
    void add_node(const snd_node& node);
    void remove_node(snd_direction direction, const std::string& name);
    void set_default_node(snd_direction direction, const std::string& name);
    // The user turns the volume: presses > 0 up, < 0 down, one key step each, kept in [0, 1].
    void press_volume_keys(snd_direction direction, const std::string& name, int presses);
    void set_user_mute(snd_direction direction, const std::string& name, bool mute);
    // Several changes reported as one burst.
    void change(const std::function<void(snd_server_state&)>& edit);
    // Server lost (state() answers SND_ERR_NO_SERVER, writes fail) or back.
    void set_server_running(bool running);
    // The next times calls of the operation ("start", "state", "set_volume", "set_mute",
    // "set_default") answer status instead of doing anything.
    void fail(const std::string& operation, int status, int times = 1);
    void set_clock(std::function<uint64_t()> clock);

    std::vector<snd_fake_write> journal() const;
    snd_server_state current() const;

private:
    int take_failure(const std::string& operation);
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
};
