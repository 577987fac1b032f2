#pragma once

// VideoTileView: one person's camera video in a layout view of the video panel (its layout in
// VideoTileView.ui): the latest frame, the name, and the states around the video: waiting
// (placeholder, spinner on the own tile while the camera starts), playing, paused on request (the
// play button), held back by a poor connection (message and symbol), own camera off (the enable
// button, once the panel allows sending).
//
// Status updates (one per frame of the tile's display id) decide the state from the pause type:
// 0 plays (a frame, or none: another person's tile returns to the placeholder, the own tile stays
// as it is), 2 paused, 1, 3 and 4 poor connection, anything else the default state. The play and
// pause buttons carry the video id (their "tag" property). The own tile (display id 0, the
// current profile) watches its preview: no status update for 10 s turns the camera off; each
// update starts the period again. The spinner starts 0.1 s after it is shown. Both run on the
// panel's clock.
//
// The name: "Me" on the own tile, the person's full name on others, cut to the smaller of its
// width at 13 pt (plus 4) and the tile's width less the pause button's and 3; hidden in
// picture-in-picture. The pause button shows while the pointer is over another person's playing
// tile outside picture-in-picture; the stop button while the pointer is over the own tile, its
// video shown and playing. Hover changes take effect at the next status update.
//
// Main thread only.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class VideoTileView;
}

class QFrame;
class QLabel;
class QProgressBar;

namespace kivo {

class Clock;
class HoverButton;
class KivoImageView;
class NotificationObserver;
class Profile;
class Timer;
class VideoButton;
class VideoViewController;

inline constexpr const char* kPoorConnectionMessage = "Poor Connection.\nVideo will resume when\nconnection improves.";
// Seconds without an own preview frame before the camera goes off.
inline constexpr double kFrozenVideoSeconds = 10.0;

class VideoTileView : public QWidget {
    Q_OBJECT

public:
    explicit VideoTileView(QWidget* parent = nullptr);
    ~VideoTileView() override;

    VideoViewController* viewController() const;
    void setViewController(VideoViewController* controller);
    std::shared_ptr<Profile> profile() const { return m_profile; }
    void setProfile(const std::shared_ptr<Profile>& profile);
    qint64 displayId() const { return m_displayId; }
    void setDisplayId(qint64 displayId) { m_displayId = displayId; }
    int pauseType() const { return m_pauseType; }
    bool isPaused() const { return m_isPaused; }
    bool isHovered() const { return m_isHovered; }
    bool isFrozenTimerRunning() const;

    void initializeUIElements();
    void updateVideoStatus(quint32 videoId, const QImage& image, int pausedType,
                           const std::shared_ptr<Profile>& profile);
    void setDefaultStatus();
    void updateEnableVideoButtonStatus();
    void updatePauseButtonStatus();
    void refreshLayout();
    void setFullNameToolTips();
    bool isNotCurrentUser() const;
    void startLoadingAnimation();
    void stopLoadingAnimation();
    bool isLoadingAnimating() const { return m_animating; }
    void registerForNotifications();
    void unregisterForNotifications();
    QRect adjustFrameToCenter(const QRect& frame) const;
    QRect adjustFrameToHorizontalCenter(const QRect& frame) const;

    void userClickedPauseButton();
    void userClickedPlayButton();
    void userClickedStopButton();
    void userClickedEnableVideoButton();

    KivoImageView* videoImageView() const;
    QProgressBar* videoLoadingIndicator() const;
    QLabel* fullNameLabel() const;
    HoverButton* playButton() const;
    VideoButton* pauseButton() const;
    VideoButton* stopButton() const;
    HoverButton* enableVideoButton() const;
    QFrame* errorMessageView() const;
    QLabel* errorMessageLabel() const;
    QLabel* poorConnectionImageView() const;
    QWidget* customTileView() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void myVideoSendingStateDidChange();
    void didFireFrozenTimer();
    void invalidateFrozenTimer();
    bool isInPictureInPicture() const;
    std::shared_ptr<Clock> clock() const;

    std::unique_ptr<Ui::VideoTileView> m_ui;
    QPointer<VideoViewController> m_viewController;
    std::shared_ptr<Profile> m_profile;
    qint64 m_displayId = 0;
    int m_pauseType = 0;
    bool m_isPaused = false;
    bool m_isHovered = false;
    bool m_animating = false;
    std::shared_ptr<Timer> m_frozenTimer;
    std::shared_ptr<Timer> m_spinnerTimer;
    std::shared_ptr<NotificationObserver> m_observer;
};

} // namespace kivo
