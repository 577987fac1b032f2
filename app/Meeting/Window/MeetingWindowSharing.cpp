// The meeting window's screen sharing, remote control and camera (see the header's comment on
// these operations).

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Controls/MeetingControlsWindowController.h"
#include "app/Meeting/Screen/ScreenFrameImage.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "ui_MeetingWindow.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <optional>
#include <string>

#include <xcb/xcb.h>

namespace kivo {
namespace {

// How the logs name a screen client.
QByteArray described(const CallScreenClient* client)
{
    // The address is only printed, never followed, so it serves to match log lines about the same
    // client. Hexadecimal digits and the fixed text are plain ASCII, so toLatin1 loses nothing.
    return QStringLiteral("<CallScreenClient: 0x%1>").arg(reinterpret_cast<quintptr>(client), 0, 16).toLatin1();
}

// A missing profile on either side counts as not the current one, so callers may pass a null
// presenter.
bool isCurrentProfile(const std::shared_ptr<Profile>& profile)
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return profile && current && profile->isEqualTo(current.get());
}

// A name for a dialog as one line: spaces and line breaks one space between words (none at the
// ends), control and format characters gone (the bidirectional controls among them; the joiners
// of scripts and emoji stay), at most kNameMost characters, a longer name cut to one fewer and an
// ellipsis.
constexpr qsizetype kNameMost = 64;
// Works on whole code points rather than UTF-16 units, so a cut never splits a surrogate pair. For
// example "  Ann \n Lee " becomes "Ann Lee": the leading spaces find nothing kept yet, the middle
// run is remembered as one gap, and the gap at the end is never written.
QString oneLineName(const QString& name)
{
    std::u32string kept;
    bool gap = false;
    for (const char32_t c : name.toUcs4()) {
        // Spaces are tested before categories because tab and line feed are also control
        // characters. In the other order "Ann\nLee" would lose its break and read "AnnLee".
        if (QChar::isSpace(c)) {
            gap = !kept.empty();
            continue;
        }
        const QChar::Category category = QChar::category(c);
        // A dropped character leaves the pending gap as it was, so a space, a direction mark and
        // another space between two words still come out as one space.
        if (category == QChar::Other_Control || category == QChar::Other_Surrogate
            || (category == QChar::Other_Format && c != 0x200C && c != 0x200D) || c == 0xFFFE || c == 0xFFFF)
            continue;
        if (gap)
            kept += U' ';
        gap = false;
        kept += c;
        // A pending space and its character are added together, so the length can go from 64
        // straight to 66; hence the test is for more than the limit, not for equality. A name of
        // exactly 64 characters passes uncut.
        if (qsizetype(kept.size()) > kNameMost)
            break;
    }
    if (qsizetype(kept.size()) > kNameMost) {
        // Cutting to 63 leaves room for the ellipsis: 65 letters become 63 and the ellipsis, 64 in
        // all. Spaces at the cut are removed first, so the result can be shorter but does not show
        // a space before the ellipsis.
        kept.resize(size_t(kNameMost - 1));
        while (!kept.empty() && kept.back() == U' ')
            kept.pop_back();
        kept += U'\u2026';
    }
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

// Who asks for control, as the dialog names them. The request names a profile id (its low 32 bits)
// and a name, both of the viewer's choosing: the name the call's roster has for a participant
// present with that id is shown, unless the id is the user's own or names more than one
// participant; else the request's own name. One line either way.
QString requesterName(const std::shared_ptr<Call>& call, quint32 profileId, const QString& offered)
{
    // Stays empty whenever the roster gives no usable name, and the empty string is what sends the
    // choice on to the request's own name below.
    QString rostered;
    if (call && profileId != 0) {
        const std::shared_ptr<Profile> own = Session::currentProfile();
        std::optional<qint64> found;
        bool ambiguous = false;
        for (const std::shared_ptr<CallParticipation>& participation : call->rosterParticipations()) {
            const std::optional<qint64> id = participation ? participation->profileModelId() : std::nullopt;
            // The roster's ids have 64 bits and the request's only 32, so just the low halves are
            // compared: id 4294967301 (2^32 + 5) matches a request for 5. Participants who are no
            // longer present do not count.
            if (!id || quint32(quint64(*id) & 0xffffffffu) != profileId || !participation->isPresent())
                continue;
            // The full ids are compared here. One person listed twice under the same id is not
            // ambiguous, while ids 5 and 4294967301 are, as both match a request for 5. Once set,
            // the flag stays set whatever follows.
            if (found && *found != *id)
                ambiguous = true;
            found = id;
            // A participation without a profile leaves a name found earlier in place; among
            // several with the same id, the last one that has a profile supplies the name.
            if (const std::shared_ptr<Profile> profile = participation->profile())
                rostered = profile->displayName();
        }
        // Own and found ids are compared in full, not by their low halves. Clearing the name,
        // rather than returning, lets the request's own name go through the same cleaning below.
        if (ambiguous || (found && own && own->profileId() == found))
            rostered.clear();
    }
    // Emptiness is tested after cleaning, so a name made only of spaces or control characters
    // counts as no name and the next choice is tried, ending with "Someone".
    QString shown = oneLineName(rostered);
    if (shown.isEmpty())
        shown = oneLineName(offered);
    return shown.isEmpty() ? applicationString("Someone") : shown;
}

// How long after a restore a minimise still being carried out is undone.
constexpr int kLateMinimiseWatchMs = 3000;

// On X11 the window manager carries out a minimise (the WM_CHANGE_STATE message asking for the
// iconic state) in its own time. When it gets to it only after the restore's map, that map found
// the window still mapped and did nothing, and the window then goes down for good while Qt takes
// it as shown. So a window that still shows when it is restored is watched for a short while: each
// time it goes down, it is asked back (mapped again, as a client asks for an iconic window back;
// shown normal when the window manager's state already told Qt it is minimised), until it shows
// again after that. The program's own minimise or hide of the window ends the watch.
class LateMinimiseUndo : public QObject {
public:
    // Must run before the restore's showNormal, since it reads whether the window is still exposed
    // at that moment. The watcher is a child of the window and so dies with it at the latest. It
    // filters both objects because state changes reach the widget while expose events reach its
    // QWindow.
    static void watch(QWidget* window, xcb_connection_t* connection)
    {
        QWindow* handle = window->windowHandle();
        if (!handle || !handle->isExposed())
            return; // already down: the restore's map reaches the window manager
        auto* undo = new LateMinimiseUndo(window, handle, connection);
        window->installEventFilter(undo);
        handle->installEventFilter(undo);
        // The watcher is the timer's context object, so if the watch ended earlier the timer does
        // not fire on a deleted object.
        QTimer::singleShot(kLateMinimiseWatchMs, undo, &QObject::deleteLater);
    }

    // Returns false on every path: it only observes, and the window must still handle its own
    // state changes and exposes.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_window || !m_handle)
            return false;
        if (watched == m_window && event->type() == QEvent::WindowStateChange && m_window->isMinimized()) {
            // A spontaneous event comes from the window system, any other from the program itself.
            // That is how a late minimise by the window manager is told from a new one asked for
            // here, which must stand.
            if (!event->spontaneous()) {
                deleteLater(); // the program minimises it again
                return false;
            }
            // The window manager's state arrived: Qt maps the window when it leaves the minimised state.
            m_broughtBack = true;
            // Put off to the next turn of the event loop, because the window is still in the
            // middle of delivering this state change. The window is the context, so the call still
            // happens if the watcher has gone by then, and is dropped if the window has.
            QTimer::singleShot(0, m_window.data(), &QWidget::showNormal);
        } else if (watched == m_handle && event->type() == QEvent::Expose) {
            if (!m_window->isVisible()) {
                deleteLater();
            } else if (m_handle->isExposed()) {
                // An expose before the window was asked back proves nothing, as the late minimise
                // may still come, so the watch goes on. Only an expose after the request shows
                // that it worked.
                if (m_broughtBack)
                    deleteLater();
            } else if (!m_window->isMinimized()) {
                m_broughtBack = true;
                // Qt still holds the window for shown and normal, so the map request is sent to
                // the X server directly.
                xcb_map_window(m_connection, xcb_window_t(m_window->winId()));
                // xcb keeps requests in an output buffer; without the flush the map could wait
                // there until something else is sent.
                xcb_flush(m_connection);
            }
        }
        return false;
    }

private:
    LateMinimiseUndo(QWidget* window, QWindow* handle, xcb_connection_t* connection)
        : QObject(window), m_window(window), m_handle(handle), m_connection(connection)
    {
    }

    // Guarded pointers: events can still arrive while the window or its handle is being destroyed,
    // and the filter then finds null and stops.
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    // Borrowed from the Qt application, which owns the connection; it is not closed here.
    xcb_connection_t* m_connection;
    // True once the watch has asked for the window back; from then on the next expose that shows
    // the window ends the watch.
    bool m_broughtBack = false;
};

// Shows a window that was minimised for the selection normal again.
void restoreMinimised(QWidget* window)
{
    // Null when Qt does not run on X11, for instance on Wayland; the window is then simply shown
    // normal with no watch.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection())
        LateMinimiseUndo::watch(window, x11->connection());
    window->showNormal();
}

} // namespace

