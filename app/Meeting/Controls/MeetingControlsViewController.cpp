/*
 * Builds a meeting's control bar from one of two forms and keeps the titles, images, tool tips and
 * menus of its buttons in step with the call, the meeting and the video pane. Clicks act on the
 * call, the call manager or the meeting window. Changes to the mute, audio and video state come
 * back as notifications, whose observers repaint the buttons. The window controller, and through
 * it the call and the meeting, is looked up anew at each use, so null is a normal answer. Geometry
 * has an order: the button row is placed first, then the meeting ID button beside it, then the
 * state icons beside that.
 */
#include "app/Meeting/Controls/MeetingControlsViewController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Meeting/Window/MeetingWindowPanes.h"
#include "app/Shell/NotificationManager.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/MeetingPinButton.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/ProfileArrayAdditions.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "media/audio_client/client/AudioClient.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"

#include "ui_MeetingControlsViewController.h"
#include "ui_MeetingControlsViewControllerNarrow.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace kivo {

namespace {

// Appended to the titles of buttons that open a menu; its leading space keeps it off the word, and
// titles built with it are measured with it included.
const QString kControlBarMenuMark = QStringLiteral(" \u2335");

// A function rather than a constant like the one above, since a namespace-level QFont would be
// built before the application object exists.
QFont controlBarTitleFont()
{
    return KivoFonts::helveticaNeueNormal(11.0);
}

} // namespace

// With a null manager the bar works on the shared call manager and the current meeting window. The
// steps depend on each other: the form creates the controls, the lookups fill the pointers, the
// menus and connections follow, and awakeFromNib() comes last because it uses them.
MeetingControlsViewController::MeetingControlsViewController(Layout layout, QWidget* parent,
                                                             ConferenceCallManager* manager)
    : QWidget(parent), m_layout(layout), m_manager(manager)
{
    addObservers();
    // The layout decides which controls exist; one it lacks stays null.
    if (layout == Layout::Toolbar)
        Ui::MeetingControlsViewController().setupUi(this);
    else
        Ui::MeetingControlsViewControllerNarrow().setupUi(this);
    // The Ui objects above are temporaries, but the widgets they made live on as children of the
    // bar, so they are found again by type and object name. A control renamed in a form but not
    // here gives a null pointer, and the code below then passes over it without a message.
    m_audioOrMuteButton = findChild<HoverButton*>(QStringLiteral("audioOrMuteButton"));
    m_videoButton = findChild<HoverButton*>(QStringLiteral("videoButton"));
    m_screenButton = findChild<HoverButton*>(QStringLiteral("screenButton"));
    m_moreButton = findChild<HoverButton*>(QStringLiteral("moreButton"));
    m_settingsButton = findChild<HoverButton*>(QStringLiteral("settingsButton"));
    m_endButton = findChild<HoverButton*>(QStringLiteral("endButton"));
    m_meetingPinButton = findChild<MeetingPinButton*>(QStringLiteral("meetingPinButton"));
    m_unreadCountButton = findChild<HoverButton*>(QStringLiteral("unreadCountButton"));
    m_exitFullScreenButton = findChild<HoverButton*>(QStringLiteral("exitFullScreenButton"));
    // Comes before awakeFromNib(), which goes on to the menu titles and, through updateControls(),
    // to the states of the menu items.
    buildMenus();

    // Skips a control that the layout lacks and hands the clicked button to the action as its
    // sender. With the bar as the connection's context, Qt drops the connection when the bar is
    // destroyed.
    const auto connectAction = [this](HoverButton* button, void (MeetingControlsViewController::*action)(QObject*)) {
        if (button)
            connect(button, &HoverButton::clicked, this, [this, button, action] { (this->*action)(button); });
    };
    connectAction(m_audioOrMuteButton, &MeetingControlsViewController::audioOrMuteAction);
    connectAction(m_videoButton, &MeetingControlsViewController::startOrStopVideoAction);
    connectAction(m_screenButton, &MeetingControlsViewController::userClickedScreenButton);
    connectAction(m_moreButton, &MeetingControlsViewController::userClickedMoreButton);
    connectAction(m_settingsButton, &MeetingControlsViewController::userClickedSettingsButton);
    connectAction(m_endButton, &MeetingControlsViewController::endOrLeaveAction);
    connectAction(m_meetingPinButton, &MeetingControlsViewController::userClickedMeetingPinButton);
    connectAction(m_unreadCountButton, &MeetingControlsViewController::userClickedUnreadCountButton);
    connectAction(m_exitFullScreenButton, &MeetingControlsViewController::userClickedExitFullScreenButton);
    awakeFromNib();
}

