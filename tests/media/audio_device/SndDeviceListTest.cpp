/*
 * Checks how a snapshot of sound server nodes becomes the device list handed to callers, and what
 * a caller gets when that fails. Some tests build lists straight from the desk() snapshot or call
 * the id, transport and list functions directly. Others put a fake backend behind a device
 * monitor, where get_devices() has the list built on the monitor's thread and returns a status.
 * The last test goes through the process-wide shared monitor, which it has to clear again. A list
 * that was returned belongs to the test, which frees it.
 */
#include "media/audio_client/device/snd_backend.h"
#include "media/audio_client/device/snd_device_identity.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "tests/media/audio_device/FakeDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <set>

namespace snd_device_list_test {

constexpr uint32_t IN = SND_DEVICE_FLAG_INPUT;
constexpr uint32_t OUT = SND_DEVICE_FLAG_OUTPUT;
constexpr uint32_t DEF = SND_DEVICE_FLAG_DEFAULT;
constexpr uint32_t BUILT_IN = SND_DEVICE_FLAG_BUILT_IN;
constexpr uint32_t NET = SND_DEVICE_FLAG_NETWORK;

// A desk with a laptop's own card (speakers, HDMI, microphone), a two-way USB headset, a network
// speaker, a monitor, an echo-cancel filter the server loaded on demand and two nodes that cannot
// be listed.
snd_server_state desk()
{
    snd_server_state state;
    // The index is the node's position in the vector, so it has to be set before the push: the
    // first node gets 0, the next 1.
    auto add = [&](snd_node node) {
        node.index = static_cast<uint32_t>(state.nodes.size());
        state.nodes.push_back(std::move(node));
    };
    add(make_node(SND_DIRECTION_OUTPUT, "pci.speaker", "Speakers", "pci-card", SND_TRANSPORT_BUILT_IN));
    add(make_node(SND_DIRECTION_OUTPUT, "pci.hdmi", "HDMI", "pci-card", SND_TRANSPORT_BUILT_IN));
    add(make_node(SND_DIRECTION_OUTPUT, "usb.out", "Headset", "usb-headset"));
    add(make_node(SND_DIRECTION_OUTPUT, "tunnel.living", "Living room", {}, SND_TRANSPORT_NETWORK));
    add(make_node(SND_DIRECTION_OUTPUT, "nameless", ""));
    add(make_monitor("pci.speaker.monitor", "Monitor of Speakers"));
    add(make_node(SND_DIRECTION_INPUT, "pci.mic", "Internal Microphone", "pci-card", SND_TRANSPORT_BUILT_IN));
    add(make_node(SND_DIRECTION_INPUT, "usb.in", "Headset", "usb-headset"));
    // An input that differs from an ordinary microphone in the two fields set below. The expected
    // lists leave it out, as they do the monitor, so ten nodes give six entries.
    snd_node filter = make_node(SND_DIRECTION_INPUT, "usb.in.echo-cancel", "Echo-cancelled Headset");
    filter.owner_module = "module-echo-cancel";
    filter.autoloaded = true;
    add(filter);
    add(make_node(SND_DIRECTION_INPUT, "", "No name at all"));
    // Defaults are given by node name, one per direction. The expected list therefore shows DEF on
    // the network speaker and the internal microphone, not on the first device of each direction.
    state.default_sink = "tunnel.living";
    state.default_source = "pci.mic";
    return state;
}

TEST(SndDeviceList, EntriesFollowTheIdentityRulesInDeviceOrder)
{
    snd_device_list* list = nullptr;
    ASSERT_EQ(snd_device_list_build(desk(), &list), 0);
    // The headset's input stands next to its output, although usb.in comes much later among the
    // nodes. The card has two outputs, which keep their own node names as UIDs; its microphone
    // stays at the end.
    const std::vector<listed_device> expected = {
        {"pci.speaker", "Speakers", OUT | BUILT_IN},
        {"pci.hdmi", "HDMI", OUT | BUILT_IN},
        // One headset: the card's name, input first.
        {"usb-headset", "Headset", IN},
        {"usb-headset", "Headset", OUT},
        {"tunnel.living", "Living room", OUT | DEF | NET},
        // The card's only input takes the card's name.
        {"pci-card", "Internal Microphone", IN | DEF | BUILT_IN},
    };
    EXPECT_EQ(entries_of(list), expected);
    // The array is sized for the entries listed, not for the nodes looked at.
    EXPECT_EQ(list->capacity, list->count);
    snd_device_list_free(list);
}

TEST(SndDeviceList, RecordsCarryIdsNodesAndLevels)
{
    snd_server_state state = desk();
    // Only the output half of the headset is changed. The input record shares its UID, so it shows
    // whether levels stay with their own node.
    state.find(SND_DIRECTION_OUTPUT, "usb.out")->volume = 0.5;
    state.find(SND_DIRECTION_OUTPUT, "usb.out")->mute = true;
    snd_device_list* list = nullptr;
    ASSERT_EQ(snd_device_list_build(state, &list), 0);
    // Fatal, because the fixed positions 2 and 3 below need the full list.
    ASSERT_EQ(list->count, 6u);
    const snd_device_s* headset_in = list->devices[2];
    const snd_device_s* headset_out = list->devices[3];
    EXPECT_STREQ(headset_in->node, "usb.in");
    EXPECT_STREQ(headset_out->node, "usb.out");
    EXPECT_NE(headset_in->id, 0u);
    EXPECT_EQ(headset_in->id, headset_out->id);
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < list->count; ++i)
        ids.insert(list->devices[i]->id);
    // Six records but five UIDs: pci.speaker, pci.hdmi, usb-headset, tunnel.living and pci-card.
    EXPECT_EQ(ids.size(), 5u) << "one id per UID";
    EXPECT_EQ(headset_out->rate, 48000u);
    EXPECT_DOUBLE_EQ(headset_out->latency, 0.02);
    // Mute and volume are carried apart: a muted device still reports 0.5, which is about -18.06
    // dB.
    EXPECT_EQ(headset_out->mute, 1);
    EXPECT_DOUBLE_EQ(headset_out->volume, 0.5);
    // The server's volume curve is cubic: 0.5 is 20 log10(0.5^3) dB.
    EXPECT_NEAR(headset_out->volume_db, 60 * std::log10(0.5), 0.01);
    EXPECT_EQ(headset_in->volume_db, 0.0);
    snd_device_list_free(list);
}

