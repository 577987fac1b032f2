#pragma once

// The audio client core under test: a handle built on the scripted device layer and scripted
// streams, its log lines and state reports collected, and the shared media context's connection
// events counted. Waits are bounded and wait on the condition, never on time alone.

#include "tests/support/media/ScriptedSnd.h"
#include "tests/support/media/ScriptedStreams.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/event_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using Device = ScriptedSnd::Device;
constexpr uint32_t kIn = SND_DEVICE_FLAG_INPUT;
constexpr uint32_t kOut = SND_DEVICE_FLAG_OUTPUT;
constexpr uint32_t kDefault = SND_DEVICE_FLAG_DEFAULT;

// Lines, reports and events that arrive on the engine's threads; waits for them.
class EngineRecorder {
public:
    struct Report {
        int32_t state;
        int32_t status;
        bool operator==(const Report&) const = default;
    };
    struct DeviceEvent {
        int32_t event;
        std::string uid;
        uint32_t flags;
    };

    void addLine(int level, const std::string& text)
    {
        change([&] { m_lines.emplace_back(level, text); });
    }
    void addReport(Report report)
    {
        change([&] { m_reports.push_back(report); });
    }
    void addDeviceEvent(DeviceEvent event)
    {
        change([&] { m_deviceEvents.push_back(std::move(event)); });
    }
    void addMediaEvent(int32_t event)
    {
        change([&] { m_mediaEvents.push_back(event); });
    }

    std::vector<Report> reports() const
    {
        return read([&] { return m_reports; });
    }
    std::vector<DeviceEvent> deviceEvents() const
    {
        return read([&] { return m_deviceEvents; });
    }
    std::vector<int32_t> mediaEvents() const
    {
        return read([&] { return m_mediaEvents; });
    }
    bool hasLine(const std::string& text) const
    {
        return read([&] {
            for (const auto& line : m_lines)
                if (line.second.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    std::vector<std::string> lines() const
    {
        return read([&] {
            std::vector<std::string> texts;
            for (const auto& line : m_lines)
                texts.push_back(line.second);
            return texts;
        });
    }
    // Every line so far, one after the other: the engine's log for a failure's message.
    std::string text() const
    {
        std::string joined;
        for (const std::string& line : lines())
            joined += line + "\n";
        return joined;
    }
    void clear()
    {
        change([&] {
            m_lines.clear();
            m_reports.clear();
            m_deviceEvents.clear();
            m_mediaEvents.clear();
        });
    }

    // Until the condition over the recorder holds; false on time-out. The condition reads the
    // recorder itself, so it runs unlocked; a change while it runs is not missed. The time-out
    // holds however often the recorder changes (a session that keeps logging).
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            uint64_t seen = read([&] { return m_changes; });
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_until(lock, deadline, [&] { return m_changes != seen; });
        }
    }
    bool waitForLine(const std::string& text)
    {
        return waitUntil([&] { return hasLine(text); });
    }
    // Until the report has come (at any time so far).
    bool waitForReport(Report report, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return waitUntil(
            [&] {
                const std::vector<Report> all = reports();
                return std::find(all.begin(), all.end(), report) != all.end();
            },
            timeout);
    }
    bool waitForReports(size_t count)
    {
        return waitUntil([&] { return reports().size() >= count; });
    }
    bool waitForDeviceEvents(size_t count)
    {
        return waitUntil([&] { return deviceEvents().size() >= count; });
    }

private:
    template <typename F>
    void change(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
            ++m_changes;
        }
        m_changed.notify_all();
    }
    template <typename F>
    auto read(F f) const -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_changes = 0;
    std::vector<std::pair<int, std::string>> m_lines;
    std::vector<Report> m_reports;
    std::vector<DeviceEvent> m_deviceEvents;
    std::vector<int32_t> m_mediaEvents;
};

class AudioClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        parts = {snd.api(), streams.ops(), nullptr};
        ASSERT_EQ(audio_client_create_with(&client, collectLine, &recorder, &parts), 0);
        ASSERT_EQ(media_context_get_shared(&context), 0);
        for (int32_t event : {MEDIA_EVENT_AUDIO_IS_RECONNECTING, MEDIA_EVENT_AUDIO_IS_CONNECTED}) {
            media_context_listener_s* listener = nullptr;
            ASSERT_EQ(context->subscribe(context, event, collectMediaEvent, &recorder, &listener), 0);
            listeners.push_back(listener);
        }
    }
    void TearDown() override
    {
        audio_client_destroy(client);
        for (media_context_listener_s* listener : listeners)
            context->unsubscribe(context, listener);
        EXPECT_FALSE(snd.alive()) << "the device layer outlived the handle";
        EXPECT_FALSE(streams.micExists() || streams.spkExists() || streams.mediaExists())
            << "a stream outlived the handle";
    }

    // A session towards a DTLS server with a call and a locale, reporting to the recorder.
    audio_client_session session(uint8_t mic_mute = 0, uint8_t spk_mute = 0)
    {
        audio_client_session s;
        audio_client_session_init(&s);
        s.service = 3;
        s.transport_mode = 3;
        s.host = const_cast<char*>("127.0.0.1");
        s.base_port = 5000;
        s.token = const_cast<char*>("tk-not-for-logs");
        s.call_id = 4242;
        s.locale_id = 1033;
        s.spk_codec = 6;
        s.mic_mute = mic_mute;
        s.spk_mute = spk_mute;
        s.state_cb = collectReport;
        s.context = &recorder;
        return s;
    }

    // Posts a media stream event as the media stream thread does.
    void post(int32_t event, int32_t value = 0)
    {
        ASSERT_EQ(event_manager_post_media_stream_event(audio_client_get_event_manager(client), event, value), 0);
    }

    // Every event posted before has been handled once this returns: an event of no known
    // category is only logged when handled, on the same thread and in order.
    void drainEvents()
    {
        const std::string marker = "received event of unknown category: 99";
        size_t before = countLines(marker);
        auto* event = new event_manager_event{99, 0, 0, 0, nullptr, 0};
        ASSERT_EQ(event_manager_post(audio_client_get_event_manager(client), event), 0);
        ASSERT_TRUE(recorder.waitUntil([&] { return countLines(marker) > before; }));
    }

    size_t countLines(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : recorder.lines())
            n += line.find(text) != std::string::npos;
        return n;
    }

    static void collectLine(int level, const char* text, void* user_data)
    {
        static_cast<EngineRecorder*>(user_data)->addLine(level, text);
    }
    static void collectReport(int32_t state, int32_t status, void* context, const audio_client_session*)
    {
        static_cast<EngineRecorder*>(context)->addReport({state, status});
    }
    static void collectMediaEvent(int32_t event, void* user_data)
    {
        static_cast<EngineRecorder*>(user_data)->addMediaEvent(event);
    }

    ScriptedSnd snd;
    ScriptedStreams streams;
    audio_client_parts parts{};
    EngineRecorder recorder;
    audio_client_s* client = nullptr;
    media_context_s* context = nullptr;
    std::vector<media_context_listener_s*> listeners;
};
