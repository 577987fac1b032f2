/*
 * Builds the preferences window and carries each choice to where it is kept: local defaults,
 * shared settings, the user's profile, the e-mail records or the media clients. The constructor
 * makes the panes, wires the controls and fills them; refreshUI can fill them again later. E-mail
 * lookups and edits are answered through one delegate object and told apart by comparing the
 * record with the pending ones (m_findEmails, m_addEmail, m_primaryEmail, m_removeEmail), which
 * are set while a request runs and cleared when it ends. cleanUpDelegates undoes the outside
 * registrations.
 */
#include "app/Preferences/PreferencesWindowController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/MeetingWindow.h"
#include "app/Media/CallAudioClientAdapter.h"
#include "app/Preferences/EmailTableModel.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/PopUpButton.h"
#include "app/UIKit/ShowAlert.h"
#include "common/Models/Account/Email.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/DialinArrayAdditions.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/DravoSettings.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include "ui_AccountPreferencesView.h"
#include "ui_AudioPreferencesView.h"
#include "ui_GeneralPreferencesView.h"
#include "ui_MeetingPreferencesView.h"
#include "ui_PreferencesWindow.h"
#include "ui_VideoPreferencesView.h"

#include <QAbstractItemDelegate>
#include <QActionGroup>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>

namespace kivo {

namespace {

constexpr int kEnableConferenceRoomModeReturnCode = 1000;

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

// A menu's one disabled item that says there is nothing to choose.
void addDisabledItem(QComboBox* popUp, const QString& title)
{
    popUp->addItem(title);
    // The item just added is the last one, hence count() - 1. Were it enabled, choosing "No mic
    // detected" would reach chooseAudioDevice without an identifier and clear the saved device.
    if (auto* model = qobject_cast<QStandardItemModel*>(popUp->model()))
        model->item(popUp->count() - 1)->setEnabled(false);
}

bool isSignedIn()
{
    return Session::currentSession() && !Session::currentSessionIsAnonymous();
}

// The U.S. toll number: the one entry that needs no warning.
bool isUSToll(const Dialin* dialin)
{
    // A null entry gives false, so the warning also shows while no entry is known. After a U.S.
    // entry with both numbers is split in didLoadObjects, its toll half gives true and its
    // toll-free half false.
    return dialin && dialin->iso() == QLatin1String("us") && dialin->tollFree().isEmpty();
}

} // namespace

// Record answers to the window while it exists.
class PreferencesWindowController::ModelDelegate : public DravoModelDelegate {
public:
    explicit ModelDelegate(PreferencesWindowController* owner) : m_owner(owner) { }
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        if (m_owner)
            m_owner->didLoadObjects(model, objects);
    }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (m_owner)
            m_owner->didLoadObject(model, object);
    }
    void didDeleteObject(const ModelPtr& model, const ModelPtr&) override
    {
        if (m_owner)
            m_owner->didDeleteObject(model);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (m_owner)
            m_owner->didFailWithError(model, error);
    }

private:
    // Qt clears this pointer when the window is destroyed, so an answer that arrives later is
    // dropped instead of reaching a dead window.
    QPointer<PreferencesWindowController> m_owner;
};

// Runs refreshUI when the login items change. That does more than refill the start-on-login box:
// it also restarts the dial-in lookup and, for a signed-in user, the e-mail lookup.
class PreferencesWindowController::SettingsDelegate : public DravoSettingsDelegate {
public:
    explicit SettingsDelegate(PreferencesWindowController* owner) : m_owner(owner) { }
    void didUpdateLoginItemsForDravoSettings(DravoSettings&) override
    {
        if (m_owner)
            m_owner->refreshUI();
    }

private:
    QPointer<PreferencesWindowController> m_owner;
};

const QStringList& PreferencesWindowController::toolbarItemIdentifiers()
{
    // The order is shared: makeToolbar pairs entry i with its own item i, and
    // setCurrentViewWithView uses a pane's place in the stack as the place of its toolbar item.
    // The constructor therefore adds the panes as general, account, meeting, audio, video; a new
    // pane needs the same position in all three.
    static const QStringList identifiers = {
        QStringLiteral("GeneralPreferencesIdentifier"), QStringLiteral("AccountPreferencesIdentifier"),
        QStringLiteral("MeetingPreferencesIdentifier"), QStringLiteral("AudioPreferencesIdentifier"),
        QStringLiteral("VideoPreferencesIdentifier")};
    return identifiers;
}

// Settles the clients first, then the widgets. A given audio client wins, then the calls' one,
// then the shared instance; if that throws, the client stays null and the device menus say that
// nothing was detected. awakeFromNib must come after every setupUi, as it reaches into all panes,
// and before windowDidLoad, which needs the e-mail model and the toolbar items it makes.
PreferencesWindowController::PreferencesWindowController(std::shared_ptr<AudioClient> audioClient,
                                                         std::shared_ptr<VideoClientDevices> videoDevices,
                                                         QWidget* parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::PreferencesWindow>()),
      m_general(std::make_unique<Ui::GeneralPreferencesView>()),
      m_account(std::make_unique<Ui::AccountPreferencesView>()),
      m_meeting(std::make_unique<Ui::MeetingPreferencesView>()), m_audio(std::make_unique<Ui::AudioPreferencesView>()),
      m_video(std::make_unique<Ui::VideoPreferencesView>()), m_audioClient(std::move(audioClient)),
      m_videoDevices(videoDevices ? std::move(videoDevices) : VideoClientDevices::shared()),
      m_modelDelegate(std::make_shared<ModelDelegate>(this)),
      m_settingsDelegate(std::make_shared<SettingsDelegate>(this))
{
    // The calls' audio client: the one a running session belongs to.
    if (const auto calls = std::dynamic_pointer_cast<CallAudioClientAdapter>(CallAudioClient::sharedInstance());
        calls && !m_audioClient)
        m_audioClient = calls->audioClient();
    if (!m_audioClient) {
        try {
            m_audioClient = AudioClient::sharedInstance();
        } catch (const AudioClientException&) {
            KLOG_ERROR("the preferences have no audio client: the audio devices cannot be listed");
        }
    }
    m_ui->setupUi(this);
    m_generalView = makePane(new QWidget);
    m_general->setupUi(m_generalView);
    m_accountView = makePane(new QWidget);
    m_account->setupUi(m_accountView);
    m_meetingView = makePane(new QWidget);
    m_meeting->setupUi(m_meetingView);
    m_audioView = makePane(new QWidget);
    m_audio->setupUi(m_audioView);
    m_videoView = makePane(new QWidget);
    m_video->setupUi(m_videoView);
    awakeFromNib();
    windowDidLoad();
}

