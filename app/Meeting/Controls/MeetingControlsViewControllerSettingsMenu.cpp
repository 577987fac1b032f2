// The control bar's settings menu: the microphone and speaker lists of the audio client, computer
// audio on and off, the switch to dial-in, and the cameras of the video client.

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "media/audio_client/client/AudioClient.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace kivo {

namespace {

// Puts `item` right after `after` in `menu`.
void insertAfter(QMenu* menu, QAction* after, QAction* item)
{
    // Falls back to appending in two cases: `after` is not in the menu, or it is the last action.
    // Both give insertAction a null position, which Qt takes as the end of the menu.
    const QList<QAction*> items = menu->actions();
    const qsizetype at = items.indexOf(after);
    menu->insertAction(at >= 0 ? items.value(at + 1, nullptr) : nullptr, item);
}

} // namespace

// Lays out the fixed rows in order: input header, separator, output header, separator, audio
// toggle, dial-in. updateDeviceMenuItems() later puts the device rows straight after each header,
// so each separator ends up closing the list above it.
void MeetingControlsViewController::buildSettingsMenu()
{
    using C = MeetingControlsViewController;
    m_audioDevicesMenu = new QMenu(m_settingsMenu);
    m_audioDevicesMenuItem = m_settingsMenu->addMenu(m_audioDevicesMenu);
    m_videoDevicesMenu = new QMenu(m_settingsMenu);
    m_videoDevicesMenuItem = m_settingsMenu->addMenu(m_videoDevicesMenu);

    QMenu* audio = m_audioDevicesMenu;
    // The headers only name the lists below them.
    m_audioDevicesMenuInputItem = audio->addAction(QString());
    m_audioDevicesMenuInputItem->setEnabled(false);
    audio->addSeparator();
    m_audioDevicesMenuOutputItem = audio->addAction(QString());
    m_audioDevicesMenuOutputItem->setEnabled(false);
    audio->addSeparator();
    m_enableOrDisableAudioMenuItem =
        addMenuItem(audio, {}, "userTouchedEnableOrDisableAudioMenuItem", &C::userTouchedEnableOrDisableAudioMenuItem);
    m_switchToDialInMenuItem = addMenuItem(audio, {}, "userTouchedDialInButton", &C::userTouchedDialInButton);
}

// A client set on this controller wins over the shared one. The result can be null, and the
// callers here check for it.
std::shared_ptr<AudioClient> MeetingControlsViewController::audioClient() const
{
    return m_audioClient ? m_audioClient : AudioClient::sharedInstance();
}

// The text names what a click will do, not the present state: with audio on, the row reads
// "Disable Mic and Speakers".
void MeetingControlsViewController::updateEnableOrDisableAudioMenuItem(bool audioEnabled)
{
    m_enableOrDisableAudioMenuItem->setText(
        applicationString(audioEnabled ? "Disable Mic and Speakers" : "Enable Mic and Speakers"));
}

void MeetingControlsViewController::updateSwitchToDialInMenuItem()
{
    // Offered only to a participant who has a PIN of their own to dial in with.
    const std::shared_ptr<Call> call = getCurrentCall();
    // A missing call, profile or participation counts the same as an empty passcode: the row is
    // hidden.
    const std::shared_ptr<Profile> me = Session::currentProfile();
    const std::shared_ptr<CallParticipation> mine =
        call && me ? call->participationWithProfileId(me->profileId()) : nullptr;
    m_switchToDialInMenuItem->setVisible(mine && !mine->passcode().isEmpty());
}

// The device lists

