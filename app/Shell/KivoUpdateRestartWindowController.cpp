/*
 * Counts down in one-second ticks and then runs the stored callback. Both showWindow and every
 * tick go through checkAndDeferRestart, which either lets the countdown go on or hides the window
 * and arranges a later call of showWindow by a one-shot timer and, for calls and meetings, by a
 * notification observer as well. m_showing tells whether the prompt is up, and m_timer is set just
 * while ticks are being delivered.
 */
#include "app/Shell/KivoUpdateRestartWindowController.h"

#include "ui_KivoUpdateRestartWindow.h"

#include "app/Navigator/NavigatorViewController.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Calls/Call.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"

namespace kivo {

namespace {

// A value of 0 selects the fallback, so a zero delay cannot be configured: with fallback 15, a
// stored 0 gives 15 and a stored 40 gives 40.
int secondsSetting(const char* key, int fallback)
{
    const qint64 value = UserDefaults::standardUserDefaults().integerForKey(QString::fromLatin1(key));
    return value == 0 ? fallback : static_cast<int>(value);
}

// Calling an empty std::function would throw, so each caller names the answer that a missing query
// stands for.
bool answerOr(const std::function<bool()>& query, bool fallback)
{
    return query ? query() : fallback;
}

} // namespace

KivoUpdateRestartWindowController::KivoUpdateRestartWindowController(std::function<void()> invocation,
                                                                     Obstacles obstacles, std::shared_ptr<Clock> clock,
                                                                     QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_ui(std::make_unique<Ui::KivoUpdateRestartWindow>()),
      m_invocation(std::move(invocation)), m_obstacles(std::move(obstacles)),
      m_clock(clock ? std::move(clock) : Clock::system())
{
    m_ui->setupUi(this);
    setWindowTitle(applicationString("Updating Kivo"));
    // The label text is markup because of the bold tags, so the translated sentence is escaped to
    // keep a "<" or "&" in it literal.
    m_ui->boldTextLabel->setText(
        QStringLiteral("<b>%1</b>").arg(applicationString("An update is available.").toHtmlEscaped()));
    m_ui->regularTextLabel->setText(applicationString("Kivo will automatically restart in 15 seconds."));
    m_ui->tryLaterButton->setText(applicationString("Try Later"));
    m_ui->restartNowButton->setText(applicationString("Restart Now"));
    connect(m_ui->tryLaterButton, &QPushButton::clicked, this,
            &KivoUpdateRestartWindowController::restartLaterButtonClicked);
    connect(m_ui->restartNowButton, &QPushButton::clicked, this,
            &KivoUpdateRestartWindowController::restartNowButtonClicked);
}

KivoUpdateRestartWindowController::~KivoUpdateRestartWindowController()
{
    // The notification callbacks receive this object as a plain pointer, so their registrations
    // must end before it does. The timer callbacks hold a QPointer and would do nothing.
    suspendTimer();
    for (const std::shared_ptr<Timer>& retry : m_retries)
        retry->cancel();
    for (const std::shared_ptr<NotificationObserver>& observer : {m_callStateObserver, m_joinableMeetingsObserver})
        if (observer)
            NotificationCenter::defaultCenter().removeObserver(observer);
}

int KivoUpdateRestartWindowController::recheckDelay()
{
    return secondsSetting(kKivoUpdateRestartTimeRecheckKey, 10800);
}

void KivoUpdateRestartWindowController::showWindow(QObject* sender)
{
    // Kept for tick(), which has no sender of its own; it turns null if the sender is destroyed.
    m_sender = sender;
    if (checkAndDeferRestart(sender))
        return;
    // This runs even when the prompt is already up: with 4 seconds left and a setting of 15, a
    // second call puts the count back to 15 while the same timer goes on.
    setCountdownMessage(secondsSetting(kKivoUpdateRestartTimeKey, 15));
    if (m_showing)
        return;
    m_showing = true;
    resumeTimer();
    KLOG_INFO("showing app update window");
    show();
    raise();
    activateWindow();
}

// Returns true when the restart has to wait, with the retry already scheduled. An active call is
// looked at first, then the meetings, then session and coach marks. With no queries supplied at
// all the answer is still true, because a missing hasSession counts as nobody signed in.
bool KivoUpdateRestartWindowController::checkAndDeferRestart(QObject* sender)
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    QPointer<QObject> from(sender);
    if (answerOr(m_obstacles.hasActiveCall, false)) {
        // Repeated deferrals during one call come through here again, so an existing registration
        // is kept instead of adding another.
        if (!m_callStateObserver)
            m_callStateObserver = center.addObserverForName(
                QString::fromLatin1(ActiveCallStateChangedNotification), nullptr, DispatchQueue::main(), this,
                [from](const Notification& notification, KivoUpdateRestartWindowController* self) {
                    const int state = Call::stateWithNotification(notification);
                    KLOG_INFO("call state changed");
                    if (state != 0 && state != 7)
                        return;
                    // The observer is dropped before showWindow runs, because that call may find
                    // another active call and registers anew only when m_callStateObserver is
                    // empty.
                    NotificationCenter::defaultCenter().removeObserver(self->m_callStateObserver);
                    self->m_callStateObserver.reset();
                    self->showWindow(from);
                });
        deferRestart(sender);
        return true;
    }
    // An empty list counts only once it has been loaded; empty but not loaded goes on to the
    // observer below. In this branch there is no list change to wait for, so the timed retry alone
    // brings the prompt back.
    if (answerOr(m_obstacles.joinableMeetingsEmpty, true) && answerOr(m_obstacles.hasLoadedJoinableMeetings, true)) {
        if (answerOr(m_obstacles.hasSession, false) && !answerOr(m_obstacles.coachMarksVisible, false))
            return false;
        KLOG_INFO("deferring restart for %d seconds", recheckDelay());
        deferRestart(sender);
        return true;
    }
    if (!m_joinableMeetingsObserver)
        m_joinableMeetingsObserver = center.addObserverForName(
            QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedNotification), nullptr, DispatchQueue::main(), this,
            [from](const Notification& notification, KivoUpdateRestartWindowController* self) {
                KLOG_INFO("joinable meetings changed");
                const QVariantList meetings =
                    notification.userInfo()
                        .value(QString::fromLatin1(kNavigatorJoinableMeetingsUpdatedMeetingsKey))
                        .toList();
                // A notification without the meetings key also yields an empty list and so counts
                // as no meetings.
                if (!meetings.isEmpty())
                    return;
                NotificationCenter::defaultCenter().removeObserver(self->m_joinableMeetingsObserver);
                self->m_joinableMeetingsObserver.reset();
                self->showWindow(from);
            });
    deferRestart(sender);
    return true;
}

