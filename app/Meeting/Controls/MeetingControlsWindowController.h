#pragma once

// The floating meeting controls: a small frameless panel on top of everything, at the top of its
// screen, shown while the user shares the screen, takes part in remote control, or has the meeting
// window in full screen. Under a status strip ("Sharing Your Screen" with a stop button) the
// narrow control bar slides down into view when the pointer reaches a hot area and slides back up
// 2.0 s after it was last wanted (0.1 s after the pointer leaves a hot area). The chrome is yellow
// while sharing and red during remote control. The panel is kept out of screen captures, ignores
// Escape and can be dragged only sideways, 23 points below its screen's top, within the span of
// the screens whose top is at least as high.
//
// Animation states: 0 hidden → 1 sliding in → 2 shown → 3 sliding out → 0. A show request in
// states 1 to 3 only restarts the dismiss timer; closeMeetingControls() leaves the panel in state 3
// for good. A hot area stays where it is when slid in: the pointer on the panel where an area
// lies while the controls are shown counts as on that area, also while they are slid out and the
// spot is an empty part of the panel. The timers run on the given Clock. The layout is in MeetingControlsWindow.ui; the
// narrow control bar lies inside the hot area over it. Main thread only.
//
// Without a compositor an X server shows a translucent window's see-through parts black, so there
// the panel is cut to what its container paints, plus a one-pixel strip along its top: the pointer
// pushed against the screen's top edge reaches the panel there, and the slid-out bar comes back
// (the empty parts of the panel let the pointer through to the windows below).

#include "app/UIKit/KivoWindow.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

namespace kivo {

class Clock;
class HoverButton;
class MeetingControlsViewController;
class MeetingWindowController;
class Timer;

// The panel: translucent, frameless, a tool window over the others; Escape does nothing; a drag
// moves it sideways only. It tells where the pointer is whenever it enters or moves over the panel
// without a button held, on its empty parts too (where the bar is when slid in).
class KivoMeetingControlPanel : public KivoPanel {
    Q_OBJECT

public:
    explicit KivoMeetingControlPanel(QWidget* parent = nullptr);

signals:
    // The pointer's position in the panel.
    void pointerMoved(const QPoint& position);

public:
    // Where a drag that has moved the pointer `dx` from the press puts a panel whose frame was
    // `start` at the press, on a screen whose geometry is `screen`, among `screens`.
    static QRect draggedFrame(const QRect& start, int dx, const QRect& screen, const QList<QRect>& screens);

protected:
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_dragging = false;
    QPoint m_pressPoint;
    QRect m_pressFrame;
};

// A hot area of the panel: notes whether the pointer is inside and tells the controller.
class MeetingControlsWindowTrackingView : public QWidget {
    Q_OBJECT

public:
    explicit MeetingControlsWindowTrackingView(QWidget* parent = nullptr);
    bool isHovered() const { return m_hovered; }
    // Whether the pointer is over the area now (wherever the last events left it).
    bool isMouseInsideView() const;

signals:
    void entered();
    void exited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

class MeetingControlsWindowController : public QObject {
    Q_OBJECT

public:
    // `manager` as for the control bar (null: the process's).
    explicit MeetingControlsWindowController(MeetingWindowController* window, std::shared_ptr<Clock> clock = nullptr,
                                             class ConferenceCallManager* manager = nullptr);
    ~MeetingControlsWindowController() override;

    KivoMeetingControlPanel* window() const { return m_panel; }
    MeetingControlsViewController* meetingControlsViewController() const { return m_controls; }
    QWidget* containerView() const { return m_container; }
    QLabel* statusLabel() const { return m_statusLabel; }
    HoverButton* stopButton() const { return m_stopButton; }
    QLabel* expandedBackground() const { return m_expandedBackground; }
    QLabel* collapsedBackground() const { return m_collapsedBackground; }
    MeetingControlsWindowTrackingView* controlsTrackingView() const { return m_controlsArea; }
    MeetingControlsWindowTrackingView* theTabView() const { return m_tabArea; }
    MeetingControlsWindowTrackingView* stopButtonView() const { return m_stopArea; }
    // The running slide, or null.
    QPropertyAnimation* slideAnimation() const { return m_animation; }
    // The image names of the backgrounds and the stop button, for what the chrome shows.
    QString expandedBackgroundImage() const { return m_expandedImage; }
    QString stopButtonImage() const { return m_stopImage; }

    void showWindow();
    void updateContainerView(bool fullScreen);
    void updateLayout();
    void updateWindowFrame();
    void updateUnreadCountButton(const QString& count);
    void hideMeetingControls();
    void showMeetingControlsToolbarAndStartDismissCountdown();
    void showMeetingControls();
    void doHideMeetingControls();
    void closeMeetingControls();
    void screenClientShowJoinRequestDialog(const QString& name, std::function<void(bool)> completion);
    void userClickedStopButton();

    bool isFullScreen() const;
    bool isSharingOrRemoteControlling() const;
    int meetingControlsAnimationState() const { return m_state; }
    bool isRemoteControlling() const { return m_isRemoteControlling; }
    bool isSwitchingShareType() const { return m_isSwitchingShareType; }
    void setIsSwitchingShareType(bool switching) { m_isSwitchingShareType = switching; }
    // The slid-out offset of the container (85 while sharing or controlling, else 100).
    int hiddenOffset() const;
    // Where the controller asks whether the desktop composites translucent windows (by default the
    // window system's answer, read at each change of what the panel shows).
    void setDesktopComposited(std::function<bool()> composited);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resizeUIElements();
    void restartDismissTimer(double seconds);
    void slide(int toY, std::function<void()> done);
    void updateChromeForSharing();
    void updateChromeForRemoteControl();
    void hotAreaEntered(MeetingControlsWindowTrackingView* view);
    void pointerOnPanel(const QPoint& position);
    void updatePanelShape();

    QPointer<MeetingWindowController> m_window;
    std::shared_ptr<Clock> m_clock;
    KivoMeetingControlPanel* m_panel = nullptr;
    QWidget* m_container = nullptr;
    MeetingControlsViewController* m_controls = nullptr;
    QLabel* m_statusLabel = nullptr;
    HoverButton* m_stopButton = nullptr;
    HoverButton* m_pauseButton = nullptr;
    QLabel* m_expandedBackground = nullptr;
    QLabel* m_collapsedBackground = nullptr;
    MeetingControlsWindowTrackingView* m_controlsArea = nullptr;
    MeetingControlsWindowTrackingView* m_tabArea = nullptr;
    MeetingControlsWindowTrackingView* m_stopArea = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    std::shared_ptr<Timer> m_dismissTimer;
    ObserverToken m_observer;
    QString m_expandedImage;
    QString m_stopImage;
    int m_state = 0;
    bool m_isRemoteControlling = false;
    bool m_isSwitchingShareType = false;
    std::function<bool()> m_composited;
    bool m_shaping = false;
};

} // namespace kivo
