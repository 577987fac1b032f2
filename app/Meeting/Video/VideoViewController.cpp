/*
 * Runs the video panel of a meeting: it holds the video client's session, picks the layout view
 * for the tiles and turns client reports into tile updates, alerts or closing. Frames pass from
 * didReceiveFrame through the profile lookup and the image conversion to the layout view, while
 * track lists decide which tiles exist. A reload ties both halves together: it builds the layout,
 * applies the sending choice, which starts a session if none is active, and then replays the
 * paused tiles. Requests to the surrounding window go through a replaceable host. Finalizing bars
 * further sessions.
 */
#include "app/Meeting/Video/VideoViewController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Video/MeetingSideVideoWindowController.h"
#include "app/Meeting/Video/VideoGridView.h"
#include "app/Meeting/Video/VideoPIPView.h"
#include "app/Meeting/Video/VideoTableView.h"
#include "app/Meeting/Video/VideoTileView.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "common/Utilities/SystemProxy.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include "ui_VideoViewController.h"

#include <QBoxLayout>
#include <QFrame>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

namespace kivo {

namespace {

constexpr int kTitleBarHeight = 28;
constexpr int kTileRowHeight = 120;
// From this many tiles the strip above a shared screen takes two rows.
constexpr int kTilesForTwoRows = 9;

// The format with its two "%d" replaced by the numbers, in order.
QString withNumbers(QString format, int first, int second)
{
    // Each pass replaces the first "%d" still left: "error=%d (%d)" with 5 and 12 becomes "error=5
    // (%d)", then "error=5 (12)". A text with fewer placeholders ends the loop early and the
    // remaining numbers are dropped.
    for (int number : {first, second}) {
        const qsizetype at = format.indexOf(QLatin1String("%d"));
        if (at < 0)
            break;
        format.replace(at, 2, QString::number(number));
    }
    return format;
}

// Cleanup function for the QImage made in imageForFrame. Qt calls it once the last copy of the
// image lets go of the pixels, so the byte array lives exactly as long as something can still draw
// from it.
void releaseVideoFrameBytes(void* bytes)
{
    delete static_cast<QByteArray*>(bytes);
}

} // namespace

// Decides whether two entries stand for the same person. Two known profiles are compared as models
// and their display ids are ignored; two unknown ones match by display id; a known and an unknown
// one are never equal.
bool PausedTile::isEqual(const PausedTile& other) const
{
    if (this == &other)
        return true;
    // Without a known person the display says who it is.
    if (!m_profile || !other.m_profile)
        return !m_profile && !other.m_profile && m_displayId == other.m_displayId;
    return m_profile->isSameModel(other.m_profile.get());
}

// The default host: the meeting window the panel is given.
class VideoViewController::WindowHost : public VideoViewHost {
public:
    explicit WindowHost(VideoViewController* pane) : m_pane(pane) { }

    QWidget* window() const override { return meetingWindow(); }
    bool showShareVideoDisabledAlert() override
    {
        // True means the alert was shown, which enableMyVideo takes as a refusal to send. Without
        // a meeting window nothing refuses.
        MeetingWindowController* w = meetingWindow();
        return w && w->showShareVideoDisabledAlert();
    }
    void updateStartVideoButton() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->updateStartVideoButton();
    }
    void adjustVideoAndScreenWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->adjustVideoAndScreenWindow();
    }
    void showVideoViewToMeetingWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->showVideoViewToMeetingWindow();
    }
    void hideVideoViewFromMeetingWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->hideVideoViewFromMeetingWindow();
    }
    bool isShowingVideoSideWindow() const override
    {
        const MeetingWindowController* w = meetingWindow();
        return w && w->isShowingVideoSideWindow();
    }
    bool hasScreenViewController() const override
    {
        const MeetingWindowController* w = meetingWindow();
        return w && w->screenViewController();
    }
    void showVideoWindowWithMyVideoEnabled(bool myVideoEnabled) override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->showVideoWindowWithMyVideoEnabled(myVideoEnabled);
    }
    void showSideVideoWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->showSideVideoWindow();
    }
    QWidget* sideVideoWindow() const override
    {
        const MeetingWindowController* w = meetingWindow();
        return w ? w->meetingSideVideoWindowController() : nullptr;
    }
    QRect previousSideVideoWindowFrame() const override
    {
        const MeetingWindowController* w = meetingWindow();
        return w ? w->previousSideVideoWindowFrame() : QRect();
    }
    void setPreviousSideVideoWindowFrame(const QRect& frame) override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->setPreviousSideVideoWindowFrame(frame);
    }
    void showMeetingWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->showWindow();
    }
    void finalizeVideoWindow() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->finalizeVideoWindow();
    }
    void proxyAuthRequired() override
    {
        if (MeetingWindowController* w = meetingWindow())
            w->proxyAuthRequired();
    }

