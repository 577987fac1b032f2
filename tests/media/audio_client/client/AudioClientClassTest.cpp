// The application-facing audio client over the engine core, built on the scripted device layer and
// scripted streams: the global set-up, the handle's making, sessions with the saved devices, the
// reports on the main thread, the device events with the saved-device rules, the listener count,
// the log sink and the reachability probes against the fake audio server.

// The engine's headers come before any Qt header: one of their fields is named like a Qt keyword.
#include "media/audio_client/device/snd_gain_memory.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/engine/event_manager.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/stream/media_stream.h"
#include "tests/support/media/ScriptedSnd.h"
#include "tests/support/media/ScriptedStreams.h"

#include "media/audio_client/client/AudioClient.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kivo::test {
namespace audio_client_class_test {

using Device = ScriptedSnd::Device;
constexpr uint32_t kIn = SND_DEVICE_FLAG_INPUT;
constexpr uint32_t kOut = SND_DEVICE_FLAG_OUTPUT;
constexpr uint32_t kDefault = SND_DEVICE_FLAG_DEFAULT;
constexpr uint32_t kBuiltIn = SND_DEVICE_FLAG_BUILT_IN;
constexpr uint32_t kNetwork = SND_DEVICE_FLAG_NETWORK;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Writes down every report, and whether any arrived off the main thread.
class RecordingDelegate : public AudioClientDelegate {
public:
    QStringList reports;
    QList<AudioClientLevels> volumes;
    QList<AudioClientLevels> strengths;
    bool offMainThread = false;

