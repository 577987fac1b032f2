#pragma once

// The side video window: the window the video panel moves to when the video pops out of the
// meeting window. MeetingSideVideoWindowController runs it; the window itself is a SideVideoWindow
// (its form in MeetingSideVideoWindow.ui), an ordinary window that stays on top of the others while
// it floats, moved by dragging its background. The panel fills it below a strip that holds the
// pop-in button ("button_popIn_videoSidebar", "Pop-in to meeting window"), three button widths
// from the right edge; the panel's own title strip is hidden there. The panel shows its side list
// while the window floats and its grid in full screen.
//
// Made by the meeting window through its side-window factory (makeSideVideoWindow, which returns
// the window; the controller lives as long as the window). The window's own set-up runs when it is
// made; the panel chooses its layout when the window is first shown (the meeting window knows the
// window by then). Popping in goes through the panel's dock button; the window's close button ends
// the video, not only the window (a close asked for by the program only closes the window).
//
// Capture: kept out of screen captures while it floats (sharing type 0, whatever the process-wide
// setting); captured (1) from the start of minimising until restored, and from the start of
// entering full screen until full screen has been left.
//
// Full screen goes through setFullScreen / toggleFullScreen, which announce "will" before they
// ask; the "did" steps follow the window's state change, whoever made it. Entering hides the panel,
// remembers the window's frame in the meeting window and lets the window fall to the normal level,
// then shows the grid; leaving shows the side list again, restores the frame and the level, brings
// the meeting window forward and then this one. Escape and a double click leave full screen (only
// there); Ctrl+Meta+F and F11 toggle it in both states.
//
// What the window asks of the meeting window goes through the panel's host. Main thread only.

#include "app/Meeting/Window/MeetingWindowPanes.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace Ui {
class MeetingSideVideoWindow;
}

namespace kivo {

class HoverButton;
class MeetingSideVideoWindowController;
class VideoViewController;
class WindowCaptureVisibility;

class SideVideoWindow : public MeetingSideVideoWindow {
    Q_OBJECT

public:
    explicit SideVideoWindow(QWidget* parent = nullptr);
    ~SideVideoWindow() override;

    MeetingSideVideoWindowController* controller() const { return m_controller.data(); }
    void setController(MeetingSideVideoWindowController* controller) { m_controller = controller; }

    bool isInFullScreenMode() const { return isFullScreen(); }
    void toggleFullScreen();
    void setFullScreen(bool fullScreen);
    // Minimises the window, announcing it first.
    void miniaturize();
    // Puts the panel's view below the strip, filling the rest of the window.
    void setContentView(QWidget* view);
    HoverButton* accessoryButton() const;
    QWidget* accessoryStrip() const;
    WindowCaptureVisibility* captureVisibility() const { return m_captureVisibility; }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::MeetingSideVideoWindow> m_ui;
    QPointer<MeetingSideVideoWindowController> m_controller;
    WindowCaptureVisibility* m_captureVisibility = nullptr;
    bool m_announcedEnter = false;
    bool m_announcedExit = false;
    bool m_announcedMiniaturize = false;
    bool m_shown = false;
};

class MeetingSideVideoWindowController : public QObject {
    Q_OBJECT

public:
    // Sets up a new side window around the panel; the controller lives as long as the window.
    explicit MeetingSideVideoWindowController(VideoViewController* videoViewController);
    ~MeetingSideVideoWindowController() override;

    // The meeting window's side-window factory: a controller for the panel, and its window.
    static MeetingSideVideoWindow* makeSideVideoWindow(MeetingVideoPane* videoPane);
    // The controller of a side window, or null.
    static MeetingSideVideoWindowController* of(const QWidget* window);

    SideVideoWindow* window() const { return m_window.data(); }
    VideoViewController* videoViewController() const { return m_videoViewController.data(); }
    HoverButton* accessoryButton() const;

    void showWindow();
    // The window's close button: the window closes, then the video ends.
    void closeWindow();
    // The pop-in button: the panel's dock button.
    void userDidClickDockOrUndockButton();

    // The window's set-up, when it is made.
    void windowDidLoad();
    // The window's first show: the panel chooses its layout (the side list).
    void windowDidShowFirstTime();
    // The window's events.
    void windowWillMiniaturize();
    void windowDidDeminiaturize();
    void windowWillEnterFullScreen();
    void windowDidEnterFullScreen();
    void windowWillExitFullScreen();
    void windowDidExitFullScreen();

private:
    void initializeUIElements();
    void addAccessoryView();
    void setSharingType(int type);
    void setFloating(bool floating);

    QPointer<SideVideoWindow> m_window;
    QPointer<VideoViewController> m_videoViewController;
};

} // namespace kivo
