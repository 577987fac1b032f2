/*
 * Runs the window of one meeting from its making to its clean-up. Events of the meeting, its call
 * and the screen client arrive through the Receiver, which forwards them while the window exists.
 * Call states come as notifications, are filtered on the posting thread and go to handleCallState
 * on the main queue, which answers mostly with alerts made by pushCallAlert. Layout requests are
 * gathered into one later updateLayout. Leaving detaches the records, hangs up, closes the window
 * and cleans up, in that order. The rest of the program is reached largely through m_environment,
 * whose gaps programEnvironment fills first.
 */
#include "app/Meeting/Window/MeetingWindowController.h"

#include "app/Calls/ChooseMeetingAudioWindowController.h"
#include "app/Calls/ConferenceCallManager.h"
#include "app/MainWindow/ConversationNavigator.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Panes/MeetingChatViewController.h"
#include "app/Meeting/Panes/MeetingPopoverContentViewController.h"
#include "app/Meeting/Roster/MeetingRosterViewController.h"
#include "app/Meeting/Roster/RosterHost.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Video/MeetingSideVideoWindowController.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/CallDecorator.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/NotificationManager.h"
#include "app/Shell/PrivilegedHelper.h"
#include "app/Shell/ShellServices.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/desktop/DisplaySleepInhibitor.h"
#include "push/Juggernaut/Juggernaut.h"

#include "ui_MeetingWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <utility>

namespace kivo {

// What the records and the notification centre hold of the window: it hands their messages to the
// window while the window exists. The call whose states concern the window is kept here under a
// lock, for the state handler that runs on the posting thread.
class MeetingWindowController::Receiver : public CallDelegate, public CallScreenClientDelegate {
public:
    explicit Receiver(MeetingWindowController* window) : m_window(window) { }

    MeetingWindowController* window() const { return m_window.data(); }

    // The call is kept weakly: the receiver does not prolong its life, and once the call is gone
    // the comparison in concernsWindow fails for it.
    void setCall(const std::shared_ptr<Call>& call)
    {
        std::lock_guard lock(m_mutex);
        m_call = call;
    }
    // Whether `object` is the window's call or the active call (the same object, not a copy).
    bool concernsWindow(const std::shared_ptr<void>& object) const
    {
        // Two shared pointers count as the same object when neither orders before the other by
        // owner. This works on shared_ptr<void> without knowing the type behind it, and an empty
        // pointer on the other side gives false.
        const auto same = [&object](const std::shared_ptr<void>& other) {
            return other && !object.owner_before(other) && !other.owner_before(object);
        };
        {
            // The lock covers only the window's own call and is released before the active call is
            // asked for.
            std::lock_guard lock(m_mutex);
            if (same(m_call.lock()))
                return true;
        }
        return same(Call::activeCall());
    }

    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override
    {
        if (MeetingWindowController* window = m_window.data())
            window->didLoadObject(model, object);
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        if (MeetingWindowController* window = m_window.data())
            window->didFailWithError(model, error);
    }
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override
    {
        if (MeetingWindowController* window = m_window.data())
            window->didLoadPushObject(model, object, type);
    }
    // Two overloads share this name. This one carries a status number and goes to
    // didUpdateCallStatus; the one further down concerns a person and goes to
    // didUpdateStatusForParticipation, which asks the participation for its text and so does not
    // get the string.
    void didUpdateStatus(const CallPtr&, qint32 status) override
    {
        forward(&MeetingWindowController::didUpdateCallStatus, status);
    }
    // The call's events, to the window's handlers of the same names.
    void didAddParticipation(const CallPtr& call, const ParticipationPtr& participation) override
    {
        forward(&MeetingWindowController::didAddParticipation, call, participation);
    }
    void didUpdateStatus(const CallPtr& call, const QString&, const ParticipationPtr& participation) override
    {
        forward(&MeetingWindowController::didUpdateStatusForParticipation, call, participation);
    }
    void didUpdateCurrentUserIsPresenter(const CallPtr& call, bool isPresenter) override
    {
        forward(&MeetingWindowController::didUpdateCurrentUserIsPresenter, call, isPresenter);
    }
    void screenPresentationStartedByCallParticipation(const ParticipationPtr& participation) override
    {
        forward(&MeetingWindowController::screenPresentationStartedByCallParticipation, participation);
    }
    void screenPresentationTakenOverByCallParticipation(const ParticipationPtr& participation) override
    {
        forward(&MeetingWindowController::screenPresentationTakenOverByCallParticipation, participation);
    }
    void screenPresentationEnded() override { forward(&MeetingWindowController::screenPresentationEnded); }
    void volumeStateDidChange(const CallPtr& call) override
    {
        forward(&MeetingWindowController::volumeStateDidChange, call);
    }
    void signalStrengthDidChange(const CallPtr& call) override
    {
        forward(&MeetingWindowController::signalStrengthDidChange, call);
    }
    void callParticipationWasMuted(const ParticipationPtr& participation, bool byMuteOnJoin) override
    {
        forward(&MeetingWindowController::callParticipationWasMuted, participation, byMuteOnJoin);
    }
    void videoConnectionsStartedForCall(const CallPtr& call) override
    {
        forward(&MeetingWindowController::videoConnectionsStartedForCall, call);
    }
    void videoConnectionsStoppedForCall(const CallPtr& call) override
    {
        forward(&MeetingWindowController::videoConnectionsStoppedForCall, call);
    }
    void didStartRecordingCall(const CallPtr& call) override
    {
        forward(&MeetingWindowController::didStartRecordingCall, call);
    }
    void didStopRecordingCall(const CallPtr& call) override
    {
        forward(&MeetingWindowController::didStopRecordingCall, call);
    }

    // The screen client's events, to the window's handlers of the same names.
    void didReceiveFrame(CallScreenClient* client, int width, int height, const QByteArray& pixels) override
    {
        forward(&MeetingWindowController::didReceiveFrame, client, width, height, pixels);
    }
    void screenClientDidOpen(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidOpen, c);
    }
    void screenClientIsReconnecting(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientIsReconnecting, c);
    }
    void screenClientDidClose(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidClose, c);
    }
    void screenClientDidStartSharing(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidStartSharing, c);
    }
    void screenClientDidStopSharing(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidStopSharing, c);
    }
    void screenClientDidCancelSelection(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidCancelSelection, c);
    }
    void screenClientDidFail(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidFail, c);
    }
    void screenClientDidTransmitHeartbeatRequest(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidTransmitHeartbeatRequest, c);
    }
    void screenClientDidTransmitHeartbeatResponse(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidTransmitHeartbeatResponse, c);
    }
    void screenClientDidReceiveHeartbeatRequest(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidReceiveHeartbeatRequest, c);
    }
    void screenClientDidReceiveHeartbeatResponse(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidReceiveHeartbeatResponse, c);
    }
    void screenClientDidTimeoutHeartbeatRequest(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidTimeoutHeartbeatRequest, c);
    }
    void screenClientDidProxyAuth(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidProxyAuth, c);
    }
    void screenClientDidAcceptRemoteControl(CallScreenClient* c, CallScreenClientMouseFunction mouse,
                                            CallScreenClientKeyFunction key) override
    {
        // The two functions are moved, not copied, since this is their last use here.
        forward(&MeetingWindowController::screenClientDidAcceptRemoteControl, c, std::move(mouse), std::move(key));
    }
    void screenClientDidRejectRemoteControl(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidRejectRemoteControl, c);
    }
    void screenClientRemoteControlEnded(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientRemoteControlEnded, c);
    }
    void screenClientDidStartRemoteControlled(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidStartRemoteControlled, c);
    }
    void screenClientDidEndRemoteControlled(CallScreenClient* c) override
    {
        forward(&MeetingWindowController::screenClientDidEndRemoteControlled, c);
    }
    void screenClientShowJoinRequestDialog(CallScreenClient* c, quint32 profileId, const QString& name,
                                           std::function<void(bool)> completion) override
    {
        forward(&MeetingWindowController::screenClientShowJoinRequestDialog, c, profileId, name, std::move(completion));
    }
    void screenClientShowAppShareFailureDialog(CallScreenClient* c, quint32 profileId, const QString& name,
                                               std::function<void()> completion) override
    {
        forward(&MeetingWindowController::screenClientShowAppShareFailureDialog, c, profileId, name,
                std::move(completion));
    }

