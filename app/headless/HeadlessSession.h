#pragma once

// One run of the headless program: signs in with an e-mail and password, reports every
// connectivity state, push-channel state and login notification as a log line when it happens,
// waits for one record pushed on the device's channel and, when given a call, runs the call step
// (HeadlessCall) meanwhile; then signs out and ends the event loop with the run's exit code: 0
// when all of it happened, 1 when the sign-in failed or was refused (a 403 ends the run at once),
// 2 when the run did not finish in time, 3 when the call step failed.

#include "common/Models/Base/DravoModelDelegate.h"
#include "platform/NotificationCenter.h"

#include <QString>

#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kivo {

class HeadlessCall;
class HeadlessLoginManager;

// The run's time and its reports start when it is made.
class HeadlessSession final : public DravoModelDelegate, public std::enable_shared_from_this<HeadlessSession> {
public:
    // With a call id, the call step runs once signed in (the audio client must be installed) and
    // stays in the call at least callAtLeast (so that its sound is heard).
    HeadlessSession(QString email, QString password, std::chrono::seconds timeout,
                    std::optional<qint64> callId = std::nullopt, std::chrono::seconds callAtLeast = {});
    ~HeadlessSession() override;

    // Signs in; the event loop ends with the run's exit code.
    void start();

    // A record pushed on the device's channel.
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;

private:
    void observe(const char* name, std::function<void(const Notification&)> report);
    void finish(int exitCode, const char* how);
    // Signs out once the pushed record came and the call step, if any, has ended.
    void signOutWhenDone();

    const QString m_email;
    QString m_password;
    const std::chrono::seconds m_timeout;
    const std::optional<qint64> m_callId;
    const std::chrono::seconds m_callAtLeast;
    std::shared_ptr<HeadlessLoginManager> m_loginManager;
    std::shared_ptr<HeadlessCall> m_call;
    std::vector<ObserverToken> m_observers;
    std::unique_ptr<QTimer> m_deadline;
    const char* m_waitingFor = "the settings store";
    bool m_signedIn = false;
    bool m_pushReceived = false;
    bool m_callEnded = false;
    bool m_callFailed = false;
    bool m_signingOut = false;
    bool m_finished = false;
};

} // namespace kivo
