#pragma once

// One run of the headless program: signs in with an e-mail and password, reports every
// connectivity state, push-channel state and login notification as a log line when it happens,
// waits for one record pushed on the device's channel, signs out and ends the event loop with the
// run's exit code: 0 when all of it happened, 1 when the sign-in failed or was refused (a 403
// ends the run at once), 2 when the run did not finish in time.

#include "common/Models/Base/DravoModelDelegate.h"
#include "platform/NotificationCenter.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QTimer;

namespace kivo {

class HeadlessLoginManager;

// The run's time and its reports start when it is made.
class HeadlessSession final : public DravoModelDelegate, public std::enable_shared_from_this<HeadlessSession> {
public:
    HeadlessSession(QString email, QString password, std::chrono::seconds timeout);
    ~HeadlessSession() override;

    // Signs in; the event loop ends with the run's exit code.
    void start();

    // A record pushed on the device's channel.
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;

private:
    void observe(const char* name, std::function<void(const Notification&)> report);
    void finish(int exitCode, const char* how);

    const QString m_email;
    QString m_password;
    const std::chrono::seconds m_timeout;
    std::shared_ptr<HeadlessLoginManager> m_loginManager;
    std::vector<ObserverToken> m_observers;
    std::unique_ptr<QTimer> m_deadline;
    const char* m_waitingFor = "the settings store";
    bool m_signedIn = false;
    bool m_pushReceived = false;
    bool m_finished = false;
};

} // namespace kivo