    void audioClientStateChanged(qint32 state, qint32 status) override
    {
        offMainThread |= !onMainThread();
        reports << QStringLiteral("%1/%2").arg(state).arg(status);
    }
    void volumeStateChanged(const AudioClientLevels& levels) override
    {
        offMainThread |= !onMainThread();
        volumes << levels;
    }
    void signalStrengthChanged(const AudioClientLevels& levels) override
    {
        offMainThread |= !onMainThread();
        strengths << levels;
    }
};

// "kAudioClientDeviceEvent" as posted (on the engine's thread): "type/typeString/uid".
class DeviceEvents {
public:
    DeviceEvents()
    {
        m_token = NotificationCenter::defaultCenter().addObserverForName(
            kAudioClientDeviceEvent, nullptr, nullptr, [this](const Notification& posted) {
                const QVariantMap info = posted.userInfo();
                std::lock_guard lock(m_mutex);
                m_seen << QStringLiteral("%1/%2/%3")
                              .arg(info.value(kAudioClientDeviceEventType).toInt())
                              .arg(info.value(kAudioClientDeviceEventTypeString).toString(),
                                   info.value(kAudioClientDeviceEventDeviceId).toString());
            });
    }
    ~DeviceEvents() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    QStringList take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

private:
    std::mutex m_mutex;
    QStringList m_seen;
    ObserverToken m_token;
};

class AudioClientClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearDefaults();
        snd.setDevices(
            {{"mic", "Microphone", kIn | kDefault | kBuiltIn}, {"spk", "Speakers", kOut | kDefault | kBuiltIn}});
        parts = {snd.api(), streams.ops(), nullptr};
        client = AudioClient::create(&parts);
        client->setDelegate(delegate);
    }
    void TearDown() override
    {
        client->setDelegate(nullptr);
        client.reset();
        EXPECT_TRUE(drainMainQueue());
        EXPECT_FALSE(snd.alive()) << "the device layer outlived the client";
        clearDefaults();
    }

    static void clearDefaults()
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        for (const char* key :
             {kAudioClientSavedInputDeviceId, kAudioClientSavedOutputDeviceId, kAudioClientCertificateAuthorityFile})
            defaults.removeObjectForKey(QString::fromLatin1(key));
    }
    static std::optional<QString> saved(const char* key)
    {
        const UserDefaults& defaults = UserDefaults::standardUserDefaults();
        return defaults.hasObjectForKey(key) ? std::optional(defaults.stringForKey(key)) : std::nullopt;
    }

    qint32 start(qint64 callId = 4242)
    {
        proxy_param_s direct{};
        return client->startSession(3, QStringLiteral("127.0.0.1"), 5000, direct, callId, 1033, 6, 6, false, false,
                                    true, {QStringLiteral("audio_network_qos_feature")},
                                    QStringLiteral("token-not-for-logs"), QStringLiteral("wss://127.0.0.1:5300"),
                                    false);
    }

    // The devices of the engine's session, "mic|spk" ("" for the system default).
    std::string sessionDevices() const
    {
        char mic[256];
        char spk[256];
        if (audio_client_get_mic_device(client->engine(), mic, sizeof mic) != 0
            || audio_client_get_spk_device(client->engine(), spk, sizeof spk) != 0)
            return "no session";
        return std::string(mic) + "|" + spk;
    }

    void post(int32_t event, int32_t value = 0)
    {
        ASSERT_EQ(event_manager_post_media_stream_event(audio_client_get_event_manager(client->engine()), event, value),
                  0);
    }

    // Everything the engine's event manager was given so far has run; what it queued on the main
    // queue has not (the main thread is not spun meanwhile). An event of no known category is only
    // logged when its turn comes.
    void settleEngine()
    {
        const std::string marker = "received event of unknown category: 99";
        const int before = log.count(marker);
        ASSERT_EQ(event_manager_post(audio_client_get_event_manager(client->engine()),
                                     new event_manager_event{99, 0, 0, 0, nullptr, 0}),
                  0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (log.count(marker) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(log.count(marker), before) << "the event manager did not come round";
    }
    // The same, and then what it queued on the main queue.
    void settle()
    {
        settleEngine();
        ASSERT_TRUE(drainMainQueue());
    }

    // As the system does when devices come, go or change defaults.
    void devicesBecome(std::vector<Device> devices)
    {
        snd.setDevices(std::move(devices));
        snd.announceChange();
        settle();
    }

    LogCapture log;
    ScriptedSnd snd;
    ScriptedStreams streams;
    audio_client_parts parts{};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AudioClient> client;
};

TEST(AudioClientClassGlobalTest, GlobalInitializeRunsTheLibrarySetUpOnce)
{
    const int before = ssl_is_initialized();
    const bool first = AudioClient::globalInitialize();
    const int after = ssl_is_initialized();
    EXPECT_TRUE(first);
    EXPECT_GE(after, std::max(before, 1));
    EXPECT_EQ(AudioClient::globalInitialize(), first);
    EXPECT_EQ(AudioClient::globalInitialize(), first);
    EXPECT_EQ(ssl_is_initialized(), after) << "a later call ran the set-up again";
}

// The program's hold of the TLS layer is one: a second start takes no second hold, and an end
// without a start, or a second end, takes nothing from another holder.
TEST(AudioClientClassGlobalTest, TheTlsHoldIsTakenAndGivenBackOnce)
{
    using Part = AudioClient::GlobalPart;
    ASSERT_EQ(ssl_initialize(), 0) << "another holder";
    const int held = ssl_is_initialized();
    AudioClient::globalTerminate(Part::Tls);
    EXPECT_EQ(ssl_is_initialized(), held) << "an end without a start";
    ASSERT_TRUE(AudioClient::globalInitialize(Part::Tls));
    EXPECT_TRUE(AudioClient::globalInitialize(Part::Tls));
    EXPECT_EQ(ssl_is_initialized(), held + 1) << "one hold, however often started";
    AudioClient::globalTerminate(Part::Tls);
    AudioClient::globalTerminate(Part::Tls);
    EXPECT_EQ(ssl_is_initialized(), held) << "a second end";
    ssl_terminate();
}

// The gain memory's file sits beside the user defaults: what one run of the program keeps there
// the next finds; ended, the process's memory forgets.
TEST(AudioClientClassGlobalTest, TheGainMemoryIsKeptBesideTheUserDefaults)
{
    using Part = AudioClient::GlobalPart;
    const QString path = QFileInfo(UserDefaults::standardUserDefaults().filePath()).absolutePath()
        + QStringLiteral("/audio_gain_memory");
    ASSERT_TRUE(AudioClient::globalInitialize(Part::GainMemory));
    ASSERT_EQ(snd_gain_memory_store(snd_gain_memory_shared().get(), "in", "out", SND_GAIN_MEMORY_MIC, -7.5f), 0);
    ASSERT_EQ(snd_gain_memory_sync(snd_gain_memory_shared().get()), 0);
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    AudioClient::globalTerminate(Part::GainMemory);
    float gain = 0;
    EXPECT_EQ(snd_gain_memory_lookup(snd_gain_memory_shared().get(), "in", "out", SND_GAIN_MEMORY_MIC, &gain), 1);

    ASSERT_TRUE(AudioClient::globalInitialize(Part::GainMemory));
    EXPECT_EQ(snd_gain_memory_lookup(snd_gain_memory_shared().get(), "in", "out", SND_GAIN_MEMORY_MIC, &gain), 0);
    EXPECT_EQ(gain, -7.5f);
    AudioClient::globalTerminate(Part::GainMemory);
    QFile::remove(path);
}

// A cue player that cannot be made makes the handle fail; one that can has its cues preloaded.
std::atomic<int> g_preloads{0};
std::atomic<bool> g_cuesFail{false};
const audio_client_cue_ops kCountingCues = {
    [](qlog_logger*, audio_cues** out) -> int {
        *out = reinterpret_cast<audio_cues*>(&g_preloads);
        return g_cuesFail.load() ? 1 : 0;
    },
    [](audio_cues*) {},
    [](audio_cues*, const char* folder) -> int {
        EXPECT_EQ(folder, nullptr) << "the program's own cue sounds";
        ++g_preloads;
        return 0;
    },
    [](audio_cues*, int32_t, uint8_t, uint8_t) -> int { return 0; },
    [](audio_cues*, int32_t) -> int { return 0; },
    [](audio_cues*) -> int { return 0; },
};

TEST(AudioClientClassGlobalTest, MakingTheHandlePreloadsTheCuesOrThrows)
{
    const audio_client_parts parts = {nullptr, nullptr, &kCountingCues};
    g_preloads = 0;
    g_cuesFail = false;
    EXPECT_NE(AudioClient::create(&parts), nullptr);
    EXPECT_EQ(g_preloads.load(), 1);

    g_cuesFail = true;
    try {
        AudioClient::create(&parts);
        ADD_FAILURE() << "no exception";
    } catch (const AudioClientException& exception) {
        EXPECT_EQ(exception.name(), "AudioClientException");
        EXPECT_EQ(exception.reason(), "audio_client_create failed");
        EXPECT_STREQ(exception.what(), "audio_client_create failed");
    }
    EXPECT_EQ(g_preloads.load(), 1);
}

// The media stream hands its main-thread work (re-making the device layer on a poly switch) to
// the dispatcher that making a client installs; the work runs on the main thread, in order.
TEST(AudioClientClassGlobalTest, MakingAClientInstallsTheMainQueueDispatcher)
{
    media_stream_set_main_queue(nullptr, nullptr);
    const audio_client_parts parts = {nullptr, nullptr, &kCountingCues};
    g_cuesFail = false;
    const std::shared_ptr<AudioClient> client = AudioClient::create(&parts);
    media_stream_main_queue_fn dispatch = media_stream_get_main_queue(nullptr);
    ASSERT_NE(dispatch, nullptr);

    struct Work {
        std::mutex mutex;
        QStringList ran;
        bool offMainThread = false;
    } work;
    auto first = [](void* data) {
        auto* w = static_cast<Work*>(data);
        std::lock_guard lock(w->mutex);
        w->offMainThread |= !onMainThread();
        w->ran << "first";
    };
    auto second = [](void* data) {
        auto* w = static_cast<Work*>(data);
        std::lock_guard lock(w->mutex);
        w->offMainThread |= !onMainThread();
        w->ran << "second";
    };
    int answers[2] = {-1, -1};
    std::thread engine([&] {
        answers[0] = dispatch(first, &work, nullptr);
        answers[1] = dispatch(second, &work, nullptr);
    });
    engine.join();
    EXPECT_EQ(answers[0], 0);
    EXPECT_EQ(answers[1], 0);
    {
        std::lock_guard lock(work.mutex);
        EXPECT_TRUE(work.ran.isEmpty()) << "the work ran on the engine's thread";
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(work.mutex);
        return work.ran.size() == 2;
    }));
    EXPECT_EQ(work.ran, (QStringList{"first", "second"}));
    EXPECT_FALSE(work.offMainThread);
    EXPECT_NE(dispatch(nullptr, nullptr, nullptr), 0) << "no work is refused";
}