PreferencesWindowController::~PreferencesWindowController()
{
    cleanUpDelegates();
}

QWidget* PreferencesWindowController::makePane(QWidget* pane)
{
    m_ui->view->addWidget(pane);
    return pane;
}

// Sets the texts and makes the connections that last as long as the window. The boxes that
// refreshUI connects are left out here, since a second connection would run their actions twice
// per click.
void PreferencesWindowController::awakeFromNib()
{
    setWindowTitle(applicationString("Preferences"));
    m_account->specifyEmailAddressesLabel->setText(
        applicationString("Specify all of the email addresses that are associated with this account."));
    m_account->makePrimaryEmailButton->setText(applicationString("Make Primary"));
    m_general->startOnLoginButton->setText(applicationString("Start Kivo when computer starts"));
    m_general->showGettingStartedTipsButton->setText(applicationString("Show \"Getting Started\" tips"));
    m_general->bouncingAppIconSettingButton->setText(
        applicationString("Bounce application icon continuously when I receive a message"));
    m_audio->enableKivoVoiceProcessingButton->setText(applicationString("Enable experimental audio"));
    m_meeting->automaticalInviteUnregisteredAttendeesButton->setText(
        applicationString("Automatically invite attendees to use Kivo"));
    m_meeting->usePersonalizedPinButton->setText(
        applicationString("Email attendees unique PINs for scheduled meetings"));
    m_general->suppressNotificationButton->setText(
        applicationString("Suppress all notifications while screen sharing"));
    m_general->enableConferenceRoomModeButton->setText(applicationString("This is a conference room computer"));
    m_general->enablePopingOutVideoButton->setText(applicationString("Pop out video"));
    m_meeting->preferredDialinLabel->setText(applicationString("Preferred dial-in:"));
    m_meeting->warnningLabel->setText(
        applicationString("Premium dial-ins are only available when enabled by the meeting organizer. U.S. Toll "
                          "dial-in will be used when the preferred dial-in is unavailable."));
    m_audio->micLabel->setText(applicationString("Mic:"));
    m_audio->speakerslabel->setText(applicationString("Speakers:"));
    m_audio->alwaysUseAudioCheckButton->setText(applicationString("Always use mic and speakers"));
    m_audio->useSystemEchoCancellationCheckButton->setText(applicationString("Use system echo cancellation"));
    m_video->videoLabel->setText(applicationString("Webcam:"));

    makeToolbar();

    // The e-mail table: the address column takes the room, the status column the rest.
    m_emailModel = new EmailTableModel(this);
    m_statusCell = new EmailStatusCell(this);
    m_statusCell->setDelegate(this);
    QTableView* table = m_account->emailsTableView;
    // Must precede the selectionChanged connection below: setting a model gives the table a new
    // selection model, and a connection to the earlier one would hear nothing.
    table->setModel(m_emailModel);
    table->setItemDelegateForColumn(EmailTableModel::EmailStatus, m_statusCell);
    table->horizontalHeader()->setSectionResizeMode(EmailTableModel::EmailEmail, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(EmailTableModel::EmailStatus, QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(EmailTableModel::EmailStatus, 170);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const std::shared_ptr<Email> email = selectedEmail();
        if (email)
            updateButtonsForSelectedEmail(email);
        else {
            m_account->makePrimaryEmailButton->setEnabled(false);
            m_account->removeEmailSegment->setEnabled(false);
        }
    });
    // The end of the new row's editing, whether the text was committed or not.
    connect(table->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this](QWidget* editor) {
        // EmailTableModel::setData refuses every value, so the typed text is never in the model
        // and must be read from the editor itself. The table's general delegate serves only the
        // address column, as the status column has its own.
        if (auto* field = qobject_cast<QLineEdit*>(editor))
            controlTextDidEndEditing(field->text());
    });
    connect(m_account->addEmailSegment, &QToolButton::clicked, this, [this] { userClickedAddRemoveControl(0); });
    connect(m_account->removeEmailSegment, &QToolButton::clicked, this, [this] { userClickedAddRemoveControl(1); });
    connect(m_account->makePrimaryEmailButton, &QPushButton::clicked, this,
            &PreferencesWindowController::userClickedMakePrimaryButton);

    connect(m_general->suppressNotificationButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeNotificationsSetting);
    connect(m_general->enableConferenceRoomModeButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeBeingConferenceRoomComputerButton);
    connect(m_general->enablePopingOutVideoButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangePopingOutVideoButton);
    connect(m_meeting->usePersonalizedPinButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeUsePersonalizedPinButton);
    connect(m_meeting->dialInPopUpButton, &QComboBox::activated, this, &PreferencesWindowController::selectDialIn);
    connect(m_audio->microphonePopUpButton, &QComboBox::activated, this, &PreferencesWindowController::setInputDevice);
    connect(m_audio->speakersPopUpButton, &QComboBox::activated, this, &PreferencesWindowController::setOutputDevice);
    connect(m_video->webcamPopUpButton, &QComboBox::activated, this,
            &PreferencesWindowController::userSelectedVideoDeviceMenuItem);
    connect(m_audio->alwaysUseAudioCheckButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::userClickedAlwaysUseAudioButton);
    connect(m_audio->useSystemEchoCancellationCheckButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::userClickedUseSystemEchoCancellationButton);
    connect(m_audio->enableKivoVoiceProcessingButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeEnableKivoVoiceProcessingButton);
}

