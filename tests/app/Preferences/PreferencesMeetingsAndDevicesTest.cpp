// The Meetings pane (the invitation and PIN boxes, the dial-in list's order, its default and a
// choice saved or refused) and the Audio and Video panes (the device menus, a choice during a call,
// the boxes) against the fake service and a scripted sound server.

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/MeetingWindow.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "tests/app/Preferences/PreferencesTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace kivo::test {
namespace preferences_meetings_and_devices_test {

// Covers the settings that live on the service or in the device layers. Choices are made by
// emitting activated, which Qt does not do for setCurrentIndex, and are followed to where they end
// up: a PUT to the profile, the audio client's saved device, the recorded camera calls or an open
// meeting window. Refused saves are made by registering the routes again after the window has
// loaded, and must bring the controls back to the stored values.
TEST_F(PreferencesTest, DialInsInCountryOrderWithTheUSTollNumberByDefault)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    window->toolbarItem("MeetingPreferencesIdentifier")->trigger();
    auto* dialIns = control<QComboBox>("dialInPopUpButton");
    auto* warning = control<QLabel>("warnningLabel");
    // The lower-case "germany" sorts between Brazil and United States, so case is ignored; by
    // character code it would come last. The toll-free entry follows the toll number of the same
    // place.
    EXPECT_EQ(items("dialInPopUpButton"),
              (QStringList{"Brazil", "germany (Berlin)", "germany (Berlin) Toll-free", "United States",
                           "United States Toll-free"}));
    EXPECT_TRUE(dialIns->isVisible());
    EXPECT_EQ(dialIns->currentText(), "United States") << "nothing stored: the U.S. toll number";
    EXPECT_FALSE(warning->isVisible());

    // A choice is saved as the entry's country, city and toll-free choice.
    const QString path = QStringLiteral("/profile_settings/%1").arg(account.profileId);
    // Index 2 is "germany (Berlin) Toll-free", which gives the "de", "ber" and true expected in
    // the request.
    dialIns->setCurrentIndex(2);
    emit dialIns->activated(2);
    EXPECT_TRUE(warning->isVisible());
    ASSERT_TRUE(waitUntil([&] { return requests("PUT", path).size() == 1; }));
    const QJsonValue sent = requests("PUT", path).first().json["settings"];
    EXPECT_EQ(sent["preferred_dialin_iso"], "de");
    EXPECT_EQ(sent["preferred_dialin_city_code"], "ber");
    EXPECT_EQ(sent["preferred_dialin_toll_free"], true);
    // The request arriving is not enough: the profile must have taken the new settings before the
    // next save is refused, since that is the choice the menu has to return to.
    ASSERT_TRUE(waitUntil([this] { return profile->profileSettings()->preferredDialinIso() == "de"; }));

    // Refused: the error's own alert and the stored choice again.
    ASSERT_TRUE(account.addPreferencesSettingsRoutes(service(), storedSettings, true));
    // Tries Brazil, index 0, against routes that refuse the save.
    dialIns->setCurrentIndex(0);
    emit dialIns->activated(0);
    ASSERT_TRUE(waitUntil([] { return !queuedAlerts().isEmpty(); }));
    EXPECT_EQ(dialIns->currentText(), "germany (Berlin) Toll-free");
    // The error is looked for among the queued alerts; the shown ones must stay empty, unlike
    // after a failed check box save.
    EXPECT_TRUE(shownAlerts().isEmpty()) << "no \"Save profile settings failed.\" for the dial-in";
}

TEST_F(PreferencesTest, AFailedInvitationSaveSetsBothBoxesBack)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(account.addPreferencesSettingsRoutes(service(), storedSettings, true));
    control("usePersonalizedPinButton")->click();
    ASSERT_TRUE(waitUntil([] { return !shownAlerts().isEmpty(); }));
    EXPECT_EQ(shownAlertTexts(), QStringList{"Save profile settings failed. / "});
    EXPECT_FALSE(control("usePersonalizedPinButton")->isChecked());
    // This box was not clicked. It must come through the reset still checked, as it was before the
    // PIN box's save failed.
    EXPECT_TRUE(control("automaticalInviteUnregisteredAttendeesButton")->isChecked());
}

TEST_F(PreferencesTest, TheEchoBoxComesWithTheFeature)
{
    // The feature alone decides whether the box is visible. Its check is the inverse of
    // useVqeAudio: with the feature, true gives unchecked and false gives checked.
    const struct {
        QStringList features;
        bool useVqe;
        bool visible;
        bool checked;
    } cases[] = {
        {{}, false, false, false},
        {{"vqe_audio_feature"}, true, true, false},
        {{"vqe_audio_feature"}, false, true, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.features.join(',').toStdString() + (each.useVqe ? " vqe" : ""));
        account.features = each.features;
        // Signs in again so that the profile carries this case's features, and the setting is
        // written before open() because the window is expected to show it from the start.
        signIn(storedSettings);
        settings->setUseVqeAudio(each.useVqe);
        open();
        ASSERT_FALSE(HasFatalFailure());
        window->toolbarItem("AudioPreferencesIdentifier")->trigger();
        EXPECT_EQ(control("useSystemEchoCancellationCheckButton")->isVisible(), each.visible);
        EXPECT_EQ(control("useSystemEchoCancellationCheckButton")->isChecked(), each.checked);
        EXPECT_FALSE(control("enableKivoVoiceProcessingButton")->isVisible());
        if (each.visible) {
            control("useSystemEchoCancellationCheckButton")->click();
            // After the click useVqeAudio equals the box's old state. In the second case the box
            // goes from unchecked to checked and the setting from true to false; in the third both
            // go the other way.
            EXPECT_EQ(settings->useVqeAudio(), each.checked);
        }
        // Dropped before the next case signs in anew, so that no window is left over from the
        // previous profile.
        window.reset();
    }
}

