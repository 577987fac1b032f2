/*
 * Gives the audio engine a table of plain functions that find their way back to the test's object.
 * Creating the layer and opening a direction go through current(); elsewhere the owner is
 * recovered from the opaque pointer, which really points at m_instance, m_micHandle or m_spkHandle
 * inside the object. Scripted answers, recorded calls and the two directions share m_mutex, which
 * is released before a callback, listener or recorder runs, so these may call the table again. The
 * object must be made before the engine creates its layer and must outlive the engine's use of it.
 */
#pragma once

// A scripted device layer for the audio engine's logic tests. It offers the snd_interface
// operations over a device list the test sets, fails on demand, announces device changes the
// way the layer does (through its one listener), and notes what the engine asked of it. Like the
// layer it stands for, it is one process-wide instance at a time: the object the test made.
//
// Its microphone and speaker refuse to open unless the test enables them (enableDirections); the
// streams' tests then drive the device side themselves: capture() hands samples to the opened
// microphone's callback and render() asks the started speaker's callback for samples, each on
// the calling thread, as the layer's input and output threads would.

#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_device.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ScriptedSnd {
public:
    struct Device {
        std::string uid;
        std::string name;
        uint32_t flags;
    };

    ScriptedSnd()
    {
        // EXPECT_EQ records a failure but does not stop, so a second object still takes over as
        // the current one.
        EXPECT_EQ(current(), nullptr) << "one scripted device layer at a time";
        current() = this;
    }
    ~ScriptedSnd() { current() = nullptr; }
    // A copy's m_instance and handles would still name the source object as their owner.
    ScriptedSnd(const ScriptedSnd&) = delete;
    ScriptedSnd& operator=(const ScriptedSnd&) = delete;

    const snd_interface* api() const { return &table(); }

    // Scripting.
    void setDevices(std::vector<Device> devices)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices = std::move(devices);
    }
    // As the layer does after the system's devices changed: calls the listener, if any.
    void announceChange()
    {
        // Listener and user data are copied as a pair under the lock and used without it: a
        // listener that lists the devices locks m_mutex itself and would otherwise deadlock.
        snd_device_listener listener;
        void* user;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listener = m_listener;
            user = m_listenerData;
        }
        if (listener)
            listener(reinterpret_cast<snd_s*>(&m_instance), user);
    }
    void setInitStatus(int status)
    {
        locked([&] { m_initStatus = status; });
    }
    void setListStatus(int status)
    {
        locked([&] { m_listStatus = status; });
    }
    void setListenerStatus(int status)
    {
        locked([&] { m_listenerStatus = status; });
    }
    void setParamStatus(int number, int status)
    {
        // A non-zero status makes the layer refuse this parameter, and the refused value stays out
        // of params(); 0 lets it through again.
        locked([&] { m_paramStatus[number] = status; });
    }
    void setAllocFails(bool fails)
    {
        locked([&] { m_allocFails = fails; });
    }
    // Lets the microphone and the speaker open; start answers the status given (23: the device
    // layer refuses the direction); the speaker reports the IO size given.
    void enableDirections(int startStatus = 0, uint32_t ioSize = 0)
    {
        // The start status is read at each start, so a later call also changes how an already open
        // direction answers.
        locked([&] {
            m_directions = true;
            m_startStatus = startStatus;
            m_ioSize = ioSize;
        });
    }
    // From now on the microphone alone answers its start with the status (0: as the speaker).
    void setMicStartStatus(int status)
    {
        locked([&] { m_micStartStatus = status; });
    }
    // Calls the started microphone's callback with the samples: false when it is not started.
    // As the layer does, the diagnostic recorder gets them as the near end, and as the processed
    // near end when the callback consumed them.
    bool capture(std::vector<int16_t> samples, double time)
    {
        // The direction and the recorder are copied under the lock and used without it, so the
        // callback may stop or close the microphone from inside.
        auto [d, recorder] = locked([&] { return std::make_pair(m_mic, m_recorder); });
        if (!d.started || !d.callback)
            return false;
        const auto count = static_cast<uint32_t>(samples.size());
        // The near end is recorded first, because the callback gets a writable buffer and may
        // change it. With 480 samples and a callback result of 0, the recorder gets 480 near-end
        // and 480 processed samples; with any other result it gets the near end alone, and
        // capture() still returns true.
        recorder->record(recorder, SND_RECORD_NEAR_END, samples.data(), count);
        if (d.callback(samples.data(), count, d.user, nullptr, time) == 0)
            recorder->record(recorder, SND_RECORD_PROCESSED, samples.data(), count);
        return true;
    }
    // Asks the started speaker's callback for count samples: false when it is not started. A
    // filled buffer passes the diagnostic recorder's speaker operation, then is recorded as the
    // far end.
    bool render(std::vector<int16_t>& out, uint32_t count, double time)
    {
        auto [d, recorder] = locked([&] { return std::make_pair(m_spk, m_recorder); });
        // Sized and zeroed before the check, so the caller gets count zero samples even when the
        // speaker is not started.
        out.assign(count, 0);
        if (!d.started || !d.callback)
            return false;
        // The speaker's callback is given its handle, while the microphone's gets null. On 0 the
        // recorder's speaker operation runs first on the writable buffer, so the far end is
        // recorded as that operation left it. On any other result both calls are skipped and the
        // return is still true.
        if (d.callback(out.data(), count, d.user, reinterpret_cast<snd_handle*>(&m_spkHandle), time) == 0) {
            recorder->speaker(recorder, out.data(), count);
            recorder->record(recorder, SND_RECORD_FAR_END, out.data(), count);
        }
        return true;
    }
    bool micStarted() const
    {
        return locked([&] { return m_mic.started; });
    }
    bool spkStarted() const
    {
        return locked([&] { return m_spk.started; });
    }
    std::string micUid() const
    {
        return locked([&] { return m_mic.uid; });
    }

    // What the engine did.
    bool alive() const
    {
        return locked([&] { return m_alive; });
    }
    // Failed initialisations count too, as the count goes up before the status is chosen.
    int inits() const
    {
        return locked([&] { return m_inits; });
    }
    int destroys() const
    {
        return locked([&] { return m_destroys; });
    }
    // A listing that answers the scripted error is counted as well.
    int listings() const
    {
        return locked([&] { return m_listings; });
    }
    int32_t initRoute() const
    {
        return locked([&] { return m_initRoute; });
    }
    // The values accepted since the last layer was created. Destroying the layer does not clear
    // them, so they can still be read after the engine has shut down.
    std::map<int, int> params() const
    {
        return locked([&] { return m_params; });
    }
    bool hasListener() const
    {
        return locked([&] { return m_listener != nullptr; });
    }