private:
    // Looked up at each call, not stored, because the panel may have no meeting window at the
    // time. Requests are then dropped and questions answered with false, null or an empty
    // rectangle.
    MeetingWindowController* meetingWindow() const { return m_pane->meetingWindowController(); }

    // The panel owns this host through a unique_ptr, so the plain pointer back cannot outlive it.
    VideoViewController* const m_pane;
};

// Uses an empty Environment, which means the meeting window as host, the system clock and the
// built-in layout views.
VideoViewController::VideoViewController(std::shared_ptr<Call> call, bool myVideoEnabled, QWidget* parent)
    : VideoViewController(std::move(call), myVideoEnabled, Environment(), parent)
{
}

VideoViewController::VideoViewController(std::shared_ptr<Call> call, bool myVideoEnabled, Environment environment,
                                         QWidget* parent)
    : MeetingVideoPane(parent), m_ui(std::make_unique<Ui::VideoViewController>()),
      m_environment(std::move(environment)), m_windowHost(std::make_unique<WindowHost>(this)), m_call(std::move(call)),
      m_clock(m_environment.clock ? m_environment.clock : Clock::system()), m_isMyVideoEnabled(myVideoEnabled)
{
    // The form's controls go to the title strip (before the close button) and the content view.
    QWidget form;
    // The form is a local widget that owns its controls. A control has to get a new parent before
    // the constructor returns, or it is destroyed together with the form.
    m_ui->setupUi(&form);
    auto* strip = qobject_cast<QBoxLayout*>(titleBarView()->layout());
    const int close = strip ? strip->indexOf(closeButton()) : -1;
    if (strip && close >= 0) {
        // Both go in at the close button's old index, so the later one ends up on the left. With
        // close at 2, minimize takes 2 and close moves to 3; dock then takes 2, giving dock,
        // minimize, close.
        strip->insertWidget(close, m_ui->minimizeButton);
        strip->insertWidget(close, m_ui->dockOrUndockButton);
    }
    m_ui->loadingIndicator->setParent(contentView());
    // Hidden explicitly, so that showing the panel does not bring the spinner up with it;
    // startLoadingAnimation does that.
    m_ui->loadingIndicator->hide();
    // The content follows the strip's showing and hiding.
    titleBarView()->installEventFilter(this);
    connect(m_ui->dockOrUndockButton, &QAbstractButton::clicked, this, [this] { userDidClickDockOrUndockButton(); });
    connect(m_ui->minimizeButton, &QAbstractButton::clicked, this, [this] { userDidClickMinimizeButton(); });
    m_ui->minimizeButton->configureHoverButtonImagesWithNormalImageName(
        QStringLiteral("pane_minimize"), QStringLiteral("pane_minimize_hover"), QString());
    // Loading: the set-up runs here, once.
    awakeFromNib();
}

VideoViewController::~VideoViewController()
{
    *m_alive = false;
    // The client is only detached here, so that it cannot report to a half-destroyed panel.
    // Stopping it is the work of finalizeViewController.
    if (m_videoClient)
        m_videoClient->setDelegate(nullptr);
    unregisterForNotifications();
}

HoverButton* VideoViewController::dockOrUndockButton() const
{
    return m_ui->dockOrUndockButton;
}

HoverButton* VideoViewController::minimizeButton() const
{
    return m_ui->minimizeButton;
}

QProgressBar* VideoViewController::loadingIndicator() const
{
    return m_ui->loadingIndicator;
}

VideoGridView* VideoViewController::videoGridView() const
{
    return m_videoGridView.data();
}

VideoViewHost* VideoViewController::host() const
{
    // A host given in the environment takes precedence over the window host. Callers ask here each
    // time and should not reach for m_windowHost directly.
    return m_environment.host ? m_environment.host : m_windowHost.get();
}

bool VideoViewController::showPreviewForMyOwnVideo() const
{
    // The environment's function decides if there is one, then the call manager's setting; with
    // neither the preview counts as off.
    if (m_environment.showPreviewForMyOwnVideo)
        return m_environment.showPreviewForMyOwnVideo();
    const std::shared_ptr<ConferenceCallManager> manager = ConferenceCallManager::sharedInstance();
    return manager && manager->isShowPreviewForMyOwnVideoEnabled();
}

