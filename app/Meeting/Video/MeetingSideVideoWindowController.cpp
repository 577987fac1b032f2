/*
 * Runs a separate top-level window around the video panel and keeps its stacking level, capture
 * type and layout in step with its state. The window turns user input and state changes into
 * "will" and "did" calls on its controller, which passes the work on to the panel and, through the
 * panel's host, to the meeting window. The announced flags link a request to the state change that
 * follows it, so a "will" step is not run twice. The window owns the controller as a child object,
 * and both hold the panel through guarded or parent links, so the controller checks for a missing
 * panel before using it.
 */
#include "app/Meeting/Video/MeetingSideVideoWindowController.h"

#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Video/VideoViewHost.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/Localization.h"
#include "app/UIKit/WindowCaptureVisibility.h"

#include "ui_MeetingSideVideoWindow.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QShortcut>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace kivo {

// The window

SideVideoWindow::SideVideoWindow(QWidget* parent)
    : MeetingSideVideoWindow(parent), m_ui(std::make_unique<Ui::MeetingSideVideoWindow>())
{
    setWindowFlag(Qt::Window);
    m_ui->setupUi(this);
    // Closing this window does not count towards quitting the application, and with
    // delete-on-close off it only hides. The controller, a child of the window, therefore survives
    // close() and can go on to the panel in closeWindow().
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_captureVisibility = WindowCaptureVisibility::attach(this);
    m_captureVisibility->setFollowsSetting(false);
    for (const QKeySequence& keys : {QKeySequence(QStringLiteral("Ctrl+Meta+F")), QKeySequence(Qt::Key_F11)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] { toggleFullScreen(); });
    }
}

// Defaulted here, where the generated form class is complete, because the unique_ptr needs its
// full type to delete it.
SideVideoWindow::~SideVideoWindow() = default;

HoverButton* SideVideoWindow::accessoryButton() const
{
    return m_ui->accessoryButton;
}

QWidget* SideVideoWindow::accessoryStrip() const
{
    return m_ui->accessoryStrip;
}

void SideVideoWindow::setContentView(QWidget* view)
{
    m_ui->windowLayout->addWidget(view, 1);
}

void SideVideoWindow::toggleFullScreen()
{
    setFullScreen(!isFullScreen());
}

// The flag is raised before the state is requested, since the change event may arrive during the
// show call. Entering from a normal window runs windowWillEnterFullScreen() here; changeEvent()
// then finds the flag set, clears it, skips the second "will" and runs windowDidEnterFullScreen().
void SideVideoWindow::setFullScreen(bool fullScreen)
{
    if (fullScreen == isFullScreen())
        return;
    if (fullScreen) {
        m_announcedEnter = true;
        if (m_controller)
            m_controller->windowWillEnterFullScreen();
        showFullScreen();
    } else {
        m_announcedExit = true;
        if (m_controller)
            m_controller->windowWillExitFullScreen();
        showNormal();
    }
}

void SideVideoWindow::miniaturize()
{
    if (isMinimized())
        return;
    m_announcedMiniaturize = true;
    if (m_controller)
        m_controller->windowWillMiniaturize();
    showMinimized();
}

// Compares the old state with the present one and acts on the differences alone. Minimising and
// full screen are tested separately because one event can carry both changes.
void SideVideoWindow::changeEvent(QEvent* event)
{
    MeetingSideVideoWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const Qt::WindowStates now = windowState();
    const bool wasMinimized = before.testFlag(Qt::WindowMinimized);
    const bool wasFullScreen = before.testFlag(Qt::WindowFullScreen);
    // Changes the program did not ask for (the window manager's) are announced as they happen.
    if (!wasMinimized && now.testFlag(Qt::WindowMinimized)) {
        // std::exchange reads and clears the flag in one step, so a later change made by the
        // window manager is announced again.
        if (!std::exchange(m_announcedMiniaturize, false) && m_controller)
            m_controller->windowWillMiniaturize();
    } else if (wasMinimized && !now.testFlag(Qt::WindowMinimized)) {
        m_announcedMiniaturize = false;
        if (m_controller)
            m_controller->windowDidDeminiaturize();
    }
    if (!wasFullScreen && now.testFlag(Qt::WindowFullScreen)) {
        if (!std::exchange(m_announcedEnter, false) && m_controller)
            m_controller->windowWillEnterFullScreen();
        if (m_controller)
            m_controller->windowDidEnterFullScreen();
    } else if (wasFullScreen && !now.testFlag(Qt::WindowFullScreen)) {
        if (!std::exchange(m_announcedExit, false) && m_controller)
            m_controller->windowWillExitFullScreen();
        if (m_controller)
            m_controller->windowDidExitFullScreen();
    }
}