ScreenViewController* MeetingWindowController::screenViewer() const
{
    // Null when there is no pane and also when the pane is some other kind of MeetingScreenPane,
    // so every use has to test the result.
    return qobject_cast<ScreenViewController*>(m_screenPane.data());
}

std::shared_ptr<CallScreenClient> MeetingWindowController::screenClient() const
{
    // The client this window holds weakly comes first, then the call's own. Either may be missing,
    // so the result can be null; otherwise the returned pointer keeps the client alive while the
    // caller uses it.
    if (const std::shared_ptr<CallScreenClient> client = m_screenClient.lock())
        return client;
    return m_call ? m_call->screenClient() : nullptr;
}

void MeetingWindowController::postSharingNotificationLater(const char* name, const QVariantMap& userInfo)
{
    // The post happens in a later turn of the main queue, when the window may be gone, so it is
    // held by a guarded pointer and the name is copied. The notification's object is a shared
    // pointer with no owner: it carries the window's address for comparison but does not keep the
    // window alive.
    const QPointer<MeetingWindowController> self = this;
    const QString notification = QLatin1String(name);
    DispatchQueue::main()->async([self, notification, userInfo] {
        if (self)
            NotificationCenter::defaultCenter().postNotificationName(
                notification, std::shared_ptr<void>(std::shared_ptr<void>(), self.data()), userInfo);
    });
}