void PreferencesWindowController::makeToolbar()
{
    struct Item {
        const char* image;
        const char* label;
        void (PreferencesWindowController::*action)();
    };
    static const Item items[] = {
        {"pref_general", "General", &PreferencesWindowController::userClickedGeneralToolbarItem},
        {"pref_accounts", "Account", &PreferencesWindowController::userClickedAccountToolbarItem},
        {"pref_meeting", "Meetings", &PreferencesWindowController::userClickedMeetingToolbarItem},
        {"pref_audio", "Audio", &PreferencesWindowController::userClickedAudioToolbarItem},
        {"pref_video", "Video", &PreferencesWindowController::userClickedVideoToolbarItem},
    };
    auto* group = new QActionGroup(this);
    for (int i = 0; i < toolbarItemIdentifiers().size(); ++i) {
        auto* item = m_ui->toolbar->addAction(QIcon(QStringLiteral(":/images/%1.png").arg(items[i].image)),
                                              applicationString(items[i].label));
        item->setObjectName(toolbarItemIdentifiers().at(i));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, items[i].action);
        m_toolbarItems << item;
    }
}

void PreferencesWindowController::windowDidLoad()
{
    setAutomationIdentifier(this, QStringLiteral("window_preferences_preferencesWindow"));
    m_meeting->dialInPopUpButton->hide();
    DravoSettings::settings()->setDelegate(m_settingsDelegate);
    refreshUI();
    setCurrentViewWithView(m_generalView);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    m_deviceEventNotificationObserver = center.addObserverForName(
        QString::fromLatin1(kAudioClientDeviceEvent), nullptr, DispatchQueue::main(), this,
        [](const Notification&, PreferencesWindowController* self) { self->updateAudioDeviceMenus(); });
    m_popupButtonNotificationObserver = center.addObserverForName(
        QString::fromLatin1(kPopUpButtonWillPopUpNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification& notification, PreferencesWindowController* self) {
            const void* button = notification.object().get();
            if (button == self->m_audio->speakersPopUpButton || button == self->m_audio->microphonePopUpButton)
                self->updateAudioDeviceMenus();
            else if (button == self->m_video->webcamPopUpButton)
                self->updateVideoDeviceMenus();
        });
    if (m_audioClient) {
        m_audioClient->startDeviceEventListener();
        m_deviceListenerStarted = true;
    }

    m_audio->alwaysUseAudioCheckButton->setChecked(
        defaults().boolForKey(QString::fromLatin1(kUserAlwaysUseAudioValueKey)));
    const bool conferenceRoom = defaults().boolForKey(localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
    m_general->enableConferenceRoomModeButton->setChecked(conferenceRoom);
    // Popping out video is a choice within conference room mode: without the mode the box is
    // disabled and its stored value is not read.
    m_general->enablePopingOutVideoButton->setEnabled(conferenceRoom);
    if (conferenceRoom)
        m_general->enablePopingOutVideoButton->setChecked(
            defaults().boolForKey(localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey)));
    dialInSelectDefaultItem();
}

// Starts a lookup of the addresses unless nobody is signed in or one is already running.
// m_findEmails is both the lock and the key: didLoadObjects and didFailWithError recognise the
// answer by it and clear it, and until then further calls do nothing.
void PreferencesWindowController::refreshData()
{
    if (!isSignedIn() || m_findEmails)
        return;
    m_findEmails = std::make_shared<Email>();
    m_findEmails->setDelegate(m_modelDelegate);
    m_findEmails->find();
}

// Fills the boxes from profile, settings and defaults, and restarts the lookups. It may run many
// times, so the four connections are removed before being made again; otherwise one click would
// act twice after the second run. setChecked does not emit clicked, so filling a box saves
// nothing.
void PreferencesWindowController::refreshUI()
{
    m_profile = Session::currentProfile();
    const std::shared_ptr<ProfileSettings> settings = profileSettings();
    // The four boxes whose actions refreshUI sets (and the clean-up clears).
    for (QCheckBox* box : {m_meeting->automaticalInviteUnregisteredAttendeesButton, m_general->startOnLoginButton,
                           m_general->showGettingStartedTipsButton, m_general->bouncingAppIconSettingButton})
        disconnect(box, &QCheckBox::clicked, this, nullptr);
    connect(m_meeting->automaticalInviteUnregisteredAttendeesButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeAutomaticallyInviteAttendeesSetting);
    connect(m_general->startOnLoginButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeStartOnLoginButton);
    connect(m_general->showGettingStartedTipsButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeShowGettingStartedTipsButton);
    connect(m_general->bouncingAppIconSettingButton, &QCheckBox::clicked, this,
            &PreferencesWindowController::didChangeBouncingAppIconSettingButton);

    setAutomacitalInviteAttendeesButtonState(settings && settings->inviteUnregisteredAttendeesSetting());
    setUsePersonalizedPinButtonState(settings && settings->usePersonalizedPinSetting());
    m_general->startOnLoginButton->setChecked(DravoSettings::settings()->startOnLogin());
    setShowGettingStartedTipsButtonState(!settings || settings->showGettingStartedTips());
    // The stored flag is the "off" one, so it is inverted: a stored true shows an unticked box.
    m_general->bouncingAppIconSettingButton->setChecked(
        !defaults().boolForKey(QString::fromLatin1(kIsBouncingAppIconWhenReceivingMessageOffKey)));
    m_general->suppressNotificationButton->setChecked(
        defaults().boolForKey(localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey)));

    m_audio->enableKivoVoiceProcessingButton->hide();
    // The box asks for the system's echo cancellation, the setting for the VQE audio, so
    // useVqeAudio true leaves the box unticked. It is shown and filled only when the profile has
    // the feature.
    const bool echoChoice = m_profile && m_profile->hasFeature(QString::fromLatin1(kVqeAudioFeature));
    m_audio->useSystemEchoCancellationCheckButton->setVisible(echoChoice);
    if (echoChoice)
        m_audio->useSystemEchoCancellationCheckButton->setChecked(!DravoSettings::settings()->useVqeAudio());

    if (isSignedIn()) {
        // Replaces a lookup that may still be running, which refreshData would wait for. An answer
        // to the replaced one no longer equals m_findEmails and is ignored by didLoadObjects.
        m_findEmails = std::make_shared<Email>();
        m_findEmails->setDelegate(m_modelDelegate);
        m_findEmails->find();
    }
    // Without a chosen address neither removing nor making primary has anything to act on.
    if (!m_account->emailsTableView->selectionModel()->hasSelection()) {
        m_account->removeEmailSegment->setEnabled(false);
        m_account->makePrimaryEmailButton->setEnabled(false);
    }
    // The menu keeps its old items until the answer comes; with this list empty, selectDialIn
    // rejects each index meanwhile, so no item can be taken for the wrong entry.
    m_dialins.clear();
    m_findDialins = std::make_shared<Dialin>();
    m_findDialins->setDelegate(m_modelDelegate);
    m_findDialins->find();
}