// Cuts the ways back into the bar before its members go: the notification observers, the signals
// of the menus and their items, and the alerts attached to its window.
MeetingControlsViewController::~MeetingControlsViewController()
{
    for (const ObserverToken& token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    // No item reaches the bar any more, even from a menu still on its way out.
    for (QMenu* menu : {m_audioDevicesMenu.data(), m_videoDevicesMenu.data(), m_shareScreenSubmenu.data(),
                        m_settingsMenu.data(), m_screenMenu.data(), m_moreMenu.data()})
        if (menu) {
            // Disconnecting the menu does not cover its actions, which are separate senders; they
            // are disconnected one by one below.
            menu->disconnect(this);
            for (QAction* item : menu->actions())
                item->disconnect(this);
        }
    // muteCall() and endOrLeaveAction() push their alerts with this same window().
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window());
}

// Registers the bar's observers with the main queue, as the blocks touch widgets. Tokens from an
// earlier call are removed first, so calling this again does not make the bar react twice to one
// notification.
void MeetingControlsViewController::addObservers()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const ObserverToken& token : std::as_const(m_observers))
        center.removeObserver(token);
    m_observers.clear();
    const std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    const auto observe = [&](const char* name,
                             std::function<void(const Notification&, MeetingControlsViewController*)> block) {
        // The bar is passed as the observer and comes back to the block as its second argument, so
        // the blocks below capture nothing. The token is kept because it is what removes the
        // observer later.
        m_observers << center.addObserverForName<MeetingControlsViewController>(QLatin1String(name), nullptr, main,
                                                                                this, std::move(block));
    };
    observe(kMuteButtonStateUpdatedNotification,
            [](const Notification& n, MeetingControlsViewController* self) { self->muteButtonStateUpdated(n); });
    observe(kVideoButtonStateUpdatedNotification,
            [](const Notification& n, MeetingControlsViewController* self) { self->videoButtonStateUpdated(n); });
    // The screen menu's items come with their own code; the bar refreshes what it shows.
    observe(kScreenClientStoppedSharingNotification,
            [](const Notification&, MeetingControlsViewController* self) { self->updateShareControls(); });
    observe(kScreenClientStartedSharingNotification, [](const Notification& n, MeetingControlsViewController* self) {
        self->updateShareControls();
        // Three cases are kept apart: true, false and not given. A missing key becomes nullopt,
        // where a plain toBool() would turn it into false.
        const QVariant controlling = n.userInfo().value(QLatin1String(kIsRemoteControllingKey));
        self->updateRemoteControlMenuItem(controlling.isValid() ? std::optional<bool>(controlling.toBool())
                                                                : std::nullopt);
    });
    observe(kViewScreenItemUpdateNotification,
            [](const Notification&, MeetingControlsViewController* self) { self->updateViewScreenControls(); });
    observe(kEnableOrDisalbeAudioNotification,
            [](const Notification&, MeetingControlsViewController* self) { self->refreshAudioButton(); });
    observe(kAudioClientDeviceEvent,
            [](const Notification&, MeetingControlsViewController* self) { self->updateDeviceMenuItems(); });
    observe(kMeetingControlUpdateNotification,
            [](const Notification&, MeetingControlsViewController* self) { self->updateControls(); });
}

// Applies the bar's common colour and font with the title. A null button is ignored, so callers
// can pass a control that their layout may lack.
void MeetingControlsViewController::setTitle(HoverButton* button, const QString& title)
{
    if (button)
        HoverButton::configureHoverButton(button, title, KivoColors::kivoLaunchpadBlueForegroundColor(),
                                          controlBarTitleFont());
}

// Takes image names, not images; like setTitle(), it ignores a null button.
void MeetingControlsViewController::setImages(HoverButton* button, const QString& normal, const QString& hover,
                                              const QString& pressed)
{
    if (button)
        button->configureHoverButtonImagesWithNormalImageName(normal, hover, pressed);
}

