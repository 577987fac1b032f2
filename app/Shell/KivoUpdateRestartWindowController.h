#pragma once

// The prompt that restarts Kivo into an update: "Updating Kivo" counts down
// ("kKivoUpdateRestartTimeKey" seconds, 15 by default) and then runs the invocation that restarts
// the program, unless the user chooses "Restart Now" (at once) or "Try Later". The restart waits
// while a call is active, while meetings are listed as joinable (or not loaded yet), and with an
// empty loaded list while nobody is signed in or the first-run coach marks show; a waiting prompt
// is tried again when the call's state becomes inactive (0) or server-hung-up (7), when the
// joinable meetings become empty, and after "kKivoUpdateRestartTimeRecheckKey" seconds (10,800 by
// default). Every obstacle is a deferral with a log line; the prompt never fails.
//
// The countdown timer runs only while the prompt shows; its start and stop are idempotent, so a
// retry that meets the countdown running does not start a second one. Times come from the clock
// given (the system's by default). Main thread only. The controller is held by whoever made it;
// dropping it cancels its timers and observations.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace Ui {
class KivoUpdateRestartWindow;
}

namespace kivo {

class Clock;
class NotificationObserver;
class Timer;

inline constexpr const char* kKivoUpdateRestartTimeKey = "kKivoUpdateRestartTimeKey";
inline constexpr const char* kKivoUpdateRestartTimeRecheckKey = "kKivoUpdateRestartTimeRecheckKey";

class KivoUpdateRestartWindowController : public QWidget {
    Q_OBJECT

public:
    // What may hold the restart back.
    struct Obstacles {
        std::function<bool()> hasActiveCall;
        // The navigator has loaded its joinable meetings, and whether there are none.
        std::function<bool()> hasLoadedJoinableMeetings;
        std::function<bool()> joinableMeetingsEmpty;
        std::function<bool()> hasSession;
        std::function<bool()> coachMarksVisible;
    };

    KivoUpdateRestartWindowController(std::function<void()> invocation, Obstacles obstacles,
                                      std::shared_ptr<Clock> clock = nullptr, QWidget* parent = nullptr);
    ~KivoUpdateRestartWindowController() override;

    void showWindow(QObject* sender = nullptr);
    bool checkAndDeferRestart(QObject* sender);
    void deferRestart(QObject* sender);
    void closeAndInvoke();
    void restartLaterButtonClicked();
    void restartNowButtonClicked();

    bool isShowing() const { return m_showing; }
    bool isTimerRunning() const { return m_timer != nullptr; }
    bool hasInvocation() const { return static_cast<bool>(m_invocation); }
    int countdown() const { return m_countdown; }
    // Seconds before a deferred prompt is tried again.
    static int recheckDelay();

    QLabel* messageTextField() const;
    QPushButton* tryLaterButton() const;
    QPushButton* restartNowButton() const;

private:
    void tick();
    void resumeTimer();
    void suspendTimer();
    void setCountdownMessage(int seconds);

    std::unique_ptr<Ui::KivoUpdateRestartWindow> m_ui;
    std::function<void()> m_invocation;
    Obstacles m_obstacles;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Timer> m_timer;
    std::vector<std::shared_ptr<Timer>> m_retries;
    std::shared_ptr<NotificationObserver> m_callStateObserver;
    std::shared_ptr<NotificationObserver> m_joinableMeetingsObserver;
    bool m_showing = false;
    int m_countdown = 0;
    QPointer<QObject> m_sender;
};

} // namespace kivo