// Takes the window out of what could still call it. It runs at an accepted close and again in the
// destructor, so each step must bear repeating: the flag, the tokens and the callback are emptied
// as they are used, and a cleared model or connection can be cleared again.
void PreferencesWindowController::cleanUpDelegates()
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // Another window may have put its own delegate there in the meantime; only ours is removed.
    if (settings && settings->delegate().lock() == m_settingsDelegate)
        settings->setDelegate({});
    if (m_ui) {
        m_account->emailsTableView->setModel(nullptr);
        for (QCheckBox* box : {m_meeting->automaticalInviteUnregisteredAttendeesButton, m_general->startOnLoginButton,
                               m_general->showGettingStartedTipsButton, m_general->bouncingAppIconSettingButton})
            disconnect(box, &QCheckBox::clicked, this, nullptr);
        for (QAction* item : m_toolbarItems)
            disconnect(item, &QAction::triggered, this, nullptr);
    }
    // The listener's start and stop are counted and shared with a call's session: one stop for the
    // one start.
    if (m_deviceListenerStarted && m_audioClient) {
        m_deviceListenerStarted = false;
        m_audioClient->stopDeviceEventListener();
    }
    for (ObserverToken* token : {&m_deviceEventNotificationObserver, &m_popupButtonNotificationObserver})
        if (*token) {
            NotificationCenter::defaultCenter().removeObserver(*token);
            token->reset();
        }
    // The callback is moved out before it is called, so it runs once however often the clean-up
    // does. It stays last so that nothing here touches the window after it.
    if (std::function<void()> didClose = std::exchange(m_didClose, nullptr))
        didClose();
}

// The base class decides first: if the close is refused, the window goes on living and must keep
// its delegates and observers.
void PreferencesWindowController::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        cleanUpDelegates();
}

// Panes

QWidget* PreferencesWindowController::currentView() const
{
    return m_ui->view->currentWidget();
}

QAction* PreferencesWindowController::toolbarItem(const QString& identifier) const
{
    for (QAction* item : m_toolbarItems)
        if (item->objectName() == identifier)
            return item;
    return nullptr;
}

// Shows a pane and ticks its toolbar item, using the pane's index in the stack as the item's
// index. With the panes added in toolbar order to an empty stack, the audio pane has index 3 and
// ticks the fourth item.
void PreferencesWindowController::setCurrentViewWithView(QWidget* view)
{
    m_ui->view->setCurrentWidget(view);
    // The item of the pane shows as chosen, also when the pane was shown without a click on it.
    if (const int index = m_ui->view->indexOf(view); index >= 0 && index < m_toolbarItems.size())
        m_toolbarItems.at(index)->setChecked(true);
}

void PreferencesWindowController::userClickedGeneralToolbarItem()
{
    setCurrentViewWithView(m_generalView);
}

void PreferencesWindowController::userClickedAccountToolbarItem()
{
    setCurrentViewWithView(m_accountView);
}

void PreferencesWindowController::userClickedMeetingToolbarItem()
{
    setCurrentViewWithView(m_meetingView);
}

void PreferencesWindowController::userClickedAudioToolbarItem()
{
    updateAudioDeviceMenus();
    setCurrentViewWithView(m_audioView);
}

void PreferencesWindowController::userClickedVideoToolbarItem()
{
    updateVideoDeviceMenus();
    setCurrentViewWithView(m_videoView);
}

// The shared save of a profile setting

std::shared_ptr<ProfileSettings> PreferencesWindowController::profileSettings() const
{
    return m_profile ? m_profile->profileSettings() : nullptr;
}

// Saves one change to the profile settings. The change is made on a copy, so the settings in use
// keep their old values while the request runs, and after a failure reset can put the box back
// from them. reset runs after a success too, bringing the box in line with the profile; it
// captures the window bare, hence the check of self before each call.
void PreferencesWindowController::saveProfileSetting(const std::function<void(ProfileSettings&)>& change,
                                                     std::function<void()> reset)
{
    const std::shared_ptr<ProfileSettings> current = profileSettings();
    if (!m_profile || !current)
        return;
    const auto copy = std::static_pointer_cast<ProfileSettings>(current->copy());
    change(*copy);
    QPointer<PreferencesWindowController> self(this);
    m_profile->saveProfileSettings(
        copy,
        [self, reset] {
            if (self)
                reset();
        },
        [self, reset](const DravoModelError& error) {
            KLOG_ERROR("error saving profile settings: %s", qPrintable(error.errorMessage()));
            if (!self)
                return;
            reset();
            ShowAlert::showAlertWithMessage(applicationString("Save profile settings failed."));
        });
}

// General

void PreferencesWindowController::didChangeStartOnLoginButton()
{
    DravoSettings::settings()->setStartOnLogin(m_general->startOnLoginButton->isChecked());
}

void PreferencesWindowController::didChangeShowGettingStartedTipsButton()
{
    const bool disable = !m_general->showGettingStartedTipsButton->isChecked();
    saveProfileSetting([disable](ProfileSettings& settings) { settings.setDisableGettingStartedTips(disable); },
                       [this] {
                           const std::shared_ptr<ProfileSettings> settings = profileSettings();
                           setShowGettingStartedTipsButtonState(!settings || settings->showGettingStartedTips());
                       });
}

void PreferencesWindowController::setShowGettingStartedTipsButtonState(bool on)
{
    m_general->showGettingStartedTipsButton->setChecked(on);
}

void PreferencesWindowController::didChangeBouncingAppIconSettingButton()
{
    defaults().setBool(!m_general->bouncingAppIconSettingButton->isChecked(),
                       QString::fromLatin1(kIsBouncingAppIconWhenReceivingMessageOffKey));
    defaults().synchronize();
}

void PreferencesWindowController::didChangeNotificationsSetting()
{
    defaults().setBool(m_general->suppressNotificationButton->isChecked(),
                       localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey));
    defaults().synchronize();
}