void VideoViewController::initializeUIElements()
{
    MeetingVideoPane::initializeUIElements();
    setViewTitle(applicationString("Video"));
    updateUIElements();
    // The palette change below shows only on a widget that fills its own background.
    contentView()->setAutoFillBackground(true);
    QPalette palette = contentView()->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    contentView()->setPalette(palette);
    // What loading does after the elements: the first reload starts the session.
    updateVideoViewWithCall(m_call);
    setAutomationIdentifier(m_ui->dockOrUndockButton, QStringLiteral("button_popOutToASidebar_videoSubWindow"));
    setAutomationIdentifier(closeButton(), QStringLiteral("button_close_videoSubWindow"));
    closeButton()->setToolTip(applicationString("Close"));
    // Comes last, so that a preference change is not handled before the first layout has been
    // built.
    registerForNotifications();
}

// Session

void VideoViewController::startSessionWithMyVideoEnable(bool enable)
{
    // Needed by finalizeViewController, which calls enableMyVideo(false): with no active client
    // that call arrives here and would otherwise open a new session while the panel is closing.
    if (m_finalized)
        return;
    if (!m_videoClient)
        m_videoClient = MeetingVideoClient::make();
    if (!m_videoClient) {
        KLOG_INFO("no video client is installed; no video session starts");
        return;
    }
    m_videoClient->setDelegate(this);
    // Stored even while a start is pending, and read only when the proxy answer arrives. Asking
    // for true and then for false before the answer gives one start, with sending off.
    m_pendingSending = enable;
    if (m_startPending)
        return;
    m_startPending = true;
    // The proxy answer can arrive after the panel is gone. The callback therefore holds a weak
    // reference to the flag and touches no member until the flag is found alive and true.
    const std::weak_ptr<bool> alive = m_alive;
    systemProxyParam([this, alive](proxy_param_s proxy) {
        const std::shared_ptr<bool> living = alive.lock();
        if (living && *living) {
            // Cleared before the checks, so that an answer which starts nothing does not block
            // later starts.
            m_startPending = false;
            // The panel may have been finalized while the proxy was being looked up; the client is
            // then already released.
            if (m_videoClient && !m_finalized) {
                const QString controlUrl = m_call ? m_call->controlUrl() : QString();
                const QString stunUrl = m_call ? m_call->stunServerUrl() : QString();
                const qint64 callId = m_call ? m_call->modelId().value_or(0) : 0;
                m_videoClient->start(controlUrl, proxy, stunUrl, callId, DravoModel::currentSessionCookie(),
                                     m_pendingSending);
            }
        }
        // Runs on each path, also when the panel is gone, because the callback has to release what
        // the proxy parameters hold.
        proxy_param_clear(proxy);
    });
}

void VideoViewController::stopSession()
{
    if (!m_videoClient)
        return;
    // Detached first, so that reports caused by stopping do not come back to the panel. The client
    // object is kept, and the next start sets the delegate again.
    m_videoClient->setDelegate(nullptr);
    m_videoClient->stop();
}

// The one place where the sending choice changes. Turning on passes two gates: if the host shows
// its alert, the request continues as "off"; if there is no camera, it returns with the stored
// choice and the session untouched. An active client then only has its sending switched. Otherwise
// a session is started, even with sending off, since others' video is received through it too.
void VideoViewController::enableMyVideo(bool enable)
{
    if (enable) {
        stopLoadingAnimation();
        if (host()->showShareVideoDisabledAlert())
            enable = false;
        else if (!shouldStartVideoInWindow(host()->window()))
            return;
    }
    if (m_videoClient && m_videoClient->isActive()) {
        KLOG_INFO("VideoClient setting sending to enabled");
        // While the client reports no camera sending, a request to turn on is not forwarded and
        // the earlier choice stays. If it was off, enable becomes false again and the button and
        // observers are told "off".
        if (!m_isCameraSendAvailable && enable)
            enable = m_isMyVideoEnabled;
        else
            m_videoClient->setSending(enable);
    } else {
        startSessionWithMyVideoEnable(enable);
    }
    // Stored before the host and the observers are told, so that whoever reads the choice back in
    // response gets the new value.
    m_isMyVideoEnabled = enable;
    host()->updateStartVideoButton();
    postVideoButtonState(enable);
}

void VideoViewController::postVideoButtonState(bool sending)
{
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kVideoButtonStateUpdatedNotification),
                                                             nullptr,
                                                             {{QLatin1String(kVideoSendingStateKey), sending}});
}