// Has two parts: the block under the flag sets the bar up once, and the rest, from the tool tips
// on, only sets current values and can run again.
void MeetingControlsViewController::awakeFromNib()
{
    // Repeating this block would narrow an anonymous user's bar by another 62 and create three
    // more state icons.
    if (!m_didAwakeFromNib) {
        m_didAwakeFromNib = true;
        const struct {
            HoverButton* button;
            const char* image;
            QString title;
        } fixed[] = {
            {m_audioOrMuteButton, "call_control_mute", QStringLiteral("Mute")},
            {m_videoButton, "call_control_video", QStringLiteral("Video")},
            {m_screenButton, "call_control_screen", QStringLiteral(" Screen") + kControlBarMenuMark},
            {m_moreButton, "call_control_more", QStringLiteral(" More") + kControlBarMenuMark},
            {m_settingsButton, "call_control_settings", QStringLiteral(" Settings") + kControlBarMenuMark},
            {m_endButton, "call_control_end", QStringLiteral("End")},
        };
        for (const auto& row : fixed) {
            if (row.button)
                row.button->setImagePosition(Button::ImagePosition::ImageAbove);
            // The other two image names are derived from the first: "call_control_end" also needs
            // "call_control_end_hover" and "call_control_end_press".
            const QString image = QLatin1String(row.image);
            setImages(row.button, image, image + QStringLiteral("_hover"), image + QStringLiteral("_press"));
            setTitle(row.button, row.title);
        }
        // An anonymous session has no More button. In the toolbar the buttons to its right move
        // left by 62, so one at x 300 goes to 238, and the bar then narrows by the same 62. This
        // has to precede the margin measurement below, which would otherwise record the wider
        // arrangement.
        if (Session::currentSessionIsAnonymous()) {
            if (m_moreButton) {
                // The toolbar's row closes up behind it (the narrow bar spaces its buttons itself).
                if (m_layout == Layout::Toolbar)
                    for (QWidget* after : std::initializer_list<QWidget*>{m_settingsButton, m_endButton})
                        if (after && after->x() > m_moreButton->x())
                            after->move(after->x() - 62, after->y());
                // Taking the button out of its parent removes it from the bar at once, while
                // deleteLater() leaves the deletion itself to the event loop.
                m_moreButton->setParent(nullptr);
                m_moreButton->deleteLater();
                // A null pointer makes buttonRow() and the other users of this member treat the
                // button as one the layout never had.
                m_moreButton = nullptr;
            }
            resize(width() - 62, height());
        }
        // Measures the free space right of the row, which placeButtonRow() then preserves.
        // QRect::right() is x + width - 1, hence the + 1: a button at x 630 that is 60 wide ends
        // at 690, and in a bar 700 wide the margin is 10.
        int rowRight = 0;
        for (QWidget* button : buttonRow())
            rowRight = std::max(rowRight, button->geometry().right() + 1);
        m_buttonRowRightMargin = width() - rowRight;
        initializeMeetingStateIcons();
        configureButtons();
        configureMeetingPinButton();
    }
    if (m_settingsButton)
        m_settingsButton->setToolTip(QStringLiteral("Change audio, video or meeting settings"));
    if (m_moreButton)
        m_moreButton->setToolTip(QStringLiteral("Additional actions"));
    if (m_unreadCountButton)
        m_unreadCountButton->setToolTip(QStringLiteral("Click to view chat messages"));
    if (m_exitFullScreenButton)
        m_exitFullScreenButton->setToolTip(QStringLiteral("Exit Full Screen mode"));
    setInitialMenuTitles();
    updateControls();
    updateLayout(isFullScreen());
    setVideoButtonState(false);
    initializeAutomationIdentifiers();
    initializeAutomationIdentifiersForEndButton();
}

// Covers buttons that are not in the fixed table of awakeFromNib(). The unread badge has no title
// yet; updateUnreadCountButton() sets it along with the count.
void MeetingControlsViewController::configureButtons()
{
    setImages(m_exitFullScreenButton, QStringLiteral("sm_fullscreen_stop"), QStringLiteral("sm_fullscreen_stop_hover"),
              QStringLiteral("sm_fullscreen_stop_press"));
    setImages(m_unreadCountButton, QStringLiteral("meeting_chat_unread_badge"),
              QStringLiteral("meeting_chat_unread_badge_hover"), QStringLiteral("meeting_chat_unread_badge_press"));
    if (m_meetingPinButton)
        m_meetingPinButton->setBorderColor(KivoColors::blueHoverButtonColor());
}

// Creates the icons hidden and without a position; setupMeetingStateIcons() shows and places them.
// They are children of the bar, which deletes them. The size of 20 is also used there to centre
// them on the meeting ID button, so the two must change together.
void MeetingControlsViewController::initializeMeetingStateIcons()
{
    const auto icon = [this](const char* image, const char* tip) {
        auto* view = new QLabel(this);
        view->setFixedSize(20, 20);
        view->setScaledContents(true);
        view->setPixmap(applicationImage(QLatin1String(image)));
        view->setToolTip(QLatin1String(tip));
        view->hide();
        return view;
    };
    m_recordIcon = icon("meeting_record", "Meeting is being recorded");
    m_lockIcon = icon("meeting_lock", "Meeting is locked");
    m_eventIcon = icon("meeting_event", "Meeting is in Event Mode");
}

void MeetingControlsViewController::initializeAutomationIdentifiers()
{
    const struct {
        QObject* object;
        const char* identifier;
    } rows[] = {
        {m_audioOrMuteButton, "button_mute_meetingWindowLaunchpad"},
        {m_videoButton, "button_video_meetingWindowLaunchpad"},
        {m_screenButton, "button_screen_meetingWindowLaunchpad"},
        {m_moreButton, "button_more_meetingWindowLaunchpad"},
        {m_settingsButton, "button_settings_meetingWindowLaunchpad"},
        {m_meetingPinButton, "button_meetingID_meetingScreenLaunchpad"},
        {m_exitFullScreenButton, "button_exitFullScreen_meetingControlBar"},
        {m_unreadCountButton, "button_meetingID_screenShareTab"},
    };
    for (const auto& row : rows)
        if (row.object)
            setAutomationIdentifier(row.object, QLatin1String(row.identifier));
    // window() answers the bar itself while it has no parent, and then there is no surrounding
    // window to name.
    if (window() != this)
        setAutomationIdentifier(window(), QStringLiteral("unknown_meetingControlBar"));
}

