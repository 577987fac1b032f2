// The preferences window as a whole and its General pane against the fake service: the boxes of a
// fresh installation, the conference-room question, a failed tips save, the panes and toolbar, the
// device listener's one stop, and pop-up buttons of other windows.

#include "app/UIKit/PopUpButton.h"
#include "platform/NotificationCenter.h"
#include "tests/app/Preferences/PreferencesTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QAction>

namespace kivo::test {
namespace preferences_general_test {

// Works the preferences window through its own widgets and checks what a click leaves behind: the
// box itself, the user defaults, the profile's settings and the requests that reached the service.
// Tests call open() and then check HasFatalFailure, because a fatal assertion inside a helper ends
// only that helper and the test would go on without a window. Results that come through the event
// loop are awaited with waitUntil before anything is expected of them.
TEST_F(PreferencesTest, AFreshInstallationOpensOnGeneralWithOnlyTheBounceBoxChecked)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(window->windowTitle(), "Preferences");
    EXPECT_EQ(window->currentView(), window->generalPreferencesView());
    QStringList labels;
    // Collected in the order the identifiers are given, so one comparison covers both the titles
    // and their order.
    for (const QString& identifier : PreferencesWindowController::toolbarItemIdentifiers())
        labels << window->toolbarItem(identifier)->text();
    EXPECT_EQ(labels, (QStringList{"General", "Account", "Meetings", "Audio", "Video"}));
    EXPECT_TRUE(window->toolbarItem("GeneralPreferencesIdentifier")->isChecked());

    // This box is the inverse of its key: the key says the bouncing is off, so with nothing stored
    // it reads false and the box is checked.
    EXPECT_TRUE(control("bouncingAppIconSettingButton")->isChecked());
    EXPECT_TRUE(control("showGettingStartedTipsButton")->isChecked()) << "tips shown: not disabled on the server";
    for (const char* name : {"suppressNotificationButton", "enableConferenceRoomModeButton",
                             "enablePopingOutVideoButton", "startOnLoginButton"})
        EXPECT_FALSE(control(name)->isChecked()) << name;
    // Popping out video depends on conference-room mode, which is off here, so the box is disabled
    // as well as unchecked.
    EXPECT_FALSE(control("enablePopingOutVideoButton")->isEnabled());
    EXPECT_TRUE(control("automaticalInviteUnregisteredAttendeesButton")->isChecked());
    EXPECT_FALSE(control("usePersonalizedPinButton")->isChecked());

    // Unchecking the bounce box stores that the bouncing is off.
    control("bouncingAppIconSettingButton")->click();
    EXPECT_TRUE(storedBool(QString::fromLatin1(kIsBouncingAppIconWhenReceivingMessageOffKey)));
    control("suppressNotificationButton")->click();
    // Stored the same way round as the box, unlike the bounce key: checked gives true.
    EXPECT_TRUE(storedBool(localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey)));

    // A toolbar item shows its pane; a new window opens on General again.
    window->toolbarItem("MeetingPreferencesIdentifier")->trigger();
    EXPECT_EQ(window->currentView(), window->meetingPrefencesView());
    window->close();
    open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(window->currentView(), window->generalPreferencesView());
    // The first click left true under the "off" key, so the new window has to show the box
    // unchecked; its initial state would be checked.
    EXPECT_FALSE(control("bouncingAppIconSettingButton")->isChecked()) << "read back from the user defaults";
}