void VideoViewController::setCanEnableSending(bool can)
{
    // didReceiveFrame calls this for each frame while camera sending is available, so only a real
    // change may post. The notification carries the sending choice, not this flag.
    if (m_canEnableSending == can)
        return;
    m_canEnableSending = can;
    postVideoButtonState(m_isMyVideoEnabled);
}

void VideoViewController::remotePauseWithVideoId(quint32 videoId, bool pause)
{
    if (m_videoClient)
        m_videoClient->setRemotePause(videoId, pause);
}

void VideoViewController::setVideoDevice(const VideoDevice& device)
{
    if (m_videoClient)
        m_videoClient->setCurrentDevice(device);
}

bool VideoViewController::isSendingVideo() const
{
    // What the client actually does at the moment, as opposed to m_isMyVideoEnabled, which is what
    // was last asked for.
    return m_videoClient && m_videoClient->getServiceType() == kVideoServiceTypeSendAndReceive;
}

bool VideoViewController::othersHaveVideoTracks() const
{
    // Display id 0 is the own tile, so only larger ids count: a list with just 0 gives false, 0
    // and 3 give true, an empty list false.
    return std::any_of(m_currentTracks.begin(), m_currentTracks.end(), [](qint64 id) { return id > 0; });
}

QString VideoViewController::videoClientStateString() const
{
    return m_videoClient ? m_videoClient->stateString() : QStringLiteral("stopped");
}

void VideoViewController::setState()
{
    KLOG_INFO("VideoClient service state: %s", qUtf8Printable(videoClientStateString()));
}

std::shared_ptr<Profile> VideoViewController::findProfileWithId(qint64 profileId) const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // Id 0 stands for the current profile, just as its real id does. Others are looked up among
    // the call's participations, and an unknown id gives null, which callers have to expect.
    if (profileId == 0 || (current && current->modelId() == profileId))
        return current;
    const std::shared_ptr<CallParticipation> participation =
        m_call ? m_call->participationWithProfileId(profileId) : nullptr;
    return participation ? participation->profile() : nullptr;
}

void VideoViewController::updateVideoStatus(quint32 videoId, const QImage& image,
                                            const std::shared_ptr<Profile>& profile, int pausedType, qint64 displayId)
{
    // The first status of any tile ends the panel's own loading state, even when no layout view is
    // there to take the update.
    stopLoadingAnimation();
    if (m_videoGridView)
        m_videoGridView->updateVideoStatus(videoId, image, profile, pausedType, displayId);
}

QImage VideoViewController::imageForFrame(const VideoFrameImage& frame)
{
    // The last row needs only its pixels, not the padding up to bytesPerRow. At 2 by 2 pixels with
    // 12 bytes per row, 12 * 1 + 2 * 4 = 20 bytes are enough. A frame with less data, or with rows
    // narrower than 4 bytes per pixel, gives a null image, so QImage never reads past the buffer.
    if (frame.isNull() || frame.bytesPerRow < frame.width * 4
        || frame.pixels.size() < qint64(frame.bytesPerRow) * (frame.height - 1) + qint64(frame.width) * 4)
        return {};
    // QByteArray is implicitly shared, so this adds a reference and does not copy the pixels.
    // QImage does not own the memory it is given; the heap-allocated holder keeps it alive until
    // releaseVideoFrameBytes runs.
    auto* held = new QByteArray(frame.pixels);
    return QImage(reinterpret_cast<const uchar*>(held->constData()), frame.width, frame.height, frame.bytesPerRow,
                  QImage::Format_RGBX8888, releaseVideoFrameBytes, held);
}

// Client reports

void VideoViewController::didReceiveFrame(MeetingVideoClient*, const VideoFrameImage& image, qint64 displayId,
                                          qint64 profileId, int pauseType, quint32 videoId)
{
    // cameraSendIsAvailable only stores its answer; sending is opened by the first frame that
    // arrives after it was true.
    if (m_isCameraSendAvailable)
        setCanEnableSending(true);
    const std::shared_ptr<Profile> profile = findProfileWithId(profileId);
    const PausedTile entry(static_cast<quint32>(displayId), videoId, profile);
    // The old entry goes before a new one is added, so a person has at most one, with the latest
    // video id. A frame with type 2 leaves one entry, and a following one with type 0 leaves none.
    m_pausedTiles.removeIf([&entry](const PausedTile& paused) { return paused.isEqual(entry); });
    if (pauseType != 0)
        m_pausedTiles.append(entry);
    updateVideoStatus(videoId, imageForFrame(image), profile, pauseType, displayId);
    if (!m_videoClient)
        return;
    // Repeated with each frame, so a change of layout or mode reaches the client with the next
    // frame and needs no call of its own.
    m_videoClient->setHDMode(m_videoGridView && m_videoGridView->HDMode());
    // In picture-in-picture the client is also told how large tile 1 is shown. Sent per frame,
    // this follows resizing; a missing tile is reported as 0 by 0.
    if (displayId == 1 && isShowingPIPLayout()) {
        const VideoTileView* tile = m_videoGridView->videoTileViewWithDisplayId(1);
        m_videoClient->setDisplayDimension(1, tile ? tile->width() : 0, tile ? tile->height() : 0);
    }
}