TEST_F(AudioClientClassTest, ASessionAsksForSavedDevicesOnlyWhileTheyArePresent)
{
    client->setSavedInputDeviceId(QStringLiteral("usb-mic"));
    client->setSavedOutputDeviceId(QStringLiteral("spk"));
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(streams.micDevice(), "") << "the absent microphone was asked for";
    EXPECT_EQ(streams.spkDevice(), "spk");
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "usb-mic") << "the saved choice stays";
    const ScriptedStreams::Record record = streams.record();
    EXPECT_EQ(record.mode, 3u);
    EXPECT_EQ(record.host, "127.0.0.1");
    EXPECT_EQ(record.call_id, 4242u);
    EXPECT_EQ(record.codec, 6);
    EXPECT_EQ(record.network_qos, 1);
    EXPECT_EQ(streams.presenter(), 1);
    EXPECT_EQ(client->deviceEventListenerCount(), 1u);
    EXPECT_EQ(start(), 15) << "a second start while the session runs";
    EXPECT_EQ(log.count(log::Level::Error, "startSession: failed to start audio session: 15"), 1);
    EXPECT_EQ(client->stopSession(), 0);
    EXPECT_EQ(client->stopSession(), 17);
    EXPECT_EQ(client->deviceEventListenerCount(), 0u) << "the failed start's listener is balanced by a stop";

    snd.setDevices({{"usb-mic", "USB", kIn}, {"mic", "Microphone", kIn | kDefault}, {"spk", "Speakers", kOut}});
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(streams.micDevice(), "usb-mic");
    EXPECT_EQ(client->inputDevice()->name(), "USB");
    EXPECT_EQ(client->outputDevice()->identifier(), "spk");
    EXPECT_EQ(client->stopSession(), 0);

    // A call id that does not fit the engine's 32 bits is refused, not cut to another call's id.
    EXPECT_EQ(start(qint64(1) << 32 | 4242), 1);
    EXPECT_EQ(log.count(log::Level::Error, "startSession: failed to initialize audio_client_session: 1"), 1);
    EXPECT_EQ(client->deviceEventListenerCount(), 0u);
    EXPECT_EQ(sessionDevices(), "no session");
    EXPECT_EQ(log.count("token-not-for-logs"), 0);
}