private:
    // Takes the window's method as a member pointer, so each override above stays one line and
    // names its target. m_window turns null when the window is destroyed, and the event is then
    // dropped.
    template <class Handler, class... Args>
    void forward(Handler handler, Args&&... args)
    {
        if (MeetingWindowController* window = m_window.data())
            (window->*handler)(std::forward<Args>(args)...);
    }

    // Used on the main thread; the state handler on the posting thread calls only concernsWindow,
    // which does not touch it.
    QPointer<MeetingWindowController> m_window;
    mutable std::mutex m_mutex;
    std::weak_ptr<void> m_call;
};

namespace {

bool isGuest()
{
    return Session::currentSessionIsAnonymous();
}

// A kind of meeting, by the name the service gives it, that the registry knows; a summary kind
// or anything else is none.
const ModelClass* meetingKindNamed(const QString& name)
{
    const ModelClass* kind = ModelClass::named(name);
    // Summary kinds are refused because the constructor comes here to get past a summary;
    // accepting one would load another summary in its place.
    if (!kind || !kind->isSubclassOf(Meeting::staticModelClass())
        || kind->isSubclassOf(JoinableMeeting::staticModelClass()))
        return nullptr;
    return kind;
}

} // namespace

// The meeting must not be null, which the factory checks. Three cases follow: a new meeting is
// saved, a summary is replaced by the full record of its kind, and a complete meeting is taken and
// its call joined at once. The environment is completed before anything reads it, and the form is
// set up before the panes are made in it. The title and records may change before the panes exist,
// which updateLayout allows for.
MeetingWindowController::MeetingWindowController(ConferenceCallManager& manager,
                                                 const std::shared_ptr<Meeting>& meeting, bool audioEnabled,
                                                 Callbacks callbacks, Environment environment)
    : m_manager(manager), m_environment(std::move(environment)), m_ui(std::make_unique<Ui::MeetingWindow>()),
      m_receiver(std::make_shared<Receiver>(this)), m_callAudioEnabled(audioEnabled), m_callbacks(std::move(callbacks))
{
    programEnvironment();
    m_ui->setupUi(this);
    m_inhibitor = new DisplaySleepInhibitor(m_environment.sessionBus.value_or(QDBusConnection::sessionBus()),
                                            m_environment.systemBus.value_or(QDBusConnection::systemBus()), this);

    const std::shared_ptr<Call> call = meeting->call();
    meeting->setDelegate(m_receiver);
    bool loadFailed = false;
    if (meeting->isNew()) {
        // The window takes the meeting before the save, so the receiver is in place as its
        // delegate when the answer comes.
        setMeeting(meeting);
        meeting->save();
    } else if (dynamic_cast<const JoinableMeeting*>(meeting.get()) || (call && call->isLimitedRepresentation())) {
        // Only a summary: the full record of its kind is loaded, and joined once it is there.
        meeting->setDelegate(nullptr);
        meeting->unsubscribe();
        if (call)
            call->unsubscribe();
        const ModelClass* kind = meetingKindNamed(meeting->klass());
        const std::shared_ptr<Meeting> record =
            kind ? std::dynamic_pointer_cast<Meeting>(kind->create()) : std::shared_ptr<Meeting>();
        if (record && meeting->modelId()) {
            // The record starts empty and gets nothing but the id; find loads the rest. The
            // delegate is set before find, so that the result reaches the window.
            record->setModelId(*meeting->modelId());
            record->setDelegate(m_receiver);
            record->find();
            setMeeting(record);
        } else {
            KLOG_ERROR("meeting %lld names no kind of meeting that can be loaded; it is not joined",
                       static_cast<long long>(meeting->modelId().value_or(0)));
            // Assigned directly, because setMeeting would subscribe to a meeting that is not going
            // to be joined. The window is still built in full and is cleaned up at a later turn of
            // the event loop.
            m_meeting = meeting;
            loadFailed = true;
        }
    } else {
        setMeeting(meeting);
        if (call) {
            // Set before setCall, which joins the window's first call at once and would otherwise
            // do so with the call's earlier audio setting.
            call->setAudioEnabled(m_callAudioEnabled);
            setCall(call);
        }
    }
    registerForNotifications();
    turnOffScreenSleepMode();
    // The window as loaded: its panes and buttons, then its sizes.
    initializeUIElements();
    initializeAutomationIdentifiers();
    initializeWindowSize();
    updateWindowMinSize();
    updateLayout();
    // A one-to-one call starts in the middle of the primary screen's free area. Subtracting the
    // window's own centre gives its top left corner: on a free area of 1920 by 1040 starting at
    // 0,0, a window of 400 by 300 goes to 760,370, from 959 minus 199 and 519 minus 149.
    if (meeting->isOneToOneCall())
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    // As a failed load would: after the creator has taken the window.
    if (loadFailed)
        QMetaObject::invokeMethod(
            this, [this] { cleanUp(); }, Qt::QueuedConnection);
}

MeetingWindowController::~MeetingWindowController()
{
    // Covers a window that is dropped without having been left or closed; after either of those
    // the flag is already set.
    if (!m_cleanedUp)
        cleanUp();
}