void VideoViewController::didUpdateNumberOfTracks(MeetingVideoClient*, const QList<qint64>& displayIds)
{
    // Kept as well as applied, because reloadVideoView fills a newly built layout from this list
    // without waiting for another report.
    m_currentTracks = displayIds;
    updateVideoGridTiles();
}

void VideoViewController::cameraSendIsAvailable(MeetingVideoClient*, bool available)
{
    m_isCameraSendAvailable = available;
}

void VideoViewController::videoClientIsConnecting(MeetingVideoClient*)
{
    setState();
}

void VideoViewController::videoClientDidStop(MeetingVideoClient*)
{
    setState();
}

void VideoViewController::videoClientDidConnect(MeetingVideoClient*, int controlStatus)
{
    KLOG_INFO("videoClientDidConnect with service type %d", m_videoClient ? m_videoClient->getServiceType() : 0);
    // Never reset in this class. videoClientDidFail uses it to tell a lost connection from a
    // server that was never reached.
    m_hasReachedVideoServer = true;
    // Not a failure: the session goes on and only a message is shown. Earlier alerts on the window
    // are cleared first so that they do not pile up.
    if (controlStatus == kVideoClientControlStatusMaximumSenders) {
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window());
        pushAlert(applicationString("Your video is not being shared"),
                  applicationString("This call has reached the maximum number of video senders."),
                  applicationString("OK"));
    }
    setState();
}

// Sorts failures by what happens to the panel. Proxy authentication is handed to the host and the
// panel stays. Giving up closes the panel if the server had been reached before; if not, the panel
// stays with the error view and the client is stopped. Any other failure shows an alert chosen by
// status and state, then closes the panel.
void VideoViewController::videoClientDidFail(MeetingVideoClient*, int status, int controlStatus)
{
    setState();
    if (status == kVideoClientStatusProxyAuthenticationRequired) {
        host()->proxyAuthRequired();
        return;
    }
    const QString state = videoClientStateString();
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window());
    if (status == kVideoClientStatusGaveUp) {
        if (m_hasReachedVideoServer) {
            host()->finalizeVideoWindow();
            return;
        }
        // Kept as a member, so the firewall message is made and pushed once per panel, however
        // often the client gives up.
        if (!m_videoFirewallAlert) {
            m_videoFirewallAlert = std::make_shared<Alert>(
                applicationString("Unable to Connect to Video Server"),
                applicationString("Kivo was not able to connect to the Video Server. A firewall may be preventing you "
                                  "from connecting. You will not be able to display your video in this meeting."),
                QStringList{applicationString("Close")});
            m_videoFirewallAlert->setAlertStyle(AlertStyle::Informational);
            ErrorMessageCoodinator::pushAlertView(m_videoFirewallAlert, kErrorMessageTypeDefault, nullptr, nullptr,
                                                  nullptr, window(), nullptr);
        }
        showVideoErrorView();
        if (m_videoClient)
            m_videoClient->stop();
        return;
    }
    // Both codes have to name the limit; with a different control status the failure falls through
    // to the general messages, which show the two numbers.
    if (status == kVideoClientStatusParticipantLimit && controlStatus == kVideoClientControlStatusParticipantLimit) {
        pushAlert(applicationString("Video Limit Reached"),
                  applicationString("This call currently has the maximum number of video participants. Please try "
                                    "again if space becomes available."),
                  applicationString("OK"));
    } else if (state == QLatin1String("connecting")) {
        pushAlert(applicationString("Video Connection Error"),
                  withNumbers(applicationString("Video connection unexpectedly stopped. error=%d (%d)"), status,
                              controlStatus),
                  applicationString("OK"));
    } else {
        pushAlert(applicationString("Video Error"),
                  withNumbers(applicationString("Video has unexpectedly stopped working. error=%d (%d)"), status,
                              controlStatus),
                  applicationString("OK"));
    }
    // Comes after the alerts because they are attached to window(), which has to be the window
    // still holding the panel.
    host()->finalizeVideoWindow();
}