TEST_F(AudioClientClassTest, ReportsReachTheDelegateInOrderOnTheMainThread)
{
    ASSERT_EQ(start(), 0);
    post(AUDIO_CLIENT_EVENT_CONNECTING);
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    post(AUDIO_CLIENT_EVENT_QUALITY, 59);
    post(AUDIO_CLIENT_EVENT_RECONNECTING);
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    post(AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL);
    settle();
    EXPECT_EQ(delegate->reports, (QStringList{"1/0", "2/0", "2/59", "3/0", "2/0", "6/0"}));

    // Levels: a later pair of the same participant replaces the earlier one. The bridge drops a
    // report that comes while its thread is busy (starting, or delivering the report before), as
    // the engine's next report follows soon: each is sent again until taken.
    ASSERT_TRUE(waitUntil([&] { return streams.sendVolumes({{7, 3}, {8, -1}, {7, 5}}) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return streams.sendStrengths({{7, 2}}) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return !delegate->volumes.isEmpty() && !delegate->strengths.isEmpty(); }));
    EXPECT_EQ(delegate->volumes.first(), (AudioClientLevels{{7, 5}, {8, -1}}));
    EXPECT_EQ(delegate->strengths.first(), (AudioClientLevels{{7, 2}}));
    EXPECT_FALSE(delegate->offMainThread);

    // A state report goes to whoever is the delegate when it is delivered.
    const auto next = std::make_shared<RecordingDelegate>();
    post(AUDIO_CLIENT_EVENT_CONNECTING);
    settleEngine();
    client->setDelegate(next);
    settle();
    EXPECT_EQ(next->reports, QStringList{"1/0"});
    EXPECT_EQ(delegate->reports.size(), 6);
    EXPECT_EQ(log.count(log::Level::Warning, "Overwriting delegate in AudioClient shared instance"), 2);
    EXPECT_EQ(client->stopSession(), 0);
}