void PreferencesWindowController::didChangePopingOutVideoButton()
{
    defaults().setBool(m_general->enablePopingOutVideoButton->isChecked(),
                       localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
    defaults().synchronize();
}

// Leaving the mode takes effect at once; entering it needs the user's consent in a sheet.
// Unticking also clears the pop-out choice, on screen and stored, because that choice only holds
// within the mode. Ticking writes nothing here: alertDidEnd does it if the user agrees.
void PreferencesWindowController::didChangeBeingConferenceRoomComputerButton()
{
    QCheckBox* box = m_general->enableConferenceRoomModeButton;
    if (!box->isChecked()) {
        m_general->enablePopingOutVideoButton->setChecked(false);
        defaults().setBool(false, localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
        defaults().setBool(false, localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
        defaults().synchronize();
        m_general->enablePopingOutVideoButton->setEnabled(false);
        return;
    }
    // Checked only once the user agreed.
    box->setChecked(false);
    const QString bullet(QChar(0x2022));
    auto* alert = new KivoAlert;
    alert->setAlertStyle(KivoAlert::Style::Informational);
    alert->addButtonWithTitle(applicationString("Enable Conference Room Mode"));
    alert->addButtonWithTitle(applicationString("Cancel"));
    alert->setMessageText(applicationString("Run Kivo in Conference Room Mode"));
    alert->setInformativeText(
        applicationString("In Conference Room Mode, the Kivo app will:\n%C Require a password to sign out or quit\n%C "
                          "Require a password to view or edit preferences\n%C Start all meetings in full-screen mode")
            .replace(QLatin1String("%C"), bullet));
    QPointer<PreferencesWindowController> self(this);
    alert->beginSheetModalForWindow(this, [self, alert](int returnCode) {
        // The alert was created without a parent, so it is freed here, before the check of self,
        // and goes even if the window is already gone.
        alert->deleteLater();
        if (self)
            self->alertDidEnd(returnCode);
    });
}

// Turns the mode on after consent. The box was unticked before the sheet opened, so a cancel needs
// no undoing. Ticking it here does not emit clicked and so does not open the sheet again.
void PreferencesWindowController::alertDidEnd(int returnCode)
{
    if (returnCode != kEnableConferenceRoomModeReturnCode)
        return;
    m_general->enableConferenceRoomModeButton->setChecked(true);
    defaults().setBool(true, localizedUserDefaultsKey(kBeingConferenceRoomModeKey));
    defaults().synchronize();
    m_general->enablePopingOutVideoButton->setEnabled(true);
}

// Account

const QList<std::shared_ptr<Email>>& PreferencesWindowController::emails() const
{
    return m_emailModel->emails();
}

// The model gets the current m_addEmail along with the rows, so code that ends an add must reset
// m_addEmail before calling this; otherwise the model would go on treating that record as being
// saved.
void PreferencesWindowController::setEmails(QList<std::shared_ptr<Email>> emails)
{
    m_emailModel->setEmails(std::move(emails), m_addEmail);
}

void PreferencesWindowController::reloadEmailTable()
{
    m_emailModel->reloadData(m_addEmail);
}

// Gives the first selected row, or null. selectedRows lists a row only when all its columns are
// selected, and rows that are still new refuse selection through the model's flags.
std::shared_ptr<Email> PreferencesWindowController::selectedEmail() const
{
    const QModelIndexList rows = m_account->emailsTableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_emailModel->emailAtRow(rows.first().row());
}

// The primary address can be neither removed nor made primary again; a pending one can be removed
// but not made primary. For a pending, non-primary address the first button is therefore off and
// the second on.
void PreferencesWindowController::updateButtonsForSelectedEmail(const std::shared_ptr<Email>& email)
{
    m_account->makePrimaryEmailButton->setEnabled(email && !email->isPrimary() && !email->isPending());
    m_account->removeEmailSegment->setEnabled(email && !email->isPrimary());
}

// Segment 0 adds, segment 1 removes. Adding only appends an empty new record and opens its editor;
// saving starts in controlTextDidEndEditing when the editing ends. Removing sends the request at
// once, and the row stays until didDeleteObject. One removal runs at a time, because a single
// field holds the awaited record.
void PreferencesWindowController::userClickedAddRemoveControl(int segment)
{
    if (segment == 0) {
        const bool anyNew = std::any_of(emails().begin(), emails().end(),
                                        [](const std::shared_ptr<Email>& email) { return email->isNew(); });
        // One new row at a time: controlTextDidEndEditing takes the first new row it finds, so a
        // second one could be mistaken for it. Reloading rather than resetting keeps an open
        // editor.
        if (anyNew) {
            reloadEmailTable();
            return;
        }
        QList<std::shared_ptr<Email>> rows = emails();
        rows << std::make_shared<Email>();
        setEmails(rows);
        // setEmails has reset the model, so the index is made afterwards; with two saved addresses
        // the new row is the third, index 2.
        m_account->emailsTableView->edit(m_emailModel->index(int(rows.size()) - 1, EmailTableModel::EmailEmail));
        return;
    }
    if (segment != 1 || m_removeEmail)
        return;
    const std::shared_ptr<Email> email = selectedEmail();
    if (!email || email->isPrimary())
        return;
    m_removeEmail = email;
    email->setDelegate(m_modelDelegate);
    email->deleteModel();
}

// Turns the typed text into a save, or drops the row if the text is blank or already listed. It is
// called at the end of each edit, so it returns when there is no new row or when one is already
// being saved. From the save until the answer, m_addEmail marks the row, which the model shows as
// Saving.
void PreferencesWindowController::controlTextDidEndEditing(const QString& text)
{
    QList<std::shared_ptr<Email>> rows = emails();
    const auto firstNew =
        std::find_if(rows.begin(), rows.end(), [](const std::shared_ptr<Email>& email) { return email->isNew(); });
    if (firstNew == rows.end() || m_addEmail)
        return;
    m_addEmail = *firstNew;
    m_addEmail->setAddress(text);
    // The new row already carries the text, so the search normally ends at that row itself, which
    // is new and no duplicate. New rows are appended after the saved ones, so a saved row with the
    // same text is found first and does count. The comparison is exact: a difference in case makes
    // another address.
    const auto same = std::find_if(rows.begin(), rows.end(),
                                   [&text](const std::shared_ptr<Email>& email) { return email->address() == text; });
    const bool duplicate = same != rows.end() && !(*same)->isNew();
    if (duplicate || m_addEmail->address().trimmed().isEmpty()) {
        rows.removeAll(m_addEmail);
        m_addEmail.reset();
        setEmails(rows);
        return;
    }
    m_addEmail->setDelegate(m_modelDelegate);
    m_addEmail->save();
    reloadEmailTable();
}

// Shows the new primary address before the answer. The old primary record is kept in
// m_previousPrimaryEmail so that didFailWithError can put it back. With A primary and B chosen, A
// is cleared and B set at once; a failure reverses both, a success takes the values of the answer.
// While m_primaryEmail is set, a further click only redraws.
void PreferencesWindowController::userClickedMakePrimaryButton()
{
    const std::shared_ptr<Email> email = selectedEmail();
    if (email && !email->isNew() && !email->isPrimary() && !m_primaryEmail) {
        for (const std::shared_ptr<Email>& row : emails())
            if (row->isPrimary()) {
                m_previousPrimaryEmail = row;
                row->setPrimary(false);
            }
        email->setDelegate(m_modelDelegate);
        email->makePrimary();
        m_primaryEmail = email;
        email->setPrimary(true);
    }
    reloadEmailTable();
}

// Answers a click on the link in the status column. The result comes through its own callbacks,
// not the model delegate, so no pending field is needed. A row that no longer exists gives null
// and is ignored.
void PreferencesWindowController::userClickedResendEmailButtonInRow(qint64 row)
{
    const std::shared_ptr<Email> email = m_emailModel->emailAtRow(int(row));
    if (!email)
        return;
    const QString address = email->address();
    QPointer<PreferencesWindowController> self(this);
    email->resendEmailVerificationWithSuccess(
        [self, address](const ModelPtr&) {
            if (!self)
                return;
            auto* alert = new KivoAlert;
            alert->setMessageText(applicationString("Success!"));
            alert->addButtonWithTitle(applicationString("OK"));
            alert->setInformativeText(applicationString("We have resent your verification email to %@")
                                          .replace(QLatin1String("%@"), address));
            alert->beginSheetModalForWindow(self, [alert](int) { alert->deleteLater(); });
            self->refreshData();
        },
        [self](const DravoModelError& error) {
            showModelErrorAlert(error);
            if (self)
                self->refreshData();
        });
}

// Takes the answers of both lookups. An e-mail answer counts only if it comes from the current
// m_findEmails; a dial-in answer is known by its type alone and replaces the whole list, unless it
// is empty, in which case the menu stays as it was.
void PreferencesWindowController::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (model && model == m_findEmails) {
        // Records both pending and verified are left out: didLoadObject treats that pair as an
        // address that already belongs to an account and drops its row as well.
        QList<std::shared_ptr<Email>> rows;
        for (const ModelPtr& object : objects)
            if (const auto email = std::dynamic_pointer_cast<Email>(object);
                email && !(email->isPending() && email->isVerified()))
                rows << email;
        // Cleared so that refreshData can start the next lookup. emails() below still gives the
        // old rows, because setEmails comes last.
        m_findEmails.reset();
        // A row being typed or saved stays until its answer.
        for (const std::shared_ptr<Email>& row : emails())
            if (row->isNew())
                rows << row;
        setEmails(rows);
        return;
    }
    if (!std::dynamic_pointer_cast<Dialin>(model) || objects.isEmpty())
        return;
    QList<std::shared_ptr<Dialin>> sorted;
    for (const ModelPtr& object : objects)
        if (const auto dialin = std::dynamic_pointer_cast<Dialin>(object))
            sorted << dialin;
    m_dialins.clear();
    // An entry with both numbers is listed twice: its toll number, then its toll-free one. An entry
    // with only a toll-free number is listed once as it is, never as an item without a number.
    for (const std::shared_ptr<Dialin>& dialin : dialinsSortedByCountryName(sorted)) {
        m_dialins << dialin;
        if (!dialin->tollFree().isEmpty() && !dialin->toll().isEmpty()) {
            // The copy must be taken before the toll-free number is cleared, or it would have no
            // number at all. Three entries of which one has both numbers thus give four items.
            m_dialins << dialin->copyWithoutToll();
            dialin->setTollFree(QString());
        }
    }
    QComboBox* popUp = m_meeting->dialInPopUpButton;
    const QSignalBlocker quiet(popUp);
    // Items are added in the order of m_dialins, so a menu index is also an index into that list;
    // selectDialIn and dialInSelectDefaultItem depend on it.
    popUp->clear();
    for (const std::shared_ptr<Dialin>& dialin : m_dialins)
        popUp->addItem(dialin->dialinDisplayName());
    dialInSelectDefaultItem();
}

// Ends an add or a change of primary address, told apart by the pending record; any other answer
// is ignored, as is one that carries no e-mail record.
void PreferencesWindowController::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    const auto loaded = std::dynamic_pointer_cast<Email>(object);
    if (!loaded)
        return;
    if (model && model == m_addEmail) {
        QList<std::shared_ptr<Email>> rows = emails();
        const QString address = loaded->address();
        auto* alert = new KivoAlert;
        alert->addButtonWithTitle(applicationString("OK"));
        // Three outcomes of an add. Pending and verified together: the address already belongs to
        // an account, so the row goes. Verified alone: it needs no further step, so the alert is
        // discarded. Otherwise the row stays and the user is told to verify the address.
        if (loaded->isPending() && loaded->isVerified()) {
            alert->setMessageText(applicationString("Email Already Registered"));
            alert->setInformativeText(applicationString("An account with %@ already exists.\nAn email has been sent "
                                                        "to %@ with account merging instructions.")
                                          .replace(QLatin1String("%@"), address));
            rows.removeAll(m_addEmail);
            rows.removeAll(loaded);
        } else if (loaded->isVerified()) {
            delete alert;
            alert = nullptr;
            if (!rows.contains(loaded))
                rows << loaded;
        } else {
            alert->setMessageText(applicationString("Verify Your Email Address"));
            alert->setInformativeText(
                applicationString("An email has been sent to %@ to verify you own the email address.")
                    .replace(QLatin1String("%@"), address));
        }
        if (alert)
            alert->beginSheetModalForWindow(this, [alert](int) { alert->deleteLater(); });
        m_addEmail.reset();
        setEmails(rows);
        refreshData();
        return;
    }
    if (model && model == m_primaryEmail) {
        // Rows may have been replaced by a refresh since the request, so they are matched by
        // isSameModel and not by pointer, and the answer's values are copied into the row's own
        // record.
        for (const std::shared_ptr<Email>& row : emails())
            if (row->isSameModel(loaded.get())) {
                row->updateModelPropertiesWithModel(*loaded);
                updateButtonsForSelectedEmail(row);
            }
        m_primaryEmail.reset();
        m_previousPrimaryEmail.reset();
        reloadEmailTable();
        refreshData();
    }
}

// Drops the row only now that the removal is confirmed. The check by pointer ignores answers about
// other records; clearing m_removeEmail allows the next removal.
void PreferencesWindowController::didDeleteObject(const ModelPtr& model)
{
    if (!model || model != m_removeEmail)
        return;
    QList<std::shared_ptr<Email>> rows = emails();
    rows.removeAll(m_removeEmail);
    m_removeEmail.reset();
    setEmails(rows);
    refreshData();
}

// Undoes what was shown in advance for the failed request and clears its pending field, which also
// lets the user try again. A failure of another model, such as the dial-in lookup, has nothing to
// undo and goes straight to the common ending.
void PreferencesWindowController::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (model && model == m_primaryEmail) {
        for (const std::shared_ptr<Email>& row : emails()) {
            if (m_previousPrimaryEmail && row->isSameModel(m_previousPrimaryEmail.get()))
                row->setPrimary(true);
            if (row->isSameModel(m_primaryEmail.get()))
                row->setPrimary(false);
        }
        m_primaryEmail.reset();
        m_previousPrimaryEmail.reset();
    } else if (model && model == m_addEmail) {
        QList<std::shared_ptr<Email>> rows = emails();
        rows.removeAll(m_addEmail);
        m_addEmail.reset();
        setEmails(rows);
        // HTTP 422, taken as a refusal of the address itself, gets its own message and skips the
        // common ending, so only one alert appears.
        if (error.isHTTPUnprocessableEntity()) {
            ShowAlert::showAlertWithMessage(applicationString("Please enter a valid email address."),
                                            applicationString("OK"), QString());
            return;
        }
    } else if (model && model == m_removeEmail) {
        m_removeEmail.reset();
    } else if (model && model == m_findEmails) {
        m_findEmails.reset();
    }
    failureCommonEnding(error);
}