void VideoViewController::pushAlert(const QString& message, const QString& informative, const QString& button)
{
    auto alert = std::make_shared<Alert>(message, informative, QStringList{button});
    alert->setAlertStyle(AlertStyle::Informational);
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, window(),
                                          nullptr);
}

bool VideoViewController::videoAvailableOnOurDevice()
{
    // Asked anew each time, so a camera plugged in later counts at the next attempt.
    return !MeetingVideoClient::devices().isEmpty();
}

bool VideoViewController::shouldStartVideoInWindow(QWidget* window)
{
    if (videoAvailableOnOurDevice())
        return true;
    auto alert = std::make_shared<Alert>(applicationString("Unable to Start Video"),
                                         applicationString("There is no video camera attached to this computer."),
                                         QStringList{applicationString("OK")});
    alert->setAlertStyle(AlertStyle::Warning);
    ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault, nullptr, nullptr, nullptr, window, nullptr);
    return false;
}

// Layout

void VideoViewController::updateVideoViewWithCall(const std::shared_ptr<Call>& call)
{
    // A different call object is merged into the one already held, not swapped in, so whoever
    // shares m_call keeps seeing the current data. A null call changes nothing, and the view is
    // reloaded in each case.
    if (m_call && call && m_call != call)
        m_call->updateModelPropertiesWithModel(*call);
    else if (!m_call)
        m_call = call;
    reloadVideoView(false);
}

// Layouts are tried in order: picture-in-picture, side list, grid. A view of the right kind is
// kept; another kind is replaced. With removeFirst there is no view left, so none of the kind
// checks match and a new one is built in any case.
void VideoViewController::reloadVideoView(bool removeFirst)
{
    if (m_finalized)
        return;
    if (removeFirst)
        removeVideoViews();
    if (shouldShowPIPLayout()) {
        if (!isShowingPIPLayout())
            initializePIPVideoView();
    } else if (shouldShowTableViewLayout()) {
        if (!isShowingTableViewLayout())
            initializeVideoTableView();
    } else if (!isShowingGridLayout()) {
        initializeVideoGridView();
    }
    if (m_videoGridView)
        m_videoGridView->updateVideoTilesForDisplayIds(m_currentTracks);
    // Applies the stored choice again. On the first load this is what starts the session.
    enableMyVideo(m_isMyVideoEnabled);
    // Has to follow the tile update above: a new layout has no tiles before it, and the replayed
    // states would find nothing to show them.
    updatePausedTiles();
    updateUIElements();
}

void VideoViewController::updateVideoGridTiles()
{
    // The height is compared around the update, so the host adjusts its windows only when the row
    // count changes. Going from 8 to 9 tiles with the title strip showing raises it from 148 to
    // 268.
    const int before = minimumGridHeight();
    if (m_videoGridView)
        m_videoGridView->updateVideoTilesForDisplayIds(m_currentTracks);
    if (minimumGridHeight() != before)
        host()->adjustVideoAndScreenWindow();
    if (m_videoGridView && !m_videoGridView->videoViews().isEmpty())
        host()->showVideoViewToMeetingWindow();
    else
        host()->hideVideoViewFromMeetingWindow();
}

void VideoViewController::updatePausedTiles()
{
    // Looping over a copy keeps the loop valid if an update changes m_pausedTiles; the copy shares
    // its data until then. Each entry is replayed without an image and as type 2, paused.
    const QList<PausedTile> paused = m_pausedTiles;
    for (const PausedTile& entry : paused)
        updateVideoStatus(entry.videoId(), QImage(), entry.profile(), 2, entry.displayId());
}

bool VideoViewController::shouldShowPIPLayout() const
{
    // Two participants alone are not enough: a shared screen or the side window rules this layout
    // out.
    return m_call && m_call->hasTwoParticipations() && !host()->hasScreenViewController()
        && !host()->isShowingVideoSideWindow();
}

bool VideoViewController::shouldShowTableViewLayout() const
{
    // A full-screen side window gets the grid instead of the list. That holds for two participants
    // too, since the side window already excludes picture-in-picture.
    return host()->isShowingVideoSideWindow() && !windowInFullScreenMode();
}

bool VideoViewController::isShowingPIPLayout() const
{
    return m_videoGridView && m_videoGridView->kind() == VideoGridView::Kind::PictureInPicture;
}

bool VideoViewController::isShowingTableViewLayout() const
{
    return m_videoGridView && m_videoGridView->kind() == VideoGridView::Kind::SideList;
}

bool VideoViewController::isShowingGridLayout() const
{
    return m_videoGridView && m_videoGridView->kind() == VideoGridView::Kind::Grid;
}