// A session the application stops while it is live ends for the delegate as disconnected
// normally, whether or not the engine's own report of the end made it before the session was
// cleared (the scripted streams never send one); a session that had already ended, or never got
// going, reports nothing more.
TEST_F(AudioClientClassTest, AStoppedLiveSessionEndsAsDisconnectedNormally)
{
    struct Case {
        const char* name;
        std::vector<int32_t> events;
        QStringList reports;
    };
    const std::vector<Case> cases = {
        {"not yet connecting", {}, {}},
        {"connecting", {AUDIO_CLIENT_EVENT_CONNECTING}, {"1/0", "6/0"}},
        {"connected", {AUDIO_CLIENT_EVENT_CONNECTING, AUDIO_CLIENT_EVENT_CONNECTED}, {"1/0", "2/0", "6/0"}},
        {"reconnecting",
         {AUDIO_CLIENT_EVENT_CONNECTING, AUDIO_CLIENT_EVENT_CONNECTED, AUDIO_CLIENT_EVENT_RECONNECTING},
         {"1/0", "2/0", "3/0", "6/0"}},
        {"ended by the server", {AUDIO_CLIENT_EVENT_CONNECTING, AUDIO_CLIENT_EVENT_SERVER_HUNGUP}, {"1/0", "8/0"}},
    };
    for (const Case& c : cases) {
        delegate->reports.clear();
        ASSERT_EQ(start(), 0) << c.name;
        for (int32_t event : c.events)
            post(event);
        settle();
        EXPECT_EQ(client->stopSession(), 0) << c.name;
        settle();
        EXPECT_EQ(delegate->reports, c.reports) << c.name;
    }
    EXPECT_FALSE(delegate->offMainThread);
}

TEST_F(AudioClientClassTest, OnConnectingWithoutAChoiceANetworkDefaultGivesWayToTheBuiltInDevice)
{
    snd.setDevices({{"mic", "Microphone", kIn | kBuiltIn},
                    {"tv-in", "Room", kIn | kDefault | kNetwork},
                    {"spk", "Speakers", kOut | kBuiltIn},
                    {"tv", "Television", kOut | kDefault | kNetwork}});
    client->setSavedInputDeviceId(QString()); // "": no choice, as when absent
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(sessionDevices(), "|");
    EXPECT_TRUE(client->isDefaultOutputAirplay());
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    settle();
    EXPECT_EQ(sessionDevices(), "mic|spk");

    // With a choice the network device stays.
    EXPECT_EQ(client->stopSession(), 0);
    client->setSavedOutputDeviceId(QStringLiteral("tv"));
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(sessionDevices(), "|tv");
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    settle();
    EXPECT_EQ(sessionDevices(), "mic|tv");
    EXPECT_EQ(client->stopSession(), 0);
}