TEST_F(PreferencesTest, DeviceMenusAndTheAlwaysUseBox)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    window->toolbarItem("AudioPreferencesIdentifier")->trigger();
    EXPECT_EQ(items("microphonePopUpButton"), (QStringList{"Use System Settings", "mic"}));
    EXPECT_EQ(items("speakersPopUpButton"), (QStringList{"Use System Settings", "spk"}));
    auto* microphones = control<QComboBox>("microphonePopUpButton");
    EXPECT_EQ(microphones->currentIndex(), 0);

    // Outside a call a choice is only saved; "Use System Settings" clears it.
    microphones->setCurrentIndex(1);
    // Item 0 is the system choice, so index 1 is the first real device, "mic".
    emit microphones->activated(1);
    EXPECT_EQ(audio->savedInputDevice()->name(), "mic");
    // The current device belongs to a running session, and there is none here; only the saved one
    // changes.
    EXPECT_FALSE(audio->inputDevice().has_value());
    microphones->setCurrentIndex(0);
    emit microphones->activated(0);
    EXPECT_FALSE(audio->savedInputDevice().has_value());

    // A device gone: the disabled "No … detected" item.
    sound->remove_node(SND_DIRECTION_OUTPUT, "spk");
    // "spk" was the only output. The menu is not opened here, so the change has to reach it
    // through the device event, and the system choice disappears along with the device.
    ASSERT_TRUE(waitUntil([this] { return items("speakersPopUpButton") == QStringList{"No speakers detected"}; }));
    // Whether a single item is enabled can only be read from the model; the cast relies on the
    // combo box keeping its QStandardItemModel.
    EXPECT_FALSE(
        qobject_cast<QStandardItemModel*>(control<QComboBox>("speakersPopUpButton")->model())->item(0)->isEnabled());

    control("alwaysUseAudioCheckButton")->click();
    // Read as a number, since the value is compared with 1 and 0: checked stores 1, unchecked
    // stores 0.
    EXPECT_EQ(
        UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kUserAlwaysUseAudioValueKey)).toInt(), 1);
    control("alwaysUseAudioCheckButton")->click();
    EXPECT_EQ(
        UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kUserAlwaysUseAudioValueKey)).toInt(), 0);
}

// The open meeting window's video pane, as the call manager hands it out.
class RecordingMeetingWindow : public MeetingWindow {
public:
    // Camera identifiers in the order the window was told to switch; the remaining overrides are
    // there only to make the class concrete.
    QStringList switches;
    std::shared_ptr<Meeting> meeting() const override { return nullptr; }
    QWidget* window() const override { return nullptr; }
    void showWindow() override { }
    void toggleFullScreen() override { }
    void endMeeting() override { }
    void leaveMeeting() override { }
    void showAddCallersWindow(QObject*) override { }
    void showAddPresentersWindow(QObject*) override { }
    bool isRecording() const override { return false; }
    void setVideoDevice(const VideoDevice& device) override { switches << device.identifier; }
};

TEST_F(PreferencesTest, TheWebcamMenuAndAChoiceWithAndWithoutAMeetingWindow)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    window->toolbarItem("VideoPreferencesIdentifier")->trigger();
    // The camera list starts empty, so the menu holds just the placeholder item.
    EXPECT_EQ(items("webcamPopUpButton"), QStringList{"No webcam detected"});

    // Cameras appear: the menu is rebuilt as it opens, with the current one chosen.
    cameras->cameras = {{"cam-1", "Front Camera"}, {"cam-2", "Desk Camera"}};
    auto* webcams = control<QComboBox>("webcamPopUpButton");
    // Nothing announces the new cameras in this test, so opening the menu is what brings them in.
    webcams->showPopup();
    webcams->hidePopup();
    EXPECT_EQ(items("webcamPopUpButton"), (QStringList{"Front Camera", "Desk Camera"}));
    EXPECT_EQ(webcams->currentText(), "Front Camera");

    // No meeting window: stored for the next meeting.
    emit webcams->activated(1);
    // The current item is still the first one, as only the signal was sent; cam-2 shows that the
    // index in the signal decides. The camera is switched first and then saved.
    EXPECT_EQ(cameras->calls, (QStringList{"setDevice cam-2", "setSavedDeviceId cam-2"}));
    // With one, its video pane switches too.
    const auto meeting = std::make_shared<RecordingMeetingWindow>();
    ConferenceCallManager::sharedInstance()->setMeetingWindowController(meeting);
    emit webcams->activated(0);
    // The call manager is shared by the whole program, so the window is taken out again before the
    // test ends.
    ConferenceCallManager::sharedInstance()->setMeetingWindowController(nullptr);
    EXPECT_EQ(meeting->switches, QStringList{"cam-1"});
}

} // namespace preferences_meetings_and_devices_test
} // namespace kivo::test