void VideoViewController::setVideoGridView(VideoGridView* view)
{
    stopLoadingAnimation();
    // The old view goes before the new one is stored, so two layouts never share the content view.
    // A null view just leaves the panel empty, as showVideoErrorView needs.
    removeVideoViews();
    m_videoGridView = view;
    if (!view)
        return;
    // The view gets its panel before initializeView, so the set-up can already use it. Setting the
    // parent hands ownership to the content view.
    view->setVideoViewController(this);
    view->initializeView();
    view->setParent(contentView());
    // Qt leaves a widget hidden after a change of parent, so it has to be shown explicitly.
    view->show();
}

void VideoViewController::initializeLayoutView(LayoutKind kind)
{
    VideoGridView* view = nullptr;
    // A factory in the environment replaces all the built-in choices. The view comes without a
    // parent; setVideoGridView gives it one.
    if (m_environment.makeLayoutView)
        view = m_environment.makeLayoutView(kind);
    else if (kind == LayoutKind::PictureInPicture)
        view = new VideoPIPView;
    else if (kind == LayoutKind::SideList)
        view = new VideoTableView;
    else
        view = new VideoGridView;
    setVideoGridView(view);
}

void VideoViewController::initializeVideoGridView()
{
    initializeLayoutView(LayoutKind::Grid);
}

void VideoViewController::initializeVideoTableView()
{
    initializeLayoutView(LayoutKind::SideList);
}

void VideoViewController::initializePIPVideoView()
{
    initializeLayoutView(LayoutKind::PictureInPicture);
}

void VideoViewController::removeVideoViews()
{
    VideoGridView* view = m_videoGridView.data();
    if (!view)
        return;
    // Cleared before finalizeView, so that calls back into the panel during the clean-up find no
    // layout view.
    m_videoGridView.clear();
    view->finalizeView();
    view->hide();
    view->setParent(nullptr);
    // Deferred to the event loop, because the removal may have been triggered from an event
    // handler of the view or one of its tiles.
    view->deleteLater();
}

void VideoViewController::finalizeVideoView()
{
    removeVideoViews();
    // Takes the panel out of the window without deleting it; that remains with its owner.
    if (parentWidget())
        setParent(nullptr);
}

void VideoViewController::showVideoErrorView()
{
    setVideoGridView(nullptr);
    showErrorView();
}

bool VideoViewController::isShowingVideoErrorView() const
{
    // The parent is checked too, since an error view placed elsewhere may not be hidden and would
    // otherwise count as showing.
    return errorView()->parentWidget() == contentView() && !errorView()->isHidden();
}

int VideoViewController::minimumGridHeight() const
{
    const bool twoRows = m_videoGridView && m_videoGridView->videoViews().size() >= kTilesForTwoRows;
    // 28 + 120 = 148 for up to eight tiles and 268 from nine on; without the title strip 120 and
    // 240.
    return videoViewTitlebarHeight() + kTileRowHeight + (twoRows ? kTileRowHeight : 0);
}

int VideoViewController::videoViewTitlebarHeight() const
{
    // isHidden reports an explicit hide only, so the strip already counts while the window around
    // it has not been shown yet.
    return titleBarView()->isHidden() ? 0 : kTitleBarHeight;
}

bool VideoViewController::windowInFullScreenMode() const
{
    const QWidget* holder = window();
    // A panel without a parent is its own window and does not count as full screen.
    return holder && holder != this && holder->isFullScreen();
}

void VideoViewController::startLoadingAnimation()
{
    m_ui->loadingIndicator->show();
    // The layout view is a sibling in the same content view and would cover the spinner.
    m_ui->loadingIndicator->raise();
}

void VideoViewController::stopLoadingAnimation()
{
    m_ui->loadingIndicator->hide();
}

void VideoViewController::updateLayout()
{
    // Done first, since the spinner's position is worked out from the content view's new height.
    // Only the vertical position is set here; resizeEvent centres both ways.
    refreshContentContainerViewFrame();
    QProgressBar* indicator = m_ui->loadingIndicator;
    indicator->move(indicator->x(), static_cast<int>((contentView()->height() - indicator->height()) * 0.5));
}

void VideoViewController::refreshContentContainerViewFrame()
{
    // Without its title strip (in the side window) the content takes the whole pane.
    if (titleBarView()->isHidden())
        contentView()->setGeometry(0, 0, width(), height());
    else
        contentView()->setGeometry(0, titleBarView()->height(), width(),
                                   std::max(0, height() - titleBarView()->height()));
}

