/*
 * Checks the device monitor over the libpulse back end against a live PulseAudio: what is listed,
 * default flags, volume, hot plug, and a server that is absent or comes back. Fixture tests change
 * the server through pactl or modules they load, then poll the monitor's list with wait_until,
 * because a change reaches the monitor some time after the command returns. The server outlives a
 * test, so those that move the defaults or the volume put them back. The last two tests build
 * their own monitors, as they need a server that is missing or can be stopped.
 */
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_pulse_backend.h"
#include "tests/media/audio_device/FakeDevices.h"
#include "tests/media/audio_device/PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unistd.h>

namespace snd_pulse_backend_test {

// A monitor over the libpulse back end on the private server; refuses any other server.
class SndPulseBackend : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string server = private_pulse_server();
        if (server.empty())
            GTEST_SKIP() << "no private PulseAudio in this run (scripts/test starts one)";
        m_monitor = std::make_unique<snd_device_monitor>(std::make_shared<snd_pulse_backend>(server, "kivo-tests"));
        // Set before start(), so that no change reported from the start on goes uncounted.
        m_monitor->set_device_change_callback([this] { ++m_changes; });
        ASSERT_EQ(m_monitor->start(), SND_OK) << server;
        snd_server_state state;
        ASSERT_EQ(m_monitor->backend().state(&state), SND_OK);
        // A fatal failure or a skip in SetUp keeps the test body from running, so nothing is
        // changed on a server without the marks; TearDown still runs, possibly with no monitor
        // made.
        ASSERT_TRUE(is_marked_test_server(state)) << "refusing a server without the kivo.ci=1 devices";
    }
    void TearDown() override
    {
        m_modules.unload_all();
        // The change callback writes m_changes, which is declared after the monitor and so
        // destroyed before it; dropping the monitor here ends it while the counter still exists.
        m_monitor.reset();
    }

    // A failed call gives an empty vector, which a wait for a device to appear takes as "not yet"
    // and tries again.
    std::vector<listed_device> devices()
    {
        snd_device_list* list = nullptr;
        if (m_monitor->get_devices(&list) != SND_OK)
            return {};
        std::vector<listed_device> entries = entries_of(list);
        snd_device_list_free(list);
        return entries;
    }
    // The result points into entries, so it lasts no longer than that vector; on a temporary list
    // it may only be compared with null within the same expression. Direction is a flag bit, so a
    // uid listed the other way round does not match.
    const listed_device* find(const std::vector<listed_device>& entries, const std::string& uid, uint32_t direction)
    {
        for (const listed_device& entry : entries) {
            if (entry.uid == uid && (entry.flags & direction))
                return &entry;
        }
        return nullptr;
    }
    bool is_default(const std::string& uid, uint32_t direction)
    {
        std::vector<listed_device> entries = devices();
        const listed_device* entry = find(entries, uid, direction);
        return entry && (entry->flags & SND_DEVICE_FLAG_DEFAULT);
    }

    std::unique_ptr<snd_device_monitor> m_monitor;
    std::atomic<int> m_changes{0};
    loaded_modules m_modules;
};

TEST_F(SndPulseBackend, NullDevicesListedWithoutTheMonitor)
{
    const std::vector<listed_device> entries = devices();
    const listed_device* speaker = find(entries, "vspk", SND_DEVICE_FLAG_OUTPUT);
    const listed_device* microphone = find(entries, "vmic", SND_DEVICE_FLAG_INPUT);
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(speaker->flags & (SND_DEVICE_FLAG_INPUT | SND_DEVICE_FLAG_BUILT_IN | SND_DEVICE_FLAG_NETWORK), 0u);
    EXPECT_EQ(find(entries, "vspk", SND_DEVICE_FLAG_INPUT), nullptr);
    EXPECT_EQ(find(entries, "vspk.monitor", SND_DEVICE_FLAG_INPUT), nullptr);
    EXPECT_FALSE(speaker->name.empty());
}