// Fills only the entries that are still empty, so whatever the creator supplied wins. Sign-in,
// proxy settings and feedback get no default here; install supplies them.
void MeetingWindowController::programEnvironment()
{
    Environment& e = m_environment;
    // The main window is looked up at each use instead of being stored, since it may not exist or
    // may be replaced while a meeting runs. Without one, the entries built on this do nothing or
    // give back null.
    const auto main = [] { return MainWindowController::currentMainWindowController(); };
    if (!e.mainWindow)
        e.mainWindow = [main]() -> QWidget* { return main() ? main()->window() : nullptr; };
    if (!e.lastEndedMeeting)
        e.lastEndedMeeting = [main] { return main() ? main()->lastEndedMeeting() : nullptr; };
    if (!e.setLastEndedMeeting)
        e.setLastEndedMeeting = [main](const std::shared_ptr<Meeting>& meeting) {
            if (main())
                main()->setLastEndedMeeting(meeting);
        };
    if (!e.reloadMainWindow)
        e.reloadMainWindow = [main] {
            if (main() && main()->navigator())
                main()->navigator()->reloadTable();
        };
    if (!e.updateChatRoomSettings)
        e.updateChatRoomSettings = [main](const std::shared_ptr<ChatRoom>& room) {
            if (main())
                main()->updateChatRoomSettings(room);
        };
    if (!e.logoutAnonymousSession)
        e.logoutAnonymousSession = [] { LoginManager::sharedInstance()->logoutAnonymousSession(); };
    if (!e.openURL)
        e.openURL = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    if (!e.presentMutedNotification)
        e.presentMutedNotification = [](const QString& title, const QString& subtitle) {
            if (NotificationManager* notifications = NotificationManager::sharedInstance())
                notifications->presentMutedNotification(title, subtitle);
        };
    if (!e.dismissMutedNotification)
        e.dismissMutedNotification = [] {
            if (NotificationManager* notifications = NotificationManager::sharedInstance())
                notifications->dismissMutedNotification();
        };
    if (!e.processRunner)
        e.processRunner = std::make_shared<SystemProcessRunner>();
    const auto audio = [] { return AudioClient::sharedInstance(); };
    if (!e.audioDevices)
        e.audioDevices = [audio] { return audio() ? audio()->devices() : QList<AudioDevice>(); };
    if (!e.savedInputDeviceId)
        e.savedInputDeviceId = [audio] { return audio() ? audio()->savedInputDeviceId() : std::nullopt; };
    if (!e.savedOutputDeviceId)
        e.savedOutputDeviceId = [audio] { return audio() ? audio()->savedOutputDeviceId() : std::nullopt; };
    if (!e.hasInputAndOutputDevice)
        e.hasInputAndOutputDevice = [audio] {
            return audio() && audio()->inputDevice().has_value() && audio()->outputDevice().has_value();
        };
    if (!e.showFeatureDisabledAlert)
        e.showFeatureDisabledAlert = [](const QString& text) { MainWindowController::showFeatureDisabledAlert(text); };
    if (!e.roomWasRead)
        e.roomWasRead = [main](const std::shared_ptr<ChatRoom>& room) {
            if (main() && main()->navigator())
                main()->navigator()->roomWasRead(room);
        };
    // Captures this window, as the roster maker below does. A copy of the environment that
    // outlives the window, such as the one closeMeetingWindow gives to its alert, must not call
    // either of them.
    if (!e.showPreviewForMyOwnVideo)
        e.showPreviewForMyOwnVideo = [this] { return m_manager.isShowPreviewForMyOwnVideoEnabled(); };
    // The attendee pane, whose rows and spinner read this window through its own call manager.
    if (!e.panes.makeRosterPane)
        e.panes.makeRosterPane = [this](const std::shared_ptr<Call>& call) -> MeetingRosterPane* {
            return new MeetingRosterViewController(call, std::make_unique<RosterHost>(&m_manager));
        };
    if (!e.panes.makeChatPane)
        e.panes.makeChatPane = [](const std::shared_ptr<ChatRoom>& room) -> MeetingChatPane* {
            return room ? new MeetingChatViewController(room) : nullptr;
        };
    if (!e.panes.makeScreenPane)
        e.panes.makeScreenPane = [](const std::shared_ptr<Call>& call) { return new ScreenViewController(call); };
    if (!e.panes.makeVideoPane)
        e.panes.makeVideoPane = [](const std::shared_ptr<Call>& call, bool myVideoEnabled) -> MeetingVideoPane* {
            return new VideoViewController(call, myVideoEnabled);
        };
    if (!e.panes.makeSideVideoWindow)
        e.panes.makeSideVideoWindow = &MeetingSideVideoWindowController::makeSideVideoWindow;
    if (!e.screenCount)
        e.screenCount = [] { return int(QGuiApplication::screens().size()); };
    // The same device is given for both input and output. promptForExternalAudioDevice also calls
    // this with no device, when the user declines the offer.
    if (!e.useAudioDevice)
        e.useAudioDevice = [audio](const std::optional<AudioDevice>& device) {
            if (audio())
                audio()->setInputDevice(device, device);
        };
}

// Supplies the entries that need the host or the shell. Both are captured by reference and the
// manager keeps the factory, so they must outlive any use the manager makes of it.
void MeetingWindowController::install(ConferenceCallManager& manager, KivoDesktopHost& host, ShellServices& shell)
{
    Environment environment;
    environment.showFeedbackForCall = [&shell](const std::shared_ptr<Call>& call) {
        // No call, or a call without an id, gives an empty text; otherwise the id is written in
        // decimal.
        shell.showFeedbackForCall(call && call->modelId() ? QString::number(*call->modelId()) : QString());
    };
    environment.showSignInWindow = [&host] { host.showSignInWindowOnContentView(0); };
    environment.showProxySettings = [&host] { host.showProxySettings(); };
    manager.setMeetingWindowFactory(factory(std::move(environment)));
}

MeetingWindow::Factory MeetingWindowController::factory(Environment environment)
{
    // The factory keeps its own environment and each window receives a copy. The defaults that one
    // window fills in, some of which capture that window, therefore never reach the next one.
    return [environment](ConferenceCallManager& manager, const std::shared_ptr<Meeting>& meeting, bool audioEnabled,
                         Callbacks callbacks) -> std::shared_ptr<MeetingWindow> {
        if (!meeting)
            return nullptr;
        // Whoever lets go of the window last may be running inside it: it goes at the next turn
        // of the event loop.
        return std::shared_ptr<MeetingWindowController>(
            new MeetingWindowController(manager, meeting, audioEnabled, std::move(callbacks), environment),
            [](MeetingWindowController* window) { window->deleteLater(); });
    };
}

MeetingWindowController* MeetingWindowController::current(const ConferenceCallManager& manager)
{
    // Null when the manager holds no window or one of another class. The result is a plain pointer
    // that does not keep the window alive.
    return dynamic_cast<MeetingWindowController*>(manager.meetingWindowController().get());
}

MeetingWindowController* MeetingWindowController::current()
{
    return current(*ConferenceCallManager::sharedInstance());
}

// Showing

void MeetingWindowController::showWindow()
{
    // The bar reads the meeting through the call manager, which holds this window only once it has
    // been made: what the bar showed while the window was being built is brought up to date here.
    if (m_meetingControls) {
        m_meetingControls->updateControls();
        m_meetingControls->updateMeetingPinButtonAndIcons();
    }
    show();
    raise();
    activateWindow();
    // Goes out on each showing of the window, not only on the first.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMeetingJoinedNotification), m_meeting);
}

void MeetingWindowController::setNeedsLayout()
{
    // exchange sets the flag and returns its old value: the first request queues an update and
    // further ones return here. Three requests in one turn give a single updateLayout.
    if (std::exchange(m_layoutPending, true))
        return;
    // The window's own context: a window gone before the turn drops the request.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct call of updateLayout in the meantime clears the flag, and the queued turn
            // then has nothing left to do.
            if (m_layoutPending)
                updateLayout();
        },
        Qt::QueuedConnection);
}

