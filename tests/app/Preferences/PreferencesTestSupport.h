#pragma once

// What the preferences tests share: the signed-in account's profile (its settings as given) on the
// fake REST service, with the account's e-mail, dial-in and profile-setting routes; an audio client
// over a scripted sound server with one speaker and one microphone (or the private PulseAudio);
// cameras of a double; the window's controls found by their names; the alerts in the alert queue
// (those on screen are the sign-in tests' helpers). Tear-down closes the window, ends the alerts
// and forgets what the window stored.

// The scripted sound server's header has a member named like a Qt keyword: the macro is put aside.
#pragma push_macro("emit")
#undef emit
#include "media/audio_client/device/snd_fake_backend.h"
#pragma pop_macro("emit")

#include "app/Calls/ConferenceCallManager.h"
#include "app/Preferences/PreferencesWindowController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/UserDefaults.h"
#include "tests/app/SignIn/SignInTestSupport.h"
#include "tests/support/AccountTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

namespace kivo::test {

// Cameras of a test, and what the window made of them.
class RecordingVideoDevices : public VideoClientDevices {
public:
    QList<VideoDevice> cameras;
    QStringList calls;

    QList<VideoDevice> devices() const override { return cameras; }
    void setDevice(const VideoDevice& device) override { calls << "setDevice " + device.identifier; }
    void setSavedDeviceId(const QString& identifier) override { calls << "setSavedDeviceId " + identifier; }
};

// A device of the scripted sound server, as its default pair's are.
inline snd_node scriptedNode(snd_direction direction, const std::string& name)
{
    snd_node node;
    node.direction = direction;
    node.name = name;
    node.description = name;
    node.rate = 48000;
    node.channels = direction == SND_DIRECTION_OUTPUT ? 2 : 1;
    node.latency_usec = 20000;
    node.volume = 1.0;
    return node;
}

class PreferencesTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(account.addPreferencesEmailRoutes(service(), FakeAccount::EmailAnswer::Pending));
        ASSERT_TRUE(account.addPreferencesSettingsRoutes(service(), storedSettings, false));
        signIn(storedSettings);
        if (useScriptedSound) {
            sound->add_default_pair("spk", "mic");
            ASSERT_TRUE(AudioClient::installSoundServer(sound));
        }
        audio = AudioClient::create();
    }
    void TearDown() override
    {
        window.reset();
        dismissAlerts();
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            ErrorMessageCoodinator::closeAlert(item.alertView);
        audio.reset();
        AudioClient::uninstallSoundServer();
        for (const QString& key :
             {QString::fromLatin1(kIsBouncingAppIconWhenReceivingMessageOffKey),
              QString::fromLatin1(kUserAlwaysUseAudioValueKey), localizedUserDefaultsKey(kBeingConferenceRoomModeKey),
              localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey),
              localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey),
              QString::fromLatin1(kAudioClientSavedInputDeviceId),
              QString::fromLatin1(kAudioClientSavedOutputDeviceId)})
            UserDefaults::standardUserDefaults().removeObjectForKey(key);
        settings->setUseVqeAudio(false);
        AccountRecordTest::TearDown();
    }

    // The signed-in user with these settings and features.
    void signIn(const QJsonObject& profileSettings)
    {
        QJsonObject json = account.sessionJson();
        json.insert("settings", profileSettings);
        profile = std::static_pointer_cast<Profile>(Profile::modelWithDictionary(json));
        Session::setCurrentSession(profile);
    }
    // The window, shown, once the e-mail list and the dial-ins have arrived.
    void open()
    {
        window = std::make_unique<PreferencesWindowController>(audio, cameras);
        window->resize(640, 420);
        window->show();
        ASSERT_TRUE(waitUntil([this] { return !window->isFindingEmails() && !window->dialins().isEmpty(); }));
    }

    template <typename Widget = QCheckBox>
    Widget* control(const char* name) const
    {
        auto* widget = window->findChild<Widget*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static bool storedBool(const QString& key) { return UserDefaults::standardUserDefaults().boolForKey(key); }
    static bool isStored(const QString& key) { return UserDefaults::standardUserDefaults().hasObjectForKey(key); }
    QStringList items(const char* popUp) const
    {
        QStringList titles;
        if (auto* box = control<QComboBox>(popUp))
            for (int i = 0; i < box->count(); ++i)
                titles << box->itemText(i);
        return titles;
    }

    static QStringList queuedAlerts()
    {
        QStringList texts;
        for (const auto& item : ErrorMessageCoodinator::sharedInstance().alertViews())
            texts << item.alertView->messageText();
        return texts;
    }
    QList<FakeRestService::Request> requests(const QString& method, const QString& path) const
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path == path)
                found << request;
        return found;
    }

    QJsonObject storedSettings{{"disable_getting_started_tips", false},
                               {"invite_unregistered_attendees_setting", true},
                               {"use_personalized_pin_setting", false}};
    bool useScriptedSound = true;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    std::shared_ptr<AudioClient> audio;
    std::shared_ptr<RecordingVideoDevices> cameras = std::make_shared<RecordingVideoDevices>();
    std::shared_ptr<Profile> profile;
    std::unique_ptr<PreferencesWindowController> window;
};

} // namespace kivo::test