void KivoUpdateRestartWindowController::deferRestart(QObject* sender)
{
    m_showing = false;
    hide();
    QPointer<KivoUpdateRestartWindowController> self(this);
    QPointer<QObject> from(sender);
    // The delay is read anew for each deferral. Earlier retries stay pending, so m_retries can
    // hold several at once.
    m_retries.push_back(m_clock->singleShot(std::chrono::seconds(recheckDelay()), DispatchQueue::main(), [self, from] {
        if (self)
            self->showWindow(from);
    }));
    // Retries that have run are dropped.
    std::erase_if(m_retries, [](const std::shared_ptr<Timer>& retry) { return !retry->isValid(); });
}

void KivoUpdateRestartWindowController::tick()
{
    // Obstacles are checked again every second, so a call that begins during the countdown still
    // holds the restart back.
    if (checkAndDeferRestart(m_sender)) {
        KLOG_INFO("canceling dialog, deferring restart for %d seconds", recheckDelay());
        suspendTimer();
        return;
    }
    // Starting from 15, the texts run from 15 down to 1; the fifteenth tick reaches 0 and restarts
    // without showing it.
    --m_countdown;
    if (m_countdown <= 0) {
        KLOG_INFO("restarting for update");
        closeAndInvoke();
        return;
    }
    setCountdownMessage(m_countdown);
}

void KivoUpdateRestartWindowController::closeAndInvoke()
{
    suspendTimer();
    m_showing = false;
    close();
    // The member is emptied before the callback runs, so it runs at most once even if this method
    // is entered again. Nothing of the controller is touched afterwards.
    if (std::function<void()> invocation = std::exchange(m_invocation, nullptr))
        invocation();
}

void KivoUpdateRestartWindowController::restartLaterButtonClicked()
{
    KLOG_INFO("User deferred app update restart");
    // Without this the hidden window would go on counting down and restart despite the user's
    // choice.
    suspendTimer();
    deferRestart(m_ui->tryLaterButton);
}

void KivoUpdateRestartWindowController::restartNowButtonClicked()
{
    KLOG_INFO("User restarted app immediately for update");
    closeAndInvoke();
}

void KivoUpdateRestartWindowController::resumeTimer()
{
    if (m_timer)
        return;
    QPointer<KivoUpdateRestartWindowController> self(this);
    m_timer = m_clock->repeating(std::chrono::seconds(1), DispatchQueue::main(), [self] {
        if (self)
            self->tick();
    });
}

void KivoUpdateRestartWindowController::suspendTimer()
{
    // m_timer is cleared along with the cancel because resumeTimer starts a new timer only when it
    // is null.
    if (const std::shared_ptr<Timer> timer = std::exchange(m_timer, nullptr))
        timer->cancel();
}

void KivoUpdateRestartWindowController::setCountdownMessage(int seconds)
{
    m_countdown = seconds;
    m_ui->messageTextField->setText(applicationString("Kivo will automatically restart in %1 seconds.").arg(seconds));
}

QLabel* KivoUpdateRestartWindowController::messageTextField() const
{
    return m_ui->messageTextField;
}
QPushButton* KivoUpdateRestartWindowController::tryLaterButton() const
{
    return m_ui->tryLaterButton;
}
QPushButton* KivoUpdateRestartWindowController::restartNowButton() const
{
    return m_ui->restartNowButton;
}

} // namespace kivo