// The pending fields must be cleared before this, since refreshData does nothing while
// m_findEmails is set. The reload shows rows whose values were put back, without a reset.
void PreferencesWindowController::failureCommonEnding(const DravoModelError& error)
{
    showModelErrorAlert(error);
    reloadEmailTable();
    refreshData();
}

// Meetings

void PreferencesWindowController::setAutomacitalInviteAttendeesButtonState(bool on)
{
    m_meeting->automaticalInviteUnregisteredAttendeesButton->setChecked(on);
}

void PreferencesWindowController::setUsePersonalizedPinButtonState(bool on)
{
    m_meeting->usePersonalizedPinButton->setChecked(on);
}

void PreferencesWindowController::didChangeAutomaticallyInviteAttendeesSetting()
{
    const bool on = m_meeting->automaticalInviteUnregisteredAttendeesButton->isChecked();
    saveProfileSetting([on](ProfileSettings& settings) { settings.setInviteUnregisteredAttendeesSetting(on); },
                       [this] { saveProfileSettingFailed(profileSettings()); });
}

void PreferencesWindowController::didChangeUsePersonalizedPinButton()
{
    const bool on = m_meeting->usePersonalizedPinButton->isChecked();
    saveProfileSetting([on](ProfileSettings& settings) { settings.setUsePersonalizedPinSetting(on); },
                       [this] { saveProfileSettingFailed(profileSettings()); });
}