TEST_F(AudioClientClassTest, DeviceEventsFollowTheSavedChoiceOrTheSystemDefault)
{
    DeviceEvents events;
    ASSERT_EQ(start(), 0);
    const Device mic{"mic", "Microphone", kIn | kDefault | kBuiltIn};
    const Device spk{"spk", "Speakers", kOut | kDefault | kBuiltIn};

    // Never chosen: the first device that comes is saved for the direction it serves and taken.
    // Headphones are no microphone.
    devicesBecome({mic, spk, {"hp", "Headphones", kOut}});
    EXPECT_EQ(events.take(), QStringList{"2/kAudioClientDeviceEventTypeAvailable/hp"});
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), std::nullopt);
    EXPECT_EQ(saved(kAudioClientSavedOutputDeviceId), "hp");
    EXPECT_EQ(sessionDevices(), "|hp");

    // A headset with both directions comes as two events.
    devicesBecome({mic, spk, {"hp", "Headphones", kOut}, {"usb", "Headset", kIn}, {"usb", "Headset", kOut}});
    EXPECT_EQ(
        events.take(),
        (QStringList{"2/kAudioClientDeviceEventTypeAvailable/usb", "2/kAudioClientDeviceEventTypeAvailable/usb"}));
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "usb");
    EXPECT_EQ(saved(kAudioClientSavedOutputDeviceId), "hp");
    EXPECT_EQ(sessionDevices(), "usb|hp");

    // The current microphone goes: back to the system default, the choice kept.
    devicesBecome({mic, spk, {"hp", "Headphones", kOut}});
    EXPECT_EQ(events.take(),
              (QStringList{"1/kAudioClientDeviceEventTypeNotAvailable/usb",
                           "1/kAudioClientDeviceEventTypeNotAvailable/usb"}));
    EXPECT_EQ(sessionDevices(), "|hp");
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "usb");

    // It comes back: the saved choice is switched to at once.
    devicesBecome({mic, spk, {"hp", "Headphones", kOut}, {"usb", "Headset", kIn}});
    EXPECT_EQ(events.take(), QStringList{"2/kAudioClientDeviceEventTypeAvailable/usb"});
    EXPECT_EQ(sessionDevices(), "usb|hp");

    // With a choice, a new default is not followed.
    devicesBecome(
        {{"mic", "Microphone", kIn | kBuiltIn}, spk, {"hp", "Headphones", kOut}, {"usb", "Headset", kIn | kDefault}});
    EXPECT_EQ(events.take(), QStringList{"3/kAudioClientDeviceEventTypeDefaultChange/usb"});
    EXPECT_EQ(sessionDevices(), "usb|hp");
    EXPECT_EQ(client->stopSession(), 0);
}

TEST_F(AudioClientClassTest, WithoutAChoiceTheSystemDefaultIsFollowedButNeverOntoANetworkDevice)
{
    DeviceEvents events;
    client->setSavedInputDeviceId(QString());
    client->setSavedOutputDeviceId(QString());
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "") << "none is stored as \"\"";
    ASSERT_EQ(start(), 0);

    // "" is a choice made: a new device is not saved nor taken...
    devicesBecome({{"mic", "Microphone", kIn | kDefault | kBuiltIn},
                   {"spk", "Speakers", kOut | kDefault | kBuiltIn},
                   {"usb", "Headset", kIn}});
    EXPECT_EQ(events.take(), QStringList{"2/kAudioClientDeviceEventTypeAvailable/usb"});
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "");
    EXPECT_EQ(sessionDevices(), "|");

    // ...but the default is followed.
    devicesBecome({{"mic", "Microphone", kIn | kBuiltIn},
                   {"spk", "Speakers", kOut | kDefault | kBuiltIn},
                   {"usb", "Headset", kIn | kDefault}});
    EXPECT_EQ(events.take(), QStringList{"3/kAudioClientDeviceEventTypeDefaultChange/usb"});
    EXPECT_EQ(sessionDevices(), "usb|");

    // A network device as the new default output changes nothing and is not announced.
    devicesBecome({{"mic", "Microphone", kIn | kBuiltIn},
                   {"spk", "Speakers", kOut | kBuiltIn},
                   {"usb", "Headset", kIn | kDefault},
                   {"tv", "Television", kOut | kNetwork}});
    EXPECT_EQ(events.take(), QStringList{"2/kAudioClientDeviceEventTypeAvailable/tv"});
    devicesBecome({{"mic", "Microphone", kIn | kBuiltIn},
                   {"spk", "Speakers", kOut | kBuiltIn},
                   {"usb", "Headset", kIn | kDefault},
                   {"tv", "Television", kOut | kDefault | kNetwork}});
    EXPECT_EQ(events.take(), QStringList{});
    EXPECT_EQ(sessionDevices(), "usb|");
    EXPECT_EQ(saved(kAudioClientSavedOutputDeviceId), "");
    EXPECT_EQ(client->stopSession(), 0);
}