void MeetingWindowController::setViewerRemoteControlStatus(int status)
{
    if (ScreenViewController* viewer = screenViewer())
        viewer->setRemoteControlStatus(status);
}

// Starting to share

bool MeetingWindowController::isScreenSharingAvailable()
{
    // The question has a side effect: a refusal has already told the user why, so callers just
    // return without an alert of their own.
    if (m_isScreenClientReconnecting) {
        showScreenShareFirewallAlert();
        return false;
    }
    return true;
}

void MeetingWindowController::startSharingScreen(QObject*)
{
    startSharingOneOrAllScreens(false);
}

void MeetingWindowController::startSharingAllScreens(QObject*)
{
    startSharingOneOrAllScreens(true);
}

void MeetingWindowController::startSharingOneOrAllScreens(bool all)
{
    if (!isScreenSharingAvailable())
        return;
    const std::shared_ptr<CallScreenClient> client = screenClient();
    // The client is asked first, and the windows change only if it agrees, so a refusal leaves the
    // layout as it was. The sharing flag is not set here; it follows in
    // screenClientDidStartSharing.
    if (!client || !(all ? client->selectVirtualDesktop() : client->selectDefault())) {
        showScreenErrorAlert();
        return;
    }
    exitFullScreen();
    moveVideoToSideWindowForSharing();
    updateViewScreenUI();
}

void MeetingWindowController::startSharingWindow(QObject*)
{
    if (!isScreenSharingAvailable())
        return;
    const std::shared_ptr<CallScreenClient> client = screenClient();
    if (!client || !client->selectWindow()) {
        setIsSelecting(false);
        showScreenErrorAlert();
        return;
    }
    // Unlike sharing a whole screen, picking a window takes the program's own windows out of the
    // way at once, before sharing starts. They come back through screenClientDidCancelSelection or
    // screenClientDidStopSharing.
    setIsSelecting(true);
    moveVideoToSideWindowForSharing();
    updateViewScreenUI();
    hideWindowsForWindowSelection();
}

void MeetingWindowController::userTouchedSelectScreenMenuItem(QObject*)
{
    startSelectingDesktop();
}