// Chooses the identifier by the title the button shows, so it has to run again after each change
// of that title, as updateControls() does.
void MeetingControlsViewController::initializeAutomationIdentifiersForEndButton()
{
    if (m_endButton)
        setAutomationIdentifier(m_endButton,
                                m_endButton->title() == QLatin1String("Leave")
                                    ? QStringLiteral("button_leave_meetingWindowLaunchpad")
                                    : QStringLiteral("button_end_meetingWindowLaunchpad"));
}

// The manager given at construction wins; the shared one stands in when there was none.
ConferenceCallManager& MeetingControlsViewController::callManager() const
{
    return m_manager ? *m_manager : *ConferenceCallManager::sharedInstance();
}

// Looked up on each call and not kept, because the window can come and go during the bar's life.
// Null means no meeting window, and callers have to test for it.
MeetingWindowController* MeetingControlsViewController::meetingWindowController() const
{
    return m_manager ? MeetingWindowController::current(*m_manager) : MeetingWindowController::current();
}

// The call of the bar's own meeting window, null without a window. muteCall() and
// muteButtonStateUpdated() use Call::activeCall() instead.
std::shared_ptr<Call> MeetingControlsViewController::getCurrentCall() const
{
    MeetingWindowController* window = meetingWindowController();
    return window ? window->call() : nullptr;
}

std::shared_ptr<Meeting> MeetingControlsViewController::getCurrentMeeting() const
{
    MeetingWindowController* window = meetingWindowController();
    return window ? window->meeting() : nullptr;
}

bool MeetingControlsViewController::isFullScreen() const
{
    MeetingWindowController* window = meetingWindowController();
    return window && window->isFullScreen();
}

// False as well when there is no window or its video pane has not been made; toggleVideo() tells
// these cases apart itself.
bool MeetingControlsViewController::isMyVideoEnabled() const
{
    MeetingWindowController* window = meetingWindowController();
    MeetingVideoPane* video = window ? window->videoViewController() : nullptr;
    return video && video->isMyVideoEnabled();
}

// Repaints the bar from the current call, meeting and video pane without relying on what it showed
// before. A missing call counts as audio off, and a missing meeting gives the Leave button.
void MeetingControlsViewController::updateControls()
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    const std::shared_ptr<Call> call = getCurrentCall();
    const bool audioEnabled = call && call->isAudioEnabled();
    // Must come before the audio block further down. With audio off this passes false and paints
    // the ordinary Mute button, which that block then replaces with the Audio images, title and
    // tool tip.
    setMuteButtonState(audioEnabled && call->muted());
    updateMoreMenuItems();
    updateSwitchToDialInMenuItem();
    // Follows the same tests as endOrLeaveAction(), so that the title fits what a click does: End
    // for a one-to-one call or for a user who may end the meeting, Leave for the other
    // participants.
    if (m_endButton) {
        if (meeting && meeting->isOneToOneCall()) {
            setTitle(m_endButton, QStringLiteral("End"));
            m_endButton->setToolTip(QStringLiteral("End this call"));
        } else if (meeting && meeting->isEndableByCurrentUser()) {
            setTitle(m_endButton, QStringLiteral("End"));
            m_endButton->setToolTip(QStringLiteral("End this meeting"));
        } else {
            setTitle(m_endButton, QStringLiteral("Leave"));
            m_endButton->setToolTip(QStringLiteral("Leave this meeting"));
        }
        initializeAutomationIdentifiersForEndButton();
    }
    updateEnableOrDisableAudioMenuItem(audioEnabled);
    if (m_audioOrMuteButton) {
        // With audio on only the title is set here; the images and the tool tip already show muted
        // or not muted from setMuteButtonState() above.
        if (audioEnabled) {
            setTitle(m_audioOrMuteButton, QStringLiteral("Mute"));
        } else {
            setImages(m_audioOrMuteButton, QStringLiteral("call_control_audio"),
                      QStringLiteral("call_control_audio_hover"), QStringLiteral("call_control_audio_press"));
            setTitle(m_audioOrMuteButton, QStringLiteral("Audio"));
            m_audioOrMuteButton->setToolTip(QStringLiteral("Enable mic and speakers"));
        }
    }
    setVideoButtonState(isMyVideoEnabled());
    updateShareControls();
    setNotifyForAllCallEventsMenuItemState();
    setShowPreviewForMyOwnVideoMenuItemState();
}

// The answer to the notification that audioOrMuteAction() posts after switching the audio. It
// touches only the audio button and its menu item, without the full pass of updateControls().
void MeetingControlsViewController::refreshAudioButton()
{
    const std::shared_ptr<Call> call = getCurrentCall();
    const bool enabled = call && call->isAudioEnabled();
    const QString image = enabled ? QStringLiteral("call_control_mute") : QStringLiteral("call_control_audio");
    setImages(m_audioOrMuteButton, image, image + QStringLiteral("_hover"), image + QStringLiteral("_press"));
    setTitle(m_audioOrMuteButton, enabled ? QStringLiteral("Mute") : QStringLiteral("Audio"));
    updateEnableOrDisableAudioMenuItem(enabled);
}