TEST_F(AudioClientClassTest, WithoutASessionDevicesAreListedButNotSet)
{
    EXPECT_EQ(client->inputDevice(), std::nullopt);
    EXPECT_EQ(client->outputDevice(), std::nullopt);
    client->setDevicesById(QStringLiteral("mic"), std::nullopt);
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(log.count(log::Level::Error, "error setting devices mic/(null): 17"), 1);

    ASSERT_EQ(client->devices().size(), 2);
    EXPECT_EQ(client->deviceById("mic", true)->description(), "<AudioDevice name:\"Microphone\", uid:\"mic\"");
    EXPECT_EQ(client->deviceById("mic", false), std::nullopt) << "the other direction is passed over";
    EXPECT_EQ(client->deviceById(nullptr, true), std::nullopt);
    EXPECT_EQ(client->builtInSpeakerAudioDevice()->identifier(), "spk");

    // A network device is never saved; none saves "".
    const AudioDevice tv(QStringLiteral("tv"), QStringLiteral("Television"), false, true, false, false, true);
    client->setInputDevice(std::nullopt, tv);
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), "");
    EXPECT_EQ(saved(kAudioClientSavedOutputDeviceId), std::nullopt);
    client->setSavedOutputDevice(*client->deviceById("spk", false));
    EXPECT_EQ(client->savedOutputDevice()->name(), "Speakers");
    client->clearSavedDevices();
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), std::nullopt);
    EXPECT_EQ(saved(kAudioClientSavedOutputDeviceId), std::nullopt);
    ASSERT_TRUE(drainMainQueue());

    // Listing fails: no devices.
    snd.setListStatus(26);
    EXPECT_TRUE(client->devices().isEmpty());
    EXPECT_EQ(client->deviceById("mic", true), std::nullopt);
}

TEST_F(AudioClientClassTest, TheListenerCountIsBalanced)
{
    client->stopDeviceEventListener();
    EXPECT_EQ(log.count(log::Level::Error, "unbalanced calls to stopDeviceEventListener"), 1);
    EXPECT_EQ(client->deviceEventListenerCount(), 0u);

    client->startDeviceEventListener(); // the preferences window
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(client->deviceEventListenerCount(), 2u);
    EXPECT_EQ(client->stopSession(), 0);
    EXPECT_EQ(client->deviceEventListenerCount(), 1u);
    client->stopDeviceEventListener();
    EXPECT_EQ(client->deviceEventListenerCount(), 0u);
    EXPECT_EQ(log.count(log::Level::Error, "unbalanced calls to stopDeviceEventListener"), 1);

    // Without a listener a session's device changes are not handled.
    DeviceEvents events;
    ASSERT_EQ(start(), 0);
    client->stopDeviceEventListener();
    devicesBecome({{"mic", "Microphone", kIn | kDefault}, {"spk", "Speakers", kOut | kDefault}, {"usb", "USB", kIn}});
    EXPECT_EQ(events.take(), QStringList{});
    EXPECT_EQ(saved(kAudioClientSavedInputDeviceId), std::nullopt);
    EXPECT_EQ(client->stopSession(), 0);
}