void MeetingWindowController::updateLayout()
{
    // Cleared first, so that a request made by the work below queues another turn instead of being
    // lost.
    m_layoutPending = false;
    const QString summary = m_meeting ? m_meeting->summary() : QString();
    // An empty summary keeps the title already shown; the program's name is used only while there
    // is no title at all.
    if (!summary.isEmpty()) {
        setWindowTitle(summary);
        m_meetingSummary = summary;
        fitMeetingSummaryLabel();
    } else if (windowTitle().isEmpty()) {
        setWindowTitle(QStringLiteral("Kivo"));
    }
    // The reconnecting alert goes once the user is back in the call.
    if (m_meetingReconnectingAlert && m_meeting && m_call && m_call->state() != kCallStateFailed) {
        const std::shared_ptr<Profile> current = Session::currentProfile();
        const std::shared_ptr<CallParticipation> own =
            m_call->participationWithProfileId(current ? current->profileId() : std::nullopt);
        // The joined state alone is not enough: the alert stays until the user's own participation
        // counts as present or checked in.
        if (own && own->isPresentOrCheckedIn()) {
            ErrorMessageCoodinator::closeAlert(m_meetingReconnectingAlert);
            m_meetingReconnectingAlert.reset();
        }
    }
    // Until the window is built only the title follows the meeting.
    if (!m_uiInitialized)
        return;
    if (m_meetingControls)
        m_meetingControls->setupMeetingStateIcons();
    // A chat room that came late opens the chat area at half the panel's height.
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (m_meeting && m_meeting->chatRoom() && !m_chatPane && current && current->hasMessagingPermission()) {
        QSplitter* split = m_ui->rosterAndChatSplitView;
        // Used twice, before the pane is made and again after the chat area is shown, because
        // showing a child makes a splitter share out its space anew. A height of 601 gives 300.
        const int half = split->height() / 2;
        setDividerPosition(split, half);
        initializeChatView();
        m_ui->chatContrainerView->show();
        setDividerPosition(split, half);
        applySplitHandles();
    }
    if (m_rosterPane)
        m_rosterPane->updateUIWithCall(m_call);
    if (m_videoPane)
        m_videoPane->updateVideoViewWithCall(m_call);
    if (m_screenPane)
        m_screenPane->setTitlebarTitle(m_screenPresenter);
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMeetingControlUpdateNotification));
    if (m_meetingControls)
        m_meetingControls->updateMeetingPinButtonAndIcons();
    if (m_floatingControls)
        m_floatingControls->updateLayout();
    // Event mode that has just begun turns a listener's own camera off, once.
    const std::shared_ptr<Meeting> callMeeting = m_call ? m_call->meeting() : nullptr;
    const bool eventMode = callMeeting && callMeeting->isEventMode();
    if (m_videoPane && eventMode && m_meeting && !m_meeting->isOrganizedOrAdministeredByCurrentUser()
        && m_lastEventModeStatus != eventMode)
        m_videoPane->enableMyVideo(false);
    // Stored whether or not a camera was turned off. A video pane opened later in the same event
    // mode is therefore left alone, while leaving event mode and entering it again counts as a new
    // beginning.
    m_lastEventModeStatus = eventMode;
}

// The records

void MeetingWindowController::setMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (!meeting)
        return;
    // The window stays with the record it has: a different object only lends its values and is
    // then let go. Delegate and subscription below therefore apply to the held record, not to the
    // argument.
    if (m_meeting && m_meeting != meeting)
        m_meeting->updateModelPropertiesWithModel(*meeting);
    else
        m_meeting = meeting;
    m_meeting->setDelegate(m_receiver);
    // A meeting that has not been saved is not subscribed to; passing it to setMeeting again after
    // the save does that.
    if (!m_meeting->isNew()) {
        KLOG_INFO("subscribing to %s in %s", qPrintable(m_meeting->channel()), qPrintable(m_meeting->description()));
        m_meeting->subscribe();
    }
    setNeedsLayout();
}

void MeetingWindowController::setCall(const std::shared_ptr<Call>& call)
{
    if (!call)
        return;
    // The first call is joined; a later one only updates the call already held, so the window
    // never joins a second time from here.
    if (!m_call) {
        // Runs before joinCall, so the callback gets a window whose m_call is still empty and
        // whose join has not begun.
        if (m_callbacks.callWasCreated)
            m_callbacks.callWasCreated(*this);
        joinCall(call);
    } else if (m_call != call && !m_call->updateModelPropertiesWithModel(*call)) {
        // A merge that returns false ends here, without a layout.
        return;
    }
    setNeedsLayout();
}

void MeetingWindowController::joinCall(const std::shared_ptr<Call>& call)
{
    // The earlier call loses its delegate first, so that a late event from it does not reach the
    // window. The receiver then learns the new call and becomes its delegate before join is
    // called: concernsWindow can already match states that are posted while the joining runs.
    if (m_call)
        m_call->setDelegate(nullptr);
    m_call = call;
    m_receiver->setCall(call);
    call->setDelegate(m_receiver);
    becomeScreenClientDelegate();
    if (!call->modelId()) {
        KLOG_WARNING("the meeting's call has no id; it is not joined");
        return;
    }
    call->join();
    promptForExternalAudioDevice();
}

void MeetingWindowController::becomeScreenClientDelegate()
{
    const std::shared_ptr<CallScreenClient> screen = m_call ? m_call->screenClient() : nullptr;
    // A client that was already taken is left alone, so this may be called repeatedly. The client
    // is remembered weakly, and cleanUp uses the same pointer to detach from exactly this one.
    if (!screen || m_screenClient.lock() == screen)
        return;
    screen->setDelegate(m_receiver);
    m_screenClient = screen;
}

void MeetingWindowController::promptForExternalAudioDevice()
{
    // A saved device for either direction means that the user has already chosen, so the question
    // is not asked.
    if (m_environment.savedInputDeviceId() || m_environment.savedOutputDeviceId())
        return;
    const QList<AudioDevice> devices = m_environment.audioDevices();
    std::optional<AudioDevice> found;
    for (const AudioDevice& device : devices) {
        // A device counts as two-way when the list holds an equal entry with different direction
        // flags. With one entry for a headset's input and an equal one for its output, the first
        // is matched by the second. Each entry is also compared with itself, but its own flags are
        // the same and do not count.
        const bool bothWays = std::any_of(devices.begin(), devices.end(), [&device](const AudioDevice& other) {
            return device.isEqual(other)
                && (other.isInput() != device.isInput() || other.isOutput() != device.isOutput());
        });
        // The first match in list order wins, and built-in and default devices are passed over.
        if (bothWays && !device.isBuiltIn() && !device.isDefault()) {
            found = device;
            break;
        }
    }
    if (!found || !m_call || !m_call->isAudioEnabled())
        return;
    const AudioDevice device = *found;
    // The buttons may be clicked long after this method has returned, so the blocks hold the
    // window weakly and the device as a copy.
    const QPointer<MeetingWindowController> self = this;
    pushCallAlert(
        applicationString("Use External Audio Device"),
        stringWithFormat(applicationString("You have a “%@” attached to your computer. Would you like to use it "
                                           "for Kivo calls?"),
                         {device.name()}),
        {applicationString("Use Device"), applicationString("Cancel")},
        [self, device] {
            if (self)
                self->m_environment.useAudioDevice(device);
        },
        [self] {
            if (self)
                self->m_environment.useAudioDevice(std::nullopt);
        });
}

