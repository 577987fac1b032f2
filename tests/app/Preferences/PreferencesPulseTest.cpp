// The Audio pane's menus on the private PulseAudio: a null sink plugged in while the window is open
// rebuilds both menus (the event arrives through the device layer's libpulse back end), and its
// removal takes it out again.

#include "media/audio_client/device/snd_pulse_backend.h"
#include "tests/app/Preferences/PreferencesTestSupport.h"
#include "tests/media/audio_device/PrivatePulseServer.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace preferences_pulse_test {

class PreferencesPulseTest : public PreferencesTest {
protected:
    void SetUp() override
    {
        if (private_pulse_server().empty())
            GTEST_SKIP() << "no private PulseAudio in this run";
        useScriptedSound = false;
        AudioClient::installSoundServer(std::make_shared<snd_pulse_backend>(private_pulse_server()));
        PreferencesTest::SetUp();
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        modules.unload_all();
        PreferencesTest::TearDown();
    }
    loaded_modules modules;
};

TEST_F(PreferencesPulseTest, AHotPluggedSinkRebuildsBothMenus)
{
    ASSERT_TRUE(waitUntil([this] { return !audio->devices().isEmpty(); }, std::chrono::seconds(10)))
        << "the private server's devices";
    open();
    ASSERT_FALSE(HasFatalFailure());
    window->toolbarItem("AudioPreferencesIdentifier")->trigger();
    const QStringList speakersBefore = items("speakersPopUpButton");
    const QStringList microphonesBefore = items("microphonePopUpButton");
    ASSERT_EQ(speakersBefore.value(0), "Use System Settings");
    ASSERT_EQ(microphonesBefore.value(0), "Use System Settings");

    // A headset: a sink and a source of its own.
    std::string error;
    ASSERT_FALSE(
        modules
            .load("module-null-sink sink_name=prefs_headset sink_properties=device.description=Prefs_Headset", &error)
            .empty())
        << error;
    ASSERT_FALSE(modules.load("module-null-source source_name=prefs_mic", &error).empty()) << error;
    EXPECT_TRUE(
        waitUntil([&] { return items("speakersPopUpButton").contains("Prefs_Headset"); }, std::chrono::seconds(10)))
        << items("speakersPopUpButton").join(',').toStdString();
    EXPECT_TRUE(waitUntil([&] { return items("microphonePopUpButton").size() == microphonesBefore.size() + 1; },
                          std::chrono::seconds(10)))
        << items("microphonePopUpButton").join(',').toStdString();

    // Unplugged: both menus as before.
    ASSERT_TRUE(modules.unload_all());
    EXPECT_TRUE(waitUntil(
        [&] {
            return items("speakersPopUpButton") == speakersBefore
                && items("microphonePopUpButton") == microphonesBefore;
        },
        std::chrono::seconds(10)));
}

} // namespace preferences_pulse_test
} // namespace kivo::test