void MeetingWindowController::startSelectingDesktop()
{
    if (!isScreenSharingAvailable())
        return;
    const std::shared_ptr<CallScreenClient> client = screenClient();
    if (!client || !client->selectDesktop()) {
        setIsSelecting(false);
        // The window is brought to the front first so that the alert belonging to it is seen.
        raise();
        activateWindow();
        showScreenErrorAlert();
        return;
    }
    exitFullScreen();
    setIsSelecting(true);
    updateViewScreenUI();
}

void MeetingWindowController::startSharingWindowWithSource(const void* source)
{
    if (!isScreenSharingAvailable())
        return;
    // No window is moved and no flag is set here; those changes come with the client's
    // screenClientDidStartSharing.
    if (const std::shared_ptr<CallScreenClient> client = screenClient())
        client->startSharingWithSource(source);
}

void MeetingWindowController::showScreenErrorAlert()
{
    pushCallAlert(applicationString("Error Starting Screen"), applicationString("Please try again."),
                  {applicationString("OK")});
}

void MeetingWindowController::moveVideoToSideWindowForSharing()
{
    if (!m_videoPane || isShowingVideoSideWindow())
        return;
    // Marks the move as made by sharing. A side window that was already open returns above without
    // the mark, so moveVideoBackFromSideWindow later leaves it where it is.
    m_isShowingSideVideoAutomaticallyDueToSharingScreen = true;
    popVideoOutToSideWindow();
}

void MeetingWindowController::popVideoOutToSideWindow()
{
    showSideVideoWindow();
}

void MeetingWindowController::moveVideoBackFromSideWindow()
{
    if (!m_videoPane || !m_isShowingSideVideoAutomaticallyDueToSharingScreen)
        return;
    // Cleared as the video returns, so a second stop or cancel does nothing. The camera's present
    // state is passed on, so the move neither starts nor stops the user's video.
    m_isShowingSideVideoAutomaticallyDueToSharingScreen = false;
    showVideoWindowWithMyVideoEnabled(m_videoPane->isMyVideoEnabled());
}

// The windows out of the way while the user picks and shares

void MeetingWindowController::hideWindowsForWindowSelection()
{
    QWidget* main = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    // Only a window that is showing gets a restore mark, and marks are never cleared here. A
    // window share calls this twice, on picking and again on starting: the second call finds the
    // windows minimised and leaves the first call's marks in place.
    if (main && main->window()->isVisible() && !main->window()->isMinimized()) {
        m_shouldRestoreMainWindow = true;
        main->window()->showMinimized();
    }
    if (isFullScreen())
        toggleFullScreen();
    if (isVisible() && !isMinimized()) {
        m_shouldRestoreMeetingWindow = true;
        showMinimized();
        // Should leaving full screen end only now, the window goes down again after it.
        m_isRequiredToMinimizeWindow = true;
    }
}

void MeetingWindowController::unhideWindowsForWindowSelection()
{
    // Without marks this restores nothing, so it may be called after a selection that hid no
    // window. The meeting window is restored after the main one so that it ends up in front and
    // active. All marks are cleared even if the main window has gone meanwhile.
    QWidget* main = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    if (main && m_shouldRestoreMainWindow) {
        restoreMinimised(main->window());
        main->window()->activateWindow();
    }
    if (m_shouldRestoreMeetingWindow) {
        restoreMinimised(this);
        raise();
        activateWindow();
    }
    m_shouldRestoreMainWindow = false;
    m_shouldRestoreMeetingWindow = false;
    m_isRequiredToMinimizeWindow = false;
}

// Stopping

void MeetingWindowController::stopSharingScreenOrRemoteControl(bool endBeingControlled)
{
    if (const std::shared_ptr<CallScreenClient> client = screenClient()) {
        // At most one thing is ended per call: being controlled first, then controlling, then the
        // share. With endBeingControlled false a controlled user who is sharing, and not
        // controlling, gets the share stopped instead. The flags themselves change only when the
        // client reports back.
        if (m_isRemoteControlled && endBeingControlled)
            client->endRemoteControl();
        else if (m_isRemoteControlling)
            client->leaveRemoteControl();
        else if (m_isSharing)
            client->unshare();
    }
    updateViewScreenUI();
}

void MeetingWindowController::updateViewScreenUI()
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kViewScreenItemUpdateNotification),
                                                             std::shared_ptr<void>(std::shared_ptr<void>(), this));
    updateShareScreenButton();
}

