/*
 * Drives one call from loading to hang-up as a chain of callbacks. start() registers the state
 * observer and loads the record, the loaded call is joined, and stateChanged() then arms the timer
 * and starts the video step. Volume reports or the timer lead to leave(), which lets the video
 * step end before it hangs up; the inactive state that follows, or a failure, leads to finish().
 * The object must be owned by a shared_ptr before start(), as the callbacks hold weak pointers to
 * it.
 */
#include "app/headless/HeadlessCall.h"

#include "app/headless/HeadlessVideo.h"

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "platform/Log.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace kivo {

namespace {

// Volume reports heard before the call is left, and how long a joined call waits for them.
constexpr int kVolumeReports = 3;
constexpr std::chrono::seconds kJoinedAtMost{10};

} // namespace

HeadlessCall::HeadlessCall(qint64 callId, std::function<void(bool)> done, std::chrono::seconds atLeast)
    : m_callId(callId), m_done(std::move(done)), m_joinedFor(std::make_unique<QTimer>()), m_atLeast(atLeast)
{
    m_joinedFor->setSingleShot(true);
    // The bare this is enough: the timer is a member and cannot fire once the object is gone.
    QObject::connect(m_joinedFor.get(), &QTimer::timeout, [this] { leave("no volumes heard"); });
}

HeadlessCall::~HeadlessCall()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
    if (m_call)
        m_call->setDelegate(nullptr);
}

void HeadlessCall::start()
{
    m_call = Call::initWithCallId(quint64(m_callId));
    // Registered before the load and the join, so that no state announced during them is missed.
    m_observer = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(ActiveCallStateChangedNotification), nullptr, DispatchQueue::main(),
        [weak = weak_from_this()](const Notification& notification) {
            if (const auto self = weak.lock())
                self->stateChanged(notification);
        });
    KLOG_INFO("loading call %lld", static_cast<long long>(m_callId));
    const std::weak_ptr<HeadlessCall> weak = weak_from_this();
    m_call->findWithSuccess(
        [weak](const ModelPtr&, const ModelList&) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->m_call->setDelegate(self);
            KLOG_INFO("joining call %lld on the audio server %s, base port %lld",
                      static_cast<long long>(self->m_callId), qPrintable(self->m_call->audioHost()),
                      static_cast<long long>(self->m_call->audioBasePort()));
            self->m_call->join();
        },
        [weak](const DravoModelError& error) {
            KLOG_ERROR("cannot load the call: %s", qPrintable(error.errorMessage()));
            if (const auto self = weak.lock())
                self->finish(false);
        });
}

void HeadlessCall::stateChanged(const Notification& notification)
{
    if (!m_call || notification.object().get() != m_call.get())
        return;
    const int state = Call::stateWithNotification(notification);
    KLOG_INFO("call state %s (audio state %d, status %d)", qPrintable(Call::stringWithCallState(state)),
              m_call->audioClientState(), m_call->audioClientStateStatus());
    switch (state) {
    case kCallStateJoined:
        m_joined = true;
        m_joinedAt = std::chrono::steady_clock::now();
        // An m_atLeast of 5 s gives 10 s here, one of 30 s gives 32 s: the timer leaves room for
        // the volume reports to end the call first.
        m_joinedFor->start(std::max<std::chrono::milliseconds>(kJoinedAtMost, m_atLeast + std::chrono::seconds(2)));
        startVideo();
        break;
    // Inactive counts only after leave() has hung up, and unknown changes nothing. A call the
    // timer ended after 2 volume reports finishes with false.
    case kCallStateInactive:
    case kCallStateUnknown:
        // The engine ended the session the hang-up asked it to end.
        if (m_leaving && state == kCallStateInactive)
            finish(m_joined && m_volumeReports >= kVolumeReports && (!m_video || m_videoOk));
        break;
    case kCallStateFailed:
    case kCallStateServerHungUp:
    case kCallStateDisconnectedAbnormally: finish(false); break;
    default: break;
    }
}

void HeadlessCall::volumeStateDidChange(const CallPtr& call)
{
    QStringList levels;
    const AudioLevels volumes = call->volumeStates();
    for (auto level = volumes.begin(); level != volumes.end(); ++level)
        levels << QStringLiteral("%1=%2").arg(level.key()).arg(level.value());
    KLOG_INFO("volumes %s", qPrintable(levels.join(QLatin1Char(' '))));
    // Only the third report goes on from here, so later ones cannot schedule another leave.
    if (++m_volumeReports != kVolumeReports)
        return;
    // Joined for the time asked, then left.
    const auto joinedFor = std::chrono::steady_clock::now() - m_joinedAt;
    if (joinedFor >= m_atLeast) {
        leave("volumes heard");
        return;
    }
    // With m_atLeast at 10 s and the third report 4 s after joining, the call is left 6 s later.
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(m_atLeast - joinedFor),
                       [weak = weak_from_this()] {
                           if (const auto self = weak.lock())
                               self->leave("volumes heard");
                       });
}

void HeadlessCall::didUpdateStatus(const CallPtr&, qint32 status)
{
    KLOG_INFO("call status %d", status);
}

void HeadlessCall::startVideo()
{
    // A repeated joined state must not start a second video step.
    if (m_video || m_call->controlUrl().isEmpty())
        return;
    m_video = std::make_shared<HeadlessVideo>(m_call->controlUrl(), m_call->stunServerUrl(), m_callId,
                                              DravoModel::currentSessionCookie(), [this](bool ok) {
                                                  // Set before leave() runs again, which would
                                                  // otherwise put the hang-up off once more.
                                                  m_videoDone = true;
                                                  m_videoOk = ok;
                                                  if (m_leaveAfterVideo)
                                                      leave(m_leaveAfterVideo);
                                              });
    m_video->start();
}

void HeadlessCall::leave(const char* why)
{
    if (m_leaving || m_finished)
        return;
    // The video step ends first: the call is left once it did.
    if (m_video && !m_videoDone) {
        // Only the pointer is kept, so the text must outlive the video step; the callers pass
        // string literals.
        m_leaveAfterVideo = why;
        return;
    }
    // Set before hangup(), so that an inactive state announced during that call already counts.
    m_leaving = true;
    m_joinedFor->stop();
    KLOG_INFO("hanging up: %s", why);
    m_call->hangup();
}

void HeadlessCall::finish(bool joinedAndLeft)
{
    if (m_finished)
        return;
    // Set before the calls below: a video result or state change coming back during them finds the
    // step finished, and m_done runs once.
    m_finished = true;
    m_joinedFor->stop();
    KLOG_INFO("call step %s", joinedAndLeft ? "done" : "failed");
    if (m_video && !m_videoDone)
        m_video->stop("the call step ended");
    // A step that ends with true was hung up by leave(); a failed one may still hold an active
    // call.
    if (!joinedAndLeft && m_call && m_call->isActiveCall())
        m_call->hangup();
    if (m_done)
        m_done(joinedAndLeft);
}

} // namespace kivo