void MeetingWindowController::closeJoinPanelWindow()
{
    if (const std::shared_ptr<JoinPanel> panel = m_manager.existingWindowControllerForMeeting(m_meeting))
        panel->close();
}

// Call states

void MeetingWindowController::registerForNotifications()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The state block can run on another thread while the window is going away. It therefore holds
    // the receiver weakly and asks it only whether the call concerns the window.
    const std::weak_ptr<Receiver> receiver = m_receiver;
    // On the posting thread: only the check, then the main queue in posting order.
    m_observers << center.addObserverForName(
        QLatin1String(ActiveCallStateChangedNotification), nullptr, nullptr,
        [receiver](const Notification& notification) {
            const std::shared_ptr<Receiver> strong = receiver.lock();
            if (!strong)
                return;
            if (!notification.object()) {
                Q_ASSERT_X(false, "activeCallStateChanged", "Invalid parameter not satisfying: call");
                KLOG_ERROR("a call state arrived without its call; ignored");
                return;
            }
            // States of other calls stop here, before anything is queued.
            if (!strong->concernsWindow(notification.object()))
                return;
            // Both values are taken out on the posting thread, so the queued work needs only two
            // integers. The receiver is locked again there, because it or the window may have gone
            // between posting and handling.
            const int state = Call::stateWithNotification(notification);
            const int status = notification.userInfo().value(QLatin1String(kActiveCallStateChangedStatusKey)).toInt();
            DispatchQueue::main()->async([receiver, state, status] {
                if (const std::shared_ptr<Receiver> live = receiver.lock())
                    if (MeetingWindowController* window = live->window())
                        window->handleCallState(state, status);
            });
        });
    // Delivered on the main queue, as are the observers below, so their blocks may use the window
    // directly.
    m_observers << center.addObserverForName(QLatin1String(kMuteButtonStateUpdatedNotification), nullptr,
                                             DispatchQueue::main(), this,
                                             [](const Notification& notification, MeetingWindowController* window) {
                                                 window->muteButtonStateUpdate(notification.userInfo());
                                             });
    m_observers << center.addObserverForName(
        QLatin1String(kUserPressedFullScreenShortCutNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, MeetingWindowController* window) { window->userPressedFullScreenShortCut(); });
    // The muted notice is for a user who is working elsewhere; once the program is active again a
    // pending one is dropped.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_shouldShowMutedNotificationBanner = false;
    });
    // Only guests are watched for the push connection, so the push firewall alert is not raised
    // from here for signed-in users.
    if (isGuest())
        m_juggernautObserver = center.addObserverForName(
            QLatin1String(JuggernautConnectionStateNotification), nullptr, DispatchQueue::main(), this,
            [](const Notification& notification, MeetingWindowController* window) {
                const int state = notification.userInfo().value(QLatin1String(JuggernautConnectionState)).toInt();
                // State 2 counts as connected and closes an alert left from an earlier failure.
                // State 5 asks for the alert, which showPushFirewallAlert refuses once the server
                // has been reached.
                if (state == 2) {
                    window->m_hasReachedPushServer = true;
                    ErrorMessageCoodinator::closeAlert(window->m_pushFirewallAlert);
                } else if (state == 5) {
                    window->showPushFirewallAlert();
                }
            });
}

void MeetingWindowController::unregisterForNotifications()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // exchange empties the list before the observers are removed, so a second run finds nothing to
    // do. cleanUp, which calls this, can run twice for one window.
    for (const std::shared_ptr<NotificationObserver>& observer : std::exchange(m_observers, {}))
        center.removeObserver(observer);
    disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    if (const std::shared_ptr<NotificationObserver> observer = std::exchange(m_juggernautObserver, nullptr))
        center.removeObserver(observer);
}

void MeetingWindowController::handleCallState(int state, int status)
{
    // The status refines three of the states: abnormal disconnection, failure and the server's
    // hang-up. A status of 67 leads to the audio system alert in the first two, while 7 and 66
    // have a meaning only for a failure.
    switch (state) {
    case kCallStateUnknown: KLOG_WARNING("unknown call state"); break;
    case kCallStateJoined:
        m_hasReachedAudioServer = true;
        // The callback is taken out before it runs, so a second joined state, after a reconnection
        // for example, does not report the join again.
        if (auto joined = std::exchange(m_callbacks.callDidJoin, nullptr))
            joined(*this);
        // Called directly rather than requested, so a reconnecting alert can go without waiting
        // for another turn.
        updateLayout();
        break;
    case kCallStateRejoining: showCallReconnecting(); break;
    case kCallStateDisconnectedAbnormally:
        if (status == 67)
            showAudioSystemFailed();
        else
            showAudioFirewallAlert();
        break;
    case kCallStateFailed:
        // Status 7 has two readings: with both an input and an output device present the audio
        // system is reported as failed, otherwise the lack of devices is.
        if (status == 7) {
            if (m_environment.hasInputAndOutputDevice())
                showAudioSystemFailed();
            else
                showAudioSystemNoDevices();
        } else if (status == 66) {
            showPolyFailed(66);
        } else if (status == 67) {
            showAudioSystemFailed();
        } else {
            showCallFailed();
        }
        break;
    case kCallStateServerHungUp: showCallHungup(status); break;
    default: break;
    }
}

// Alerts

std::shared_ptr<Alert> MeetingWindowController::pushCallAlert(const QString& message, const QString& informative,
                                                              const QStringList& buttons, std::function<void()> first,
                                                              std::function<void()> second, QObject* target,
                                                              const QMap<int, QString>& keyEquivalents)
{
    // The common path of the call alerts. Alerts attached to this window are cleared first, even
    // when the new one goes to another target, so a new alert takes the place of the old. The two
    // functions belong to the first and second button, and an empty one leaves its button with
    // nothing to do but close. The alert is returned for callers that close it later or remember
    // that it was shown.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
    auto alert = std::make_shared<Alert>(message, informative, buttons);
    alert->setAlertStyle(AlertStyle::Informational);
    // The keys are button indexes. showAudioSystemFailed, for example, gives an empty text to
    // button 0 and the Return key to button 1, which makes the restart the answer to Return.
    for (auto key = keyEquivalents.begin(); key != keyEquivalents.end(); ++key)
        alert->setKeyEquivalent(key.key(), key.value());
    // Turns a plain function into the kind of callback the alert queue takes. An empty function
    // must become a null block, since a wrapper around it would throw when the button is clicked.
    const auto block = [](std::function<void()> work) -> ErrorMessageCoodinator::ButtonClickedBlock {
        if (!work)
            return nullptr;
        return [work = std::move(work)](void*, int) { work(); };
    };
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, block(std::move(first)),
                                          block(std::move(second)), nullptr, target ? target : this, nullptr);
    return alert;
}