void MeetingWindowController::updateShareScreenButton()
{
    updateStateForButton(m_ui->shareScreenButton);
    updateStateForButton(m_ui->anonymousShareScreenButton);
}

// The home view's share button and its menu

void MeetingWindowController::userTouchedShareScreenButton(QObject* sender)
{
    // While sharing, the same button stops the share, whatever the number of screens.
    if (m_isSharing) {
        stopSharingScreenOrRemoteControl(false);
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(sender);
    // With one screen, or a sender that is not a button, there is nothing to choose and the share
    // starts directly as type 1.
    if (m_environment.screenCount() > 1 && button) {
        if (QMenu* menu = shareScreenMenu(); menu && button->window())
            menu->popup(QCursor::pos());
        return;
    }
    shareFromControlBar(1, sender);
}

QMenu* MeetingWindowController::shareScreenMenu()
{
    // Built on first use and then reused. The window is its parent and deletes it, so callers must
    // not.
    if (m_shareScreenMenu)
        return m_shareScreenMenu;
    m_shareScreenMenu = new QMenu(this);
    setAutomationIdentifier(m_shareScreenMenu, QStringLiteral("menu_shareScreen_meetingMainWindow"));
    QAction* select = m_shareScreenMenu->addAction(applicationString("Select Screen"));
    connect(select, &QAction::triggered, this, [this, select] { userTouchedShareSelectScreen(select); });
    QAction* all = m_shareScreenMenu->addAction(applicationString("All Screens"));
    connect(all, &QAction::triggered, this, [this, all] { userTouchedShareAllScreen(all); });
    return m_shareScreenMenu;
}

void MeetingWindowController::userTouchedShareSelectScreen(QObject* sender)
{
    shareFromControlBar(3, sender);
}

void MeetingWindowController::userTouchedShareAllScreen(QObject* sender)
{
    shareFromControlBar(4, sender);
}

void MeetingWindowController::shareFromControlBar(int shareType, QObject* sender)
{
    // The bar's items check the sharing permission and ask before taking over another's share.
    MeetingControlsViewController* bar = meetingControlsViewController();
    // Without a control bar nothing is shared, rather than sharing past its checks; unknown share
    // types are ignored too.
    if (!bar)
        return;
    switch (shareType) {
    case 1: bar->userTouchedShareScreenMenuItem(sender); break;
    case 3: bar->userTouchedSelectScreenMenuItem(sender); break;
    case 4: bar->userTouchedShareAllScreensMenuItem(sender); break;
    default: break;
    }
}

void MeetingWindowController::userTouchedViewSharedScreenButton(QObject*)
{
    showScreenViewWindow();
}

// Remote control of another participant's screen

void MeetingWindowController::sharedControlMenuItemAction(QObject*)
{
    const std::shared_ptr<CallScreenClient> client = screenClient();
    // Being controlled takes precedence: the item then ends the other side's control and does not
    // look at the presenter at all.
    if (m_isRemoteControlled) {
        if (client)
            client->endRemoteControl();
        setViewerRemoteControlStatus(0);
        return;
    }
    // There must be a presenter other than the user, since one's own screen cannot be controlled
    // remotely.
    if (!m_screenPresenter || isCurrentProfile(m_screenPresenter))
        return;
    const ScreenViewController* viewer = screenViewer();
    // Only granted control is left; in any other state, or with no viewer, the client is asked to
    // join. The status stays at 1 until screenClientDidAcceptRemoteControl makes it 2 or
    // screenClientDidRejectRemoteControl makes it 0.
    if (viewer && viewer->remoteControlStatus() == 2) {
        if (client)
            client->leaveRemoteControl();
        setViewerRemoteControlStatus(0);
    } else {
        if (client)
            client->joinRemoteControl();
        setViewerRemoteControlStatus(1);
    }
}

void MeetingWindowController::changeRemoteControlMenuItemToJoin()
{
    // Both menu changes reuse the started-sharing notification; observers tell them apart from a
    // real start by the key in its user info, which a plain start does not carry.
    postSharingNotificationLater(kScreenClientStartedSharingNotification,
                                 {{QLatin1String(kIsRemoteControllingKey), false}});
}

void MeetingWindowController::changeRemoteControlMenuItemToStop()
{
    postSharingNotificationLater(kScreenClientStartedSharingNotification,
                                 {{QLatin1String(kIsRemoteControllingKey), true}});
}

void MeetingWindowController::screenClientDidAcceptRemoteControl(CallScreenClient*, CallScreenClientMouseFunction mouse,
                                                                 CallScreenClientKeyFunction key)
{
    m_isRemoteControlling = true;
    if (ScreenViewController* viewer = screenViewer()) {
        // The functions that send mouse and key input are handed over to the viewer; with no
        // viewer they are dropped when this returns, though the controlling state is still
        // recorded.
        viewer->setMouseTracking(std::move(mouse), std::move(key));
        viewer->setRemoteControlStatus(2);
    }
    changeRemoteControlMenuItemToStop();
    // While the user also shares, the controls window is already serving that share and is left
    // alone.
    if (!m_isSharing) {
        closeMeetingControlsWindow();
        showMeetingControlsWindow();
    }
}

void MeetingWindowController::screenClientDidRejectRemoteControl(CallScreenClient*)
{
    // A sheet of its own, not queued behind the window's other alerts.
    KivoAlert* alert =
        KivoAlert::alertWithMessageText(applicationString("Request Denied"), QString(), QString(), QString(),
                                        applicationString("Your request for control was denied."));
    // The alert is released only from its own completion, and by deleteLater because it is still
    // running that handler.
    alert->beginSheetModalForWindow(this, [alert](int) { alert->deleteLater(); });
    if (ScreenViewController* viewer = screenViewer()) {
        viewer->finishTracking();
        viewer->setRemoteControlStatus(0);
    }
    changeRemoteControlMenuItemToJoin();
}

void MeetingWindowController::screenClientRemoteControlEnded(CallScreenClient*)
{
    m_isRemoteControlling = false;
    if (ScreenViewController* viewer = screenViewer()) {
        viewer->finishTracking();
        viewer->setRemoteControlStatus(0);
    }
    changeRemoteControlMenuItemToJoin();
    // Control has ended but the user's own share has not, so its controls stay until the share
    // stops too.
    if (!m_isSharing)
        closeMeetingControlsWindow();
}

// The user as presenter

void MeetingWindowController::screenClientShowJoinRequestDialog(CallScreenClient*, quint32 profileId,
                                                                const QString& name,
                                                                std::function<void(bool allow)> completion)
{
    // The name is settled before either dialog is chosen, so both show the same checked and
    // shortened one.
    const QString shown = requesterName(m_call, profileId, name);
    if (MeetingControlsWindowController* floating = m_floatingControls.data();
        floating && floating->window() && floating->window()->isVisible()) {
        // The meeting window is usually minimised during a share, so the floating controls ask
        // when they are visible. The completion moves into this dialog, hence the return.
        floating->screenClientShowJoinRequestDialog(shown, std::move(completion));
        return;
    }
    // Allow and Deny are two separate closures that need the same completion, so it is moved into
    // one shared object. Each tests it first, as calling an empty std::function throws.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    pushCallAlert(
        stringWithFormat(applicationString("%@ is requesting control of your shared desktop."), {shown}), QString(),
        {applicationString("Allow"), applicationString("Deny")},
        [shared] {
            if (*shared)
                (*shared)(true);
        },
        [shared] {
            if (*shared)
                (*shared)(false);
        });
}