// Despite its name this runs after a successful save as well, as saveProfileSetting calls its
// reset in both cases. Without settings both boxes are unticked.
void PreferencesWindowController::saveProfileSettingFailed(const std::shared_ptr<ProfileSettings>& settings)
{
    // Both boxes from the settings; the alert is the shared save's.
    setAutomacitalInviteAttendeesButtonState(settings && settings->inviteUnregisteredAttendeesSetting());
    setUsePersonalizedPinButtonState(settings && settings->usePersonalizedPinSetting());
}

// Selects the preferred entry, or else the U.S. toll one. The preference is looked up by country,
// city code and toll-free flag, since a country can have several entries. With neither found, as
// before the first answer, the menu keeps its current item and the warning shows.
void PreferencesWindowController::dialInSelectDefaultItem()
{
    QComboBox* popUp = m_meeting->dialInPopUpButton;
    popUp->show();
    const std::shared_ptr<ProfileSettings> settings = profileSettings();
    std::shared_ptr<Dialin> entry;
    if (settings)
        entry = dialinWithIso(m_dialins, settings->preferredDialinIso(), settings->preferredDialinCityCode(),
                              settings->preferredDialinTollFree());
    if (!entry)
        entry = dialinWithIso(m_dialins, QStringLiteral("us"), QString(), false);
    if (const qsizetype index = m_dialins.indexOf(entry); entry && index >= 0) {
        const QSignalBlocker quiet(popUp);
        popUp->setCurrentIndex(int(index));
    }
    m_meeting->warnningLabel->setVisible(!isUSToll(entry.get()));
}

// Saves the chosen entry as the preferred one. The index is checked against m_dialins and not the
// menu, because refreshUI empties the list while the menu still shows its items. The warning
// changes at once, without waiting for the save; on failure dialInSelectDefaultItem goes back to
// the stored preference and sets the warning again.
void PreferencesWindowController::selectDialIn(int index)
{
    const std::shared_ptr<ProfileSettings> current = profileSettings();
    if (index < 0 || index >= m_dialins.size() || !m_profile || !current)
        return;
    const std::shared_ptr<Dialin> entry = m_dialins.at(index);
    m_meeting->warnningLabel->setVisible(!isUSToll(entry.get()));
    const auto copy = std::static_pointer_cast<ProfileSettings>(current->copy());
    copy->setPreferredDialinIso(entry->iso());
    // Tells the halves of a split entry apart: the toll half has no toll-free number and saves
    // false, the toll-free half saves true, and dialInSelectDefaultItem looks the entry up again
    // by this flag.
    copy->setPreferredDialinTollFree(!entry->tollFree().isEmpty());
    copy->setPreferredDialinCityCode(entry->cityCode().isEmpty() ? QString(QLatin1String("")) : entry->cityCode());
    QPointer<PreferencesWindowController> self(this);
    // Held by the request's success function, so a success updates this profile even if the window
    // has closed or refreshUI has taken another one by then.
    const std::shared_ptr<Profile> profile = m_profile;
    profile->saveProfileSettings(
        copy, [profile, copy] { profile->setProfileSettings(std::static_pointer_cast<ProfileSettings>(copy->copy())); },
        [self](const DravoModelError& error) {
            showModelErrorAlert(error);
            if (self)
                self->dialInSelectDefaultItem();
        });
}