bool VideoViewController::eventFilter(QObject* watched, QEvent* event)
{
    // These two events report an explicit show or hide even while the window itself is not
    // visible, which matches the isHidden test used for the frame. The event is passed on, not
    // consumed.
    if (watched == titleBarView() && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        refreshContentContainerViewFrame();
    return MeetingVideoPane::eventFilter(watched, event);
}

void VideoViewController::resizeEvent(QResizeEvent* event)
{
    // The layout view follows the content view's size.
    MeetingVideoPane::resizeEvent(event);
    // Read after the base class has handled the resize, so the centre is taken from the content
    // view as it then stands. A width of 640 and a spinner of 32 give x = 304.
    QProgressBar* indicator = m_ui->loadingIndicator;
    indicator->move((contentView()->width() - indicator->width()) / 2,
                    (contentView()->height() - indicator->height()) / 2);
}

void VideoViewController::updateUIElements()
{
    const bool side = host()->isShowingVideoSideWindow();
    HoverButton* button = m_ui->dockOrUndockButton;
    button->configureHoverButtonImagesWithNormalImageName(
        side ? QStringLiteral("pane_dock") : QStringLiteral("pane_undock"),
        side ? QStringLiteral("pane_dock_hover") : QStringLiteral("pane_undock_hover"), QString());
    button->setToolTip(side ? applicationString("Pop-in to meeting window")
                            : applicationString("Pop-out to a sidebar"));
    // Only in the side window is there a separate window to minimize; docked, the panel is part of
    // the meeting window.
    m_ui->minimizeButton->setVisible(side);
}

void VideoViewController::userDidClickDockOrUndockButton()
{
    if (host()->isShowingVideoSideWindow()) {
        // Has to be read before docking, which takes the panel out of the side window. The next
        // pop-out uses it to return to full screen.
        m_shouldEnterVideoFullScreen = windowInFullScreenMode();
        host()->showVideoWindowWithMyVideoEnabled(m_isMyVideoEnabled);
        return;
    }
    host()->showSideVideoWindow();
    if (m_shouldEnterVideoFullScreen) {
        // Asked for only after showSideVideoWindow, when the window exists. A SideVideoWindow
        // toggles by its own method; for other widgets the exclusive or flips just the full-screen
        // flag and leaves the other states alone.
        QWidget* side = host()->sideVideoWindow();
        if (auto* window = qobject_cast<SideVideoWindow*>(side))
            window->toggleFullScreen();
        else if (side)
            side->setWindowState(side->windowState() ^ Qt::WindowFullScreen);
    }
}

void VideoViewController::userDidClickMinimizeButton()
{
    QWidget* side = host()->sideVideoWindow();
    // A SideVideoWindow has its own way to minimize; any other widget uses Qt's, and without a
    // side window the click does nothing.
    if (auto* window = qobject_cast<SideVideoWindow*>(side))
        window->miniaturize();
    else if (side)
        side->showMinimized();
}

// The panel is the timer's context object, so the pending call is dropped if the panel is
// destroyed first.
void VideoViewController::closeWindow()
{
    // After the click that asked for it: the host drops the panel.
    QTimer::singleShot(0, this, [this] { host()->finalizeVideoWindow(); });
}

void VideoViewController::finalizeViewController()
{
    if (m_finalized)
        return;
    // From here on no session starts.
    m_finalized = true;
    // Comes while the client still exists: an active one stops sending, and the host's button and
    // the observers learn that the video is off.
    enableMyVideo(false);
    if (m_videoClient) {
        m_videoClient->setDelegate(nullptr);
        m_videoClient->stop();
    }
    // Released only after detaching and stopping. A proxy answer still on its way finds no client
    // and starts nothing.
    m_videoClient.reset();
    m_call.reset();
    m_pausedTiles.clear();
    finalizeVideoView();
    unregisterForNotifications();
}

void VideoViewController::registerForNotifications()
{
    // Makes a second call harmless; a double registration would refresh the tiles twice for each
    // change.
    if (!m_observers.isEmpty())
        return;
    m_observers << NotificationCenter::defaultCenter().addObserverForName<VideoViewController>(
        QLatin1String(kShowPreviewForMyOwnVideoChangedNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification&, VideoViewController* self) { self->updateVideoGridTiles(); });
}

void VideoViewController::unregisterForNotifications()
{
    for (const std::shared_ptr<NotificationObserver>& token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
    // Emptied so that the destructor's call after finalizing removes nothing twice, and so that
    // registering again is possible.
    m_observers.clear();
}

} // namespace kivo
