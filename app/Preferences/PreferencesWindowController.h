#pragma once

// The preferences window: a toolbar of five items (General, Account, Meetings, Audio, Video) over
// the pane of the item chosen, opened on General each time. Layout: PreferencesWindow.ui, and one
// form per pane beside it. The constructor sets the texts and runs the load: the settings store's
// delegate, refreshUI, the General pane, the two observers (the audio client's device events and
// the pop-up buttons about to open, both on the main queue, only this window's buttons counted),
// the audio client's device listener started once, the always-use and conference-room boxes, and
// the stored dial-in choice.
//
// General: start at login (the settings store), getting-started tips (a profile setting, shown
// inverted), the icon bounce (stored inverted), notifications while sharing, the conference-room
// computer (asked first, "Run Kivo in Conference Room Mode") and its pop-out video. Account: the
// account's e-mail addresses, added in place, removed, made primary (undone on failure) and their
// verification sent again; the status column is EmailStatusCell's. Meetings: the invitation and PIN
// settings and the preferred dial-in from the service's list. Audio and Video: the device menus
// (rebuilt when shown, on device events and before they open) and the audio boxes.
//
// A profile setting is saved on a copy of the profile's settings (PUT "/profile_settings/:id"); on
// failure the line "error saving profile settings: …" is logged, the boxes are set back from the
// profile's unchanged settings and "Save profile settings failed." shows on the main window.
// Record failures show the error's own alert, then the e-mail list is asked for again.
//
// Lifetime: the owner (the application host) keeps the window until it closes; the clean-up (at
// close and again at destruction) stops the device listener exactly once, removes the observers,
// lets go of the settings store and tells the owner (didCloseHandler). Answers that arrive after
// the window is gone are dropped. Main thread only. Never logs an address.

#include "app/Preferences/EmailStatusCell.h"
#include "app/Preferences/VideoClientDevices.h"
#include "common/Models/Base/ModelProperty.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;

namespace Ui {
class PreferencesWindow;
class GeneralPreferencesView;
class AccountPreferencesView;
class MeetingPreferencesView;
class AudioPreferencesView;
class VideoPreferencesView;
} // namespace Ui

namespace kivo {

class AudioClient;
class Dialin;
class DravoModelError;
class Email;
class EmailTableModel;
class Profile;
class ProfileSettings;

// The user-defaults key of the General pane's bounce box (the Audio pane's always-use key is the
// call manager's kUserAlwaysUseAudioValueKey).
inline constexpr const char* kIsBouncingAppIconWhenReceivingMessageOffKey = "IsBouncingAppIconWhenReceivingMessageOff";

class PreferencesWindowController : public QMainWindow, public EmailStatusCellDelegate {
    Q_OBJECT

public:
    // The toolbar items' identifiers, in order.
    static const QStringList& toolbarItemIdentifiers();

    // Over the given audio client and cameras (none: the process's).
    explicit PreferencesWindowController(std::shared_ptr<AudioClient> audioClient = nullptr,
                                         std::shared_ptr<VideoClientDevices> videoDevices = nullptr,
                                         QWidget* parent = nullptr);
    ~PreferencesWindowController() override;

    // What runs once the window closed (the owner drops it).
    void setDidCloseHandler(std::function<void()> handler) { m_didClose = std::move(handler); }

    void refreshData();
    void refreshUI();
    void cleanUpDelegates();

    // The panes and the one shown.
    QWidget* generalPreferencesView() const { return m_generalView; }
    QWidget* accountPreferencesView() const { return m_accountView; }
    QWidget* meetingPrefencesView() const { return m_meetingView; }
    QWidget* audioPrefencesView() const { return m_audioView; }
    QWidget* videoPrefencesView() const { return m_videoView; }
    QWidget* currentView() const;
    QAction* toolbarItem(const QString& identifier) const;
    void setCurrentViewWithView(QWidget* view);
    void userClickedGeneralToolbarItem();
    void userClickedAccountToolbarItem();
    void userClickedMeetingToolbarItem();
    void userClickedAudioToolbarItem();
    void userClickedVideoToolbarItem();

    // General.
    void didChangeStartOnLoginButton();
    void didChangeShowGettingStartedTipsButton();
    void didChangeBouncingAppIconSettingButton();
    void didChangeNotificationsSetting();
    void didChangeBeingConferenceRoomComputerButton();
    void alertDidEnd(int returnCode);
    void didChangePopingOutVideoButton();
    void setShowGettingStartedTipsButtonState(bool on);

