#pragma once

// ScreenViewController: the shared-screen viewer, the pane of the meeting window that shows the
// screen another participant presents. It is a pane like the others (the title strip with the close
// button, the content view, the connection-error view); its content (ScreenView.ui) is the zooming
// scroll area with the spinner and the paused box laid over it.
//
// Frames: presentImage() takes each decoded frame (screenFrameImage() wraps the client's bytes);
// the picture view takes the picture's pixel size and is scaled by the magnification m, centred
// while smaller than the scroll area. Fitting: fit = min(W / w, H / h) with W × H the scroll
// area's size and w × h the picture's (a null frame makes w × h the scroll area's size, fit 1);
// the magnification stays within [min(fit, 8), 8]. Scale-to-fit mode (on at first) follows the
// pane's size; zooming in or a pinch leaves it; zooming out onto fit, or a pinch ending on fit,
// returns to it; "actual size" means fit.
//
// States: the spinner runs until the first frame; setPaused() shows or hides the paused box (the
// picture dimmed by half, the message on a plate of its own) in a queued call; showNoConnection()
// lays the pane's error view over the picture with "Unable to Connect to Screen Share Server", the
// firewall link and "Use Web Browser" (the meeting's screen-share address). The close button tells
// the call's screen client to stop viewing and asks the host to close the screen area.
//
// Remote control: only while the mouse and key functions are set (setMouseTracking), the user's
// input inside the picture is sent to them in the picture's pixels, from the view's own
// coordinates divided by m. A press is held back one double-click interval (the style hints'; the
// delays run on the given clock): a single click sends 0 then 1 an interval after its release, a
// double click 3 alone, a press held past the interval 0 at its place, a drag 0 (the held press's
// place while held) then 2; moves 2, the right button 6 and 7; the wheel scrolls the view and then
// sends 4 and 5 with the delta (a notch is 40, else the pixel delta) truncated. A point on the
// picture's right or bottom edge is sent as its last pixel; one beyond is dropped (and still
// consumes the held press). Keys send 0 and 1 with the X key code and the modifier word
// (0x10000 Caps Lock, 0x20000 Shift, 0x40000 Control, 0x80000 Alt, 0x100000 Super); a modifier
// key alone sends its change, down before up, and logs it. A double click or a key press leaves
// full screen unless the user controls the presenter (status 2).
//
// The host: the ScreenViewHost given at construction, else the meeting window the pane is linked
// to (setMeetingWindowController). Main thread only. Holds only the current frame. The host must
// outlive the viewer.

#include "app/Meeting/Window/MeetingWindowPanes.h"
#include "common/Models/Calls/CallScreenClient.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <memory>
#include <optional>

class QAction;
class QKeyEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QWheelEvent;
class QWidget;

namespace Ui {
class ScreenViewContent;
}

namespace kivo {

class Call;
class Clock;
class Profile;
class ScreenView;
class ScreenViewHost;
class Timer;

class ScreenViewController : public MeetingScreenPane {
    Q_OBJECT
public:
    enum class ZoomCommand { ZoomIn, ZoomOut, ActualSize };

    static constexpr double kMaximumMagnification = 8.0;
    static constexpr double kZoomStep = 0.5;

    // No host: the meeting window the pane is linked to. No clock: the system's.
    explicit ScreenViewController(std::shared_ptr<Call> call, ScreenViewHost* host = nullptr,
                                  std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~ScreenViewController() override;

    ScreenView* screenView() const;
    QScrollArea* zoomingScrollView() const;
    QWidget* pausedBox() const;
    QLabel* unableToConnectLabel() const;
    QPushButton* useWebBrowserButton() const { return m_useWebBrowserButton; }
    const std::shared_ptr<Clock>& clock() const { return m_clock; }

    void presentImage(const QImage& image);
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    bool isPausedBoxShown() const;
    void showNoConnection() override;
    void hideNoConnection();
    bool isShowingNoConnection() const;
    bool isLoading() const;
    void setTitlebarTitle(const std::shared_ptr<Profile>& presenter) override;
    QString viewTitle() const;

    void setRemoteControlStatus(int status) { m_remoteControlStatus = status; }
    int remoteControlStatus() const override { return m_remoteControlStatus; }
    void setMouseTracking(CallScreenClientMouseFunction mouse, CallScreenClientKeyFunction key);
    void finishTracking();

    void updateLayout() override;
    void finalizeViewController() override;
    void closeWindow() override;

    void scaleToFit();
    double scaleToFitMagnification() const;
    double magnification() const { return m_magnification; }
    double minimumMagnification() const { return m_minimumMagnification; }
    // Clamped to [minimum, maximum].
    void setMagnification(double magnification);
    bool isScaleToFitMode() const { return m_scaleToFitMode; }

    void zoomIn();
    void zoomOut();
    void actualSize();
    bool validateMenuItem(ZoomCommand command) const;
    // The three commands as actions of the pane (their enabled state follows validateMenuItem).
    QAction* zoomInAction() const { return m_zoomInAction; }
    QAction* zoomOutAction() const { return m_zoomOutAction; }
    QAction* actualSizeAction() const { return m_actualSizeAction; }
    void userClickedUseWebBrowserButton();

    // The picture view's input, positions in its own coordinates.
    void mouseDown(const QPointF& position);
    void mouseUp(const QPointF& position, int clickCount);
    void mouseDragged(const QPointF& position);
    void mouseMoved(const QPointF& position);
    void rightMouseDown(const QPointF& position);
    void rightMouseUp(const QPointF& position);
    void scrollWheel(QWheelEvent* event);
    void keyDown(QKeyEvent* event);
    void keyUp(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The picture's pixel under a view position: false outside the picture or without the mouse
    // function.
    bool imagePoint(const QPointF& position, int* x, int* y) const;
    // Clears the held press, then sends when the point is inside.
    void send(int type, const QPointF& position);
    void sendHeldPress();
    void mouseSingleClick();
    void mouseDoubleClick();
    void flagsChanged(QKeyEvent* event, bool down);
    void applyMagnification();
    void updateActions();
    void showPausedBox(bool shown);
    void cancel(std::shared_ptr<Timer>& timer);
    void exitHostFullScreen();

    const std::shared_ptr<Call> m_call;
    ScreenViewHost* const m_host;
    const std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Ui::ScreenViewContent> m_ui;
    QPointer<ScreenView> m_screenView;
    QPushButton* m_useWebBrowserButton = nullptr;
    // Compared only, never called: the filter also sees the scroll area's own teardown.
    QPointer<QObject> m_scrollAreaObject;
    QPointer<QObject> m_viewportObject;
    QAction* m_zoomInAction = nullptr;
    QAction* m_zoomOutAction = nullptr;
    QAction* m_actualSizeAction = nullptr;

    QSizeF m_frameSize;
    double m_magnification = 1.0;
    double m_minimumMagnification = 1.0;
    bool m_scaleToFitMode = true;
    bool m_paused = false;
    int m_remoteControlStatus = 0;

    CallScreenClientMouseFunction m_mouse;
    CallScreenClientKeyFunction m_key;
    quint64 m_flags = 0;
    QPointF m_pointer;
    std::optional<QPointF> m_heldPress;
    std::shared_ptr<Timer> m_pressTimer;
    std::shared_ptr<Timer> m_singleClickTimer;
};

} // namespace kivo