void MeetingWindowController::screenClientShowAppShareFailureDialog(CallScreenClient*, quint32 profileId,
                                                                    const QString& name,
                                                                    std::function<void()> completion)
{
    // There is no choice to make here: the single button only acknowledges, and the completion
    // runs then, if there is one.
    pushCallAlert(QStringLiteral("Remote Control Request"),
                  stringWithFormat(applicationString("%@ is requesting mouse control of your computer. To share mouse "
                                                     "control, share your entire Desktop first."),
                                   {requesterName(m_call, profileId, name)}),
                  {QStringLiteral("Dismiss")}, [completion = std::move(completion)] {
                      if (completion)
                          completion();
                  });
}

void MeetingWindowController::screenClientDidStartRemoteControlled(CallScreenClient*)
{
    KivoAppearanceUtility::showKivoWindows();
    // From here on the shared control menu item ends this control instead of asking for the
    // presenter's screen.
    m_isRemoteControlled = true;
    changeRemoteControlMenuItemToStop();
}

void MeetingWindowController::screenClientDidEndRemoteControlled(CallScreenClient*)
{
    KivoAppearanceUtility::hideKivoWindows();
    m_isRemoteControlled = false;
    changeRemoteControlMenuItemToJoin();
}

// The screen client's other events

void MeetingWindowController::didReceiveFrame(CallScreenClient*, int width, int height, const QByteArray& pixels)
{
    // Without a viewer the frame is dropped before its pixels are turned into an image.
    if (ScreenViewController* viewer = screenViewer())
        viewer->presentImage(screenFrameImage(width, height, pixels));
}

