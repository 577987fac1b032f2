#pragma once

// The headless program's call step: loads the call with the given id from the service, joins it
// with the process's audio client, writes every announced call state (with the engine's state and
// status) and every volume report to the log, hangs up once a few volume reports were heard and
// it was joined for at least the time given (or after a while joined without any reports) and ends
// when the engine has ended the session. When the call record names a video control URL, the
// video step (HeadlessVideo) runs once the call is joined, and the call is left only after it
// ended. The step ends with true when the call was joined, its volumes were heard (and its video
// step, when there was one, connected and saw frames) and it was left; false when it could not be
// loaded, failed, was ended by the server or no volumes came.
//
// Main thread only. The audio client must be installed (CallAudioClientAdapter::install and
// Call::init) before start().

#include "common/Models/Calls/CallDelegate.h"
#include "platform/NotificationCenter.h"

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace kivo {

class HeadlessVideo;

class HeadlessCall final : public CallDelegate, public std::enable_shared_from_this<HeadlessCall> {
public:
    HeadlessCall(qint64 callId, std::function<void(bool joinedAndLeft)> done, std::chrono::seconds atLeast = {});
    ~HeadlessCall() override;

    void start();

    void volumeStateDidChange(const CallPtr& call) override;
    void didUpdateStatus(const CallPtr& call, qint32 status) override;

private:
    void stateChanged(const Notification& notification);
    void leave(const char* why);
    void startVideo();
    void finish(bool joinedAndLeft);

    const qint64 m_callId;
    std::function<void(bool)> m_done;
    std::shared_ptr<Call> m_call;
    ObserverToken m_observer;
    std::unique_ptr<QTimer> m_joinedFor;
    const std::chrono::seconds m_atLeast;
    std::chrono::steady_clock::time_point m_joinedAt;
    std::shared_ptr<HeadlessVideo> m_video;
    bool m_videoDone = false;
    bool m_videoOk = false;
    const char* m_leaveAfterVideo = nullptr;
    int m_volumeReports = 0;
    bool m_joined = false;
    bool m_leaving = false;
    bool m_finished = false;
};

} // namespace kivo
