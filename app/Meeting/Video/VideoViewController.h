#pragma once

// VideoViewController: the video panel, the pane of the meeting window that runs the meeting's
// camera video (its extra controls in VideoViewController.ui: the pop-out / pop-in and minimise
// buttons in the title strip, the spinner in the content). It owns the meeting's one
// MeetingVideoClient, starts and stops its session, turns the own camera on and off, receives the
// client's reports (states, track lists, frames) and hands every frame to the tile of its display
// id through the layout view in use, reports the height it needs, and shows the video failures.
//
// Session: made at the first start through MeetingVideoClient::make() (none installed: no client,
// no session); the panel becomes its delegate at every start. The start's arguments, in order:
// the call's control URL, the system proxy record, the call's STUN URL, the call id, the session
// cookie "_relay_session" as token, and the sending flag. The proxy record is looked up first
// (it may ask the secret store); one lookup at a time, and the start uses the flag wanted when
// the lookup answers.
//
// Loading (the constructor, through awakeFromNib) picks the layout and applies the camera state:
// that first enableMyVideo finds no active client and starts the session, receive-only when the
// panel is made with my video off.
//
// Layout: picture-in-picture for a call of two without a shared screen or side window; the side
// list in the side window out of full screen; otherwise the grid. The layout views come through
// the environment's maker (by default the grid, VideoTableView and VideoPIPView). Without its title
// strip (in the side window) the content view takes the whole panel. Paused people
// are remembered (one entry per person) and shown paused again after each rebuild.
//
// Failures: 206 on connecting: "Your video is not being shared"; 64: the host's proxy
// authentication only; 41 after the server was reached: the video closes; 41 before: the
// firewall alert (once per panel), the error view and a stop, each time; 19 with 509: "Video Limit
// Reached"; any other: "Video Connection Error" while connecting again, else "Video Error", with
// the status and control status; then the video closes. Alerts are sheets of the panel's window.
//
// The client holds the panel weakly; finalizeViewController clears the delegate before it stops
// the client, and a report still queued then finds no delegate. Main thread only.

#include "app/Media/MeetingVideoClient.h"
#include "app/Meeting/Window/MeetingWindowPanes.h"

#include <QImage>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

namespace Ui {
class VideoViewController;
}

class QProgressBar;

namespace kivo {

class Alert;
class Call;
class Clock;
class HoverButton;
class NotificationObserver;
class Profile;
class VideoGridView;
class VideoViewHost;

// One paused person: equal to another entry for the same person, whatever the ids.
class PausedTile {
public:
    PausedTile(quint32 displayId, quint32 videoId, std::shared_ptr<Profile> profile)
        : m_displayId(displayId), m_videoId(videoId), m_profile(std::move(profile))
    {
    }
    quint32 displayId() const { return m_displayId; }
    quint32 videoId() const { return m_videoId; }
    const std::shared_ptr<Profile>& profile() const { return m_profile; }
    bool isEqual(const PausedTile& other) const;

private:
    quint32 m_displayId;
    quint32 m_videoId;
    std::shared_ptr<Profile> m_profile;
};

class VideoViewController : public MeetingVideoPane, public MeetingVideoClientDelegate {
    Q_OBJECT

public:
    enum class LayoutKind { Grid, SideList, PictureInPicture };

    struct Environment {
        // The host (none: the meeting window the panel is given).
        VideoViewHost* host = nullptr;
        // The clock of the tiles' timers (none: the system's).
        std::shared_ptr<Clock> clock;
        // Makes the layout view of a kind (none: the base view of that kind).
        std::function<VideoGridView*(LayoutKind kind)> makeLayoutView;
        // Whether the own video is previewed (none: the call manager's setting).
        std::function<bool()> showPreviewForMyOwnVideo;
    };

    VideoViewController(std::shared_ptr<Call> call, bool myVideoEnabled, QWidget* parent = nullptr);
    VideoViewController(std::shared_ptr<Call> call, bool myVideoEnabled, Environment environment,
                        QWidget* parent = nullptr);
    ~VideoViewController() override;

    // MeetingVideoPane
    int minimumGridHeight() const override;
    void setShouldConstrainVideoTilesToMinimumSize(bool constrain) override { m_shouldConstrain = constrain; }
    bool isMyVideoEnabled() const override { return m_isMyVideoEnabled; }
    void enableMyVideo(bool enable) override;
    void updateVideoViewWithCall(const std::shared_ptr<Call>& call) override;
    void reloadVideoView(bool removeFirst) override;
    void updateLayout() override;
    void finalizeViewController() override;
    void initializeUIElements() override;
    void closeWindow() override;