// A spontaneous event comes from the window system. The controller's closeWindow() calls close()
// again, but that request comes from the program, so it does not lead back here.
void SideVideoWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    // The close button (the window manager's close): the video ends. A close the program asks for
    // only closes the window.
    if (event->spontaneous() && m_controller)
        m_controller->closeWindow();
}

void SideVideoWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        event->accept();
        toggleFullScreen();
        return;
    }
    // Other keys are left unaccepted so that Qt can offer them elsewhere.
    event->ignore();
}

void SideVideoWindow::mousePressEvent(QMouseEvent* event)
{
    // The background moves the window.
    if (event->button() == Qt::LeftButton && !isFullScreen() && windowHandle())
        windowHandle()->startSystemMove();
    event->accept();
}

void SideVideoWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (isFullScreen())
        toggleFullScreen();
}

// m_shown is set on the first show and not reset, so restoring or reopening the window does not
// make the panel choose its layout again through this path.
void SideVideoWindow::showEvent(QShowEvent* event)
{
    MeetingSideVideoWindow::showEvent(event);
    if (!std::exchange(m_shown, true) && m_controller)
        m_controller->windowDidShowFirstTime();
}

// The controller

MeetingSideVideoWindowController::MeetingSideVideoWindowController(VideoViewController* videoViewController)
    : m_window(new SideVideoWindow), m_videoViewController(videoViewController)
{
    // Parenting to the window ties the controller's lifetime to it. The window must also know its
    // controller before it is shown, or the first-show step would be skipped and not repeated.
    setParent(m_window);
    m_window->setController(this);
    windowDidLoad();
}

MeetingSideVideoWindowController::~MeetingSideVideoWindowController() = default;

MeetingSideVideoWindow* MeetingSideVideoWindowController::makeSideVideoWindow(MeetingVideoPane* videoPane)
{
    auto* panel = qobject_cast<VideoViewController*>(videoPane);
    if (!panel)
        return nullptr;
    // The controller pointer can be dropped here because the window deletes the controller.
    return (new MeetingSideVideoWindowController(panel))->window();
}

MeetingSideVideoWindowController* MeetingSideVideoWindowController::of(const QWidget* window)
{
    // The cast gives null for a null pointer or for another kind of window, so callers may pass
    // any widget.
    const auto* side = qobject_cast<const SideVideoWindow*>(window);
    return side ? side->controller() : nullptr;
}

HoverButton* MeetingSideVideoWindowController::accessoryButton() const
{
    return m_window ? m_window->accessoryButton() : nullptr;
}

void MeetingSideVideoWindowController::windowDidLoad()
{
    HoverButton* button = accessoryButton();
    setAutomationIdentifier(button, QStringLiteral("button_popIn_videoSidebar"));
    button->setToolTip(applicationString("Pop-in to meeting window"));
    initializeUIElements();
    addAccessoryView();
    setAutomationIdentifier(m_window, QStringLiteral("window_videoSidebar"));
}

void MeetingSideVideoWindowController::initializeUIElements()
{
    setFloating(true);
    setSharingType(0);
    m_window->setWindowTitle(applicationString("Video"));
    if (VideoViewController* panel = m_videoViewController.data()) {
        panel->setViewTitle(applicationString("Video"));
        m_window->setContentView(panel);
    }
}

