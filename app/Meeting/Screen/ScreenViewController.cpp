/*
 * Shows a shared screen in a zoomable scroll area and sends the viewer's input back through two
 * callbacks. Frames enter at presentImage, which sets the zoom range and view size before handing
 * the image on. Zoom changes pass through setMagnification, and m_scaleToFitMode decides whether
 * the picture follows new frame and area sizes. Mouse positions are divided by the magnification
 * to reach picture pixels; left presses are held back by timers until it is clear whether they are
 * a click, a double click, a hold or a drag. finalizeViewController stops those timers and deletes
 * the view.
 */
#include "app/Meeting/Screen/ScreenViewController.h"

#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewHost.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/AutomationIdentifier.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "ui_ScreenView.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleHints>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Each modifier has one bit of its own, so a set of them is an OR of these values and flagsChanged
// can find a change with XOR.
constexpr quint64 kCapsLockFlag = 0x10000;
constexpr quint64 kShiftFlag = 0x20000;
constexpr quint64 kControlFlag = 0x40000;
constexpr quint64 kAlternateFlag = 0x80000;
constexpr quint64 kCommandFlag = 0x100000;

// Shift with Alt gives 0x20000 | 0x80000 = 0xA0000. Caps lock is not among Qt's keyboard
// modifiers, so its bit comes only from modifierKeyFlag.
quint64 modifierWord(Qt::KeyboardModifiers modifiers)
{
    quint64 word = 0;
    word |= modifiers & Qt::ShiftModifier ? kShiftFlag : 0;
    word |= modifiers & Qt::ControlModifier ? kControlFlag : 0;
    word |= modifiers & Qt::AltModifier ? kAlternateFlag : 0;
    word |= modifiers & Qt::MetaModifier ? kCommandFlag : 0;
    return word;
}

// The flag a modifier key holds; 0 for any other key.
quint64 modifierKeyFlag(int key)
{
    switch (key) {
    case Qt::Key_Shift: return kShiftFlag;
    case Qt::Key_Control: return kControlFlag;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return kAlternateFlag;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return kCommandFlag;
    case Qt::Key_CapsLock: return kCapsLockFlag;
    default: return 0;
    }
}