    const std::shared_ptr<Call>& call() const { return m_call; }
    const std::shared_ptr<MeetingVideoClient>& videoClient() const { return m_videoClient; }
    VideoGridView* videoGridView() const;
    bool shouldConstrainVideoTilesToMinimumSize() const { return m_shouldConstrain; }
    bool canEnableSending() const { return m_canEnableSending; }
    void setCanEnableSending(bool can);
    bool isCameraSendAvailable() const { return m_isCameraSendAvailable; }
    bool shouldEnterVideoFullScreen() const { return m_shouldEnterVideoFullScreen; }
    const QList<qint64>& currentTracks() const { return m_currentTracks; }
    const QList<PausedTile>& pausedTilesArray() const { return m_pausedTiles; }
    const std::shared_ptr<Alert>& videoFirewallAlert() const { return m_videoFirewallAlert; }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    VideoViewHost* host() const;
    bool showPreviewForMyOwnVideo() const;

    // Session.
    void startSessionWithMyVideoEnable(bool enable);
    void stopSession();
    void remotePauseWithVideoId(quint32 videoId, bool pause);
    void setVideoDevice(const VideoDevice& device) override;
    bool isSendingVideo() const;
    bool othersHaveVideoTracks() const;
    QString videoClientStateString() const override;
    void setState();
    std::shared_ptr<Profile> findProfileWithId(qint64 profileId) const;
    void updateVideoStatus(quint32 videoId, const QImage& image, const std::shared_ptr<Profile>& profile,
                           int pausedType, qint64 displayId);

    // Layout.
    void updateVideoGridTiles();
    void updatePausedTiles();
    bool shouldShowPIPLayout() const;
    bool shouldShowTableViewLayout() const;
    bool isShowingPIPLayout() const;
    bool isShowingTableViewLayout() const;
    bool isShowingGridLayout() const;
    void setVideoGridView(VideoGridView* view);
    void initializeVideoGridView();
    void initializeVideoTableView();
    void initializePIPVideoView();
    void removeVideoViews();
    void finalizeVideoView();
    void showVideoErrorView();
    bool isShowingVideoErrorView() const;
    int videoViewTitlebarHeight() const;
    bool windowInFullScreenMode() const;
    void startLoadingAnimation();
    void stopLoadingAnimation();
    void updateUIElements();
    void userDidClickDockOrUndockButton();
    void userDidClickMinimizeButton();

    HoverButton* dockOrUndockButton() const;
    HoverButton* minimizeButton() const;
    QProgressBar* loadingIndicator() const;

    // Whether a camera is attached.
    static bool videoAvailableOnOurDevice();
    // YES with a camera; otherwise "Unable to Start Video" as a sheet of `window` and NO.
    static bool shouldStartVideoInWindow(QWidget* window);
    // A frame of the client as an image over the same bytes (null for a frame without pixels).
    static QImage imageForFrame(const VideoFrameImage& frame);

    // MeetingVideoClientDelegate
    void didReceiveFrame(MeetingVideoClient* client, const VideoFrameImage& image, qint64 displayId, qint64 profileId,
                         int pauseType, quint32 videoId) override;
    void didUpdateNumberOfTracks(MeetingVideoClient* client, const QList<qint64>& displayIds) override;
    void cameraSendIsAvailable(MeetingVideoClient* client, bool available) override;
    void videoClientIsConnecting(MeetingVideoClient* client) override;
    void videoClientDidConnect(MeetingVideoClient* client, int controlStatus) override;
    void videoClientDidStop(MeetingVideoClient* client) override;
    void videoClientDidFail(MeetingVideoClient* client, int status, int controlStatus) override;

    void refreshContentContainerViewFrame() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class WindowHost;

    void registerForNotifications();
    void unregisterForNotifications();
    void initializeLayoutView(LayoutKind kind);
    void postVideoButtonState(bool sending);
    void pushAlert(const QString& message, const QString& informative, const QString& button);

    std::unique_ptr<Ui::VideoViewController> m_ui;
    Environment m_environment;
    std::unique_ptr<WindowHost> m_windowHost;
    std::shared_ptr<Call> m_call;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<MeetingVideoClient> m_videoClient;
    QPointer<VideoGridView> m_videoGridView;
    bool m_isMyVideoEnabled = false;
    bool m_canEnableSending = false;
    bool m_isCameraSendAvailable = false;
    bool m_hasReachedVideoServer = false;
    bool m_shouldConstrain = false;
    bool m_shouldEnterVideoFullScreen = false;
    bool m_startPending = false;
    bool m_pendingSending = false;
    bool m_finalized = false;
    QList<qint64> m_currentTracks;
    QList<PausedTile> m_pausedTiles;
    std::shared_ptr<Alert> m_videoFirewallAlert;
    QList<std::shared_ptr<NotificationObserver>> m_observers;
    // Answers of proxy lookups still on their way hold this weakly.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kivo