// The title is "Mute" in both states, so the image and the tool tip carry the difference. The
// muted image serves for normal, hover and pressed alike, so the button keeps its look under the
// pointer.
void MeetingControlsViewController::setMuteButtonState(bool muted)
{
    if (m_audioOrMuteButton) {
        if (muted) {
            const QString image = QStringLiteral("call_control_mute_toggle");
            setImages(m_audioOrMuteButton, image, image, image);
            m_audioOrMuteButton->setToolTip(QStringLiteral("Unmute my microphone"));
        } else {
            setImages(m_audioOrMuteButton, QStringLiteral("call_control_mute"),
                      QStringLiteral("call_control_mute_hover"), QStringLiteral("call_control_mute_press"));
            m_audioOrMuteButton->setToolTip(QStringLiteral("Mute my microphone"));
        }
        setTitle(m_audioOrMuteButton, QStringLiteral("Mute"));
    }
    // Outside the button test on purpose of effect: even a layout without the button withdraws the
    // muted notification once the microphone is reported as not muted.
    if (!muted)
        if (NotificationManager* notifications = NotificationManager::sharedInstance())
            notifications->dismissMutedNotification();
}

// As with muting, one image serves all three pointer states while the camera is on; the title
// stays as awakeFromNib() set it.
void MeetingControlsViewController::setVideoButtonState(bool on)
{
    if (!m_videoButton)
        return;
    if (on) {
        const QString image = QStringLiteral("call_control_video_toggle");
        setImages(m_videoButton, image, image, image);
        m_videoButton->setToolTip(QStringLiteral("Stop my webcam"));
    } else {
        setImages(m_videoButton, QStringLiteral("call_control_video"), QStringLiteral("call_control_video_hover"),
                  QStringLiteral("call_control_video_press"));
        m_videoButton->setToolTip(QStringLiteral("Start my webcam"));
    }
}

void MeetingControlsViewController::muteButtonStateUpdated(const Notification& notification)
{
    const std::shared_ptr<Call> call = Call::activeCall();
    // A state carried by the notification wins. Without one, as when muteCall() posts, the active
    // call is asked, and no call or a call without audio counts as not muted.
    const QVariant given = notification.userInfo().value(QLatin1String(kMutedStateKey));
    const bool muted = given.isValid() ? given.toBool() : (call && call->isAudioEnabled() && call->muted());
    setMuteButtonState(muted);
    // Comes after setMuteButtonState(), which has just written a tool tip about muting; without
    // audio a click turns the audio on instead.
    if (m_audioOrMuteButton && !(call && call->isAudioEnabled()))
        m_audioOrMuteButton->setToolTip(QStringLiteral("Enable mic and speakers"));
}

// A notification without the sending key counts as not sending. The button follows each report,
// while the user is notified only when the preview of their own video is off.
void MeetingControlsViewController::videoButtonStateUpdated(const Notification& notification)
{
    const bool sending = notification.userInfo().value(QLatin1String(kVideoSendingStateKey)).toBool();
    const bool previewOn = callManager().isShowPreviewForMyOwnVideoEnabled();
    if (!previewOn) {
        const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
        const QString title = meeting ? meeting->summary() : QString();
        NotificationManager* notifications = NotificationManager::sharedInstance();
        // The flag limits the messages to changes: reports of on, on, off present "Now sharing
        // video" once, nothing for the second, then "No longer sharing video". It changes even
        // when there is no notification manager, so a skipped message is not made up for later.
        if (sending && !m_lastNotifiedForSendingStateOn) {
            if (notifications)
                notifications->presentMeetingNotification(title, QStringLiteral("Now sharing video"));
            m_lastNotifiedForSendingStateOn = true;
        } else if (!sending && m_lastNotifiedForSendingStateOn) {
            if (notifications)
                notifications->presentMeetingNotification(title, QStringLiteral("No longer sharing video"));
            m_lastNotifiedForSendingStateOn = false;
        }
    }
    setVideoButtonState(sending);
}

// Flips the mute state of the active call and answers whether it did. False means that there is no
// active call or that the host has disabled unmuting.
bool MeetingControlsViewController::muteCall(QObject*)
{
    const std::shared_ptr<Call> call = Call::activeCall();
    if (!call)
        return false;
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    // Only unmuting can be refused: a call that is not muted passes this test whatever the host
    // has set, and so does a call without a meeting.
    if (call->muted() && meeting && !meeting->isUnmuteEnabledForCurrentUser()) {
        auto alert = std::make_shared<Alert>(QStringLiteral("Unmute Disabled"),
                                             QStringLiteral("The unmute feature has been disabled by the host. If you "
                                                            "need to unmute, ask the host to enable Attendee Unmute."),
                                             QStringList{QStringLiteral("OK")});
        alert->setAlertStyle(AlertStyle::Informational);
        alert->setButtonIdentifier(0, QStringLiteral("button_OK"));
        ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, window(),
                                              nullptr);
        return false;
    }
    call->toggleMuted();
    // From here on muted() gives the new state, since the toggle has run. The user's own profile
    // is marked only when the call has just become muted, and only if it has an identifier.
    if (call->muted())
        if (const std::shared_ptr<Profile> me = Session::currentProfile(); me && me->profileId())
            call->setMutedStatusForSomeTimeOnProfileId(*me->profileId());
    if (MeetingWindowController* window = meetingWindowController())
        window->setShouldShowMutedNotificationBanner(call->muted());
    // Posted without a state, so muteButtonStateUpdated() reads it from the call; the toggle
    // therefore has to come first. The button is repainted through this notification and not here.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification));
    return true;
}