namespace {

// A button's work on the window, while the window exists.
template <class Work>
std::function<void()> onWindow(MeetingWindowController* window, Work work)
{
    return [self = QPointer<MeetingWindowController>(window), work] {
        if (self)
            work(*self);
    };
}

void leaveReloading(MeetingWindowController& window)
{
    window.leaveMeetingWithReloadingMainWindow();
}

} // namespace

void MeetingWindowController::showCallReconnecting()
{
    // Kept so that updateLayout can close it once the user is back in the call. The dial-in text
    // is worded from the call as it is now, and leaving is the only button.
    m_meetingReconnectingAlert = pushCallAlert(applicationString("Reconnecting..."),
                                               stringWithFormat(QStringLiteral("To join the call from your phone:\n%@"),
                                                                {CallDecorator(m_call).dialInAlertString()}),
                                               {applicationString("Leave Call")}, onWindow(this, leaveReloading));
}

void MeetingWindowController::showScreenViewFirewallAlert()
{
    // The pointer is kept after the alert has been closed and so also serves as the mark that it
    // was shown; while it is set, no second alert of this kind appears.
    if (m_screenFirewallAlert || m_hasReachedScreenServer)
        return;
    m_screenFirewallAlert = pushCallAlert(
        applicationString("Unable to Connect to Screen Share Server"),
        applicationString("Kivo was not able to connect to the Screen Share Server. A firewall may be preventing you "
                          "from connecting. Would you like to use your Web browser to view the shared screen?"),
        {applicationString("Web Browser"), applicationString("Close")},
        onWindow(this, [](MeetingWindowController& window) {
            if (window.m_meeting)
                window.m_environment.openURL(window.m_meeting->screenShareUrl());
            window.closeScreenViewWindow();
        }));
}

void MeetingWindowController::showScreenShareFirewallAlert()
{
    pushCallAlert(applicationString("Unable to Connect to Screen Share Server"),
                  applicationString("Kivo was not able to connect to the Screen Share Server. A firewall may be "
                                    "preventing you from connecting. You will not be able to share your screen in "
                                    "this meeting."),
                  {applicationString("Close")});
}

void MeetingWindowController::showAudioFirewallAlert()
{
    // A firewall is suggested only while the audio server has not been reached and the suggestion
    // has not been made. After that a broken connection is treated as an ordinary failure, with an
    // offer to reconnect.
    if (m_audioFirewallAlert || m_hasReachedAudioServer) {
        showCallFailed();
        return;
    }
    m_audioFirewallAlert = pushCallAlert(
        applicationString("Unable to Connect to Audio Server"),
        applicationString("Kivo was not able to connect to the Audio Server. A firewall may be preventing you from "
                          "connecting. Would you like to switch to dial-in?"),
        {applicationString("Dial In"), applicationString("Exit Meeting")},
        onWindow(this, [](MeetingWindowController& window) { window.showSuggestDialInAlert(); }),
        onWindow(this, leaveReloading));
}

void MeetingWindowController::showPushFirewallAlert()
{
    if (m_pushFirewallAlert || m_hasReachedPushServer)
        return;
    m_pushFirewallAlert = pushCallAlert(
        applicationString("Unable to Connect to Push Server"),
        applicationString("Kivo was not able to connect to the Push Server. A firewall may be preventing you from "
                          "connecting. Would you like to try connecting again or join the meeting using your Web "
                          "browser?"),
        {applicationString("Use Browser"), applicationString("Retry")},
        onWindow(this, [](MeetingWindowController& window) {
            if (window.m_meeting)
                window.m_environment.openURL(window.m_meeting->screenShareUrl());
            window.closeScreenViewWindow();
        }));
}

void MeetingWindowController::showPolyFailed(int reason)
{
    // Reason 66 has its own text; any other is logged and gets the general message. In both cases
    // OK leaves the meeting.
    if (reason == 66) {
        pushCallAlert(applicationString("Unable to Join Multi Mic Session"),
                      applicationString("This meeting currently has no suitable Multi Mic host at your locale. Rejoin "
                                        "the call to try again."),
                      {applicationString("OK")}, onWindow(this, leaveReloading));
        return;
    }
    KLOG_ERROR("unknown poly fail reason %d", reason);
    pushCallAlert(applicationString("The server has disconnected you. Please check your meeting info and try again."),
                  QString(), {applicationString("OK")}, onWindow(this, leaveReloading));
}

void MeetingWindowController::showAudioSystemFailed()
{
    cancelAddCallers();
    pushCallAlert(applicationString("Error in Audio Subsystem"),
                  applicationString("Kivo encountered an error initializing the audio subsystem. Restart the audio "
                                    "subsystem and try joining your call again."),
                  {applicationString("Cancel"), applicationString("Restart Audio System")},
                  onWindow(this, leaveReloading),
                  onWindow(this,
                           [](MeetingWindowController& window) {
                               // Both buttons leave the meeting. This one restarts the audio
                               // system first, and nothing here joins the call again afterwards.
                               window.restartAudioSystem();
                               window.leaveMeetingWithReloadingMainWindow();
                           }),
                  nullptr, {{0, QString()}, {1, QStringLiteral("\r")}});
}

void MeetingWindowController::showAudioSystemNoDevices()
{
    pushCallAlert(applicationString("Microphone or Speakers not Found"),
                  applicationString("A microphone or speakers could not be found. Attach a microphone and speakers "
                                    "before enabling audio."),
                  {applicationString("OK")},
                  onWindow(this,
                           [](MeetingWindowController& window) {
                               // Keeps the user in the meeting and only toggles the call's audio,
                               // whereas both buttons of the audio system alert leave.
                               if (window.m_call)
                                   window.m_call->toggleAudio();
                           }),
                  {}, nullptr, {{0, QStringLiteral("\r")}});
}

void MeetingWindowController::restartAudioSystem()
{
    KLOG_INFO("restarting core audio");
    runPrivilegedHelper(QLatin1String(KivoAudioHelperLabel), *m_environment.processRunner);
}

void MeetingWindowController::showCallFailed()
{
    pushCallAlert(applicationString("Call Failed"), QString(),
                  {applicationString("Reconnect"), applicationString("Leave Call")},
                  onWindow(this,
                           [](MeetingWindowController& window) {
                               KLOG_INFO("User clicked reconnect");
                               // The same call object is joined again. Its delegate and the
                               // receiver's call are still set, so no other preparation is needed.
                               if (window.m_call)
                                   window.m_call->join();
                           }),
                  onWindow(this, leaveReloading));
}