void MeetingWindowController::screenClientDidOpen(CallScreenClient* client)
{
    KLOG_WARNING("screenClientDidOpen: %s", described(client).constData());
    m_hasReachedScreenServer = true;
    ScreenViewController* viewer = screenViewer();
    if (viewer)
        viewer->hideNoConnection();
    // Clearing this lets isScreenSharingAvailable answer yes again after a reconnect; the viewer
    // then leaves its paused state.
    m_isScreenClientReconnecting = false;
    if (viewer)
        viewer->setPaused(false);
    updateViewScreenUI();
}

void MeetingWindowController::screenClientIsReconnecting(CallScreenClient* client)
{
    KLOG_WARNING("screenClientIsReconnecting: %s", described(client).constData());
    // Until screenClientDidOpen clears it, every attempt to start a share ends in the firewall
    // alert.
    m_isScreenClientReconnecting = true;
    if (ScreenViewController* viewer = screenViewer())
        viewer->setPaused(true);
}

void MeetingWindowController::screenClientDidClose(CallScreenClient* client)
{
    KLOG_WARNING("screenClientDidClose: %s", described(client).constData());
    setIsSharing(false);
    setIsSelecting(false);
    closeMeetingControlsWindow();
    updateViewScreenUI();
}

void MeetingWindowController::screenClientDidStartSharing(CallScreenClient*)
{
    setIsSharing(true);
    exitFullScreen();
    // The user no longer views another presenter.
    closeScreenViewWindow();
    // Closed and shown again so that the controls come up with the sharing flag already set, and
    // before the other windows are minimised.
    closeMeetingControlsWindow();
    showMeetingControlsWindow();
    updateViewScreenUI();
    hideWindowsForWindowSelection();
    postSharingNotificationLater(kScreenClientStartedSharingNotification);
}

void MeetingWindowController::screenClientDidStopSharing(CallScreenClient*)
{
    // The stop that a change of what is shared causes: everything stays for the next share.
    if (MeetingControlsWindowController* floating = m_floatingControls.data();
        floating && floating->isSwitchingShareType()) {
        // Consumed by this one stop, so the next one is taken as a real end of sharing.
        floating->setIsSwitchingShareType(false);
        return;
    }
    setIsSharing(false);
    setIsSelecting(false);
    closeMeetingControlsWindow();
    updateViewScreenUI();
    // The windows are restored before the video goes back, so the meeting window is up again when
    // it receives the panel.
    unhideWindowsForWindowSelection();
    moveVideoBackFromSideWindow();
    postSharingNotificationLater(kScreenClientStoppedSharingNotification);
    // The pointer is read again because closing the controls ran in between.
    if (MeetingControlsWindowController* floating = m_floatingControls.data())
        floating->setIsSwitchingShareType(false);
}

void MeetingWindowController::screenClientDidCancelSelection(CallScreenClient*)
{
    // No share had begun, so the sharing flag is left alone; the rest undoes what picking did.
    // Observers still get the stopped notification.
    setIsSelecting(false);
    unhideWindowsForWindowSelection();
    closeMeetingControlsWindow();
    moveVideoBackFromSideWindow();
    postSharingNotificationLater(kScreenClientStoppedSharingNotification);
}

void MeetingWindowController::screenClientDidFail(CallScreenClient* client)
{
    KLOG_WARNING("screenClientDidFail: %s", described(client).constData());
}

void MeetingWindowController::screenClientDidProxyAuth(CallScreenClient*)
{
    proxyAuthRequired();
}

void MeetingWindowController::screenClientDidTransmitHeartbeatRequest(CallScreenClient* client)
{
    // The heartbeat callbacks only log and change no state of the window.
    KLOG_INFO("%s sent heartbeat request", described(client).constData());
}