// One button with two meanings: it mutes or unmutes while the call has audio, and turns the audio
// on while it has none.
void MeetingControlsViewController::audioOrMuteAction(QObject* sender)
{
    const std::shared_ptr<Call> call = getCurrentCall();
    if (!call)
        return;
    if (call->isAudioEnabled()) {
        muteCall(sender);
        return;
    }
    call->toggleAudio();
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kEnableOrDisalbeAudioNotification));
}

void MeetingControlsViewController::startOrStopVideoAction(QObject*)
{
    toggleVideo();
}

// With a video pane its state is flipped; without one the window is asked to start video. The
// button is left alone here and changes when the sending state is reported to
// videoButtonStateUpdated().
void MeetingControlsViewController::toggleVideo()
{
    MeetingWindowController* window = meetingWindowController();
    if (!window)
        return;
    if (MeetingVideoPane* video = window->videoViewController())
        video->enableMyVideo(!video->isMyVideoEnabled());
    else
        window->startVideo(nullptr);
}

// Three outcomes: a participant who may not end the meeting leaves at once, a one-to-one call with
// one other person is hung up at once, and the remaining cases are put to the user. Without a
// meeting a click does nothing.
void MeetingControlsViewController::endOrLeaveAction(QObject*)
{
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    if (!meeting)
        return;
    if (!meeting->isOneToOneCall() && !meeting->isEndableByCurrentUser()) {
        callManager().leaveActiveCall();
        return;
    }
    // The current user is left out of the count. With attendees A and the user it is 1 and the
    // call ends unasked; if a third person has joined it is 2, and the question below appears.
    if (meeting->isOneToOneCall() && profilesNotCurrentUser(meeting->attendees()).size() == 1) {
        callManager().hangupActiveCall();
        return;
    }
    // Removes alerts still attached to the window, so that repeated clicks do not pile up copies
    // of the question.
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window());
    auto alert = std::make_shared<Alert>(
        QStringLiteral("End Meeting"), QStringLiteral("Are you sure you want to end this meeting for everyone?"),
        QStringList{QStringLiteral("End Meeting for All"), QStringLiteral("Leave Meeting"), QStringLiteral("Cancel")});
    alert->setIconName(QStringLiteral("EndCall_Alert_Icon"));
    // In the order of the alert's button titles, as the loop pairs them by index; a button added
    // or moved above has to be added or moved here too.
    const char* const identifiers[] = {"button_endMeetingForAll_endMeetingSheet", "button_leaveMeeting_endMeetingSheet",
                                       "button_cancel"};
    for (int index = 0; index < 3; ++index) {
        // Only the first button gets the Return key, so pressing Return ends the meeting for
        // everyone.
        alert->setKeyEquivalent(index, index == 0 ? QStringLiteral("\r") : QString());
        alert->setButtonIdentifier(index, QLatin1String(identifiers[index]));
    }
    // The buttons reach the manager through the bar while it exists.
    const QPointer<MeetingControlsViewController> self(this);
    // The first handler hangs up for all and the second only leaves, matching the first two
    // buttons; Cancel has none. Each handler tests the QPointer because the alert may be answered
    // after the bar is gone.
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeDefault,
        [self](void*, int) {
            if (self)
                self->callManager().hangupActiveCall();
        },
        [self](void*, int) {
            if (self)
                self->callManager().leaveActiveCall();
        },
        nullptr, window(), nullptr);
}

// The call buttons this layout has, without nulls. The meeting ID, unread count and exit full
// screen buttons are not part of the row and do not move with it.
QList<QWidget*> MeetingControlsViewController::buttonRow() const
{
    QList<QWidget*> row;
    for (QWidget* button : std::initializer_list<QWidget*>{m_audioOrMuteButton, m_videoButton, m_screenButton,
                                                           m_moreButton, m_settingsButton, m_endButton})
        if (button)
            row << button;
    return row;
}

// Moves the whole row by one distance, so the gaps between buttons stay as they are. With a margin
// of 10 and a row ending at 690, widening the bar to 800 gives 800 - 10 - 690 = 100 to the right;
// a second call then finds a shift of 0.
void MeetingControlsViewController::placeButtonRow()
{
    const QList<QWidget*> row = buttonRow();
    int rowRight = 0;
    for (QWidget* button : row)
        rowRight = std::max(rowRight, button->geometry().right() + 1);
    const int shift = width() - m_buttonRowRightMargin - rowRight;
    if (row.isEmpty() || shift == 0)
        return;
    for (QWidget* button : row)
        button->move(button->x() + shift, button->y());
}

void MeetingControlsViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The margin is negative until awakeFromNib() has measured it; a resize before that must not
    // move the buttons.
    if (m_layout != Layout::Toolbar || m_buttonRowRightMargin < 0)
        return;
    // Before the meeting ID button, whose place and greatest width are worked out from the
    // leftmost button of the row.
    placeButtonRow();
    updateMeetingPinButtonAndIcons();
}

// The right end of the free strip left of the buttons: a first button at x 250 gives 240, one at x
// 4 gives 0 and not -6. Without buttons it is the bar's width less the gap.
double MeetingControlsViewController::meetingPinStripRight() const
{
    // The gap between the strip and the first button.
    constexpr double kGap = 10.0;
    double first = width();
    for (QWidget* button : std::initializer_list<QWidget*>{m_audioOrMuteButton, m_videoButton, m_screenButton,
                                                           m_moreButton, m_settingsButton, m_endButton})
        if (button)
            first = std::min(first, double(button->x()));
    return std::max(0.0, first - kGap);
}

// Room for one icon is always kept, and one more each for recording and event mode. If an icon
// takes 25 and the toolbar's strip ends at 240, the limit is 215, and 190 while recording. In a
// very narrow bar the result can be negative; configureMeetingPinButton() raises that to 0.
double MeetingControlsViewController::meetingPinButtonMaximunWidth() const
{
    double maximum = isFullScreen() ? 256.0 : width() - iconWidthAndMargin();
    // The toolbar's button has only the strip left of the buttons.
    if (m_layout == Layout::Toolbar)
        maximum = std::min(maximum, meetingPinStripRight() - iconWidthAndMargin());
    const std::shared_ptr<Call> call = getCurrentCall();
    if (call && call->isRecording())
        maximum -= iconWidthAndMargin();
    if (call && call->meeting() && call->meeting()->isEventMode())
        maximum -= iconWidthAndMargin();
    return maximum;
}

// Sets the button's text from the meeting, then its width from the text, then its position from
// the width. It has to run again when the text, the bar's width or the set of icons changes.
void MeetingControlsViewController::configureMeetingPinButton()
{
    if (!m_meetingPinButton)
        return;
    const std::shared_ptr<Meeting> meeting = getCurrentMeeting();
    QString text;
    if (meeting && meeting->isBridgeLocked()) {
        text = QStringLiteral("Meeting Locked");
        m_meetingPinButton->setShouldShowBorder(false);
        m_meetingPinButton->setToolTip(QString());
    } else {
        m_meetingPinButton->setShouldShowBorder(true);
        // The display identifier comes first, then the passcode; if both are empty, or there is no
        // meeting, the button reads just "Meeting ID" with the menu mark.
        QString id = meeting ? meeting->meetingIdForDisplay() : QString();
        if (id.isEmpty() && meeting)
            id = meeting->passcode();
        text = id.isEmpty()
            ? QStringLiteral("Meeting ID") + kControlBarMenuMark
            : QStringLiteral("  Meeting ID: %1%2  ").arg(formatMeetingPinString(id), kControlBarMenuMark);
        m_meetingPinButton->setEnabled(true);
        m_meetingPinButton->setToolTip(QStringLiteral("Meeting Info"));
    }
    const QFont font = KivoFonts::helveticaNeueNormal(12.0);
    HoverButton::configureHoverButton(m_meetingPinButton, text, KivoColors::kivoLaunchpadBlueForegroundColor(), font);
    // A button narrower than its title keeps both ends of it.
    ButtonTitle look = m_meetingPinButton->attributedTitle();
    // Changed on the title that configureHoverButton() has just made, then set for both the normal
    // and the alternate look, so that both are shortened the same way.
    look.elideMode = Qt::ElideMiddle;
    m_meetingPinButton->setAttributedTitle(look);
    m_meetingPinButton->setAttributedAlternateTitle(look);
    const double titleWidth = QFontMetricsF(font).horizontalAdvance(text);
    // A text 150.4 wide asks for ceil(153.4) = 154. A limit of 120 would make it 120 with the
    // middle of the title elided, and a negative limit gives 0.
    const int buttonWidth = std::max(0, int(std::min(std::ceil(titleWidth + 3.0), meetingPinButtonMaximunWidth())));
    // The toolbar aligns the button to the right end of the strip: 240 - 154 = 86. The narrow bar
    // centres it, and its full screen formula, with 40 kept at each side, gives the same centre:
    // for a width of 600, (600 - 80 - 154) * 0.5 + 40 = 223 = (600 - 154) * 0.5.
    double x = 0;
    if (m_layout == Layout::Toolbar)
        x = meetingPinStripRight() - buttonWidth;
    else
        x = isFullScreen() ? (width() - 80.0 - buttonWidth) * 0.5 + 40.0 : (width() - buttonWidth) * 0.5;
    m_meetingPinButton->setGeometry(int(std::lround(x)), m_meetingPinButton->y(), buttonWidth,
                                    m_meetingPinButton->height());
}