void MeetingWindowController::showCallHungup(int reason)
{
    // Reasons 69 and 61 show the same sentence but end differently. 69 keeps the window open and
    // only turns this device's audio off; 61, 64 and unknown reasons go on to leave the meeting.
    if (reason == 69) {
        pushCallAlert(applicationString("You have joined this call from another device."), QString(),
                      {applicationString("OK")});
        m_manager.closeChooseMeetingAudioWindow();
        // toggleAudio switches either way, so without this test audio that is already off would be
        // turned on.
        if (m_call && m_call->isAudioEnabled())
            m_call->toggleAudio();
        return;
    }
    QString message;
    QString informative;
    if (reason == 61) {
        message = applicationString("You have joined this call from another device.");
    } else if (reason == 64) {
        message = applicationString("Unable to Join Meeting");
        informative = applicationString("This meeting has reached the maximum number of attendees. You will not be "
                                        "able to join the meeting.");
    } else {
        KLOG_ERROR("unknown hangup reason %d", reason);
        message = applicationString("The server has disconnected you. Please check your meeting info and try again.");
    }
    // Attached to the main window, because the next step closes this window and clears the alerts
    // attached to it.
    pushCallAlert(message, informative, {applicationString("OK")}, {}, {}, m_environment.mainWindow());
    leaveMeetingWithReloadingMainWindow();
}

void MeetingWindowController::showSuggestTurnOffVideoAlert()
{
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
    ++m_suggestTurnOffVideoAlertCount;
    pushCallAlert(applicationString("Poor Internet Connection"),
                  applicationString("Your Internet connection does not appear to be strong enough for both audio and "
                                    "video at this time. Turn off video to ensure the best audio quality."),
                  {applicationString("Ignore"), applicationString("Turn Off Video")}, {},
                  onWindow(this, [](MeetingWindowController& window) { window.finalizeVideoWindow(); }));
}

void MeetingWindowController::showSuggestDialInAlert()
{
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
    // Counted here and not in handlePoorNetworkEvent, so opening this alert from the audio
    // firewall alert also uses up one of the showings allowed to network events.
    ++m_suggestDialInAlertCount;
    pushCallAlert(applicationString("Poor Internet Connection"),
                  applicationString("Your Internet connection does not appear to be strong enough for Internet audio "
                                    "at this time. Would you like to dial in from your phone instead?"),
                  {applicationString("Ignore"), applicationString("Dial In")}, {},
                  onWindow(this, [](MeetingWindowController& window) {
                      // Has to come before leaveMeeting, which separates the call from its meeting
                      // and closes this window; for the same reason the alert goes to the main
                      // window.
                      CallDecorator(window.m_call).showDialinAlertViewInWindow(window.m_environment.mainWindow());
                      window.leaveMeeting();
                  }));
}

void MeetingWindowController::handlePoorNetworkEvent()
{
    // With a video panel the user is asked to give up video first; dialing in is suggested only
    // without one. Each suggestion passes at counts 0 and 1 and raises its own count when shown,
    // so an event finding a count of 2 shows nothing.
    if (hasVideoPanel()) {
        if (m_suggestTurnOffVideoAlertCount <= 1)
            showSuggestTurnOffVideoAlert();
    } else if (m_suggestDialInAlertCount <= 1) {
        showSuggestDialInAlert();
    }
}

// Leaving and closing

void MeetingWindowController::leaveMeeting()
{
    // The records are detached first, so that hanging up and closing do not report back into a
    // window that is on its way out. The meeting's call and m_call can be different objects, which
    // is why leaveCall detaches again. m_meeting itself is kept, because closeMeetingWindow still
    // reads who ended it and its chat room.
    m_shouldRestoreMeetingWindow = false;
    if (m_meeting) {
        KLOG_INFO("unsubscribing from %s in %s", qPrintable(m_meeting->channel()),
                  qPrintable(m_meeting->description()));
        m_meeting->unsubscribe();
        m_meeting->setDelegate(nullptr);
        if (const std::shared_ptr<Call> call = m_meeting->call()) {
            call->setDelegate(nullptr);
            call->setMeeting(nullptr);
        }
    }
    leaveCall();
    closeMeetingWindow();
    cleanUp();
}

void MeetingWindowController::endMeeting()
{
    // The end is asked for before leaving, since leaveMeeting unsubscribes from the meeting and
    // takes its delegate away.
    if (m_meeting)
        m_meeting->end();
    leaveMeeting();
}

void MeetingWindowController::leaveMeetingWithReloadingMainWindow()
{
    // The main window is reloaded last, so that its table is rebuilt after the call has been hung
    // up and the meeting detached.
    leaveMeeting();
    m_environment.reloadMainWindow();
}

void MeetingWindowController::leaveCall()
{
    if (!m_call)
        return;
    // The object stays in m_call afterwards, hung up and without a meeting; later code may still
    // read it, but its events no longer come here.
    m_call->hangup();
    m_call->setMeeting(nullptr);
    m_call->setDelegate(nullptr);
}

void MeetingWindowController::proxyAuthRequired()
{
    // The meeting is left before the proxy settings open, and nothing here joins it again when
    // they close.
    leaveMeetingWithReloadingMainWindow();
    if (m_environment.showProxySettings)
        m_environment.showProxySettings();
}

bool MeetingWindowController::shouldShowMeetingEndedAlert() const
{
    // True only when somebody else ended the meeting and its join panel is not on screen. A
    // meeting that was merely left has no ender and gives false, as does one the user ended.
    // Without a session profile any ender counts as somebody else. closeMeetingWindow relies on
    // true meaning that there is an ender to name.
    const std::shared_ptr<JoinPanel> panel = m_manager.existingWindowControllerForMeeting(m_meeting);
    if (panel && panel->isVisible())
        return false;
    const std::shared_ptr<Profile> ender = m_meeting ? m_meeting->ender() : nullptr;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return ender && !(current && ender->isEqualTo(current.get()));
}

void MeetingWindowController::closeMeetingWindow()
{
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
    const bool guest = isGuest();
    if (!guest)
        cancelAddCallers();
    if (shouldShowMeetingEndedAlert()) {
        QStringList buttons{applicationString("Close")};
        // Guests get Close alone, so the feedback block below, which belongs to the second button,
        // cannot be reached by them.
        if (!guest)
            buttons << applicationString("Leave Feedback");
        // The sentence is built in two steps: the name Ann first gives "Ann has" and then "Ann has
        // ended this call."
        const QString ender = stringWithFormat(applicationString("%@ has"), {m_meeting->ender()->fullName()});
        auto alert =
            std::make_shared<Alert>(applicationString("Call Ended"),
                                    stringWithFormat(applicationString("%@ ended this call."), {ender}), buttons);
        alert->setAlertStyle(AlertStyle::Informational);
        // The feedback button may be clicked after the window has gone. The meeting is therefore
        // stored outside the window, and the block works on its own copy of the environment; it
        // clears the stored meeting once feedback has been asked for.
        m_environment.setLastEndedMeeting(m_meeting);
        const Environment environment = m_environment;
        ErrorMessageCoodinator::pushAlertView(
            alert, kErrorMessageTypeDefault, nullptr,
            [environment](void*, int) {
                const std::shared_ptr<Meeting> ended = environment.lastEndedMeeting();
                environment.showFeedbackForCall(ended ? ended->call() : nullptr);
                environment.setLastEndedMeeting(nullptr);
            },
            nullptr, m_environment.mainWindow(), nullptr);
    } else if (m_manager.meetingWindowController().get() == this) {
        // This may drop the last reference to the window while the method is still running. The
        // factory's deleter puts the deletion off to the event loop, so the lines below can go on
        // using the members. When the ended alert is shown instead, cleanUp does the releasing.
        m_manager.setMeetingWindowController(nullptr);
    }
    // Must be set before close: otherwise closeEvent refuses the event and asks the control bar to
    // end or leave.
    m_closing = true;
    close();

    // A join panel that is still on screen keeps its place in the manager; a hidden one is removed
    // from it.
    const std::shared_ptr<JoinPanel> panel = m_manager.existingWindowControllerForMeeting(m_meeting);
    if (!panel || !panel->isVisible())
        m_manager.removeWindowController(panel.get());
    // A guest's session ends together with the meeting, and the sign-in window is asked for before
    // the logout. For signed-in users the closing is announced by a notification instead.
    if (guest) {
        if (m_environment.showSignInWindow)
            m_environment.showSignInWindow();
        m_environment.logoutAnonymousSession();
    } else {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kKivoMeetingWindowClosedNotification));
    }
    m_environment.updateChatRoomSettings(m_meeting ? m_meeting->chatRoom() : nullptr);
}

