/*
 * Checks which kind of manager the factory makes for each type, then runs the V4L2 manager on a
 * temporary folder in place of the system's device nodes. The folder is listed first and changed
 * afterwards. The manager's callback reports the change through a counter that a mutex and a
 * condition variable guard, so the test can wait for it with a bound.
 */
#include "media/rtc_kit/device_manager.h"
#include "media/rtc_kit/v4l2_device_manager.h"
#include "tests/support/core/TemporaryFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace device_manager_test {

TEST(DeviceManagerFactory, TypeTwoIsTheSystemsOthersAreFake)
{
    for (int type : {0, 1, 2, 3, -1}) {
        auto manager = cricket::DeviceManagerFactory::Create(type);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->IsFake(), type != 2) << type;
        EXPECT_EQ(dynamic_cast<cricket::V4l2DeviceManager*>(manager.get()) != nullptr, type == 2) << type;
        // What the real manager lists depends on the machine, so only the fakes' lists are
        // checked.
        if (!manager->IsFake())
            continue;
        std::vector<cricket::Device> cameras, inputs, outputs;
        ASSERT_TRUE(manager->GetVideoCaptureDevices(&cameras));
        ASSERT_TRUE(manager->GetAudioInputDevices(&inputs));
        ASSERT_TRUE(manager->GetAudioOutputDevices(&outputs));
        ASSERT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0].name, "");
        EXPECT_EQ(inputs.size(), 1u);
        EXPECT_EQ(outputs.size(), 1u);
    }
}

TEST(V4l2DeviceManager, NodesThatAreNoCamerasAreLeftOutAndChangesAreWatched)
{
    fakes::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    folder.write("video0", "not a device"); // answers no capabilities
    folder.write("audio0", "");
    cricket::V4l2DeviceManager manager(folder.path());
    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;
    manager.SetDevicesChangeCallback([&] {
        std::lock_guard<std::mutex> guard(lock);
        ++changes;
        changed.notify_all();
    });
    ASSERT_TRUE(manager.Init());
    // Starts with an entry that must be gone afterwards: the call replaces the list's contents.
    std::vector<cricket::Device> cameras = {{"stale", "x"}};
    ASSERT_TRUE(manager.GetVideoCaptureDevices(&cameras));
    EXPECT_TRUE(cameras.empty());

    folder.write("other", "");
    folder.write("video7", "");
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return changes > 0; }));
    // Unlocked before Terminate, so that a callback waiting for the lock can finish. Terminate
    // comes before the scope ends because the locals the callback captured are destroyed before
    // the manager.
    guard.unlock();
    manager.Terminate();

    cricket::V4l2DeviceManager missing(folder.path() + "/absent");
    EXPECT_FALSE(missing.Init());
    EXPECT_FALSE(missing.GetVideoCaptureDevices(&cameras));
}

} // namespace device_manager_test