// Audio and Video

void PreferencesWindowController::updateAudioDeviceMenus()
{
    updateAudioDeviceMenu(m_audio->microphonePopUpButton, true);
    updateAudioDeviceMenu(m_audio->speakersPopUpButton, false);
}

// Rebuilds one device menu from the client's present devices. Index 0 is "Use System Settings" and
// carries no identifier, so the devices begin at 1: with two mics of which the second is saved,
// that one is added as the third item and index 2 is selected. Without a client the list is empty
// and the menu says that nothing was detected.
void PreferencesWindowController::updateAudioDeviceMenu(QComboBox* popUp, bool input)
{
    const QSignalBlocker quiet(popUp);
    popUp->clear();
    const QList<AudioDevice> all = m_audioClient ? m_audioClient->devices() : QList<AudioDevice>();
    const std::optional<AudioDevice> saved = !m_audioClient ? std::nullopt
        : input                                             ? m_audioClient->savedInputDevice()
                                                            : m_audioClient->savedOutputDevice();
    const QList<AudioDevice> devices = input ? inputAudioDevices(all) : outputAudioDevices(all);
    if (devices.isEmpty()) {
        addDisabledItem(popUp,
                        input ? applicationString("No mic detected") : applicationString("No speakers detected"));
        return;
    }
    popUp->addItem(applicationString("Use System Settings"));
    for (const AudioDevice& device : devices) {
        popUp->addItem(device.name(), device.identifier());
        if (saved && device.isEqual(*saved))
            popUp->setCurrentIndex(popUp->count() - 1);
    }
    if (!saved)
        popUp->setCurrentIndex(0);
}

void PreferencesWindowController::setInputDevice(int index)
{
    chooseAudioDevice(m_audio->microphonePopUpButton, index, true);
}

void PreferencesWindowController::setOutputDevice(int index)
{
    chooseAudioDevice(m_audio->speakersPopUpButton, index, false);
}

// Stores the choice, then applies it to a running call. If the lookup yields no device, the saved
// identifier is cleared just as for "Use System Settings", and a running call is handed no device
// for that side.
void PreferencesWindowController::chooseAudioDevice(QComboBox* popUp, int index, bool input)
{
    if (!m_audioClient)
        return;
    // "Use System Settings" carries no device: it clears the saved one.
    const QString identifier = popUp->itemData(index).toString();
    const std::optional<AudioDevice> device =
        identifier.isEmpty() ? std::nullopt : m_audioClient->deviceById(identifier.toUtf8().constData(), input);
    const std::optional<QString> saved = device ? std::optional<QString>(device->identifier()) : std::nullopt;
    if (input)
        m_audioClient->setSavedInputDeviceId(saved);
    else
        m_audioClient->setSavedOutputDeviceId(saved);
    // During a call the running session switches at once, keeping its other device.
    if (Call::activeCall())
        m_audioClient->setInputDevice(input ? device : m_audioClient->inputDevice(),
                                      input ? m_audioClient->outputDevice() : device);
}

// Unlike the audio menus this one has no entry for the system's choice, so index 0 is already the
// first webcam. The selection follows currentDevice, not a saved identifier.
void PreferencesWindowController::updateVideoDeviceMenus()
{
    QComboBox* popUp = m_video->webcamPopUpButton;
    const QSignalBlocker quiet(popUp);
    popUp->clear();
    const QList<VideoDevice> devices = m_videoDevices->devices();
    if (devices.isEmpty()) {
        addDisabledItem(popUp, applicationString("No webcam detected"));
        return;
    }
    const std::optional<VideoDevice> current = m_videoDevices->currentDevice();
    for (const VideoDevice& device : devices) {
        popUp->addItem(device.name, device.identifier);
        if (current && device.isEqual(*current))
            popUp->setCurrentIndex(popUp->count() - 1);
    }
}

// Finds the webcam again by its identifier, as the menu may be older than the present list of
// devices; one that is gone, or an item without an identifier, changes nothing. Otherwise the
// choice goes to m_videoDevices and to the meeting window if there is one, and its identifier is
// then saved.
void PreferencesWindowController::userSelectedVideoDeviceMenuItem(int index)
{
    const QString identifier = m_video->webcamPopUpButton->itemData(index).toString();
    const QList<VideoDevice> devices = m_videoDevices->devices();
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&identifier](const VideoDevice& each) { return each.identifier == identifier; });
    if (identifier.isEmpty() || device == devices.end())
        return;
    m_videoDevices->setDevice(*device);
    if (const std::shared_ptr<MeetingWindow> meeting =
            ConferenceCallManager::sharedInstance()->meetingWindowController())
        meeting->setVideoDevice(*device);
    m_videoDevices->setSavedDeviceId(device->identifier);
}

void PreferencesWindowController::userClickedAlwaysUseAudioButton()
{
    defaults().setObject(m_audio->alwaysUseAudioCheckButton->isChecked() ? 1 : 0,
                         QString::fromLatin1(kUserAlwaysUseAudioValueKey));
    defaults().synchronize();
}

// Inverted as in refreshUI: ticking this box turns the VQE audio off, while
// didChangeEnableKivoVoiceProcessingButton writes the same setting without inverting it.
void PreferencesWindowController::userClickedUseSystemEchoCancellationButton()
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    settings->setUseVqeAudio(!m_audio->useSystemEchoCancellationCheckButton->isChecked());
    settings->save();
}

void PreferencesWindowController::didChangeEnableKivoVoiceProcessingButton()
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    settings->setUseVqeAudio(m_audio->enableKivoVoiceProcessingButton->isChecked());
    settings->save();
}

} // namespace kivo