    // Account.
    const QList<std::shared_ptr<Email>>& emails() const;
    EmailTableModel* emailTableModel() const { return m_emailModel; }
    bool isFindingEmails() const { return m_findEmails != nullptr; }
    // Segment 0 adds, 1 removes.
    void userClickedAddRemoveControl(int segment);
    void userClickedMakePrimaryButton();
    void controlTextDidEndEditing(const QString& text);
    void updateButtonsForSelectedEmail(const std::shared_ptr<Email>& email);
    void userClickedResendEmailButtonInRow(qint64 row) override;

    // Meetings.
    const QList<std::shared_ptr<Dialin>>& dialins() const { return m_dialins; }
    void didChangeAutomaticallyInviteAttendeesSetting();
    void didChangeUsePersonalizedPinButton();
    void setAutomacitalInviteAttendeesButtonState(bool on);
    void setUsePersonalizedPinButtonState(bool on);
    void saveProfileSettingFailed(const std::shared_ptr<ProfileSettings>& settings);
    void selectDialIn(int index);
    void dialInSelectDefaultItem();

    // Audio and Video.
    void updateAudioDeviceMenus();
    void updateVideoDeviceMenus();
    void setInputDevice(int index);
    void setOutputDevice(int index);
    void userSelectedVideoDeviceMenuItem(int index);
    void userClickedAlwaysUseAudioButton();
    void userClickedUseSystemEchoCancellationButton();
    void didChangeEnableKivoVoiceProcessingButton();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class ModelDelegate;
    class SettingsDelegate;

    void awakeFromNib();
    void windowDidLoad();
    void makeToolbar();
    QWidget* makePane(QWidget* pane);
    // The shared save of one profile setting: `change` edits the copy; `reset` sets the controls
    // again from the settings the profile has after the answer.
    void saveProfileSetting(const std::function<void(ProfileSettings&)>& change, std::function<void()> reset);
    std::shared_ptr<ProfileSettings> profileSettings() const;
    void setEmails(QList<std::shared_ptr<Email>> emails);
    void reloadEmailTable();
    void failureCommonEnding(const DravoModelError& error);
    std::shared_ptr<Email> selectedEmail() const;
    void updateAudioDeviceMenu(QComboBox* popUp, bool input);
    void chooseAudioDevice(QComboBox* popUp, int index, bool input);

    // The record answers, as DravoModelDelegate calls.
    void didLoadObjects(const ModelPtr& model, const ModelList& objects);
    void didLoadObject(const ModelPtr& model, const ModelPtr& object);
    void didDeleteObject(const ModelPtr& model);
    void didFailWithError(const ModelPtr& model, const DravoModelError& error);

    std::unique_ptr<Ui::PreferencesWindow> m_ui;
    std::unique_ptr<Ui::GeneralPreferencesView> m_general;
    std::unique_ptr<Ui::AccountPreferencesView> m_account;
    std::unique_ptr<Ui::MeetingPreferencesView> m_meeting;
    std::unique_ptr<Ui::AudioPreferencesView> m_audio;
    std::unique_ptr<Ui::VideoPreferencesView> m_video;
    QWidget* m_generalView = nullptr;
    QWidget* m_accountView = nullptr;
    QWidget* m_meetingView = nullptr;
    QWidget* m_audioView = nullptr;
    QWidget* m_videoView = nullptr;
    QList<QAction*> m_toolbarItems;

    std::shared_ptr<AudioClient> m_audioClient;
    std::shared_ptr<VideoClientDevices> m_videoDevices;
    std::shared_ptr<ModelDelegate> m_modelDelegate;
    std::shared_ptr<SettingsDelegate> m_settingsDelegate;
    ObserverToken m_deviceEventNotificationObserver;
    ObserverToken m_popupButtonNotificationObserver;
    bool m_deviceListenerStarted = false;
    std::function<void()> m_didClose;

    std::shared_ptr<Profile> m_profile;
    EmailTableModel* m_emailModel = nullptr;
    EmailStatusCell* m_statusCell = nullptr;
    std::shared_ptr<Email> m_findEmails;
    std::shared_ptr<Email> m_addEmail;
    std::shared_ptr<Email> m_removeEmail;
    std::shared_ptr<Email> m_primaryEmail;
    std::shared_ptr<Email> m_previousPrimaryEmail;
    std::shared_ptr<Dialin> m_findDialins;
    QList<std::shared_ptr<Dialin>> m_dialins;
};

} // namespace kivo