void MeetingWindowController::screenClientDidTransmitHeartbeatResponse(CallScreenClient* client)
{
    KLOG_INFO("%s sent heartbeat response", described(client).constData());
}

void MeetingWindowController::screenClientDidReceiveHeartbeatRequest(CallScreenClient* client)
{
    KLOG_INFO("%s received heartbeat request", described(client).constData());
}

void MeetingWindowController::screenClientDidReceiveHeartbeatResponse(CallScreenClient* client)
{
    KLOG_INFO("%s received heartbeat response", described(client).constData());
}

void MeetingWindowController::screenClientDidTimeoutHeartbeatRequest(CallScreenClient* client)
{
    KLOG_INFO("%s timed out heartbeat request", described(client).constData());
}

// The camera

void MeetingWindowController::startVideo(QObject*)
{
    if (showShareVideoDisabledAlert()) {
        // The user still sees the others.
        const bool inWindow = m_videoPane && m_videoPane->parentWidget();
        // A pane with a parent widget is already on show somewhere; only a missing or detached one
        // is brought up, with the user's own camera off.
        if (othersSharingVideo() && !inWindow)
            showVideoWindowWithMyVideoEnabled(false);
        return;
    }
    if (!VideoViewController::shouldStartVideoInWindow(this))
        return;
    // Starting acts as a toggle: the first press makes the pane with video on, and a later press
    // with video running gives false and turns it off.
    bool on = true;
    if (!m_videoPane)
        initializeVideoViewWithMyVideoEnabled(true);
    else
        on = !m_videoPane->isMyVideoEnabled();
    const bool popOut =
        UserDefaults::standardUserDefaults().boolForKey(localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
    if (isShowingVideoSideWindow() || m_isSharing) {
        // The mark is set only if sharing is what opens the side window, so that the end of the
        // share brings the video back.
        if (m_isSharing && !isShowingVideoSideWindow())
            m_isShowingSideVideoAutomaticallyDueToSharingScreen = true;
        popVideoOutToSideWindow();
    } else if (popOut && m_isVideoFirstAppears) {
        // The preference to pop the video out applies only to the first appearance; after that the
        // video opens in the meeting window.
        popVideoOutToSideWindow();
        m_isVideoFirstAppears = false;
    } else {
        showVideoWindowWithMyVideoEnabled(on);
    }
    // Tested again because the factory may make no pane. The side window calls above are not given
    // the wanted state, so this call is what applies it on those paths.
    if (m_videoPane)
        m_videoPane->enableMyVideo(on);
}

void MeetingWindowController::stopVideo(QObject*)
{
    if (m_videoPane)
        m_videoPane->enableMyVideo(false);
}

void MeetingWindowController::setVideoDevice(const VideoDevice& device)
{
    if (m_videoPane)
        m_videoPane->setVideoDevice(device);
}

bool MeetingWindowController::showShareVideoDisabledAlert()
{
    const std::shared_ptr<Profile> session = Session::currentSession();
    // The first obstacle found is the one shown, and true means the video must not start. No
    // session counts as no permission, while a missing meeting blocks nothing: the cast of a null
    // pointer below is null as well.
    if (!session || !session->hasVideoSharingPermission()) {
        doShowShareScreenOrVideoDisabledAlertWithTitle(applicationString("Feature Disabled"),
                                                       applicationString("Your administrator has disabled sharing "
                                                                         "video."));
        return true;
    }
    if (m_meeting && !m_meeting->isVideoShareAllowedForCurrentUser()) {
        doShowShareScreenOrVideoDisabledAlertWithTitle(
            applicationString("Video Disabled"),
            applicationString("Starting your webcam has been disabled by the host."));
        return true;
    }
    if (dynamic_cast<const Webinar*>(m_meeting.get())) {
        doShowShareScreenOrVideoDisabledAlertWithTitle(applicationString("Video Not Available"),
                                                       applicationString("Video is not available for this meeting."));
        return true;
    }
    return false;
}

void MeetingWindowController::doShowShareScreenOrVideoDisabledAlertWithTitle(const QString& title,
                                                                             const QString& message)
{
    auto alert = std::make_shared<Alert>(message, QString(), QStringList{applicationString("OK")});
    alert->setWindowTitle(title);
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeNetwork);
}

} // namespace kivo
