/*
 * Runs the floating bar of meeting controls shown over a full-screen meeting or a shared screen.
 * Inside a frameless panel, a container slides between y = 0 and a position above the panel's top
 * edge. Pointer events from the hot areas and from the panel itself meet in hotAreaEntered(),
 * which starts the slide in, and a one-shot timer later tries to slide the bar out again. m_state
 * ties these together: 0 slid out, 1 sliding in, 2 in place, 3 sliding out or closed. Sharing and
 * remote control decide the heights, colours and slide distance, and without a desktop compositor
 * the panel's mask is recut whenever the visible outline changes.
 */
#include "app/Meeting/Controls/MeetingControlsWindowController.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include "ui_MeetingControlsWindow.h"

#include <QBitmap>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScreen>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

constexpr int kFloatingSharingHeight = 135;
constexpr int kFloatingFullScreenHeight = 100;
constexpr int kFloatingBarHeight = 85;

} // namespace

// The panel

KivoMeetingControlPanel::KivoMeetingControlPanel(QWidget* parent)
    : KivoPanel(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // Without tracking, Qt sends moves only while a button is held, and pointerMoved would not
    // follow a hovering pointer.
    setMouseTracking(true);
}

void KivoMeetingControlPanel::enterEvent(QEnterEvent* event)
{
    KivoPanel::enterEvent(event);
    // Reports the entry point too, so a pointer that enters and then rests is noticed without a
    // further move.
    emit pointerMoved(event->position().toPoint());
}

// Works out the frame for a drag of dx from where the press began. The height on screen is fixed
// at 23 pixels below the screen's top; only x follows the pointer, held within the span of the
// screens that count.
QRect KivoMeetingControlPanel::draggedFrame(const QRect& start, int dx, const QRect& screen,
                                            const QList<QRect>& screens)
{
    const int y = screen.top() + 23;
    int x = start.x() + dx;
    int minX = 0;
    int maxX = 0;
    for (const QRect& other : screens) {
        // Screens whose top lies lower than the current one's do not widen the span.
        if (other.top() > screen.top())
            continue;
        minX = std::min(minX, other.left());
        // left() + width() is the edge just past the screen, whereas QRect::right() would be one
        // pixel less.
        maxX = std::max(maxX, other.left() + other.width());
    }
    if (x < minX)
        x = minX;
    // With one screen from 0 to 1920, a 400 wide panel starting at x = 500 and dragged by 1500
    // would reach 2000 to 2400, so it is set back to x = 1520.
    if (x + start.width() > maxX)
        x = maxX - start.width();
    return QRect(x, y, start.width(), start.height());
}

void KivoMeetingControlPanel::keyPressEvent(QKeyEvent* event)
{
    // Escape is consumed here and does not reach the base panel's key handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    KivoPanel::keyPressEvent(event);
}

void KivoMeetingControlPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return KivoPanel::mousePressEvent(event);
    // Each move is measured from this press point and frame, not from the previous move. After
    // overshooting an edge, the panel therefore stays put until the pointer has come back the same
    // distance.
    m_dragging = true;
    m_pressPoint = event->globalPosition().toPoint();
    m_pressFrame = geometry();
    event->accept();
}

void KivoMeetingControlPanel::mouseMoveEvent(QMouseEvent* event)
{
    // A move with no button down is hovering and is reported. One with only another button held is
    // neither a drag nor a hover and just goes to the base class.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        if (event->buttons() == Qt::NoButton)
            emit pointerMoved(event->position().toPoint());
        return KivoPanel::mouseMoveEvent(event);
    }
    QScreen* current = screen() ? screen() : QGuiApplication::primaryScreen();
    QList<QRect> screens;
    for (QScreen* each : QGuiApplication::screens())
        screens << each->geometry();
    setGeometry(draggedFrame(m_pressFrame, event->globalPosition().toPoint().x() - m_pressPoint.x(),
                             current ? current->geometry() : QRect(), screens));
    event->accept();
}

void KivoMeetingControlPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button ends the drag, not just the left one.
    m_dragging = false;
    KivoPanel::mouseReleaseEvent(event);
}

// The hot areas

MeetingControlsWindowTrackingView::MeetingControlsWindowTrackingView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void MeetingControlsWindowTrackingView::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    emit entered();
}

void MeetingControlsWindowTrackingView::mouseMoveEvent(QMouseEvent* event)
{
    m_hovered = true;
    // Repeating the signal on every move keeps renewing the countdown while the pointer wanders
    // inside the area.
    emit entered();
    // Ignored so that the move travels on to the parent widgets and reaches the panel's drag
    // handling.
    event->ignore();
}

void MeetingControlsWindowTrackingView::leaveEvent(QEvent*)
{
    m_hovered = false;
    emit exited();
}

bool MeetingControlsWindowTrackingView::isMouseInsideView() const
{
    // Asks for the real cursor position rather than m_hovered, since the view itself slides and
    // can move under or away from a resting pointer.
    return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

// The controller

MeetingControlsWindowController::MeetingControlsWindowController(MeetingWindowController* window,
                                                                 std::shared_ptr<Clock> clock,
                                                                 ConferenceCallManager* manager)
    : m_window(window), m_clock(clock ? std::move(clock) : Clock::system()),
      m_composited([] { return SharingDisplay::shared().isComposited(); })
{
    // The panel has no parent: the controller owns it and deletes it in the destructor. Closing it
    // must therefore not delete it.
    m_panel = new KivoMeetingControlPanel();
    m_panel->setAttribute(Qt::WA_DeleteOnClose, false);
    // Shown on every move of the pointer in full screen: the meeting window keeps the keyboard.
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // The form is only a local set of pointers. The widgets belong to the panel, so the members
    // copied from it stay valid after the constructor ends.
    Ui::MeetingControlsWindow form;
    form.setupUi(m_panel);
    m_container = form.containerView;
    m_expandedBackground = form.expandedBackground;
    m_controlsArea = form.controlsTrackingView;
    m_collapsedBackground = form.collapsedBackground;
    m_tabArea = form.theTabView;
    m_statusLabel = form.statusLabel;
    m_stopArea = form.stopButtonView;
    m_stopButton = form.stopButton;
    m_pauseButton = form.pauseButton;
    // Kept out of every capture, whatever the process-wide setting says.
    if (WindowCaptureVisibility* visibility = m_panel->captureVisibility()) {
        visibility->setFollowsSetting(false);
        visibility->setSharingType(0);
    }
    setAutomationIdentifier(m_panel, QStringLiteral("systemDialog_screenShareSubWindow"));
    setAutomationIdentifier(m_stopButton, QStringLiteral("button_stop_screenShareTab"));
    // The bar lies inside the hot area over it, so the pointer on a button is still on the area.
    m_controls =
        new MeetingControlsViewController(MeetingControlsViewController::Layout::Narrow, m_controlsArea, manager);
    m_controls->setGeometry(20, 0, 308, kFloatingBarHeight);
    m_controls->updateControlsFrameForAnonymousProfile();
    m_stopButton->setToolTip(QStringLiteral("Stop sharing my screen"));
    m_stopButton->setImagePosition(Button::ImagePosition::ImageOnly);
    m_pauseButton->setHoverImage(applicationImage(QStringLiteral("screen_pause_light_hover")));
    connect(m_stopButton, &HoverButton::clicked, this, [this] { userClickedStopButton(); });
    // Centred over the meeting window's screen until the user drags it along the top.
    if (QScreen* screen = m_window && m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen())
        m_panel->move(screen->availableGeometry().center().x() - m_panel->width() / 2,
                      screen->availableGeometry().top());

    // The panel reports the pointer where no hot area is there to do it. The areas report for
    // themselves through the connections below.
    connect(m_panel, &KivoMeetingControlPanel::pointerMoved, this, &MeetingControlsWindowController::pointerOnPanel);
    for (MeetingControlsWindowTrackingView* area : {m_controlsArea, m_tabArea, m_stopArea}) {
        connect(area, &MeetingControlsWindowTrackingView::entered, this, [this, area] { hotAreaEntered(area); });
        connect(area, &MeetingControlsWindowTrackingView::exited, this, [this] { hideMeetingControls(); });
    }
    updateChromeForSharing();
    resizeUIElements();

    // Each start of sharing picks the chrome anew, since the same panel serves both plain sharing
    // and remote control. A notification without the key reads as false, that is, plain sharing.
    // The sizes come last because they depend on the flag just set.
    m_observer = NotificationCenter::defaultCenter().addObserverForName<MeetingControlsWindowController>(
        QLatin1String(kScreenClientStartedSharingNotification), nullptr, DispatchQueue::main(), this,
        [](const Notification& notification, MeetingControlsWindowController* self) {
            self->m_statusLabel->setText(QStringLiteral("Sharing Your Screen"));
            self->m_isRemoteControlling =
                notification.userInfo().value(QLatin1String(kIsRemoteControllingKey)).toBool();
            if (self->m_isRemoteControlling)
                self->updateChromeForRemoteControl();
            else
                self->updateChromeForSharing();
            self->resizeUIElements();
        });
    // Slid out until the pointer asks for the controls.
    m_container->move(0, -hiddenOffset());
    // From here on each step of a slide reaches eventFilter(), which keeps the panel's mask in
    // line with the container.
    m_container->installEventFilter(this);
    if (m_window)
        updateLayout();
}

MeetingControlsWindowController::~MeetingControlsWindowController()
{
    // The sources of callbacks are stopped before the panel goes: the notification, the timer and
    // the animation all lead to code that touches its widgets. Alerts attached to the panel are
    // cleared while it still exists.
    NotificationCenter::defaultCenter().removeObserver(m_observer);
    if (m_dismissTimer)
        m_dismissTimer->cancel();
    if (m_animation)
        m_animation->stop();
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(m_panel);
    delete m_panel;
}

bool MeetingControlsWindowController::isFullScreen() const
{
    return m_window && m_window->isFullScreen();
}

// Remote control counts by itself, even when the meeting window does not report sharing.
bool MeetingControlsWindowController::isSharingOrRemoteControlling() const
{
    return (m_window && m_window->isSharing()) || m_isRemoteControlling;
}

int MeetingControlsWindowController::hiddenOffset() const
{
    // While sharing, the container is 135 high and moves up by 85, so its lowest 50 pixels stay in
    // view as the collapsed tab. In plain full screen it is 100 high and moves up by 100, so
    // nothing remains.
    return isSharingOrRemoteControlling() ? kFloatingBarHeight : kFloatingFullScreenHeight;
}

void MeetingControlsWindowController::resizeUIElements()
{
    // Sharing takes precedence over full screen, and with neither the present height stays. Widths
    // are left alone.
    int height = m_panel->height();
    if (isSharingOrRemoteControlling())
        height = kFloatingSharingHeight;
    else if (isFullScreen())
        height = kFloatingFullScreenHeight;
    m_panel->resize(m_panel->width(), height);
    m_container->resize(m_container->width(), height);
    m_expandedBackground->resize(m_expandedBackground->width(), height);
    updatePanelShape();
}

void MeetingControlsWindowController::setDesktopComposited(std::function<bool()> composited)
{
    // The mask is redone at once because the new answer may call for cutting the panel or for
    // clearing the cut.
    m_composited = std::move(composited);
    updatePanelShape();
}

bool MeetingControlsWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The container slides and the chrome changes: the panel's shape follows.
    if (watched == m_container && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        updatePanelShape();
    // The event is only observed; the base class lets it continue to the container.
    return QObject::eventFilter(watched, event);
}

// Without a compositor the transparent parts of the panel cannot blend with the desktop, so the
// window is cut to the pixels its children really paint. With one, the mask is removed.
void MeetingControlsWindowController::updatePanelShape()
{
    // Rendering the container sends it the moves and resizes still pending, which come back here.
    if (!m_container || m_shaping)
        return;
    const QScopedValueRollback<bool> shaping(m_shaping, true);
    if (m_composited && m_composited()) {
        if (!m_panel->mask().isEmpty())
            m_panel->clearMask();
        return;
    }
    // One row along the top always stays in the mask, even with the container slid out or hidden.
    // pointerOnPanel() relies on it to notice the pointer at the screen's edge.
    QRegion shown(0, 0, m_panel->width(), 1);
    if (!m_container->isHidden()) {
        QImage painted(m_container->size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        // Only the children are drawn, onto a transparent image, so that the alpha channel shows
        // their outline and not a window background.
        m_container->render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        // Moves the outline from the container's coordinates to the panel's. At y = -85, the
        // container's rows 85 to 134 land on the panel's rows 0 to 49, and the intersection below
        // drops the rest.
        shown += QRegion(QBitmap::fromImage(painted.createAlphaMask(Qt::ThresholdAlphaDither)))
                     .translated(m_container->pos());
    }
    m_panel->setMask(shown & m_panel->rect());
}

void MeetingControlsWindowController::updateWindowFrame()
{
    QScreen* screen = m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Only the height is reset; x stays where the user dragged the panel.
    m_panel->move(m_panel->x(), screen->availableGeometry().top());
}

// The panel is placed and sized and the slide is started before show(), so it does not first
// appear in an old layout.
void MeetingControlsWindowController::showWindow()
{
    updateWindowFrame();
    m_isSwitchingShareType = false;
    updateLayout();
    showMeetingControlsToolbarAndStartDismissCountdown();
    m_panel->show();
    m_controls->updateControls();
}

void MeetingControlsWindowController::updateLayout()
{
    resizeUIElements();
    m_controls->updateMeetingPinButtonAndIcons();
}

void MeetingControlsWindowController::updateContainerView(bool fullScreen)
{
    updateWindowFrame();
    m_controls->updateLayout(fullScreen);
    // Picks the bar for the present mode: red for remote control, yellow for sharing, plain
    // otherwise. The tab, status text and stop button belong to sharing and are hidden in plain
    // full screen. Texts and stop images are not set here but in the two updateChrome methods.
    const bool sharing = isSharingOrRemoteControlling();
    m_expandedImage = sharing ? (m_isRemoteControlling ? QStringLiteral("fullscreen+call_bar_red")
                                                       : QStringLiteral("fullscreen+call_bar_yellow"))
                              : QStringLiteral("fullscreen+call_bar");
    m_expandedBackground->setPixmap(applicationImage(m_expandedImage));
    m_collapsedBackground->setVisible(sharing);
    m_statusLabel->setVisible(sharing);
    m_stopButton->setVisible(sharing);
    resizeUIElements();
}

void MeetingControlsWindowController::updateUnreadCountButton(const QString& count)
{
    m_controls->updateUnreadCountButton(count);
}

void MeetingControlsWindowController::updateChromeForSharing()
{
    m_expandedImage = QStringLiteral("fullscreen+call_bar_yellow");
    m_stopImage = QStringLiteral("screen_stop_dark");
    m_expandedBackground->setPixmap(applicationImage(m_expandedImage));
    m_collapsedBackground->setPixmap(applicationImage(QStringLiteral("screen_bar_yellow")));
    // The hover and pressed images are found by suffix, for example screen_stop_dark_hover, so a
    // new base image needs both companions.
    m_stopButton->configureHoverButtonImagesWithNormalImageName(m_stopImage, m_stopImage + QStringLiteral("_hover"),
                                                                m_stopImage + QStringLiteral("_press"));
    m_statusLabel->setText(QStringLiteral("Sharing Your Screen"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: black;"));
    m_stopButton->setToolTip(QStringLiteral("Stop sharing my screen"));
    // New images can change the painted outline without moving or resizing the container, which
    // eventFilter() would not see.
    updatePanelShape();
}

// The counterpart of updateChromeForSharing(), setting the same widgets, so that switching from
// one to the other leaves nothing behind. Sizes are left to the caller's resizeUIElements().
void MeetingControlsWindowController::updateChromeForRemoteControl()
{
    m_expandedImage = QStringLiteral("fullscreen+call_bar_red");
    m_stopImage = QStringLiteral("screen_stop_light");
    m_expandedBackground->setPixmap(applicationImage(m_expandedImage));
    m_collapsedBackground->setPixmap(applicationImage(QStringLiteral("screen_bar_red")));
    m_stopButton->configureHoverButtonImagesWithNormalImageName(m_stopImage, m_stopImage + QStringLiteral("_hover"),
                                                                m_stopImage + QStringLiteral("_press"));
    m_statusLabel->setText(QStringLiteral("Sharing Screen Control"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: white;"));
    m_stopButton->setToolTip(QStringLiteral("Stop sharing screen control"));
    updatePanelShape();
}

void MeetingControlsWindowController::restartDismissTimer(double seconds)
{
    // At most one countdown is pending: a new one replaces the old, whether it is shorter or
    // longer.
    if (m_dismissTimer)
        m_dismissTimer->cancel();
    const QPointer<MeetingControlsWindowController> self(this);
    m_dismissTimer =
        m_clock->singleShot(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
                            DispatchQueue::main(), [self] {
                                if (self)
                                    self->doHideMeetingControls();
                            });
}

void MeetingControlsWindowController::hideMeetingControls()
{
    // A short grace period: moving on into another hot area within it cancels the hide, and
    // doHideMeetingControls() checks the pointer again when it runs out.
    restartDismissTimer(0.1);
}

void MeetingControlsWindowController::showMeetingControlsToolbarAndStartDismissCountdown()
{
    // A pending hide is dropped first, otherwise it could run out just after the pointer came
    // back.
    if (m_dismissTimer) {
        m_dismissTimer->cancel();
        m_dismissTimer.reset();
    }
    showMeetingControls();
}

// Moves the container to toY from wherever it is now. `done` runs only when a slide reaches its
// end: stopping one midway does not emit finished.
void MeetingControlsWindowController::slide(int toY, std::function<void()> done)
{
    if (m_animation)
        m_animation->stop();
    const int distance = std::abs(m_container->y() - toY);
    auto* animation = new QPropertyAnimation(m_container, "pos", this);
    animation->setStartValue(m_container->pos());
    animation->setEndValue(QPoint(0, toY));
    // Constant speed, 300 ms for 85 pixels: the full-screen distance of 100 takes about 353 ms,
    // and a shorter remainder takes proportionally less.
    animation->setDuration(int(std::lround(distance * 0.3 / 85.0 * 1000.0)));
    connect(animation, &QPropertyAnimation::finished, this, [this, done = std::move(done)] {
        done();
        // What shows at the end of the slide may have changed (the backgrounds swapped).
        updatePanelShape();
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MeetingControlsWindowController::showMeetingControls()
{
    // Only a fully slid-out bar starts to slide in. In the other states the call just renews the
    // countdown; a slide out already under way is not turned back, and the bar returns on a later
    // pointer event.
    if (m_state != 0) {
        restartDismissTimer(2.0);
        return;
    }
    // Set before the slide starts, so that further pointer events do not begin a second one.
    m_state = 1;
    // The backgrounds are swapped before the first step so that the full bar, not the collapsed
    // tab, is seen coming in.
    m_expandedBackground->show();
    m_collapsedBackground->hide();
    slide(0, [this] {
        m_state = 2;
        restartDismissTimer(2.0);
    });
}

void MeetingControlsWindowController::doHideMeetingControls()
{
    if (m_dismissTimer) {
        m_dismissTimer->cancel();
        m_dismissTimer.reset();
    }
    // With the pointer still on an area the bar stays and no new countdown starts. Leaving the
    // area will start the next one.
    if (m_controlsArea->isMouseInsideView() || m_tabArea->isMouseInsideView() || m_stopArea->isMouseInsideView())
        return;
    // A countdown that runs out during the slide in does nothing here; the end of that slide
    // starts a fresh one.
    if (m_state != 2)
        return;
    m_state = 3;
    m_container->move(0, 0);
    // The collapsed tab replaces the full background only at the end of the slide, and only while
    // sharing. State 0 comes last and allows the next slide in.
    slide(-hiddenOffset(), [this] {
        m_expandedBackground->hide();
        m_collapsedBackground->setVisible(m_window && isSharingOrRemoteControlling());
        m_state = 0;
    });
}

void MeetingControlsWindowController::closeMeetingControls()
{
    if (m_dismissTimer) {
        m_dismissTimer->cancel();
        m_dismissTimer.reset();
    }
    // Stopping the slide keeps its end handler from running, which would set the state back to 0
    // or 2. In state 3 with no slide under way, pointer events no longer bring the bar back.
    if (m_animation)
        m_animation->stop();
    m_state = 3;
    m_container->hide();
    updatePanelShape();
}

void MeetingControlsWindowController::hotAreaEntered(MeetingControlsWindowTrackingView* view)
{
    // The stop area only keeps an open bar open. Over the collapsed tab it does not bring the bar
    // down, while the tab area around it does.
    if (view == m_stopArea) {
        if (m_state == 2 && isSharingOrRemoteControlling())
            showMeetingControlsToolbarAndStartDismissCountdown();
    } else if (view == m_tabArea) {
        if (isSharingOrRemoteControlling())
            showMeetingControlsToolbarAndStartDismissCountdown();
    } else {
        showMeetingControlsToolbarAndStartDismissCountdown();
    }
}

void MeetingControlsWindowController::pointerOnPanel(const QPoint& position)
{
    // Cut to its strip along the top (no compositor), the slid-out panel takes the pointer only
    // there, over the empty tab area's place: the pointer at the screen's top edge asks for the bar.
    if (m_state == 0 && position.y() == 0 && !m_panel->mask().isEmpty()) {
        showMeetingControlsToolbarAndStartDismissCountdown();
        return;
    }
    // An area under the pointer tells of it itself.
    for (MeetingControlsWindowTrackingView* area : {m_stopArea, m_tabArea, m_controlsArea}) {
        // The hit test uses the area's place on the panel as it is now, with the slide included.
        if (area->isVisible() && QRect(area->mapTo(m_panel, QPoint(0, 0)), area->size()).contains(position))
            return;
    }
    // Elsewhere the areas count where they lie with the controls slid in (the container at 0, 0),
    // the innermost first.
    for (MeetingControlsWindowTrackingView* area : {m_stopArea, m_tabArea, m_controlsArea}) {
        // isHidden() asks whether the area itself was hidden, and mapTo the container leaves the
        // slide out. With the container at y = -100, an area covering its rows 0 to 84 still
        // matches a pointer at y = 40 on the panel.
        if (!area->isHidden() && QRect(area->mapTo(m_container, QPoint(0, 0)), area->size()).contains(position)) {
            hotAreaEntered(area);
            return;
        }
    }
}

void MeetingControlsWindowController::screenClientShowJoinRequestDialog(const QString& name,
                                                                        std::function<void(bool)> completion)
{
    auto alert = std::make_shared<Alert>(QStringLiteral("%1 is requesting control of your shared screen.").arg(name),
                                         QString(), QStringList{QStringLiteral("Allow"), QStringLiteral("Deny")});
    // Both button handlers need the one completion, so it is moved into shared storage that lives
    // as long as either handler. Allow passes true and Deny false, and an empty completion is
    // skipped.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    ErrorMessageCoodinator::pushAlertView(
        alert, kErrorMessageTypeDefault,
        [shared](void*, int) {
            if (*shared)
                (*shared)(true);
        },
        [shared](void*, int) {
            if (*shared)
                (*shared)(false);
        },
        nullptr, m_panel, nullptr);
}

void MeetingControlsWindowController::userClickedStopButton()
{
    // Here the stop ends another's control of the user's desktop first.
    if (m_window)
        m_window->stopSharingScreenOrRemoteControl(true);
}

} // namespace kivo