// Hides the icons, then shows those that apply, from the button leftwards in the order lock,
// recording, event. Hidden ones leave no gap, because x advances only when an icon is placed.
void MeetingControlsViewController::setupMeetingStateIcons()
{
    for (QLabel* icon : {m_recordIcon, m_lockIcon, m_eventIcon})
        if (icon)
            icon->hide();
    // initializeMeetingStateIcons() creates the three icons together, so testing one of them is
    // enough.
    if (!m_meetingPinButton || !m_recordIcon)
        return;
    const std::shared_ptr<Call> call = getCurrentCall();
    const std::shared_ptr<Meeting> meeting = call ? call->meeting() : nullptr;
    // The y axis points down here: the icon sits 2 points below the button's middle.
    double x = m_meetingPinButton->x() - iconWidthAndMargin();
    const double y = m_meetingPinButton->y() + (m_meetingPinButton->height() - 20.0) * 0.5 + 2.0;
    const auto place = [&](QLabel* icon) {
        icon->move(int(std::lround(x)), int(std::lround(y)));
        icon->show();
        icon->raise();
        // With the button at x 86 and 25 for each icon, the first stands at 61 and the next at 36.
        x -= iconWidthAndMargin();
    };
    if (meeting && meeting->isBridgeLocked())
        place(m_lockIcon);
    if (call && call->isRecording())
        place(m_recordIcon);
    if (meeting && meeting->isEventMode() && !meeting->isOneToOneCall())
        place(m_eventIcon);
}

// The button comes first, as the icons are placed from its new position and height.
void MeetingControlsViewController::updateMeetingPinButtonAndIcons()
{
    configureMeetingPinButton();
    setupMeetingStateIcons();
}

void MeetingControlsViewController::updateLayout(bool fullScreen)
{
    if (m_exitFullScreenButton)
        m_exitFullScreenButton->setVisible(fullScreen);
}

// The badge shows only in full screen, with call event notifications not turned off and a count
// other than 0. Text that is not a whole number converts to 0 and hides it too.
void MeetingControlsViewController::updateUnreadCountButton(const QString& count)
{
    if (!m_unreadCountButton)
        return;
    const bool notify = !UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kDoNotNotifyForAllCallEvents));
    m_unreadCountButton->setVisible(isFullScreen() && notify && count.toInt() != 0);
    setTitle(m_unreadCountButton, count);
}

// Spreads the remaining buttons for an anonymous session. The moves are relative to where the
// buttons are now, so a second call would add up: the video button would stand 26 from its first
// place, not 13.
void MeetingControlsViewController::updateControlsFrameForAnonymousProfile()
{
    if (!Session::currentSessionIsAnonymous())
        return;
    const auto shift = [](QWidget* button, int dx) {
        if (button)
            button->move(button->x() + dx, button->y());
    };
    shift(m_videoButton, 13);
    shift(m_screenButton, 27);
    shift(m_settingsButton, -14);
}

// Opens the menu under the button with their right edges aligned: a menu 200 wide under a button
// 60 wide starts 140 left of the button. popup() returns without waiting for a choice.
void MeetingControlsViewController::popUp(QMenu* menu, QWidget* button)
{
    if (!menu || !button || !button->window() || !button->isVisible())
        return;
    const QSize size = menu->sizeHint();
    menu->popup(button->mapToGlobal(QPoint(button->width() - size.width(), button->height())));
}

void MeetingControlsViewController::userClickedScreenButton(QObject*)
{
    // Refreshes the bar and its menu items first, so that the menu opens with the current state.
    updateControls();
    popUp(m_screenMenu, m_screenButton);
}

void MeetingControlsViewController::userClickedMoreButton(QObject*)
{
    popUp(m_moreMenu, m_moreButton);
}

void MeetingControlsViewController::userClickedSettingsButton(QObject*)
{
    if (!m_settingsMenu || !m_settingsButton || !m_settingsButton->window())
        return;
    // Both device lists are refreshed before popUp(), which takes the menu's width from its size
    // hint at that moment.
    updateDeviceMenuItems();
    updateVideoDeviceMenuItems();
    popUp(m_settingsMenu, m_settingsButton);
}

void MeetingControlsViewController::userClickedMeetingPinButton(QObject* sender)
{
    // The sender is the clicked button, passed on so that the window has the widget the menu
    // belongs to; a sender that is no widget becomes null.
    if (MeetingWindowController* window = meetingWindowController())
        window->showMeetingPinMenu(qobject_cast<QWidget*>(sender));
}

void MeetingControlsViewController::userClickedUnreadCountButton(QObject*)
{
    if (MeetingWindowController* window = meetingWindowController())
        window->showRightPanelView();
}

void MeetingControlsViewController::userClickedExitFullScreenButton(QObject*)
{
    if (MeetingWindowController* window = meetingWindowController())
        window->exitFullScreen();
}

} // namespace kivo