void MeetingControlsViewController::updateDeviceMenuItems()
{
    // Rebuilds the device rows from the client's present state. With a menu but no client, the old
    // device rows still go and only the fixed rows stay.
    QMenu* menu = m_audioDevicesMenu;
    if (!menu)
        return;
    const QList<QAction*> kept = {m_audioDevicesMenuInputItem, m_audioDevicesMenuOutputItem,
                                  m_enableOrDisableAudioMenuItem, m_switchToDialInMenuItem};
    // actions() returns the list by value, so removing rows inside the loop does not disturb the
    // iteration. The headers and separators must survive because the new rows are placed relative
    // to them.
    for (QAction* item : menu->actions()) {
        if (item->isSeparator() || kept.contains(item))
            continue;
        // The row leaves the menu at once but is deleted later, since a rebuild may run while the
        // row's own triggered signal is still being delivered.
        item->disconnect(this);
        menu->removeAction(item);
        item->deleteLater();
    }
    // The keys are pointers to the rows just scheduled for deletion. A stale key could later match
    // a new action that happens to get the same address.
    m_audioDeviceItems.clear();

    const std::shared_ptr<AudioClient> client = audioClient();
    if (!client)
        return;
    const QList<AudioDevice> devices = client->devices();
    // `in` and `out` are the devices in use, the saved pair is what was chosen. An empty saved
    // value stands for the system's setting.
    const std::optional<AudioDevice> in = client->inputDevice();
    const std::optional<AudioDevice> out = client->outputDevice();
    const std::optional<AudioDevice> savedIn = client->savedInputDevice();
    std::optional<AudioDevice> savedOut = client->savedOutputDevice();
    // With nothing saved while the system plays on a network device, the built-in speaker stands
    // for the choice and the system's setting is not offered.
    const bool airplay = !savedOut && client->isDefaultOutputAirplay();
    if (airplay)
        savedOut = client->builtInSpeakerAudioDevice();

    const auto makeItem = [this, menu](const QString& title, bool checked, bool input,
                                       const std::optional<AudioDevice>& device) {
        auto* item = new QAction(title, menu);
        item->setCheckable(true);
        item->setChecked(checked);
        item->setProperty(kMenuItemActionProperty, QLatin1String(input ? "setInputDevice" : "setOutputDevice"));
        // A row without an entry here is the system setting: setInputDevice() and
        // setOutputDevice() read a missing key as "no particular device".
        if (device)
            m_audioDeviceItems.insert(item, *device);
        connect(item, &QAction::triggered, this, [this, item, input] {
            if (input)
                setInputDevice(item);
            else
                setOutputDevice(item);
        });
        return item;
    };
    // The system row looks only at the saved choice. If a microphone is saved but another one is
    // in use, neither this row nor a microphone row is checked.
    QAction* lastIn = makeItem(applicationString("Use System Settings"), !savedIn, true, std::nullopt);
    insertAfter(menu, m_audioDevicesMenuInputItem, lastIn);
    QAction* lastOut = m_audioDevicesMenuOutputItem;
    if (!airplay) {
        QAction* system = makeItem(applicationString("Use System Settings"), !savedOut, false, std::nullopt);
        insertAfter(menu, lastOut, system);
        lastOut = system;
    }
    // lastIn and lastOut move along with each insertion, which keeps the client's order. With A
    // (input), B (both) and C (output), the input list reads system, A, B and the output list
    // system, B, C.
    for (const AudioDevice& device : devices) {
        if (device.isInput()) {
            // Checked only when it is both the saved choice and the one in use.
            QAction* item =
                makeItem(device.name(), savedIn && in && device.isEqual(*in) && device.isEqual(*savedIn), true, device);
            insertAfter(menu, lastIn, item);
            lastIn = item;
        }
        // Not an else branch: a device that does both gets a separate row, with its own action, in
        // each list.
        if (device.isOutput()) {
            QAction* item = makeItem(
                device.name(), savedOut && out && device.isEqual(*out) && device.isEqual(*savedOut), false, device);
            insertAfter(menu, lastOut, item);
            lastOut = item;
        }
    }
}

void MeetingControlsViewController::updateVideoDeviceMenuItems()
{
    QMenu* menu = m_videoDevicesMenu;
    if (!menu)
        return;
    // This menu has no fixed rows, so everything goes, including a "No Webcam Found" row left by
    // an earlier rebuild.
    for (QAction* item : menu->actions()) {
        item->disconnect(this);
        menu->removeAction(item);
        item->deleteLater();
    }
    m_videoDeviceItems.clear();
    const QList<VideoDevice> devices = MeetingVideoClient::devices();
    if (devices.isEmpty()) {
        menu->addAction(applicationString("No Webcam Found"))->setEnabled(false);
        return;
    }
    const std::optional<VideoDevice> current = MeetingVideoClient::currentDevice();
    for (const VideoDevice& device : devices) {
        auto* item = new QAction(device.name, menu);
        item->setCheckable(true);
        item->setChecked(current && device.isEqual(*current));
        item->setProperty(kMenuItemActionProperty, QLatin1String("userSelectedVideoDeviceMenuItem"));
        // The map holds the device as it was listed at this rebuild, and the handler looks it up
        // by the row that was clicked.
        m_videoDeviceItems.insert(item, device);
        connect(item, &QAction::triggered, this, [this, item] { userSelectedVideoDeviceMenuItem(item); });
        menu->addAction(item);
    }
}