TEST(SndDeviceList, IdsStayWithTheirUidForTheProcess)
{
    // Ids last for the whole process, so the UIDs here are ones that no other test in the file
    // uses.
    const uint32_t first = snd_device_id_for_uid("id-test-first");
    const uint32_t second = snd_device_id_for_uid("id-test-second");
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(snd_device_id_for_uid("id-test-first"), first);
    EXPECT_EQ(snd_device_id_for_uid(""), 0u);
}

TEST(SndDeviceList, TransportFromNodeProperties)
{
    struct row {
        std::map<std::string, std::string> properties;
        snd_transport transport;
    };
    // An internal form factor outranks the bus: together with a USB bus it gives built-in, while a
    // USB bus alone gives unknown.
    const row rows[] = {
        {{{"device.bus", "bluetooth"}}, SND_TRANSPORT_BLUETOOTH},
        {{{"device.api", "bluez5"}}, SND_TRANSPORT_BLUETOOTH},
        {{{"device.bus", "pci"}}, SND_TRANSPORT_BUILT_IN},
        {{{"device.form_factor", "internal"}, {"device.bus", "usb"}}, SND_TRANSPORT_BUILT_IN},
        {{{"tunnel.remote.server", "[somewhere]"}}, SND_TRANSPORT_NETWORK},
        {{{"device.bus", "usb"}}, SND_TRANSPORT_UNKNOWN},
        {{}, SND_TRANSPORT_UNKNOWN},
    };
    // A failing row is labelled with its first key in map order. The empty row needs the check,
    // since begin() of an empty map must not be dereferenced.
    for (const row& r : rows)
        EXPECT_EQ(snd_transport_from_properties(r.properties), r.transport)
            << (r.properties.empty() ? "" : r.properties.begin()->first);
}