TEST_F(PreferencesTest, TheConferenceRoomBoxAsksFirstAndUncheckingClearsBothKeys)
{
    const QString modeKey = localizedUserDefaultsKey(kBeingConferenceRoomModeKey);
    const QString popOutKey = localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey);
    const struct {
        const char* answer;
        bool checked;
        bool popOutEnabled;
    } answers[] = {
        {"Cancel", false, false},
        {"Enable Conference Room Mode", true, true},
    };
    // Cancel has to come first. Both passes share the user defaults, and enabling leaves the mode
    // stored, so a later pass would open with the box checked and its click would turn the mode
    // off instead of asking.
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.answer);
        open();
        ASSERT_FALSE(HasFatalFailure());
        control("enableConferenceRoomModeButton")->click();
        // A click toggles a check box by itself, so the window has to set it back while the
        // question is open.
        EXPECT_FALSE(control("enableConferenceRoomModeButton")->isChecked()) << "not before the answer";
        ASSERT_EQ(shownAlerts().size(), 1);
        KivoAlert* alert = shownAlerts().first();
        EXPECT_EQ(alert->messageText(), "Run Kivo in Conference Room Mode");
        EXPECT_EQ(alert->informativeText(),
                  QString::fromUtf8("In Conference Room Mode, the Kivo app will:\n"
                                    "\u2022 Require a password to sign out or quit\n"
                                    "\u2022 Require a password to view or edit preferences\n"
                                    "\u2022 Start all meetings in full-screen mode"));
        // The button is found by its title. If none matches, nothing is clicked, the alert stays
        // up and the wait below fails.
        for (QPushButton* button : alert->buttons())
            if (button->text() == answer.answer)
                button->click();
        ASSERT_TRUE(waitUntil([] { return shownAlerts().isEmpty(); }));
        EXPECT_EQ(control("enableConferenceRoomModeButton")->isChecked(), answer.checked);
        // storedBool reads false both for a missing key and for a stored false; isStored tells the
        // two apart.
        EXPECT_EQ(isStored(modeKey), answer.checked) << "Cancel writes nothing";
        EXPECT_EQ(storedBool(modeKey), answer.checked);
        // Enabling the mode only makes the pop-out box available: it stays unchecked and its key
        // stays unwritten until the user chooses.
        EXPECT_EQ(control("enablePopingOutVideoButton")->isEnabled(), answer.popOutEnabled);
        EXPECT_FALSE(control("enablePopingOutVideoButton")->isChecked());
        EXPECT_FALSE(isStored(popOutKey));
        window->close();
    }

    // Reopened in conference-room mode with pop-out on: unchecking turns both off and stores NO.
    UserDefaults::standardUserDefaults().setBool(true, popOutKey);
    // The mode is still stored as true from the second pass of the loop, so only the pop-out key
    // had to be set.
    open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(control("enableConferenceRoomModeButton")->isChecked());
    EXPECT_TRUE(control("enablePopingOutVideoButton")->isChecked());
    control("enableConferenceRoomModeButton")->click();
    EXPECT_TRUE(shownAlerts().isEmpty()) << "no password and no question to turn it off";
    EXPECT_FALSE(control("enablePopingOutVideoButton")->isChecked());
    EXPECT_FALSE(control("enablePopingOutVideoButton")->isEnabled());
    // Turning the mode off writes false under both keys rather than removing them, so each must be
    // present and false.
    EXPECT_TRUE(isStored(modeKey) && !storedBool(modeKey));
    EXPECT_TRUE(isStored(popOutKey) && !storedBool(popOutKey));
}