// The actions

void MeetingControlsViewController::setInputDevice(QAction* item)
{
    const std::shared_ptr<AudioClient> client = audioClient();
    if (!client)
        return;
    // The "Use System Settings" row has no entry, so it arrives here as an empty device.
    const auto found = m_audioDeviceItems.constFind(item);
    const std::optional<AudioDevice> device =
        found != m_audioDeviceItems.constEnd() ? std::optional<AudioDevice>(*found) : std::nullopt;
    // The client takes input and output together, so the output now in use is passed along with
    // the new input.
    client->setInputDevice(device, client->outputDevice());
}

void MeetingControlsViewController::setOutputDevice(QAction* item)
{
    const std::shared_ptr<AudioClient> client = audioClient();
    if (!client)
        return;
    const auto found = m_audioDeviceItems.constFind(item);
    const std::optional<AudioDevice> device =
        found != m_audioDeviceItems.constEnd() ? std::optional<AudioDevice>(*found) : std::nullopt;
    // The same client call serves the output: its second argument is the new device, and the first
    // repeats the input in use.
    client->setInputDevice(client->inputDevice(), device);
}

void MeetingControlsViewController::userSelectedVideoDeviceMenuItem(QAction* item)
{
    // Unlike the audio rows, a camera row without an entry has no meaning of its own and is
    // ignored.
    const auto found = m_videoDeviceItems.constFind(item);
    if (found == m_videoDeviceItems.constEnd())
        return;
    // A copy, because a rebuild of the menu clears the map that `found` points into.
    const VideoDevice device = *found;
    const std::optional<VideoDevice> current = MeetingVideoClient::currentDevice();
    // Choosing the camera already in use stops here, so neither the pane nor the saved identifier
    // is touched.
    if (current && device.isEqual(*current))
        return;
    // The video client switches first, then the meeting window's pane if there is one. The choice
    // is saved even without a window.
    MeetingVideoClient::setDevice(device);
    if (MeetingWindowController* window = meetingWindowController())
        if (MeetingVideoPane* video = window->videoViewController())
            video->setVideoDevice(device);
    MeetingVideoClient::setSavedDeviceId(device.identifier);
}

void MeetingControlsViewController::userTouchedEnableOrDisableAudioMenuItem(QObject*)
{
    const std::shared_ptr<Call> call = getCurrentCall();
    if (!call)
        return;
    call->toggleAudio();
    // Posted after the toggle, and also when the dial-in switch turns the audio off by calling
    // this method.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kEnableOrDisalbeAudioNotification));
}

void MeetingControlsViewController::userTouchedDialInButton(QObject* sender)
{
    const std::shared_ptr<Call> call = getCurrentCall();
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!call || !meeting)
        return;
    // Computer audio goes off before the chooser opens, through the menu's own handler so that the
    // notification is posted too.
    if (call->isAudioEnabled())
        userTouchedEnableOrDisableAudioMenuItem(sender);
    // The chooser may answer after this controller is gone. The guarded pointer is then null and
    // the answer is dropped.
    const QPointer<MeetingControlsViewController> self(this);
    ConferenceCallManager& manager = callManager();
    manager.showChooseMeetingAudioWindowForMeeting(
        meeting,
        [self](bool audioEnabled) {
            // The call is fetched again because it may have changed while the chooser was open.
            // Toggling only on a difference makes the answer a target state: audio is off and the
            // answer is false, nothing happens; the answer is true, it is switched on.
            const std::shared_ptr<Call> current = self ? self->getCurrentCall() : nullptr;
            if (current && current->isAudioEnabled() != audioEnabled)
                current->toggleAudio();
        },
        true);
    ChooseMeetingAudioWindowController* chooser = manager.chooseMeetingAudioWindowController();
    if (chooser && chooser->closeButton())
        chooser->closeButton()->setText(applicationString("Close"));
    // The window is given the chooser even when it is null.
    if (MeetingWindowController* window = meetingWindowController())
        window->setChooseMeetingAudioWindowController(chooser);
}

} // namespace kivo