TEST(SndDeviceList, ListOperationsAndServiceTypes)
{
    snd_device_list* list = nullptr;
    // Room for one device, so that the second add has to be refused.
    ASSERT_EQ(snd_device_list_alloc(&list, 1), 0);
    snd_device_s* device = nullptr;
    ASSERT_EQ(snd_device_create(&device, "uid", "name", IN), 0);
    EXPECT_EQ(snd_device_list_add(list, device), 0);
    snd_device_s* extra = nullptr;
    ASSERT_EQ(snd_device_create(&extra, "uid2", "name2", OUT), 0);
    EXPECT_EQ(snd_device_list_add(list, extra), 2) << "full";
    // The list did not take over the refused device, so the test destroys it here. The accepted
    // one is left to snd_device_list_free().
    extra->ops.destroy(extra);
    EXPECT_EQ(snd_device_create(&extra, nullptr, "name", OUT), 2);
    snd_device_list_free(list);

    // Indexed by service type: 0 has neither, 1 the microphone, 2 the speaker and 3 both.
    const bool mic[] = {false, true, false, true};
    const bool spk[] = {false, false, true, true};
    for (int service = 0; service < 4; ++service) {
        EXPECT_EQ(service_type_has_mic(service), mic[service]) << service;
        EXPECT_EQ(service_type_has_spk(service), spk[service]) << service;
    }
}

TEST(SndDeviceList, MonitorBuildsOnTheDeviceThreadAndReportsFailures)
{
    auto fake = std::make_shared<snd_fake_backend>();
    // Only the nodes of desk() are copied, not its defaults; the count does not depend on them.
    for (const snd_node& node : desk().nodes)
        fake->add_node(node);
    snd_device_monitor monitor(fake);
    ASSERT_EQ(monitor.start(), SND_OK);

    snd_device_list* list = nullptr;
    ASSERT_EQ(monitor.get_devices(&list), SND_OK);
    EXPECT_EQ(list->count, 6u);
    snd_device_list_free(list);

    // A failing server read: its status, no list, one line; once only.
    fake->fail("state", SND_ERR_REFUSED, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor.get_devices(&list), SND_ERR_REFUSED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to get devices; err=5\n");
    // The pointer still held the list freed above, so null here shows that a failed call
    // overwrites it.
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(monitor.get_devices(&list), SND_OK);
    snd_device_list_free(list);

    fake->set_server_running(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(monitor.get_devices(&list), SND_ERR_NO_SERVER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to get devices; err=3\n");
}

TEST(SndDeviceList, BlockedDeviceThreadGivesStatus20AfterTheWait)
{
    auto fake = std::make_shared<snd_fake_backend>();
    fake->add_node(make_node(SND_DIRECTION_OUTPUT, "spk", "Speaker"));
    snd_device_monitor monitor(fake);
    ASSERT_EQ(monitor.start(), SND_OK);

    std::promise<void> release;
    // Shared, so that the posted job can hold its own copy of the future and wait on it.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(monitor.thread().post([released] { released.wait(); }));
    snd_device_list* list = nullptr;
    testing::internal::CaptureStderr();
    // The posted job occupies the thread that would build the list, so the 50 ms run out.
    EXPECT_EQ(monitor.get_devices(&list, std::chrono::milliseconds(50)), SND_ERR_TIMED_OUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "timed out waiting for device list\n");
    EXPECT_EQ(list, nullptr);
    // Has to come before the next get_devices(), whose work waits behind the blocked job.
    release.set_value();
    // The abandoned job still runs and keeps its list to itself; the thread is usable again.
    ASSERT_EQ(monitor.get_devices(&list), SND_OK);
    EXPECT_EQ(list->count, 1u);
    snd_device_list_free(list);
}

TEST(SndDeviceList, NoMonitorOrNoThreadGives21)
{
    // The shared monitor is process-wide state, so it is cleared first in case an earlier test
    // left one.
    snd_device_monitor::set_shared(nullptr);
    snd_device_list* list = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(snd_device_list_get(&list), SND_ERR_NO_THREAD);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to create dispatch group\n");

    auto monitor = std::make_shared<snd_device_monitor>(std::make_shared<snd_fake_backend>());
    ASSERT_EQ(monitor->start(), SND_OK);
    snd_device_monitor::set_shared(monitor);
    // A server without nodes is no error: the status is SND_OK and the list exists, with no
    // entries.
    ASSERT_EQ(snd_device_list_get(&list), SND_OK);
    EXPECT_EQ(list->count, 0u);
    snd_device_list_free(list);
    monitor->stop();
    // The stopped monitor is still the shared one, yet callers get the same status as with none
    // set.
    EXPECT_EQ(snd_device_list_get(&list), SND_ERR_NO_THREAD);
    // Keeps the stopped monitor from reaching tests that run later in this process.
    snd_device_monitor::set_shared(nullptr);
}

} // namespace snd_device_list_test