TEST_F(AudioClientClassTest, SpeakerOnIsAnnouncedOnlyWhenTheEngineTakesIt)
{
    QList<bool> states;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        AudioClientSpeakerStateNotification, nullptr, nullptr,
        [&](const Notification& posted) { states << AudioClient::speakerOnStateWithNotification(posted); });
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(client->setSpeakerOn(true));
    EXPECT_TRUE(client->isSpeakerOn());
    streams.routeStatus = 1;
    EXPECT_FALSE(client->setSpeakerOn(false));
    EXPECT_TRUE(client->isSpeakerOn());
    EXPECT_EQ(states, QList<bool>{true});
    EXPECT_FALSE(AudioClient::speakerOnStateWithNotification(Notification(QString(), nullptr, {})));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(client->stopSession(), 0);
}

TEST(AudioClientClassGlobalTest, TheEngineLogSinkMapsLevels)
{
    const struct {
        int level;
        std::optional<log::Level> written;
    } cases[] = {
        {QLOG_LOGGER_TRACE, std::nullopt},      {QLOG_LOGGER_DEBUG, std::nullopt},
        {QLOG_LOGGER_INFO, log::Level::Info},   {QLOG_LOGGER_WARNING, log::Level::Warning},
        {QLOG_LOGGER_ERROR, log::Level::Error}, {QLOG_LOGGER_FATAL, log::Level::Error},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::string text = "engine line " + std::to_string(c.level);
        audio_client_log_callback(c.level, text.c_str(), nullptr);
        EXPECT_EQ(log.count(text), c.written ? 1 : 0) << c.level;
        if (c.written) {
            EXPECT_EQ(log.count(*c.written, text), 1) << c.level;
        }
    }
}

class AudioClientReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AudioClient::globalInitialize());
        server.setResponder([](const fakes::AudioPacket&) { return std::vector<fakes::Bytes>{}; });
        ASSERT_TRUE(server.start());
        base = server.basePort();
    }
    void TearDown() override
    {
        UserDefaults::standardUserDefaults().removeObjectForKey(kAudioClientCertificateAuthorityFile);
    }

    static QVariantMap host(const QString& info, int mode)
    {
        return {{QStringLiteral("hostinfo"), info}, {QStringLiteral("mode"), mode}};
    }

    fakes::FakeAudioServer server;
    int base = 0;
};

TEST_F(AudioClientReachabilityTest, HostsAreTestedInOrderUpToTheFirstFailure)
{
    const QString ws = QStringLiteral("ws://127.0.0.1:%1").arg(base);
    const QVariantMap bad = host(QStringLiteral("127.0.0.1"), 3); // no port: no probe can be made
    QVariantList failed;
    EXPECT_TRUE(AudioClient::reachabilityForHosts({}, failed));
    EXPECT_TRUE(AudioClient::reachabilityForHosts({host(ws, 1)}, failed));
    EXPECT_TRUE(failed.isEmpty());
    ASSERT_EQ(server.upgrades().size(), 1u);

    EXPECT_FALSE(AudioClient::reachabilityForHosts({host(ws, 1), bad, host(ws, 1)}, failed));
    EXPECT_EQ(failed, QVariantList{bad});
    EXPECT_EQ(server.upgrades().size(), 2u) << "a host after the failed one was tested";

    // A WebSocket URL that answers spares the hosts; the certificate authority is the setting's.
    UserDefaults::standardUserDefaults().setString(QString::fromStdString(server.caFile()),
                                                   kAudioClientCertificateAuthorityFile);
    failed.clear();
    EXPECT_TRUE(AudioClient::reachabilityForHosts({bad}, QStringLiteral("wss://localhost:%1").arg(base + 300), nullptr,
                                                  failed));
    EXPECT_TRUE(failed.isEmpty());
    // One that does not answer leaves it to the hosts.
    EXPECT_FALSE(AudioClient::reachabilityForHosts({bad}, QStringLiteral("wss:///audio"), nullptr, failed));
    EXPECT_EQ(failed, QVariantList{bad});
}

} // namespace audio_client_class_test
} // namespace kivo::test
