/*
 * Answers the engine core's stream operations from plain structs inside one object. The functions
 * in table() reach that object through current(), and the stream pointers they give the core are
 * the addresses of m_mic, m_spk and m_media. Creating the media stream expects the first two of
 * these back and copies the connection record, so the microphone and the speaker have to exist
 * before it. State is kept under m_mutex, through which the test reads it while the core runs. The
 * object must live for as long as the core can call an operation.
 */
#pragma once

// Scripted streams for the audio engine core's logic tests: the microphone, speaker and media
// stream operations of audio_client_stream_ops, each answering what the test scripted and noting
// what the core asked (devices, mute, presenter, route, the connection record it was handed).
// The speaker stream keeps the UI bridge's sinks, so a test can send reports through the real
// bridge as the speaker stream would. The media stream's stop can be held until the test lets
// it go, to catch the core in the middle of a stop. One object at a time.

#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class ScriptedStreams {
public:
    // What the core put into the connection record of the media stream.
    struct Record {
        uint32_t mode = 0;
        std::string host;
        uint32_t call_id = 0;
        int32_t codec = 0;
        int32_t poly_mode = -1;
        int32_t network_qos = 0;
        std::string call_token;
        bool has_local_addresses = false;
        int candidates = 0;
    };

    ScriptedStreams()
    {
        EXPECT_EQ(current(), nullptr) << "one set of scripted streams at a time";
        current() = this;
    }
    ~ScriptedStreams() { current() = nullptr; }
    ScriptedStreams(const ScriptedStreams&) = delete;
    ScriptedStreams& operator=(const ScriptedStreams&) = delete;

    const audio_client_stream_ops* ops() const { return &table(); }

    // Scripting (before the session starts).
    int micCreateStatus = 0;
    bool spkAllocFails = false;
    int spkInitStatus = 0;
    int mediaCreateStatus = 0;
    int mediaStartResult = 0;
    int routeStatus = 0;
    int micOpenStatus = 0;

    // Holds the next media stream stop until release().
    void holdStop()
    {
        // The hold lasts until release(), and a held stop has no time-out of its own, so the test
        // must release it before it joins the thread that is stopping.
        locked([&] { m_hold = true; });
    }
    void release()
    {
        // The flag is cleared under the lock, so a stop that is about to wait cannot miss the
        // change.
        locked([&] { m_hold = false; });
        m_changed.notify_all();
    }
    // Until a held stop is waiting; false on time-out.
    bool waitForHeldStop(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before waiting, so a stop that is already held returns true at
        // once. A stop that runs without a hold never meets it, and the call then lasts the full
        // timeout, 5 seconds by default.
        return m_changed.wait_for(lock, timeout, [this] { return m_stopWaiting; });
    }

    // What the core did.
    bool micExists() const
    {
        return locked([&] { return m_mic.exists; });
    }
    bool spkExists() const
    {
        return locked([&] { return m_spk.exists; });
    }
    bool mediaExists() const
    {
        return locked([&] { return m_media.exists; });
    }
    // Still readable after the microphone is freed, because freeing clears its exists flag alone.
    // Freeing the speaker resets all of its state, so spkDevice() is empty afterwards.
    std::string micDevice() const
    {
        return locked([&] { return m_mic.device; });
    }
    std::string spkDevice() const
    {
        return locked([&] { return m_spk.device; });
    }
    bool micNoAudio() const
    {
        return locked([&] { return m_mic.noAudio; });
    }
    bool spkNoAudio() const
    {
        return locked([&] { return m_spk.noAudio; });
    }
    uint8_t presenter() const
    {
        return locked([&] { return m_mic.presenter; });
    }
    uint8_t muted() const
    {
        return locked([&] { return m_mic.muted; });
    }
    int32_t route() const
    {
        return locked([&] { return m_spk.route; });
    }
    uint8_t rumbleStrips() const
    {
        return locked([&] { return m_spk.rumble; });
    }
    // Counted since the last microphone create, without the opens that found no device layer.
    int micOpens() const
    {
        return locked([&] { return m_mic.opens; });
    }
    // Falls back to 0 when the speaker is freed or allocated again, so read it while the stream
    // exists.
    int spkStarts() const
    {
        return locked([&] { return m_spk.starts; });
    }
    int mediaStarts() const
    {
        return locked([&] { return m_media.starts; });
    }
    // Goes up when a stop begins, so a stop that is still held is already counted.
    int mediaStops() const
    {
        return locked([&] { return m_media.stops; });
    }
    // Describes the last media stream created with success; a refused creation leaves the earlier
    // record in place.
    Record record() const
    {
        return locked([&] { return m_record; });
    }

    // Reports as the speaker stream sends them to the UI bridge: the sink's result.
    int sendVolumes(const std::vector<audio_client_profile_value>& pairs)
    {
        // Sink and context are copied together under the lock and used without it, so the sink may
        // lead back into this object. Before the speaker's init and after its release there is no
        // sink, and the answer is -1.
        auto [sink, bridge] = locked([&] { return std::make_pair(m_spk.volumes, m_spk.bridge); });
        return sink ? sink(pairs.data(), static_cast<int32_t>(pairs.size()), bridge) : -1;
    }
    int sendStrengths(const std::vector<audio_client_profile_value>& pairs)
    {
        auto [sink, bridge] = locked([&] { return std::make_pair(m_spk.strengths, m_spk.bridge); });
        return sink ? sink(pairs.data(), static_cast<int32_t>(pairs.size()), bridge) : -1;
    }

