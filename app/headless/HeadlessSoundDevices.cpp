/*
 * Gives the audio client a microphone that delivers silence and a speaker whose samples are
 * dropped, so that a call runs without sound hardware. The client works through the function table
 * of headlessSoundDevices(): opening a direction stores its callback, starting it marks it as
 * running, and one IO thread calls the running callbacks every 20 ms. The state sits in a single
 * process-wide Devices object, and the thread lives only while a direction is started.
 */
#include "app/headless/HeadlessSoundDevices.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

namespace {

// 320 / 16000 = 0.02 s, the period runIo() sleeps, so the two must change together.
constexpr uint32_t kFrame = 320; // 20 ms at 16 kHz

struct Direction {
    bool open = false;
    bool started = false;
    snd_io_callback callback = nullptr;
    void* user = nullptr;
};

// What a snd_handle points to here; the flag tells which Direction it stands for.
struct Handle {
    bool mic;
};

struct Devices {
    std::mutex step; // held by each IO step and by every change of a direction
    bool made = false;
    Direction mic;
    Direction spk;
    Handle micHandle{true};
    Handle spkHandle{false};
    std::thread io;
    // Atomic because runIo() reads it without the step lock.
    std::atomic<bool> running{false};
    // Only its address is used, as the non-null snd_s given to the client.
    int instance = 0;
};

Devices& devices()
{
    static Devices d;
    return d;
}

// The caller must hold the step lock while it uses the result.
Direction& directionOf(snd_handle* handle)
{
    return reinterpret_cast<Handle*>(handle)->mic ? devices().mic : devices().spk;
}

void runIo()
{
    Devices& d = devices();
    std::vector<int16_t> samples(kFrame);
    auto next = std::chrono::steady_clock::now();
    while (d.running.load()) {
        // Counted from the last due time, not from now, so delays do not add up: if the round due
        // at 20 ms ends at 65, those due at 40 and 60 follow at once and the next waits until 80.
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        // Held during both callbacks, so a callback must not open, start, stop or close a
        // direction: that would lock the same mutex again.
        std::lock_guard lock(d.step);
        const double time = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (d.mic.started && d.mic.callback) {
            // The speaker callback gets this same buffer, and what it leaves there must not come
            // back as microphone input.
            std::fill(samples.begin(), samples.end(), int16_t{0});
            d.mic.callback(samples.data(), kFrame, d.mic.user, reinterpret_cast<snd_handle*>(&d.micHandle), time);
        }
        if (d.spk.started && d.spk.callback)
            d.spk.callback(samples.data(), kFrame, d.spk.user, reinterpret_cast<snd_handle*>(&d.spkHandle), time);
    }
}

// Starts the IO thread when a direction runs and ends it when none does (step lock not held).
void followDirections()
{
    Devices& d = devices();
    bool anyStarted = false;
    {
        std::lock_guard lock(d.step);
        anyStarted = d.mic.started || d.spk.started;
    }
    // exchange() returns the old value, so starting the second direction makes no second thread.
    if (anyStarted && !d.running.exchange(true)) {
        if (d.io.joinable())
            d.io.join();
        d.io = std::thread(runIo);
    } else if (!anyStarted && d.running.exchange(false) && d.io.joinable()) {
        // Joined without the step lock, which the thread may still need for its last round.
        d.io.join();
    }
}

int openDirection(snd_handle** out, snd_io_callback callback, void* user, bool mic)
{
    Devices& d = devices();
    std::lock_guard lock(d.step);
    Direction& direction = mic ? d.mic : d.spk;
    if (!out || !d.made || direction.open)
        return 1;
    direction = Direction{true, false, callback, user};
    *out = reinterpret_cast<snd_handle*>(mic ? &d.micHandle : &d.spkHandle);
    return 0;
}

int runDirection(snd_handle* handle, bool start)
{
    if (!handle)
        return 1;
    {
        std::lock_guard lock(devices().step);
        Direction& direction = directionOf(handle);
        if (!direction.open)
            return 1;
        direction.started = start;
    }
    followDirections();
    return 0;
}

int closeDirection(snd_handle* handle)
{
    if (!handle)
        return 1;
    {
        std::lock_guard lock(devices().step);
        // Once the lock is released, no callback with the old user pointer is running or can
        // start.
        directionOf(handle) = Direction{};
    }
    followDirections();
    return 0;
}

int listDevices(snd_device_list** out)
{
    if (!out || snd_device_list_alloc(out, 2) != 0)
        return 2;
    snd_device_s* mic = nullptr;
    snd_device_s* spk = nullptr;
    // A device that cannot be created is left out and the result is still 0.
    if (snd_device_create(&mic, "headless-microphone", "Silent microphone",
                          SND_DEVICE_FLAG_INPUT | SND_DEVICE_FLAG_DEFAULT | SND_DEVICE_FLAG_BUILT_IN)
        == 0)
        snd_device_list_add(*out, mic);
    if (snd_device_create(&spk, "headless-speaker", "Silent speaker",
                          SND_DEVICE_FLAG_OUTPUT | SND_DEVICE_FLAG_DEFAULT | SND_DEVICE_FLAG_BUILT_IN)
        == 0)
        snd_device_list_add(*out, spk);
    return 0;
}

} // namespace

const snd_interface* headlessSoundDevices()
{
    // Entries match the fields of snd_interface by position, so their order must stay. The lambdas
    // capture nothing, which lets them become plain function pointers.
    static const snd_interface api = {
        []() -> snd_s* {
            std::lock_guard lock(devices().step);
            devices().made = true;
            return reinterpret_cast<snd_s*>(&devices().instance);
        },
        [](snd_s*, audio_client_s*, int32_t, qlog_logger*, const snd_engine_ops*) -> int { return 0; },
        [](snd_s*, int32_t, int32_t) -> int { return 0; },
        [](snd_s*) {
            {
                std::lock_guard lock(devices().step);
                // Directions left open are closed too, and with made cleared, opening fails until
                // an instance is made again.
                devices().mic = Direction{};
                devices().spk = Direction{};
                devices().made = false;
            }
            followDirections();
        },
        [](snd_handle** out, audio_client_s*, const char*, snd_io_callback callback, void* user) -> int {
            return openDirection(out, callback, user, true);
        },
        [](snd_handle* handle) -> int { return runDirection(handle, true); },
        [](snd_handle* handle) -> int { return runDirection(handle, false); },
        [](snd_handle* handle) -> int { return closeDirection(handle); },
        [](snd_handle** out, audio_client_s*, const char*, snd_io_callback callback, void* user) -> int {
            return openDirection(out, callback, user, false);
        },
        [](snd_handle* handle) -> int { return runDirection(handle, true); },
        [](snd_handle* handle) -> int { return runDirection(handle, false); },
        [](snd_handle* handle) -> int { return closeDirection(handle); },
        [](snd_handle*, int32_t) -> int { return 0; },
        [](snd_handle*) -> int32_t { return SND_ROUTE_DEFAULT; },
        [](snd_handle*) -> uint32_t { return kFrame; },
        [](snd_s*, snd_device_list** out) -> int { return listDevices(out); },
        [](snd_s*, snd_metrics_callback, void*) -> int { return 0; },
        [](snd_s*, snd_device_listener, void*) -> int { return 0; },
        []() -> uint32_t { return 0; },
        [](snd_s*, snd_recorder*) -> int { return 0; },
        [](snd_s*) -> snd_recorder* { return snd_null_recorder(); },
    };
    return &api;
}

} // namespace kivo
