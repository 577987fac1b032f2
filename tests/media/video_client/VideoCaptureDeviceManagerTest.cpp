/*
 * Runs CVideoCaptureDeviceManager over scripted cameras and checks the device flags, the current
 * device, change notices and error codes. The manager takes ownership of the ScriptedDeviceManager
 * it is given, so a test that changes the cameras later keeps a raw pointer to it. A plug or
 * unplug reaches the attached client as a bare notice. The test then calls DeviceChange itself,
 * and that call tells the listener which device came or went.
 */
#include "media/media_client/video_client/video_capture_device_manager.h"

#include "tests/media/video_client/VideoTestSupport.h"
#include "tests/support/media/ScriptedDeviceManager.h"

#include <gtest/gtest.h>

#include <atomic>

namespace video_capture_device_manager_test {

using mediatest::ScriptedDeviceManager;

struct Listed {
    std::string id;
    uint32_t flags;
};

// Copies ids and flags out before the list is released, so the result outlives it. A failed
// listing is recorded as a test failure and gives an empty vector instead of a crash.
std::vector<Listed> listOf(CVideoCaptureDeviceManager& manager)
{
    video_capture_device_list_s* list = nullptr;
    EXPECT_EQ(manager.GetDeviceList(&list), 0);
    std::vector<Listed> listed;
    if (!list)
        return listed;
    for (int32_t i = 0; i < list->count; ++i)
        listed.push_back({list->devices[i]->id(list->devices[i]), list->devices[i]->flags(list->devices[i])});
    list->release(list);
    return listed;
}

// The service side: counts the change notices; the test runs the worker's handling itself.
class Client : public CVideoCaptureDeviceClient {
public:
    void CaptureDevicesChanged() override { ++notices; }
    std::atomic<int> notices{0};
};

struct Heard {
    int32_t event;
    std::string id;
    std::string name;
};

// The user pointer is the vector given to SetListener, which must outlive the listening. Id and
// name become strings here, so the checks need no device after the callback.
void listen(int32_t event, video_capture_device_s* device, void* user)
{
    static_cast<std::vector<Heard>*>(user)->push_back({event, device->id(device), device->name(device)});
}

TEST(VideoCaptureDeviceManagerTest, FlagsAndTheDefaultDevice)
{
    constexpr uint32_t D = VIDEO_CAPTURE_DEVICE_DEFAULT, B = VIDEO_CAPTURE_DEVICE_BUILT_IN,
                       F = VIDEO_CAPTURE_DEVICE_FRONT, K = VIDEO_CAPTURE_DEVICE_BACK;
    struct Row {
        std::vector<cricket::Device> cameras;
        std::vector<uint32_t> flags;
        const char* current;
    };
    // A front camera is the default wherever it stands in the list. Without one a built-in back
    // camera wins, even behind a USB one as in the fourth row, and with neither the first device
    // is taken.
    const Row rows[] = {
        {{{"USB Cam", "u1"}, {"Other", "u2"}}, {D, 0}, "u1"},
        {{{"Back Camera", "b"}, {"Front Camera", "f"}}, {B | K, B | F | D}, "f"},
        {{{"USB Cam", "u1"}, {"Lens Facing back", "b"}, {"Facing front", "f"}}, {0, B | K, B | F | D}, "f"},
        {{{"USB Cam", "u1"}, {"Facing back", "b"}}, {0, B | K | D}, "b"},
        {{}, {}, nullptr},
    };
    for (const Row& row : rows) {
        CVideoCaptureDeviceManager manager(std::make_unique<ScriptedDeviceManager>(row.cameras));
        const std::vector<Listed> listed = listOf(manager);
        // Stops here on a size mismatch, since the loop below indexes row.flags by the listed
        // position.
        ASSERT_EQ(listed.size(), row.flags.size());
        for (size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(listed[i].flags, row.flags[i]) << listed[i].id;
        EXPECT_EQ(manager.EffectiveDeviceId(), row.current ? row.current : "");
        // A null out pointer asks for the status alone: 0 with a current device, 57 without one.
        EXPECT_EQ(manager.GetCurrentDevice(nullptr), row.current ? 0 : 57);
    }
}

TEST(VideoCaptureDeviceManagerTest, SelectionFallsBackToTheDefault)
{
    videotest::VideoLogCapture log;
    CVideoCaptureDeviceManager manager(
        std::make_unique<ScriptedDeviceManager>(std::vector<cricket::Device>{{"Back Camera", "b"}, {"USB", "u"}}));
    EXPECT_EQ(manager.EffectiveDeviceId(), "b");
    EXPECT_TRUE(manager.IsBackCamera());

    EXPECT_EQ(manager.SetCaptureDevice("u"), 0);
    video_capture_device_s* current = nullptr;
    ASSERT_EQ(manager.GetCurrentDevice(&current), 0);
    EXPECT_STREQ(current->id(current), "u");
    EXPECT_STREQ(current->name(current), "USB");
    current->release(current);
    EXPECT_FALSE(manager.IsBackCamera());

    // Choosing an id that is not in the list still succeeds. The absence shows only when the
    // current device is asked for, and there is no silent fallback to "b" until null clears the
    // choice.
    EXPECT_EQ(manager.SetCaptureDevice("gone"), 0);
    EXPECT_EQ(manager.GetCurrentDevice(nullptr), 57);
    EXPECT_EQ(manager.SetCaptureDevice(nullptr), 0);
    EXPECT_EQ(manager.EffectiveDeviceId(), "b");
    EXPECT_EQ(log.containing("setting capture device to gone").size(), 1u);
    EXPECT_EQ(log.containing("setting capture device to NULL").size(), 1u);
    EXPECT_EQ(manager.GetDeviceList(nullptr), 10);
}

TEST(VideoCaptureDeviceManagerTest, PlugAndUnplugWhileAServiceIsAttached)
{
    auto owned = std::make_unique<ScriptedDeviceManager>(std::vector<cricket::Device>{{"USB", "u"}});
    ScriptedDeviceManager* kit = owned.get();
    CVideoCaptureDeviceManager manager(std::move(owned));
    std::vector<Heard> heard;
    ASSERT_EQ(manager.SetListener(listen, &heard), 0);

    // Before a service is attached a change goes nowhere.
    kit->plug("Early", "e");
    Client service;
    manager.Attach(&service);
    EXPECT_EQ(service.notices, 0);

    kit->plug("Front Camera", "f");
    ASSERT_EQ(service.notices, 1);
    ASSERT_EQ(manager.DeviceChange(), 0);
    kit->unplug("f");
    ASSERT_EQ(service.notices, 2);
    ASSERT_EQ(manager.DeviceChange(), 0);
    // Only the coming and going of "f" is heard. "e" was plugged before the attach and raises no
    // event of its own.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].event, VIDEO_CAPTURE_DEVICE_AVAILABLE);
    EXPECT_EQ(heard[0].id, "f");
    EXPECT_EQ(heard[0].name, "Front Camera");
    EXPECT_EQ(heard[1].event, VIDEO_CAPTURE_DEVICE_UNAVAILABLE);
    EXPECT_EQ(heard[1].id, "f");
    EXPECT_STREQ(video_capture_device_event_name(heard[0].event), "device_available");
    EXPECT_STREQ(video_capture_device_event_name(heard[1].event), "device_unavailable");
    EXPECT_STREQ(video_capture_device_event_name(0), "unknown");

    // A listing that fails is the change handler's failure; after detach nothing is told.
    kit->failListing(true);
    kit->plug("Late", "l");
    EXPECT_EQ(manager.DeviceChange(), 56);
    manager.Detach(&service);
    // Listing works again before the unplug, so the silence that follows comes from the detach and
    // not from a failing list.
    kit->failListing(false);
    kit->unplug("l");
    // The three notices are "f" in, "f" out and "l" in. The last one was counted although its
    // listing failed.
    EXPECT_EQ(service.notices, 3);
    EXPECT_EQ(heard.size(), 2u);
}

TEST(VideoCaptureDeviceManagerTest, WithoutAKitManagerListingFails)
{
    videotest::VideoLogCapture log;
    {
        CVideoCaptureDeviceManager none(nullptr);
        video_capture_device_list_s* list = nullptr;
        EXPECT_EQ(none.GetDeviceList(&list), 56);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(none.GetCurrentDevice(nullptr), 56);
    }
    // The false makes the kit manager's initialisation fail, after which KitDeviceManager gives
    // null and lookups end in 56, as with no manager at all.
    CVideoCaptureDeviceManager broken(
        std::make_unique<ScriptedDeviceManager>(std::vector<cricket::Device>{{"USB", "u"}}, false));
    EXPECT_EQ(broken.KitDeviceManager(), nullptr);
    EXPECT_EQ(broken.GetCurrentDevice(nullptr), 56);
    // Both calls on the first manager failed, yet the creation failure is logged once.
    EXPECT_EQ(log.containing("failed to create webrtc device manager").size(), 1u);
    EXPECT_EQ(log.containing("failed to init webrtc device manager").size(), 1u);
    EXPECT_FALSE(log.containing("failed to enumerate video capture devices").empty());
}

} // namespace video_capture_device_manager_test