void MeetingSideVideoWindowController::addAccessoryView()
{
    HoverButton* button = accessoryButton();
    button->configureHoverButtonImagesWithNormalImageName(QStringLiteral("pane_dock"),
                                                          QStringLiteral("pane_dock_hover"), QString());
    connect(button, &QAbstractButton::clicked, this, [this] { userDidClickDockOrUndockButton(); });
}

void MeetingSideVideoWindowController::windowDidShowFirstTime()
{
    if (VideoViewController* panel = m_videoViewController.data())
        panel->reloadVideoView(true);
}

void MeetingSideVideoWindowController::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// The window goes first, then the panel ends the video. The panel is reached through its own
// guarded pointer, so this works even when the window is already gone.
void MeetingSideVideoWindowController::closeWindow()
{
    if (m_window)
        m_window->close();
    if (VideoViewController* panel = m_videoViewController.data())
        panel->closeWindow();
}

void MeetingSideVideoWindowController::userDidClickDockOrUndockButton()
{
    if (VideoViewController* panel = m_videoViewController.data())
        panel->userDidClickDockOrUndockButton();
}

void MeetingSideVideoWindowController::setSharingType(int type)
{
    if (m_window && m_window->captureVisibility())
        m_window->captureVisibility()->setSharingType(type);
}

// Does nothing when the level is already right, which spares the window system a needless flag
// change.
void MeetingSideVideoWindowController::setFloating(bool floating)
{
    if (!m_window || m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == floating)
        return;
    Qt::WindowFlags flags = m_window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, floating);
    // A window already made keeps its native window (setWindowFlags would make a new one, hidden,
    // unknown to the capture registry): the flag goes to the window system directly.
    if (QWindow* handle = m_window->windowHandle()) {
        // This updates the widget's own record of its flags without touching the native window, so
        // the early test above stays correct on the next call; the following line changes the
        // native window itself.
        m_window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        m_window->setWindowFlags(flags);
    }
}

void MeetingSideVideoWindowController::windowWillMiniaturize()
{
    setSharingType(1);
    if (VideoViewController* panel = m_videoViewController.data())
        panel->stopLoadingAnimation();
}

void MeetingSideVideoWindowController::windowDidDeminiaturize()
{
    setSharingType(0);
    if (VideoViewController* panel = m_videoViewController.data())
        panel->startLoadingAnimation();
}

// On the setFullScreen() path this runs before showFullScreen(), so geometry() is still the
// windowed frame that windowDidExitFullScreen() will put back. The panel stays hidden during the
// change and is shown again by windowDidEnterFullScreen().
void MeetingSideVideoWindowController::windowWillEnterFullScreen()
{
    VideoViewController* panel = m_videoViewController.data();
    if (panel)
        panel->hide();
    setSharingType(1);
    if (panel)
        panel->host()->setPreviousSideVideoWindowFrame(m_window->geometry());
    setFloating(false);
}

void MeetingSideVideoWindowController::windowDidEnterFullScreen()
{
    if (VideoViewController* panel = m_videoViewController.data()) {
        panel->show();
        panel->reloadVideoView(true);
    }
}

void MeetingSideVideoWindowController::windowWillExitFullScreen()
{
    setSharingType(1);
}

// Runs once the full-screen state is gone, so the reload sees an ordinary window and the saved
// frame is applied to one.
void MeetingSideVideoWindowController::windowDidExitFullScreen()
{
    setSharingType(0);
    VideoViewController* panel = m_videoViewController.data();
    if (panel)
        panel->reloadVideoView(true);
    // Without a panel the rectangle is null, as it is when its width and height are both 0; the
    // window then keeps the geometry it has.
    const QRect frame = panel ? panel->host()->previousSideVideoWindowFrame() : QRect();
    if (!frame.isNull())
        m_window->setGeometry(frame);
    setFloating(true);
    if (panel)
        panel->host()->showMeetingWindow();
    // Comes after showMeetingWindow() so that this window is the last one raised and activated.
    showWindow();
}

} // namespace kivo