void MeetingWindowController::cleanUp()
{
    // Undoes what the constructor and the panes have set up. It can run twice for one window, from
    // closeEvent during closing and again at the end of leaveMeeting, so each step added here must
    // bear being repeated; the exchanged flags and reset pointers serve that.
    if (m_meetingPinPopoverContentViewController)
        m_meetingPinPopoverContentViewController->setDelegate(nullptr);
    closeMeetingControlsWindow();
    // The splitters' signals are cut before the panes are taken away, since that can move the
    // dividers and would call back into a window being taken apart.
    for (QSplitter* split : {m_ui->rosterAndChatSplitView, m_ui->splitView, m_ui->videoAndScreenSplitView})
        split->disconnect(this);
    unregisterForNotifications();
    m_environment.dismissMutedNotification();
    turnOnScreenSleepMode();
    finalizeMeetingControl();
    finalizeRosterView();
    finalizeChatView();
    finalizeContactsPicker();
    finalizeVideoWindow();
    finalizeScreenShareView();
    setIsSelecting(false);
    setIsSharing(false);
    // No event will end the control of the user's desktop now: the windows hide from the capture.
    if (std::exchange(m_isRemoteControlled, false))
        KivoAppearanceUtility::hideKivoWindows();
    if (m_chooseMeetingAudioWindowController)
        m_chooseMeetingAudioWindowController->close();
    // Tested first, because the manager may already hold another window or none.
    if (m_manager.meetingWindowController().get() == this)
        m_manager.setMeetingWindowController(nullptr);
    if (const std::shared_ptr<CallScreenClient> screen = m_screenClient.lock())
        screen->setDelegate({});
    m_screenClient.reset();
    setEscObserved(false);
    setPointerTracked(false);
    m_cleanedUp = true;
}

void MeetingWindowController::closeEvent(QCloseEvent* event)
{
    // A close that did not come from closeMeetingWindow is refused, and the end-or-leave action
    // runs at a later turn, outside the close event. If it leads to leaveMeeting,
    // closeMeetingWindow sets m_closing and its own close then passes.
    if (!m_closing) {
        // The close box ends or leaves as the control bar's end button does.
        event->ignore();
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_meetingControls)
                    m_meetingControls->endOrLeaveAction(this);
                else
                    leaveMeeting();
            },
            Qt::QueuedConnection);
        return;
    }
    event->accept();
    cleanUp();
}

bool MeetingWindowController::event(QEvent* event)
{
    // Covers a user who is already muted and then turns to another window. The flag is cleared
    // with the notice, so one request gives one notice, from here or from muteButtonStateUpdate,
    // whichever comes first.
    if (event->type() == QEvent::WindowDeactivate && m_shouldShowMutedNotificationBanner && m_call && m_call->muted()) {
        m_environment.presentMutedNotification(m_meeting ? m_meeting->summary() : QString(),
                                               applicationString("Muted"));
        m_shouldShowMutedNotificationBanner = false;
    }
    return QMainWindow::event(event);
}

void MeetingWindowController::muteButtonStateUpdate(const QVariantMap& userInfo)
{
    bool muted = false;
    // The state sent with the notification is used when there is one, as callParticipationWasMuted
    // sends it. Otherwise the active call is asked, and it counts as muted only while its audio is
    // enabled.
    if (userInfo.contains(QLatin1String(kMutedStateKey))) {
        muted = userInfo.value(QLatin1String(kMutedStateKey)).toBool();
    } else {
        const std::shared_ptr<Call> active = Call::activeCall();
        muted = active && active->isAudioEnabled() && active->muted();
    }
    // Covers the opposite order to event: the mute arrives when the window is already inactive, so
    // no deactivation follows that could show the notice.
    if (muted && !isActiveWindow() && m_shouldShowMutedNotificationBanner) {
        m_environment.presentMutedNotification(m_meeting ? m_meeting->summary() : QString(),
                                               applicationString("Muted"));
        m_shouldShowMutedNotificationBanner = false;
    }
}

// Display sleep

void MeetingWindowController::turnOffScreenSleepMode()
{
    // The flag pairs each inhibit with one release. Repeated calls of either method do nothing,
    // which cleanUp needs because it can run twice.
    if (m_assertionTaken)
        return;
    m_assertionTaken = true;
    m_inhibitor->inhibit(QLatin1String(kMeetingDisplaySleepReason));
}

void MeetingWindowController::turnOnScreenSleepMode()
{
    if (!m_assertionTaken)
        return;
    m_assertionTaken = false;
    m_inhibitor->release();
}

// Queries

bool MeetingWindowController::isCallConnected() const
{
    // Only a one-to-one call can count as not connected; other meetings, and a window without a
    // meeting, give true at once. One person present gives false, two give true.
    if (!m_meeting || !m_meeting->isOneToOneCall())
        return true;
    return m_call && m_call->presentCount() > 1;
}

bool MeetingWindowController::isMeetingInEventMode() const
{
    // Reads the meeting of the call, not m_meeting, so the answer turns false once leaveCall has
    // taken the meeting from the call.
    const std::shared_ptr<Meeting> meeting = m_call ? m_call->meeting() : nullptr;
    return meeting && meeting->isEventMode();
}

void MeetingWindowController::setIsSharing(bool sharing)
{
    // Sharing and selecting exclude each other: turning one on clears the other, while turning one
    // off leaves the other as it is. A user who is selecting and then starts to share ends with
    // sharing true and selecting false, without a separate call.
    if (sharing == m_isSharing)
        return;
    m_isSharing = sharing;
    if (sharing)
        m_isSelecting = false;
}

void MeetingWindowController::setIsSelecting(bool selecting)
{
    if (selecting == m_isSelecting)
        return;
    m_isSelecting = selecting;
    if (selecting)
        m_isSharing = false;
}

void MeetingWindowController::setChooseMeetingAudioWindowController(ChooseMeetingAudioWindowController* controller)
{
    // Remembered so that cleanUp can close that window together with this one.
    m_chooseMeetingAudioWindowController = controller;
}

} // namespace kivo