// This is the same style hint ScreenView counts clicks with. The timers here rely on the two
// agreeing: a different value could send a single click while the view still counts a double.
std::chrono::milliseconds doubleClickInterval()
{
    return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

// Repeated steps and divisions leave tiny rounding differences, so magnifications are compared
// with a tolerance instead of ==.
bool sameMagnification(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

} // namespace

ScreenViewController::ScreenViewController(std::shared_ptr<Call> call, ScreenViewHost* host,
                                           std::shared_ptr<Clock> clock, QWidget* parent)
    : MeetingScreenPane(parent), m_call(std::move(call)), m_host(host),
      m_clock(clock ? std::move(clock) : Clock::system()), m_ui(std::make_unique<Ui::ScreenViewContent>())
{
    // The picture and what lies over it fill the pane's content view.
    auto* content = new QWidget;
    m_ui->setupUi(content);
    auto* contentLayout = new QVBoxLayout(contentView());
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(content);
    m_screenView = new ScreenView;
    m_screenView->setScreenViewController(this);
    // The scroll area takes ownership of the view here; finalizeViewController may still delete it
    // earlier, which is why other methods test m_screenView before using it.
    m_ui->zoomingScrollView->setWidget(m_screenView);
    m_ui->zoomingScrollView->setBackgroundRole(QPalette::Button);
    m_scrollAreaObject = m_ui->zoomingScrollView;
    m_viewportObject = m_ui->zoomingScrollView->viewport();
    // The two filters serve different events: eventFilter looks for pinch gestures on the viewport
    // and for resizes on the scroll area itself.
    m_viewportObject->installEventFilter(this);
    m_scrollAreaObject->installEventFilter(this);

    // The paused box dims the whole picture by half; its message sits on a plate of its own, so no
    // text of the picture shows through it.
    m_ui->pausedBox->hide();
    m_ui->pausedBox->setStyleSheet(QStringLiteral("QFrame#pausedBox { background: rgba(0, 0, 0, 128); }"
                                                  "QLabel#pausedBoxLabel { background: rgb(36, 38, 42); color: white;"
                                                  " border-radius: 6px; padding: 12px 18px; }"));
    m_ui->pausedBoxLabel->setFont(KivoFonts::systemFont(15));
    m_ui->pausedBoxLabel->setText(applicationString("Screen sharing is paused while the connection comes back."));

    // The pane's error view names the server it could not reach and offers the browser.
    unableToConnectLabel()->setText(applicationString("Unable to Connect to Screen Share Server"));
    unableToConnectLabel()->setFont(KivoFonts::systemFont(16));
    m_useWebBrowserButton = new QPushButton(applicationString("Use Web Browser"));
    m_useWebBrowserButton->setObjectName(QStringLiteral("useWebBrowserButton"));
    // Inserting at count − 1 puts the button just before the layout's last item.
    if (auto* box = qobject_cast<QBoxLayout*>(errorView()->layout()))
        box->insertWidget(box->count() - 1, m_useWebBrowserButton, 0, Qt::AlignHCenter);
    errorView()->setAutoFillBackground(true);
    connect(m_useWebBrowserButton, &QPushButton::clicked, this, [this] { userClickedUseWebBrowserButton(); });

    awakeFromNib();
    setAutomationIdentifier(closeButton(), QStringLiteral("button_close_viewSubWindow"));
    setAutomationIdentifier(titleBarView(), QStringLiteral("image_viewSubWindow"));
    setAutomationIdentifier(m_ui->loadingIndicator, QStringLiteral("busyIndicator_viewSubWindow"));
    closeButton()->setToolTip(applicationString("Close"));

    m_zoomInAction = new QAction(applicationString("Zoom In"), this);
    m_zoomInAction->setShortcut(QKeySequence::ZoomIn);
    m_zoomOutAction = new QAction(applicationString("Zoom Out"), this);
    m_zoomOutAction->setShortcut(QKeySequence::ZoomOut);
    m_actualSizeAction = new QAction(applicationString("Actual Size"), this);
    m_actualSizeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    for (QAction* action : {m_zoomInAction, m_zoomOutAction, m_actualSizeAction}) {
        // The shortcuts work only while the focus is in this pane or one of its children, and the
        // addAction call below is what ties them to the pane.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(m_zoomInAction, &QAction::triggered, this, [this] { zoomIn(); });
    connect(m_zoomOutAction, &QAction::triggered, this, [this] { zoomOut(); });
    connect(m_actualSizeAction, &QAction::triggered, this, [this] { actualSize(); });
    updateActions();
}

ScreenViewController::~ScreenViewController()
{
    // Runs first, while the members that the view and the timer callbacks use still exist.
    finalizeViewController();
    // No events of the pane's teardown reach the filter.
    if (m_scrollAreaObject)
        m_scrollAreaObject->removeEventFilter(this);
    if (m_viewportObject)
        m_viewportObject->removeEventFilter(this);
}

ScreenView* ScreenViewController::screenView() const
{
    return m_screenView.data();
}

QScrollArea* ScreenViewController::zoomingScrollView() const
{
    return m_ui->zoomingScrollView;
}

QWidget* ScreenViewController::pausedBox() const
{
    return m_ui->pausedBox;
}

QLabel* ScreenViewController::unableToConnectLabel() const
{
    return errorViewMessageLabel();
}

void ScreenViewController::presentImage(const QImage& image)
{
    if (!m_screenView)
        return;
    // Without an image the scroll area's own size stands in for the frame, so the fitted
    // magnification comes out as 1.
    m_frameSize = image.isNull() ? QSizeF(m_ui->zoomingScrollView->size()) : QSizeF(image.size());
    // The lower limit must be renewed before either branch, because both end in setMagnification,
    // which clamps to it. A user's own zoom is kept across frames and changes only if the new
    // limit is higher.
    m_minimumMagnification = std::min(scaleToFitMagnification(), kMaximumMagnification);
    if (m_scaleToFitMode)
        scaleToFit();
    else
        setMagnification(m_magnification);
    m_screenView->setImage(image);
    m_ui->loadingIndicator->hide();
}

void ScreenViewController::setPaused(bool paused)
{
    m_paused = paused;
    QPointer<ScreenViewController> self(this);
    // m_paused changes at once but the box only when the event loop runs this call, so
    // isPausedBoxShown can lag behind. Queued calls run in order, so the last setPaused wins.
    QMetaObject::invokeMethod(
        this,
        [self, paused] {
            if (self)
                self->showPausedBox(paused);
        },
        Qt::QueuedConnection);
}

void ScreenViewController::showPausedBox(bool shown)
{
    m_ui->pausedBox->setVisible(shown);
    if (shown)
        m_ui->pausedBox->raise();
}

bool ScreenViewController::isPausedBoxShown() const
{
    // isHidden reflects the box's own show or hide state; isVisible would also be false whenever
    // the surrounding window is not on screen.
    return !m_ui->pausedBox->isHidden();
}

void ScreenViewController::showNoConnection()
{
    m_ui->loadingIndicator->hide();
    showErrorView();
}

void ScreenViewController::hideNoConnection()
{
    hideErrorView();
}

bool ScreenViewController::isShowingNoConnection() const
{
    // The error view counts as shown only while it sits in the content view; being unhidden is not
    // enough.
    return errorView()->parentWidget() == contentView() && !errorView()->isHidden();
}

bool ScreenViewController::isLoading() const
{
    return !m_ui->loadingIndicator->isHidden();
}

void ScreenViewController::setTitlebarTitle(const std::shared_ptr<Profile>& presenter)
{
    setViewTitle(applicationString("Screen Share - %@")
                     .replace(QLatin1String("%@"), presenter ? presenter->fullName() : QString()));
}

QString ScreenViewController::viewTitle() const
{
    return titleLabel()->text();
}

void ScreenViewController::setMouseTracking(CallScreenClientMouseFunction mouse, CallScreenClientKeyFunction key)
{
    m_mouse = std::move(mouse);
    m_key = std::move(key);
}

// Empty callbacks turn input off: imagePoint refuses every position without m_mouse, and the key
// methods test m_key. A click timer that fires later therefore sends nothing.
void ScreenViewController::finishTracking()
{
    m_mouse = nullptr;
    m_key = nullptr;
}

void ScreenViewController::updateLayout()
{
    // The content view fills the pane under the title strip; its layouts give the scroll area all
    // of it and centre the spinner. A fitted picture follows the new size.
    refreshContentContainerViewFrame();
    // Activating the layouts applies their geometry now instead of at the next event loop pass;
    // scaleToFit below reads the scroll area's size and would otherwise use the old one.
    contentView()->layout()->activate();
    m_ui->contentLayout->activate();
    if (m_scaleToFitMode)
        scaleToFit();
}

// The view loses its controller before it is deleted, so no input reaches this object from it. A
// second call finds no timers and no view and does nothing, so the destructor can repeat an
// earlier call.
void ScreenViewController::finalizeViewController()
{
    cancel(m_pressTimer);
    cancel(m_singleClickTimer);
    if (m_screenView) {
        m_screenView->setScreenViewController(nullptr);
        delete m_screenView.data();
    }
}

// Viewing ends at the client first, then the window closes. A host, when given, takes precedence,
// and the meeting window is asked only without one.
void ScreenViewController::closeWindow()
{
    if (m_call)
        if (const std::shared_ptr<CallScreenClient> client = m_call->screenClient())
            client->unview();
    if (m_host)
        m_host->closeScreenViewWindow();
    else if (MeetingWindowController* window = meetingWindowController())
        window->closeScreenViewWindow();
}

void ScreenViewController::exitHostFullScreen()
{
    if (m_host)
        m_host->exitFullScreen();
    else if (MeetingWindowController* window = meetingWindowController())
        window->exitFullScreen();
}

// The smaller ratio makes both sides fit: a 3200 × 1800 frame in an 800 × 600 area gives min(0.25,
// 0.333) = 0.25. The result is not capped here and can exceed kMaximumMagnification for a small
// frame.
double ScreenViewController::scaleToFitMagnification() const
{
    const QSizeF area = m_ui->zoomingScrollView->size();
    if (m_frameSize.width() <= 0 || m_frameSize.height() <= 0 || area.isEmpty())
        return 1.0;
    return std::min(area.width() / m_frameSize.width(), area.height() / m_frameSize.height());
}

void ScreenViewController::scaleToFit()
{
    m_scaleToFitMode = true;
    // Capping the lower limit keeps it from passing the upper one, which std::clamp in
    // setMagnification requires.
    if (!m_frameSize.isEmpty())
        m_minimumMagnification = std::min(scaleToFitMagnification(), kMaximumMagnification);
    setMagnification(scaleToFitMagnification());
}

// The one place that changes m_magnification, so the limits, the view's size and the enabled state
// of the actions stay in step. m_minimumMagnification must be current before the call.
void ScreenViewController::setMagnification(double magnification)
{
    m_magnification = std::clamp(magnification, m_minimumMagnification, kMaximumMagnification);
    applyMagnification();
    updateActions();
}

void ScreenViewController::applyMagnification()
{
    if (!m_screenView || m_frameSize.isEmpty())
        return;
    // Sides are rounded to the nearest pixel and never fall below 1: a 1000 pixel side at 0.0004
    // would round to 0 and becomes 1.
    m_screenView->resize(std::max(1, int(std::lround(m_frameSize.width() * m_magnification))),
                         std::max(1, int(std::lround(m_frameSize.height() * m_magnification))));
}

void ScreenViewController::zoomIn()
{
    // Fit mode must end here, or the next frame or resize would put the picture back to the fitted
    // size.
    m_scaleToFitMode = false;
    setMagnification(m_magnification + kZoomStep);
}

void ScreenViewController::zoomOut()
{
    setMagnification(m_magnification - kZoomStep);
    // Once the clamp has stopped the picture at the fitted size, it follows new sizes again.
    m_scaleToFitMode = sameMagnification(m_magnification, scaleToFitMagnification());
}

// Goes back to the fitted size and to fit mode, not to a magnification of 1.
void ScreenViewController::actualSize()
{
    scaleToFit();
}

// The tolerance checks keep a command disabled when rounding has left the magnification a hair
// short of its limit.
bool ScreenViewController::validateMenuItem(ZoomCommand command) const
{
    switch (command) {
    case ZoomCommand::ZoomIn:
        return m_magnification < kMaximumMagnification && !sameMagnification(m_magnification, kMaximumMagnification);
    case ZoomCommand::ZoomOut:
        return m_magnification > m_minimumMagnification && !sameMagnification(m_magnification, m_minimumMagnification);
    case ZoomCommand::ActualSize: return !sameMagnification(m_magnification, scaleToFitMagnification());
    }
    return false;
}

void ScreenViewController::updateActions()
{
    // The constructor makes the actions near its end; a call before that has nothing to update.
    if (!m_zoomInAction)
        return;
    m_zoomInAction->setEnabled(validateMenuItem(ZoomCommand::ZoomIn));
    m_zoomOutAction->setEnabled(validateMenuItem(ZoomCommand::ZoomOut));
    m_actualSizeAction->setEnabled(validateMenuItem(ZoomCommand::ActualSize));
}

void ScreenViewController::userClickedUseWebBrowserButton()
{
    const MeetingWindowController* window = meetingWindowController();
    // The window's meeting is used whenever there is a window, even if it is null; the call's
    // meeting serves only without a window.
    const std::shared_ptr<Meeting> meeting = window ? window->meeting() : m_call ? m_call->meeting() : nullptr;
    if (!meeting || meeting->screenShareUrl().isEmpty())
        return;
    QDesktopServices::openUrl(QUrl(meeting->screenShareUrl()));
}

bool ScreenViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scrollAreaObject && event->type() == QEvent::Resize) {
        if (m_scaleToFitMode && !m_frameSize.isEmpty()) {
            if (!m_screenView || m_screenView->image().isNull())
                m_frameSize = static_cast<QResizeEvent*>(event)->size();
            scaleToFit();
        }
        return false;
    }
    if (watched == m_viewportObject && event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        // Fit mode is left as soon as the fingers touch, so a frame arriving during the pinch does
        // not snap the picture back.
        case Qt::BeginNativeGesture: m_scaleToFitMode = false; return true;
        case Qt::ZoomNativeGesture:
            m_scaleToFitMode = false;
            // The gesture's value is a relative step: 0.1 at a magnification of 0.5 gives 0.55.
            setMagnification(m_magnification * (1.0 + gesture->value()));
            return true;
        case Qt::EndNativeGesture:
            m_scaleToFitMode = sameMagnification(m_magnification, scaleToFitMagnification());
            return true;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Maps a position in the view to a picture pixel: 300 at magnification 0.5 is pixel 600. On a
// picture 1920 wide, 1920 is still accepted and becomes 1919, while anything beyond fails. True
// also means m_mouse is set, so callers can call it directly; on false, x and y are left
// untouched.
bool ScreenViewController::imagePoint(const QPointF& position, int* x, int* y) const
{
    if (!m_mouse || !m_screenView || m_screenView->image().isNull() || m_magnification <= 0)
        return false;
    const QSize picture = m_screenView->image().size();
    const double px = position.x() / m_magnification;
    const double py = position.y() / m_magnification;
    if (px < 0 || py < 0 || px > picture.width() || py > picture.height())
        return false;
    // The edges belong to the picture, but a pixel one past it does not exist on the presenter's
    // screen: the edge is sent as the last pixel.
    *x = std::min(int(px), picture.width() - 1);
    *y = std::min(int(py), picture.height() - 1);
    return true;
}

// Any send ends the held press, even when the position lies outside the picture and nothing goes
// out. A press that has been overtaken by other input is thus not sent again by sendHeldPress.
void ScreenViewController::send(int type, const QPointF& position)
{
    m_heldPress.reset();
    int x = 0;
    int y = 0;
    if (imagePoint(position, &x, &y))
        m_mouse(type, x, y, 0);
}

// The pointer comes by reference so that the member itself is cleared, not just a copy.
void ScreenViewController::cancel(std::shared_ptr<Timer>& timer)
{
    if (timer)
        timer->cancel();
    timer.reset();
}

// Runs when the button has stayed down for a whole interval without a drag or release, and so is
// treated as a hold instead of a click.
void ScreenViewController::sendHeldPress()
{
    m_pressTimer.reset();
    if (m_heldPress)
        send(0, *m_heldPress);
}

// Nothing is sent yet. The position waits in m_heldPress until the timer ends, a drag begins or
// the release decides which click it was.
void ScreenViewController::mouseDown(const QPointF& position)
{
    m_pointer = position;
    m_heldPress = position;
    cancel(m_pressTimer);
    QPointer<ScreenViewController> self(this);
    m_pressTimer = m_clock->singleShot(doubleClickInterval(), nullptr, [self] {
        if (self)
            self->sendHeldPress();
    });
}

void ScreenViewController::mouseUp(const QPointF& position, int clickCount)
{
    m_pointer = position;
    cancel(m_pressTimer);
    if (clickCount == 0) {
        send(1, m_pointer);
    } else if (clickCount == 1) {
        // A single click waits one more interval in case a second follows. With 400 ms, a release
        // at 100 ms is sent at 500 ms, unless a second click released before then cancels it and
        // sends the double click instead.
        cancel(m_singleClickTimer);
        QPointer<ScreenViewController> self(this);
        m_singleClickTimer = m_clock->singleShot(doubleClickInterval(), nullptr, [self] {
            if (self)
                self->mouseSingleClick();
        });
    } else if (clickCount == 2) {
        cancel(m_singleClickTimer);
        mouseDoubleClick();
    }
}

void ScreenViewController::mouseSingleClick()
{
    m_singleClickTimer.reset();
    send(0, m_pointer);
    send(1, m_pointer);
}

void ScreenViewController::mouseDoubleClick()
{
    send(3, m_pointer);
    // A double click also leaves full screen unless m_remoteControlStatus is 2; keyDown applies
    // the same test.
    if (m_remoteControlStatus != 2)
        exitHostFullScreen();
}

void ScreenViewController::mouseDragged(const QPointF& position)
{
    m_pointer = position;
    cancel(m_pressTimer);
    // The first drag event sends the press from where the button went down, so the drag starts
    // there. That send clears m_heldPress, and later events fall back to the pointer.
    send(0, m_heldPress.value_or(m_pointer));
    send(2, m_pointer);
}

void ScreenViewController::mouseMoved(const QPointF& position)
{
    m_pointer = position;
    send(2, m_pointer);
}

void ScreenViewController::rightMouseDown(const QPointF& position)
{
    m_pointer = position;
    send(6, m_pointer);
}

void ScreenViewController::rightMouseUp(const QPointF& position)
{
    m_pointer = position;
    send(7, m_pointer);
}

void ScreenViewController::scrollWheel(QWheelEvent* event)
{
    // The picture scrolls as usual first.
    QCoreApplication::sendEvent(m_ui->zoomingScrollView->viewport(), event);
    m_pointer = event->position();
    int x = 0;
    int y = 0;
    if (!imagePoint(event->position(), &x, &y))
        return;
    // Pixel deltas are used as they are when the device gives them; otherwise the angle is divided
    // by 3, so a usual wheel notch of 120 becomes 40.
    const QPointF delta =
        event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 3.0 : QPointF(event->pixelDelta());
    if (delta.x() != 0)
        m_mouse(4, x, y, int(delta.x()));
    // m_mouse is tested again because the call above may have led to finishTracking; imagePoint
    // vouched for it only before that call.
    if (delta.y() != 0 && m_mouse)
        m_mouse(5, x, y, int(delta.y()));
}

void ScreenViewController::keyDown(QKeyEvent* event)
{
    // Modifier keys go through flagsChanged, which reports changes of state, and they do not leave
    // full screen as other keys can. Their repeats are dropped, while repeats of other keys are
    // sent on.
    if (modifierKeyFlag(event->key()) != 0) {
        if (!event->isAutoRepeat())
            flagsChanged(event, true);
        return;
    }
    if (m_key)
        m_key(0, event->nativeScanCode(), modifierWord(event->modifiers()));
    if (m_remoteControlStatus != 2)
        exitHostFullScreen();
}

void ScreenViewController::keyUp(QKeyEvent* event)
{
    // A held key repeats as presses; its one release comes at the end.
    if (event->isAutoRepeat())
        return;
    if (modifierKeyFlag(event->key()) != 0) {
        flagsChanged(event, false);
        return;
    }
    if (m_key)
        m_key(1, event->nativeScanCode(), modifierWord(event->modifiers()));
}

void ScreenViewController::flagsChanged(QKeyEvent* event, bool down)
{
    const quint64 key = modifierKeyFlag(event->key());
    const quint64 old = m_flags;
    // The key's own bit is set or cleared by hand, so the result is right whether or not the
    // event's modifiers already include it.
    const quint64 now = down ? (modifierWord(event->modifiers()) | key) : (modifierWord(event->modifiers()) & ~key);
    const quint64 keyCode = event->nativeScanCode();
    // Bits that are new in the word mean a press, and bits that are gone mean a release. Shift
    // alone turns 0 into 0x20000 and sends a press; letting go sends a release with 0. If one bit
    // appears as another vanishes, both are sent with this event's key code; if nothing changed,
    // neither is.
    if ((old ^ now) & now) {
        KLOG_INFO("modifier key down with keycode %llx and modifiers %llx", static_cast<unsigned long long>(keyCode),
                  static_cast<unsigned long long>(now));
        if (m_key)
            m_key(0, keyCode, now);
    }
    if ((old ^ now) & old) {
        KLOG_INFO("modifier key up with keycode %llx and modifiers %llx", static_cast<unsigned long long>(keyCode),
                  static_cast<unsigned long long>(now));
        if (m_key)
            m_key(1, keyCode, now);
    }
    // Stored last, since both tests above compare with the previous word.
    m_flags = now;
}

} // namespace kivo