private:
    // The engine's snd_s pointer is the address of this struct, and of() casts it back to reach
    // the owner.
    struct Instance {
        ScriptedSnd* owner;
    };
    struct Direction {
        bool open = false;
        bool started = false;
        std::string uid;
        snd_io_callback callback = nullptr;
        void* user = nullptr;
    };
    // Both directions share the same start, stop and close code, and the mic flag tells them
    // apart. The handles are members of the object, so closing frees nothing, and starting or
    // stopping a closed handle answers 1.
    struct Handle {
        ScriptedSnd* owner;
        bool mic;
    };
    static ScriptedSnd* of(snd_handle* handle) { return handle ? reinterpret_cast<Handle*>(handle)->owner : nullptr; }
    // Needs a non-null handle and the mutex held by the caller, as it returns a reference into the
    // shared state.
    static Direction& direction(snd_handle* handle)
    {
        Handle* h = reinterpret_cast<Handle*>(handle);
        return h->mic ? h->owner->m_mic : h->owner->m_spk;
    }
    // No layer pointer is among the arguments, so opening depends on current(). A refusal answers
    // 1 and leaves the out pointer untouched.
    static int openDirection(snd_handle** out, const char* uid, snd_io_callback callback, void* user, bool mic)
    {
        ScriptedSnd* self = current();
        if (!self)
            return 1;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (!self->m_directions)
            return 1;
        Direction& d = mic ? self->m_mic : self->m_spk;
        // Replaces the whole direction, so one that is opened again is stopped until its next
        // start.
        d = Direction{true, false, uid ? uid : "", callback, user};
        *out = reinterpret_cast<snd_handle*>(mic ? &self->m_micHandle : &self->m_spkHandle);
        return 0;
    }
    static int startDirection(snd_handle* handle, bool start)
    {
        ScriptedSnd* self = of(handle);
        if (!self)
            return 1;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        Direction& d = direction(handle);
        if (!d.open)
            return 1;
        const bool mic = reinterpret_cast<Handle*>(handle)->mic;
        // The microphone's own status is checked before the shared one. With 23 for the microphone
        // and 0 shared, the microphone answers 23 and the speaker starts; with 0 and 5, both
        // answer 5. A refused start leaves the started flag as it was, and a stop ignores both
        // statuses.
        if (start && mic && self->m_micStartStatus != 0)
            return self->m_micStartStatus;
        if (start && self->m_startStatus != 0)
            return self->m_startStatus;
        d.started = start;
        return 0;
    }
    static int closeDirection(snd_handle* handle)
    {
        ScriptedSnd* self = of(handle);
        if (!self)
            return 1;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        direction(handle) = Direction{};
        return 0;
    }

    // f runs with the mutex held, so it must not call a method that locks it again. The mutex is
    // mutable, which lets the const readers use this as well.
    template <typename F>
    auto locked(F f) const -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    static ScriptedSnd*& current()
    {
        // A static inside an inline function is one variable for the whole program, so the header
        // needs no separate definition.
        static ScriptedSnd* instance = nullptr;
        return instance;
    }
    static ScriptedSnd* of(snd_s* snd) { return snd ? reinterpret_cast<Instance*>(snd)->owner : nullptr; }

    static const snd_interface& table()
    {
        // The lambdas fill snd_interface by position, so their order must follow that struct. They
        // capture nothing, which is what lets them convert to plain function pointers.
        static const snd_interface api = {
            []() -> snd_s* {
                ScriptedSnd* self = current();
                if (!self)
                    return nullptr;
                std::lock_guard<std::mutex> lock(self->m_mutex);
                if (self->m_allocFails)
                    return nullptr;
                // A second layer is reported as a failure, yet the same instance is still handed
                // out. Parameters start afresh with each layer, while counters, devices and
                // scripted statuses carry over.
                EXPECT_FALSE(self->m_alive) << "the engine made a second device layer";
                self->m_alive = true;
                self->m_params.clear();
                return reinterpret_cast<snd_s*>(&self->m_instance);
            },
            [](snd_s* snd, audio_client_s*, int32_t route, qlog_logger* logger, const snd_engine_ops*) -> int {
                ScriptedSnd* self = of(snd);
                std::lock_guard<std::mutex> lock(self->m_mutex);
                // The call and its route are noted before the outcome is known. A null logger
                // answers 1 whatever the scripted status is.
                ++self->m_inits;
                self->m_initRoute = route;
                return logger ? self->m_initStatus : 1;
            },
            [](snd_s* snd, int32_t number, int32_t value) -> int {
                ScriptedSnd* self = of(snd);
                if (!self)
                    return 6;
                std::lock_guard<std::mutex> lock(self->m_mutex);
                auto status = self->m_paramStatus.find(number);
                if (status != self->m_paramStatus.end() && status->second != 0)
                    return status->second;
                self->m_params[number] = value;
                return 0;
            },
            [](snd_s* snd) {
                ScriptedSnd* self = of(snd);
                if (!self)
                    return;
                std::lock_guard<std::mutex> lock(self->m_mutex);
                EXPECT_TRUE(self->m_alive);
                self->m_alive = false;
                // With the listener gone, announceChange() calls nobody; with the null recorder
                // back, capture() and render() no longer reach a recorder that the engine may have
                // freed.
                self->m_listener = nullptr;
                self->m_listenerData = nullptr;
                self->m_recorder = snd_null_recorder();
                ++self->m_destroys;
            },
            // The directions: refused unless the test enabled them.
            [](snd_handle** out, audio_client_s*, const char* uid, snd_io_callback callback, void* user) -> int {
                return openDirection(out, uid, callback, user, true);
            },
            [](snd_handle* handle) -> int { return startDirection(handle, true); },
            [](snd_handle* handle) -> int { return startDirection(handle, false); },
            [](snd_handle* handle) -> int { return closeDirection(handle); },
            [](snd_handle** out, audio_client_s*, const char* uid, snd_io_callback callback, void* user) -> int {
                return openDirection(out, uid, callback, user, false);
            },
            [](snd_handle* handle) -> int { return startDirection(handle, true); },
            [](snd_handle* handle) -> int { return startDirection(handle, false); },
            [](snd_handle* handle) -> int { return closeDirection(handle); },
            [](snd_handle* handle, int32_t route) -> int {
                ScriptedSnd* self = of(handle);
                if (!self)
                    return 1;
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_route = route;
                return 0;
            },
            [](snd_handle* handle) -> int32_t {
                ScriptedSnd* self = of(handle);
                return self ? self->locked([&] { return self->m_route; }) : 0;
            },
            [](snd_handle* handle) -> uint32_t {
                ScriptedSnd* self = of(handle);
                return self ? self->locked([&] { return self->m_ioSize; }) : 0;
            },
            [](snd_s* snd, snd_device_list** out) -> int {
                ScriptedSnd* self = of(snd);
                std::lock_guard<std::mutex> lock(self->m_mutex);
                ++self->m_listings;
                if (self->m_listStatus != 0)
                    return self->m_listStatus;
                snd_device_list* list = nullptr;
                // Asks for one entry more than there are devices: 4 for three devices, 1 for none.
                // The caller's pointer is set once the list is filled, so a failure leaves it as
                // it was.
                if (snd_device_list_alloc(&list, static_cast<uint32_t>(self->m_devices.size() + 1)) != 0)
                    return 2;
                for (const Device& d : self->m_devices) {
                    snd_device_s* device = nullptr;
                    EXPECT_EQ(snd_device_create(&device, d.uid.c_str(), d.name.c_str(), d.flags), 0);
                    snd_device_list_add(list, device);
                }
                *out = list;
                return 0;
            },
            [](snd_s*, snd_metrics_callback, void*) -> int { return 0; },
            [](snd_s* snd, snd_device_listener listener, void* user_data) -> int {
                ScriptedSnd* self = of(snd);
                if (!self)
                    return 6;
                std::lock_guard<std::mutex> lock(self->m_mutex);
                // A refused registration keeps the previous listener. Registering null removes it.
                if (self->m_listenerStatus != 0)
                    return self->m_listenerStatus;
                self->m_listener = listener;
                self->m_listenerData = user_data;
                return 0;
            },
            []() -> uint32_t { return 0; },
            [](snd_s* snd, snd_recorder* recorder) -> int {
                ScriptedSnd* self = of(snd);
                if (!self)
                    return 6;
                // Null is replaced by the null recorder, so capture() and render() can use
                // m_recorder without checking it.
                self->locked([&] { self->m_recorder = recorder ? recorder : snd_null_recorder(); });
                return 0;
            },
            [](snd_s* snd) -> snd_recorder* {
                ScriptedSnd* self = of(snd);
                return self ? self->locked([&] { return self->m_recorder; }) : nullptr;
            },
        };
        return api;
    }

    mutable std::mutex m_mutex;
    Instance m_instance{this};
    Handle m_micHandle{this, true};
    Handle m_spkHandle{this, false};
    bool m_directions = false;
    int m_startStatus = 0;
    int m_micStartStatus = 0;
    uint32_t m_ioSize = 0;
    int32_t m_route = 0;
    Direction m_mic;
    Direction m_spk;
    std::vector<Device> m_devices;
    snd_device_listener m_listener = nullptr;
    void* m_listenerData = nullptr;
    snd_recorder* m_recorder = snd_null_recorder();
    bool m_alive = false;
    bool m_allocFails = false;
    int m_initStatus = 0;
    int m_listStatus = 0;
    int m_listenerStatus = 0;
    // Keyed by parameter number; a number without an entry is accepted.
    std::map<int, int> m_paramStatus;
    std::map<int, int> m_params;
    int m_inits = 0;
    int m_destroys = 0;
    int m_listings = 0;
    int32_t m_initRoute = -1;
};