private:
    struct Mic {
        bool exists = false;
        std::string device;
        bool noAudio = false;
        uint8_t presenter = 0;
        uint8_t muted = 0;
        int opens = 0;
    };
    struct Spk {
        bool exists = false;
        std::string device;
        bool noAudio = false;
        int32_t route = 0;
        // On by default, so rumbleStrips() reports 1 until the core switches it off.
        uint8_t rumble = 1;
        int starts = 0;
        audio_client_report_sink volumes = nullptr;
        audio_client_report_sink strengths = nullptr;
        // One context serves both sinks; the speaker's init checks that the core passes the same
        // pointer for volumes and strengths.
        void* bridge = nullptr;
    };
    struct Media {
        bool exists = false;
        int starts = 0;
        int stops = 0;
    };

    // f runs with the mutex held. The operations therefore touch the members directly, since a
    // public reader such as micExists() would lock a second time.
    template <typename F>
    auto locked(F f) const -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    static ScriptedStreams*& current()
    {
        static ScriptedStreams* instance = nullptr;
        return instance;
    }
    // Dereferences without a check, so an operation may run only while a ScriptedStreams object is
    // alive.
    static ScriptedStreams& self() { return *current(); }

    static const audio_client_stream_ops& table()
    {
        // Filled by position, so the order of the lambdas must match audio_client_stream_ops.
        static const audio_client_stream_ops ops = {
            // Microphone.
            [](stream_context* context, const char* device, int32_t, uint8_t no_audio, mic_stream** out) -> int {
                ScriptedStreams& s = self();
                std::lock_guard<std::mutex> lock(s.m_mutex);
                if (s.micCreateStatus != 0)
                    return s.micCreateStatus;
                EXPECT_FALSE(s.m_mic.exists);
                // A whole new Mic, so mute, presenter and the open count go back to their
                // defaults. A scripted failure returns before this and leaves both the old state
                // and the out pointer alone.
                s.m_mic = Mic{true, device ? device : "", no_audio != 0};
                // Kept for the open operation below, which is given no context of its own.
                s.m_context = context;
                *out = reinterpret_cast<mic_stream*>(&s.m_mic);
                return 0;
            },
            [](mic_stream*) {
                self().locked([] {
                    self().m_mic.exists = false;
                    return 0;
                });
            },
            [](mic_stream*, uint8_t muted) -> int {
                return self().locked([&] {
                    self().m_mic.muted = muted;
                    return 0;
                });
            },
            [](const mic_stream*) -> bool { return self().locked([] { return self().m_mic.muted != 0; }); },
            [](mic_stream*, uint8_t presenter) {
                self().locked([&] {
                    self().m_mic.presenter = presenter;
                    return 0;
                });
            },
            [](mic_stream*) {},
            [](const mic_stream*) -> int32_t { return -42; },
            [](const mic_stream*) -> int32_t { return 3; },
            [](mic_stream*, const char* device) -> int {
                return self().locked([&] {
                    self().m_mic.device = device ? device : "";
                    return 0;
                });
            },
            // Like the microphone stream, the open asks the client for its device layer.
            [](mic_stream*) -> int {
                // The context is read under the lock, but the client is asked without it, so a
                // call from there back into these operations cannot deadlock. Without a device
                // layer the answer is 5 and the open is not counted.
                stream_context* context = self().locked([] { return self().m_context; });
                if (!stream_context_get_snd(context))
                    return 5;
                return self().locked([] {
                    // Counted before the scripted status is returned, so a failing open shows in
                    // micOpens() too.
                    ++self().m_mic.opens;
                    return self().micOpenStatus;
                });
            },
            [](mic_stream*) {},
            [](mic_stream*) -> int { return 0; },
            [](mic_stream*) -> int { return 0; },
            // Speaker.
            []() -> spk_stream* {
                ScriptedStreams& s = self();
                std::lock_guard<std::mutex> lock(s.m_mutex);
                if (s.spkAllocFails)
                    return nullptr;
                EXPECT_FALSE(s.m_spk.exists);
                // The speaker exists from here on, but its device and sinks arrive with the init
                // below; in between, sendVolumes() and sendStrengths() answer -1.
                s.m_spk = Spk{};
                s.m_spk.exists = true;
                return reinterpret_cast<spk_stream*>(&s.m_spk);
            },
            [](spk_stream*, stream_context*, const char* device, int32_t, uint8_t no_audio,
               audio_client_report_sink volumes, void* volumes_context, audio_client_report_sink strengths,
               void* strengths_context) -> int {
                ScriptedStreams& s = self();
                std::lock_guard<std::mutex> lock(s.m_mutex);
                EXPECT_EQ(volumes_context, strengths_context);
                s.m_spk.device = device ? device : "";
                s.m_spk.noAudio = no_audio != 0;
                s.m_spk.volumes = volumes;
                s.m_spk.strengths = strengths;
                s.m_spk.bridge = volumes_context;
                // Device, audio flag and sinks are stored by now, even when the scripted status is
                // an error.
                return s.spkInitStatus;
            },
            [](spk_stream*) {
                self().locked([] {
                    self().m_spk = Spk{};
                    return 0;
                });
            },
            [](spk_stream*, uint8_t enable) -> int {
                return self().locked([&] {
                    self().m_spk.rumble = enable;
                    return 0;
                });
            },
            [](const spk_stream*) -> bool { return self().locked([] { return self().m_spk.rumble != 0; }); },
            [](spk_stream*, int32_t route) -> int {
                return self().locked([&] {
                    // A refused route is not stored, so route() keeps showing the last accepted
                    // one.
                    if (self().routeStatus == 0)
                        self().m_spk.route = route;
                    return self().routeStatus;
                });
            },
            [](const spk_stream*) -> int32_t { return self().locked([] { return self().m_spk.route; }); },
            [](spk_stream*, const char* device) -> int {
                return self().locked([&] {
                    self().m_spk.device = device ? device : "";
                    return 0;
                });
            },
            [](spk_stream*) -> int { return 0; },
            [](spk_stream*) {},
            [](spk_stream*) -> int {
                return self().locked([] {
                    ++self().m_spk.starts;
                    return 0;
                });
            },
            [](spk_stream*) -> int { return 0; },
            // Media stream.
            [](stream_context*, qlog_logger*, mic_stream* mic, spk_stream* spk, const trn_conn_rec* record,
               media_stream** out) -> int {
                ScriptedStreams& s = self();
                std::lock_guard<std::mutex> lock(s.m_mutex);
                // The core has to pass on the pointers it got from the microphone's create and the
                // speaker's allocation. A mismatch is reported as a test failure, but the call
                // goes on.
                EXPECT_EQ(mic, reinterpret_cast<mic_stream*>(&s.m_mic));
                EXPECT_EQ(spk, reinterpret_cast<spk_stream*>(&s.m_spk));
                if (s.mediaCreateStatus != 0)
                    return s.mediaCreateStatus;
                Record r;
                // Values are copied out, so record() does not depend on how long the connection
                // record lives. A null host or token reads as empty and missing candidates as 0;
                // of the local addresses just their presence is kept.
                r.mode = trn_conn_rec_get_mode(record);
                r.host = trn_conn_rec_get_host(record) ? trn_conn_rec_get_host(record) : "";
                r.call_id = trn_conn_rec_get_call_id(record);
                r.codec = trn_conn_rec_get_codec(record);
                r.poly_mode = trn_conn_rec_get_poly_mode(record);
                r.network_qos = trn_conn_rec_get_network_qos(record);
                r.call_token = trn_conn_rec_get_call_token(record) ? trn_conn_rec_get_call_token(record) : "";
                r.has_local_addresses = trn_conn_rec_get_local_addresses(record) != nullptr;
                r.candidates = trn_conn_rec_get_poly_candidates(record)
                    ? trn_conn_rec_get_poly_candidates(record)->candidates_size()
                    : 0;
                s.m_record = r;
                // Start and stop counts begin at 0 for each media stream. Freeing one keeps them,
                // so they can be read after the session has ended.
                s.m_media = Media{true};
                *out = reinterpret_cast<media_stream*>(&s.m_media);
                return 0;
            },
            [](media_stream*) -> int {
                return self().locked([] {
                    // Counted whatever the scripted result is.
                    ++self().m_media.starts;
                    return self().mediaStartResult;
                });
            },
            [](media_stream*) -> int {
                ScriptedStreams& s = self();
                std::unique_lock<std::mutex> lock(s.m_mutex);
                ++s.m_media.stops;
                // With a hold, m_stopWaiting turns true and wakes waitForHeldStop(). The wait
                // gives up the mutex, so the test can still read state and call release(), after
                // which the flag falls and the stop answers 0. Without a hold the condition is met
                // at once and the stop does not block.
                s.m_stopWaiting = s.m_hold;
                s.m_changed.notify_all();
                s.m_changed.wait(lock, [&s] { return !s.m_hold; });
                s.m_stopWaiting = false;
                return 0;
            },
            [](media_stream*) {
                self().locked([] {
                    self().m_media.exists = false;
                    return 0;
                });
            },
        };
        return ops;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // m_hold is the test's order to wait, and m_stopWaiting is the stop's sign that it has got
    // there. Changes to both are announced through m_changed, which is why notify_all is used.
    bool m_hold = false;
    bool m_stopWaiting = false;
    stream_context* m_context = nullptr;
    Mic m_mic;
    Spk m_spk;
    Media m_media;
    Record m_record;
};