TEST_F(SndPulseBackend, DefaultFlagsFollowTheServer)
{
    ASSERT_FALSE(m_modules.load("module-null-sink sink_name=kivo-test-sink sink_properties=kivo.ci=1").empty());
    ASSERT_FALSE(m_modules.load("module-null-source source_name=kivo-test-source").empty());
    ASSERT_EQ(pactl("set-default-sink kivo-test-sink"), 0);
    ASSERT_EQ(pactl("set-default-source kivo-test-source"), 0);
    EXPECT_TRUE(wait_until([&] { return is_default("kivo-test-sink", SND_DEVICE_FLAG_OUTPUT); }));
    EXPECT_TRUE(wait_until([&] { return is_default("kivo-test-source", SND_DEVICE_FLAG_INPUT); }));
    // Checked without waiting: the new default has been seen by now, and the flag must have left
    // the old device.
    EXPECT_FALSE(is_default("vspk", SND_DEVICE_FLAG_OUTPUT));
    EXPECT_FALSE(is_default("vmic", SND_DEVICE_FLAG_INPUT));

    // Moving the defaults back tests the flag in the other direction and restores them before
    // TearDown unloads the two modules.
    ASSERT_EQ(pactl("set-default-sink vspk"), 0);
    ASSERT_EQ(pactl("set-default-source vmic"), 0);
    EXPECT_TRUE(wait_until([&] { return is_default("vspk", SND_DEVICE_FLAG_OUTPUT); }));
    EXPECT_TRUE(wait_until([&] { return is_default("vmic", SND_DEVICE_FLAG_INPUT); }));
    EXPECT_FALSE(is_default("kivo-test-sink", SND_DEVICE_FLAG_OUTPUT));
}

TEST_F(SndPulseBackend, VolumeRoundTripInDecibels)
{
    snd_backend& backend = m_monitor->backend();
    ASSERT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "vspk", 0.5), SND_OK);
    double db = 0;
    EXPECT_TRUE(wait_until([&] {
        snd_device_list* list = nullptr;
        if (m_monitor->get_devices(&list) != SND_OK)
            return false;
        for (uint32_t i = 0; i < list->count; ++i) {
            if (std::string(list->devices[i]->node) == "vspk")
                db = list->devices[i]->volume_db;
        }
        snd_device_list_free(list);
        // PulseAudio's volume scale is cubic, so a linear 0.5 is 20 * log10(0.5^3) = 60 *
        // log10(0.5), about -18.06 dB.
        return std::fabs(db - 60 * std::log10(0.5)) < 0.01;
    })) << db;
    // Asks the server itself too, so that a back end that merely repeats the value it was given
    // does not pass.
    std::string shown;
    ASSERT_EQ(pactl("get-sink-volume vspk", &shown), 0);
    EXPECT_NE(shown.find("-18.06 dB"), std::string::npos) << shown;
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "nowhere", 0.5), SND_ERR_NO_NODE);
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "vspk", -0.1), SND_ERR_ARGUMENT);
    // Back to full volume for the tests that follow.
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "vspk", 1.0), SND_OK);
}

TEST_F(SndPulseBackend, HotPluggedSinkComesAndGoes)
{
    // Read before the module loads; read later, it could already include the change that the wait
    // below looks for.
    const int before = m_changes;
    const std::string module = m_modules.load("module-null-sink sink_name=kivo-hot-sink sink_properties=kivo.ci=1");
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(wait_until([&] { return find(devices(), "kivo-hot-sink", SND_DEVICE_FLAG_OUTPUT) != nullptr; }));
    EXPECT_TRUE(wait_until([&] { return m_changes > before; }));
    ASSERT_TRUE(m_modules.unload(module));
    EXPECT_TRUE(wait_until([&] { return find(devices(), "kivo-hot-sink", SND_DEVICE_FLAG_OUTPUT) == nullptr; }));
    EXPECT_NE(find(devices(), "vspk", SND_DEVICE_FLAG_OUTPUT), nullptr);
}

