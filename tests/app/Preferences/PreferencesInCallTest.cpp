// A microphone or speakers chosen in the Audio pane during a call connected to the fake audio
// server: the running session switches at once, keeping the other current device; outside the
// call the choice is only saved.

#include "tests/app/Preferences/PreferencesTestSupport.h"

#include "app/Media/CallAudioClientAdapter.h"
#include "media/audio_client/client/AudioClient.h"
#include "tests/common/Models/Calls/CallFixture.h"
#include "tests/fakes/audio_server/FakeAudioServer.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace preferences_in_call_test {

// Runs a call with a real AudioClient between a fake audio server and a scripted sound back end,
// and picks devices through the preferences window's menus. SetUp builds from the bottom up:
// server and settings, sound nodes, audio client, call layer, then the window. TearDown goes the
// other way, so that nothing is released while a layer above still uses it. A test joins a call,
// chooses by title and waits for the client's current device to change.
class PreferencesInCallTest : public CallFixture {
protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(server.start());
        server.setAuthAnswers({fakes::AuthAnswer{}});
        // Makes the client accept the certificate of the fake server, which is signed by the
        // server's own authority.
        UserDefaults::standardUserDefaults().registerDefaults(
            {{QString::fromLatin1(kAudioClientCertificateAuthorityFile), QString::fromStdString(server.caFile())}});
        settings->setAudioHost(QStringLiteral("localhost"));
        settings->setAudioBasePort(server.basePort());
        // A speaker and a microphone, and a headset's microphone beside them.
        sound->add_default_pair("spk", "mic");
        sound->add_node(scriptedNode(SND_DIRECTION_INPUT, "headset"));
        sound->add_node(scriptedNode(SND_DIRECTION_OUTPUT, "phones"));
        ASSERT_EQ(sound->start_paced(), SND_OK);
        // Installed before the client is created, so that it works on the scripted devices;
        // TearDown uninstalls it only after the client is released.
        ASSERT_TRUE(AudioClient::installSoundServer(sound));
        audio = AudioClient::create();
        ASSERT_TRUE(CallAudioClientAdapter::install(audio));
        ASSERT_TRUE(Call::init());
        // No profile settings requests matter here: the window's lists may fail quietly.
        window = std::make_unique<PreferencesWindowController>();
        window->userClickedAudioToolbarItem();
    }
    void TearDown() override
    {
        // The window goes first, while the audio client it listens to still exists.
        window.reset();
        if (const std::shared_ptr<Call> active = Call::activeCall())
            active->hangup();
        // Hanging up finishes through the event loop, so the call must be gone before its session
        // and devices are taken away.
        waitUntil([] { return !Call::activeCall(); }, std::chrono::seconds(10));
        CallFixture::TearDown();
        // Puts the fixture's own client back as the shared one, so that the adapter installed in
        // SetUp is not left behind for later tests.
        CallAudioClient::setSharedInstance(media.audio);
        // TearDown also runs after a fatal failure in SetUp, when the client may not have been
        // created.
        if (audio) {
            audio->setDelegate(nullptr);
            audio->stopSession();
            audio.reset();
        }
        AudioClient::uninstallSoundServer();
        sound->stop_paced();
        for (const char* key : {kAudioClientCertificateAuthorityFile})
            UserDefaults::standardUserDefaults().registerDefaults({{QString::fromLatin1(key), QString()}});
        // Choices are written to the user defaults and would otherwise be the next test's saved
        // devices.
        for (const char* key : {kAudioClientSavedInputDeviceId, kAudioClientSavedOutputDeviceId})
            UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(key));
        server.stop();
    }
    // Chooses the menu item titled `title`.
    void choose(const char* menuName, const QString& title)
    {
        auto* menu = window->findChild<QComboBox*>(QLatin1String(menuName));
        ASSERT_NE(menu, nullptr);
        const int index = menu->findText(title);
        // findText gives -1 for an unknown title, and activating that would choose nothing.
        ASSERT_GE(index, 0) << title.toStdString();
        menu->setCurrentIndex(index);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is emitted
        // by hand.
        emit menu->activated(index);
    }
    static QString nameOf(const std::optional<AudioDevice>& device) { return device ? device->name() : "none"; }

    fakes::FakeAudioServer server;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    std::shared_ptr<AudioClient> audio;
    std::unique_ptr<PreferencesWindowController> window;
};

TEST_F(PreferencesInCallTest, AChoiceDuringACallSwitchesTheSessionAndKeepsTheOtherDevice)
{
    const auto call = makeCall();
    call->join();
    ASSERT_TRUE(waitUntil([&] { return call->state() == kCallStateJoined; }, std::chrono::seconds(15)))
        << "state " << call->state();
    choose("speakersPopUpButton", "phones");
    ASSERT_TRUE(waitUntil([this] { return nameOf(audio->outputDevice()) == "phones"; }, std::chrono::seconds(10)))
        << nameOf(audio->outputDevice()).toStdString();
    choose("microphonePopUpButton", "headset");
    ASSERT_TRUE(waitUntil([this] { return nameOf(audio->inputDevice()) == "headset"; }, std::chrono::seconds(10)))
        << nameOf(audio->inputDevice()).toStdString();
    // Switching the microphone must not take the output back to the "spk" of the default pair.
    EXPECT_EQ(nameOf(audio->outputDevice()), "phones") << "the other current device is kept";
    EXPECT_EQ(nameOf(audio->savedInputDevice()), "headset");
    EXPECT_EQ(nameOf(audio->savedOutputDevice()), "phones");
}

} // namespace preferences_in_call_test
} // namespace kivo::test