TEST_F(PreferencesTest, AFailedTipsSaveSetsTheBoxBackAndSaysSo)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    const QString path = QStringLiteral("/profile_settings/%1").arg(account.profileId);
    // The routes are replaced after open(), so the window has loaded its settings normally and
    // only the coming save fails.
    ASSERT_TRUE(account.addPreferencesSettingsRoutes(service(), storedSettings, true));
    // Created before the click, so that the error logged during the save is captured.
    LogCapture log;
    QCheckBox* tips = control("showGettingStartedTipsButton");
    tips->click();
    ASSERT_TRUE(waitUntil([] { return shownAlerts().size() == 1; }));
    EXPECT_EQ(shownAlertTexts(), QStringList{"Save profile settings failed. / "});
    // The click unchecked the box; the failure has to check it again, while the profile's settings
    // stay as they were.
    EXPECT_TRUE(tips->isChecked());
    EXPECT_FALSE(profile->profileSettings()->disableGettingStartedTips());
    EXPECT_EQ(log.count(log::Level::Error, "error saving profile settings: "), 1);
    const QList<FakeRestService::Request> saves = requests("PUT", path);
    ASSERT_EQ(saves.size(), 1);
    // The box says "show" and the setting says "disable", so unchecking sends true.
    EXPECT_EQ(saves.first().json["settings"]["disable_getting_started_tips"], true);
    // Taken down before the second half, which expects no alert at its end.
    dismissAlerts();

    // Saved: the box follows the profile's new settings.
    ASSERT_TRUE(account.addPreferencesSettingsRoutes(service(), storedSettings, false));
    // The failed save left the box checked, so this click unchecks it once more and sends the same
    // change, this time accepted.
    tips->click();
    ASSERT_TRUE(waitUntil([this] { return profile->profileSettings()->disableGettingStartedTips(); }));
    EXPECT_FALSE(tips->isChecked());
    EXPECT_TRUE(shownAlerts().isEmpty());
}

TEST_F(PreferencesTest, TheListenerStopsOnceAndACallKeepsItsEvents)
{
    // A call's session holds the listener already, over the device layer it opened.
    ASSERT_FALSE(audio->devices().isEmpty());
    // Brings the count to 1 before the window exists; opening the window makes it 2.
    audio->startDeviceEventListener();
    open();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(audio->deviceEventListenerCount(), 2u);
    window->close(); // the clean-up runs at the close
    window.reset();  // and again as the window goes
    // Two clean-ups but one stop: 2 goes to 1. A second stop would take it to 0 and end the call's
    // events as well.
    EXPECT_EQ(audio->deviceEventListenerCount(), 1u);

    QStringList events;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(kAudioClientDeviceEvent), nullptr, nullptr, [&events](const Notification& posted) {
            events << posted.userInfo().value(kAudioClientDeviceEventDeviceId).toString();
        });
    sound->add_node(scriptedNode(SND_DIRECTION_INPUT, "headset"));
    EXPECT_TRUE(waitUntil([&events] { return !events.isEmpty(); })) << "the call still hears device events";
    // The block holds a reference to the local events list, so it must be removed before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(observer);
    // Balances the start made at the top for the call.
    audio->stopDeviceEventListener();
}

TEST_F(PreferencesTest, OnlyItsOwnPopUpButtonsRebuildTheMenus)
{
    open();
    ASSERT_FALSE(HasFatalFailure());
    window->toolbarItem("AudioPreferencesIdentifier")->trigger();
    EXPECT_EQ(window->currentView(), window->audioPrefencesView());
    auto* microphones = control<QComboBox>("microphonePopUpButton");
    EXPECT_EQ(microphones->currentText(), "Use System Settings");

    // Saved elsewhere, without a device event: another window's pop-up opening changes nothing.
    const QList<AudioDevice> inputs = inputAudioDevices(audio->devices());
    ASSERT_EQ(inputs.size(), 1);
    // Written straight to the audio client, which leaves the open menu out of date; that makes a
    // rebuild visible in its current text.
    audio->setSavedInputDeviceId(inputs.first().identifier());
    // The same class as the window's own pop-ups, so the window has to tell them apart by the
    // button, not by its type.
    PopUpButton other;
    other.addItem(QStringLiteral("elsewhere"));
    other.showPopup();
    other.hidePopup();
    EXPECT_EQ(microphones->currentText(), "Use System Settings");
    // showPopup is virtual, so the call through QComboBox still reaches the button's own version.
    microphones->showPopup();
    microphones->hidePopup();
    EXPECT_NE(microphones->currentText(), "Use System Settings");
    // Each device item carries the device's identifier as its data, which ties the chosen item to
    // the saved device whatever its title.
    EXPECT_EQ(microphones->currentData().toString(), inputs.first().identifier());
}

} // namespace preferences_general_test
} // namespace kivo::test