TEST(SndPulseBackendNoServer, ListFailsWithinTheDeadline)
{
    const auto began = std::chrono::steady_clock::now();
    // The process id makes a socket path that should not exist, so connecting fails.
    snd_device_monitor monitor(
        std::make_shared<snd_pulse_backend>("unix:/nonexistent-" + std::to_string(getpid()) + "/native", "kivo-tests"));
    // A failed start leaves the monitor usable: the calls below must return the same error.
    EXPECT_EQ(monitor.start(), SND_ERR_NO_SERVER);
    snd_device_list* list = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor.get_devices(&list), SND_ERR_NO_SERVER);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(monitor.backend().set_default(SND_DIRECTION_OUTPUT, "vspk"), SND_ERR_NO_SERVER);
    // One limit for everything since the monitor was made: start, list and set_default together.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST(SndPulseBackendReconnect, ListsTheDevicesAgainWhenTheServerComesBack)
{
    own_pulse_server server;
    if (private_pulse_server().empty())
        GTEST_SKIP() << "no private PulseAudio in this run (scripts/test starts one)";
    ASSERT_TRUE(server.start()) << server.log();
    snd_device_monitor monitor(std::make_shared<snd_pulse_backend>(server.address(), "kivo-tests"));
    std::atomic<int> lost{0};
    std::atomic<int> connected{0};
    // Each comparison adds 0 or 1, so the counters hold how many events of either type came.
    monitor.add_listener([&](const snd_event& event) {
        lost += event.type == SND_EVENT_SERVER_LOST;
        connected += event.type == SND_EVENT_SERVER_CONNECTED;
    });
    ASSERT_EQ(monitor.start(), SND_OK);
    snd_server_state state;
    ASSERT_EQ(monitor.backend().state(&state), SND_OK);
    ASSERT_TRUE(is_marked_test_server(state)) << "refusing a server without the kivo.ci=1 devices";

    // Hands the status out beside the entries, so that a failed call can be told from an empty
    // list.
    auto list = [&](int* status) {
        snd_device_list* devices = nullptr;
        *status = monitor.get_devices(&devices);
        std::vector<listed_device> entries = entries_of(devices);
        snd_device_list_free(devices);
        return entries;
    };
    auto lists_both = [&] {
        int status;
        const std::vector<listed_device> entries = list(&status);
        auto has = [&](const std::string& uid, uint32_t direction) {
            return std::any_of(entries.begin(), entries.end(), [&](const listed_device& entry) {
                return entry.uid == uid && (entry.flags & direction);
            });
        };
        return status == SND_OK && has("vspk", SND_DEVICE_FLAG_OUTPUT) && has("vmic", SND_DEVICE_FLAG_INPUT);
    };
    ASSERT_TRUE(lists_both());

    // Gone: the list fails within 2 s.
    server.stop();
    testing::internal::CaptureStderr();
    // The result is kept and checked after the capture ends; a fatal assertion in between would
    // leave stderr captured.
    const bool failed = wait_until([&] {
        int status;
        list(&status);
        return status == SND_ERR_NO_SERVER;
    });
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    EXPECT_NE(errors.find("failed to get devices; err=3\n"), std::string::npos) << errors;
    // The event may come later than the first failed list, hence a wait of its own.
    EXPECT_TRUE(wait_until([&] { return lost == 1; }));

    // Back: the next attempt (one a second) connects, and the devices are there again.
    ASSERT_TRUE(server.start()) << server.log();
    testing::internal::CaptureStderr();
    const bool listed = wait_until(lists_both, std::chrono::seconds(5));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(listed);
    // Two connections: the one made by start() and the one after the restart.
    EXPECT_TRUE(wait_until([&] { return connected == 2; }));
    // Attempts that failed while the server was down must not have counted as further losses.
    EXPECT_EQ(lost, 1);
}

} // namespace snd_pulse_backend_test
