/*
 * Runs one video session as a state machine on a worker thread. The public functions and callbacks
 * mostly just post events; workerLoop pops them, dispatch finds the handler by type, and the
 * handler checks the state, calls the current attempt's implementation and sets the next state
 * with the goal it should reach. A normal run goes from signaler connection through join, offer,
 * local description, subscribe and remote description to Connected. Lost connections are retried
 * until a deadline, while a handler's failure code ends the worker for good. The implementation
 * pointer is shared between threads under webrtc_lock.
 */
#include "media/media_client/video_client/video_service.h"

#include "media/audio_client/base/media_sync_hub.h"
#include "media/kit_adaptations/logging.h"
#include "media/media_client/video_client/video_log.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Zero is success. Any other value that reaches workerLoop ends the worker and becomes the error
// status given to the observer; kDeferred is the exception, since popOne turns it into success.
enum : int {
    kOk = 0,
    kLockFailed = 2,
    kNoMemory = 3,
    kNoImpl = 11,
    kSendJoinFailed = 12,
    kOpenSignalerFailed = 13,
    kPeerConnError = 14,
    kJoinAckError = 16,
    kSubscribeAckError = 17,
    kNoService = 23,
    kQueueFailed = 29,
    kUnknownEvent = 31,
    kNoMeaning = 32,
    kCreateOfferFailed = 33,
    kSetLocalFailed = 34,
    kSetRemoteFailed = 35,
    kWorkerNotStarted = 36,
    kIndexError = 40,
    kGaveUp = 41,
    kSendLeaveFailed = 42,
    kLeaveAckError = 43,
    kStopTimedOut = 44,
    kPopFailed = 47,
    kQueueTerminated = 48,
    kDeferred = 53,
    kNoMediaContext = 54,
    kNoGlobal = 55,
    kProxyAuthFailed = 64,
};

constexpr int64_t kSecond = 1'000'000;
// Long enough to gather several reasons for a new subscription into one, see scheduleSubscribe.
constexpr int64_t kSubscribeDelayUsec = 100'000;
constexpr int64_t kStatsPeriodUsec = kSecond;
constexpr int64_t kSyncPeriodUsec = 2 * kSecond;
constexpr int64_t kAutoResumeUsec = 10 * kSecond;
constexpr int64_t kLossTriggerUsec = 10 * kSecond;
constexpr int32_t kMaxAcceptableLossPercent = 49;
constexpr auto kIdleWait = std::chrono::milliseconds(50);
// With kStopLooks this bounds video_service_stop: 100 looks of 100,000 microseconds make about 10
// seconds.
constexpr int64_t kStopLookUsec = 100'000;
constexpr int kStopLooks = 100;
constexpr int32_t kIceFailed = 4;
constexpr int32_t kIceDisconnected = 5;
// The characters of a server's error text that a log line shows (escaped).
constexpr size_t kErrorTextShown = 256;

using Handler = int (*)(video_client_s*, std::unique_ptr<CVideoEvent>&);

int64_t now(video_client_s* s)
{
    return s->deps.clock->NowUsec();
}

int32_t stateOf(video_client_s* s)
{
    return s->state.load();
}

// The goal is the state expected next. goalCheck acts when it has not been reached in time; a goal
// equal to the state means nothing is awaited.
void setState(video_client_s* s, int32_t state, int32_t goal)
{
    s->state = state;
    s->goal_state = goal;
}

// These types are left out of the log both when posted and when handled.
bool isQuiet(int32_t type)
{
    return type == VIDEO_EVENT_STATS_DATA_READY || type == VIDEO_EVENT_MEDIA_CONTEXT_EVENT
        || type == VIDEO_EVENT_VIDEO_BITRATES || type == VIDEO_EVENT_RECEIVE_CLIENT_INFO
        || type == VIDEO_EVENT_SEND_CLIENT_INFO;
}

// Success is returned on purpose: an event that comes too late or too early for the state must not
// end the worker.
int ignoring(video_client_s* s, const std::unique_ptr<CVideoEvent>& event)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "ignoring event " << event->ToText() << " in state " << video_state_name(stateOf(s));
    return kOk;
}

// The worker's own post: never waits.
int deferToPending(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "self=" << s << " posting event " << event->ToText() << " to pending queue";
    // The pending queue is drained only in Connected. If it is full the event is dropped, yet the
    // result is still kDeferred, so the session goes on without that request.
    if (s->pending_queue->Push(event, false) != CVideoEventQueue::kOk) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to push onto pending event queue; err=" << kQueueFailed;
        event.reset();
    }
    return kDeferred;
}

int postFromWorker(video_client_s* s, std::unique_ptr<CVideoEvent> event)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "self=" << s << " posting event " << event->ToText();
    // Waiting for room here would block forever, because the calling thread is the one that drains
    // the queue. A handler that returns this failure ends the service.
    if (s->event_queue->Push(event, false) != CVideoEventQueue::kOk) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to push onto event queue; err=" << kQueueFailed;
        return kQueueFailed;
    }
    return kOk;
}

void releaseImpl(video_client_s* s)
{
    std::shared_ptr<CVideoClientImplInterface> released;
    {
        std::lock_guard<std::recursive_mutex> lock(s->webrtc_lock);
        // Only the pointer is moved out under the lock. A thread that got a copy from implOf keeps
        // the object alive until it lets go.
        released = std::move(s->impl);
    }
    // The attempt's clean-up (its threads end) runs outside the lock.
    released.reset();
}

// Hands out a shared copy, so callers can use the implementation without holding webrtc_lock, even
// while releaseImpl drops it. The result is null before the first start and after a failure.
std::shared_ptr<CVideoClientImplInterface> implOf(video_client_s* s)
{
    std::lock_guard<std::recursive_mutex> lock(s->webrtc_lock);
    return s->impl;
}

void setSyncFlags(video_client_s* s)
{
    media_sync_hub_s* hub = nullptr;
    if (!s->media_context || s->media_context->get_sync_hub(s->media_context, &hub) != 0 || !hub)
        return;
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    const bool connected = stateOf(s) == VIDEO_STATE_CONNECTED && impl;
    // Bit 2 of the capabilities stands for sending and bit 1 for receiving. In any state but
    // Connected both flags are written as 0.
    const uint32_t caps = connected ? impl->Capabilities() : 0;
    hub->set_video_sending(hub, (caps & 2) ? 1 : 0);
    hub->set_video_receiving(hub, (caps & 1) ? 1 : 0);
}

void report(video_client_s* s, int32_t earlier)
{
    const int32_t current = stateOf(s);
    if (current != earlier) {
        if (current == VIDEO_STATE_CONNECTED || earlier == VIDEO_STATE_CONNECTED)
            setSyncFlags(s);
        VIDEO_LOG(VIDEO_LOG_INFO) << "state transition " << video_state_name(earlier) << " -> "
                                  << video_state_name(current);
    }
    // The observer hears the coarser service state, so a step from CreatingOffer to Connected
    // alone causes no call: both map to connected. A pending send refusal forces a call even
    // without a change, to deliver the control status, which is then cleared.
    if (video_state_service_state(current) != video_state_service_state(earlier) || s->send_refused_pending) {
        video_client_observer_s* observer = s->observer.load();
        if (observer && observer->service_state)
            observer->service_state(observer, video_state_service_state(current), s->error_status, s->control_status);
        s->control_status = 0;
    }
}

void resetSignaler(video_client_s* s)
{
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return;
    // The attempt is not restarted here. The closing event finds ResettingSignaler, and
    // onSignalerClosed then goes through retry to start. Without an implementation nothing happens
    // and the state stays.
    setState(s, VIDEO_STATE_RESETTING_SIGNALER, VIDEO_STATE_CONNECTING_SIGNALER);
    impl->CloseSignaler();
}

void scheduleSubscribe(video_client_s* s)
{
    // A time of 0 means none is planned. Requests made while one waits are absorbed: with a first
    // at 5.00 s and another at 5.06 s, one subscription runs at about 5.10 s.
    if (s->subscribe_time != 0) {
        VIDEO_LOG(VIDEO_LOG_DEBUG) << "subscribe already pending";
        return;
    }
    s->subscribe_time = now(s) + kSubscribeDelayUsec;
    VIDEO_LOG(VIDEO_LOG_INFO) << "scheduled subscribe";
}

int subscribeSequence(video_client_s* s)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "starting subscribe sequence";
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return kNoMeaning;
    // The two flags go in by address, so the implementation can update them while it prepares the
    // offer. The offer's outcome arrives later as an event.
    if (const int status = impl->SubscribeSequence(&s->capturer_started, &s->hd_change_pending, s->requested_hd_mode))
        return status;
    setState(s, VIDEO_STATE_CREATING_OFFER, VIDEO_STATE_SETTING_LOCAL_DESCRIPTION);
    return kOk;
}

int sendSubscribe(video_client_s* s)
{
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return kNoMeaning;
    if (const int status = impl->SendSubscribe())
        return status;
    // From now on an offer no longer waits for ICE gathering, see onSetLocalSucceeded. The new
    // state also makes a second trigger for the same offer be ignored.
    s->first_offer = false;
    setState(s, VIDEO_STATE_SUBSCRIBING, VIDEO_STATE_SETTING_REMOTE_DESCRIPTION);
    return kOk;
}

// Begins a fresh attempt, for a start request and for a retry alike. The old implementation goes
// first, then a new one is made and initialised under webrtc_lock, and only a fully initialised
// one is published. The signaler is opened after the lock is released, and its connected event
// continues the sequence in onSignalerConnected.
int start(video_client_s* s)
{
    s->error_status = 0;
    s->control_status = 0;
    releaseImpl(s);
    if (!s->deps.devices)
        return kNoGlobal;
    s->deps.devices->Attach(s);
    {
        std::unique_lock<std::recursive_mutex> lock(s->webrtc_lock, std::defer_lock);
        try {
            // Locking a standard mutex reports failure by throwing. It is caught here so that it
            // becomes an ordinary error code and does not escape from the worker thread.
            lock.lock();
        } catch (const std::system_error&) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to acquire webrtc lock";
            return kLockFailed;
        }
        std::shared_ptr<CVideoClientImplInterface> made = s->deps.implFactory ? s->deps.implFactory() : nullptr;
        const int status = made ? made->Initialize(s, &s->params, s->renderer.load()) : kLockFailed;
        if (status != kOk) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to initialize video client webrtc: " << status;
            return status;
        }
        s->impl = std::move(made);
        // Both describe the new implementation: no capturer runs yet, and its first offer must
        // wait for gathering.
        s->capturer_started = false;
        s->first_offer = true;
    }
    if (implOf(s)->OpenSignaler() != kOk)
        return kOpenSignalerFailed;
    // Plans made for the previous attempt are dropped, since this one subscribes anyway once it
    // has joined.
    s->subscribe_time = 0;
    s->resubscribe_after_connect = false;
    setState(s, VIDEO_STATE_CONNECTING_SIGNALER, VIDEO_STATE_JOINING);
    return kOk;
}

// Sleeps on the worker thread, so no event is handled during the delay. From an open state it only
// closes the signaler; from Stopped, Failed or ResettingSignaler it starts a new attempt. A
// reconnect out of Connected thus passes here first to close and again to start.
int retry(video_client_s* s)
{
    if (s->give_up_deadline != 0 && now(s) >= s->give_up_deadline) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "giving up after " << s->give_up_period_seconds << " seconds";
        return kGaveUp;
    }
    s->deps.clock->SleepUsec(s->retry_delay_seconds * kSecond);
    const int32_t state = stateOf(s);
    if (state >= VIDEO_STATE_CONNECTING_SIGNALER && state <= VIDEO_STATE_LEAVING) {
        resetSignaler(s);
        return kOk;
    }
    if (state == VIDEO_STATE_STOPPED || state == VIDEO_STATE_FAILED || state == VIDEO_STATE_RESETTING_SIGNALER)
        return start(s);
    return kNoMeaning;
}

void armGiveUp(video_client_s* s)
{
    // A deadline already running is kept, so the period counts from the first trouble and repeated
    // failures do not extend it. Reaching Connected sets it back to 0.
    if (s->give_up_deadline == 0)
        s->give_up_deadline = now(s) + s->give_up_period_seconds * kSecond;
}

int goalCheck(video_client_s* s)
{
    // Nothing is due without a deadline or goal, before the deadline, or when the goal is reached.
    // The deadline moves on after every dispatched event, so the timeout measures silence and not
    // the time since the goal was set.
    if (s->goal_deadline == 0 || now(s) < s->goal_deadline || s->goal_state == 0 || s->goal_state == stateOf(s))
        return kOk;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "timed out reaching goal state " << video_state_name(s->goal_state) << " after "
                               << s->goal_timeout_seconds << " seconds";
    // An ending goal needs no help from the other side: when no answer to the leave message comes,
    // Leaving simply becomes Stopped.
    if (s->goal_state == VIDEO_STATE_STOPPED || s->goal_state == VIDEO_STATE_FAILED) {
        s->state = s->goal_state;
        return kOk;
    }
    armGiveUp(s);
    return retry(s);
}

bool receives(const std::shared_ptr<CVideoClientImplInterface>& impl)
{
    return impl && (impl->Capabilities() & 1);
}

// Handlers.

int onStartRequested(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state != VIDEO_STATE_STOPPED && state != VIDEO_STATE_FAILED)
        return ignoring(s, event);
    // Replaces any earlier deadline, so a requested start has the full period, unlike a retry,
    // which keeps the one already running.
    s->give_up_deadline = now(s) + s->give_up_period_seconds * kSecond;
    return start(s);
}

int onStopRequested(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    // The range tests rely on the numeric order of the states, in which Joined to Connected are
    // consecutive. These have a joined session, so the peer connection ends first, a leave message
    // is sent, and Stopped follows with its acknowledgement or by timeout.
    if (state >= VIDEO_STATE_JOINED && state <= VIDEO_STATE_CONNECTED) {
        if (impl) {
            impl->StopPeerConnection();
            if (impl->SendLeave() != kOk)
                return kSendLeaveFailed;
        }
        setState(s, VIDEO_STATE_LEAVING, VIDEO_STATE_STOPPED);
        return kOk;
    }
    if (state == VIDEO_STATE_CONNECTING_SIGNALER || state == VIDEO_STATE_JOINING || state == VIDEO_STATE_LEAVING
        || state == VIDEO_STATE_RESETTING_SIGNALER) {
        if (impl)
            impl->StopPeerConnection();
        // There is no session to leave here, or it is being left already, so the signaler is just
        // closed. resetSignaler sets ResettingSignaler, which is why Stopped must be set after it;
        // otherwise the closing event would start a new attempt.
        resetSignaler(s);
        setState(s, VIDEO_STATE_STOPPED, VIDEO_STATE_STOPPED);
        return kOk;
    }
    return ignoring(s, event);
}

int onSignalerConnected(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_CONNECTING_SIGNALER)
        return ignoring(s, event);
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl || impl->SendJoin() != kOk)
        return kSendJoinFailed;
    setState(s, VIDEO_STATE_JOINING, VIDEO_STATE_JOINED);
    std::lock_guard<std::mutex> lock(s->capture_device_lock);
    // Forgets the chosen device, so that choosing it again after this connection is not skipped as
    // unchanged by video_service_set_capture_device.
    s->capture_device.reset();
    return kOk;
}

int onSignalerClosed(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    // Connecting to Connected and the deliberate reset count as a loss to recover from. In Stopped
    // or Leaving the closing is expected and is ignored.
    if (!((state >= VIDEO_STATE_CONNECTING_SIGNALER && state <= VIDEO_STATE_CONNECTED)
          || state == VIDEO_STATE_RESETTING_SIGNALER))
        return ignoring(s, event);
    armGiveUp(s);
    return retry(s);
}

// Serves both a disconnected and a failed signaler. It only closes the signaler; delay, deadline
// and new attempt come with the closed event.
int onSignalerTrouble(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_CONNECTING_SIGNALER || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    resetSignaler(s);
    return kOk;
}

// The pointer belongs to the event and must not be used once that is gone. It is null for an event
// of another class.
CVideoControlMessage* messageOf(const std::unique_ptr<CVideoEvent>& event)
{
    auto* control = dynamic_cast<CVideoControlEvent*>(event.get());
    return control ? control->Message() : nullptr;
}

// True (with the log line) when the acknowledgement carries an error.
bool frameError(const std::unique_ptr<CVideoEvent>& event, const char* what, uint32_t* status)
{
    CVideoControlMessage* message = messageOf(event);
    std::string text;
    *status = 0;
    // An event without a message also gives false, so a caller that needs the message must still
    // test for null.
    if (!message || !message->ErrorCheck(status, &text))
        return false;
    VIDEO_LOG(VIDEO_LOG_ERROR) << "error in " << what << "; status=" << *status
                               << " error=" << video_log_escaped(text, kErrorTextShown);
    return true;
}

int onJoinAck(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_JOINING)
        return ignoring(s, event);
    uint32_t status = 0;
    if (frameError(event, "JoinAck", &status))
        return kJoinAckError;
    // No offer is made yet: the first subscription waits for the index event, which onIndex
    // handles in Joined.
    setState(s, VIDEO_STATE_JOINED, VIDEO_STATE_CREATING_OFFER);
    return kOk;
}

int onSubscribeAck(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_SUBSCRIBING)
        return ignoring(s, event);
    uint32_t status = 0;
    if (frameError(event, "SubscribeAck", &status)) {
        s->control_status = status;
        return kSubscribeAckError;
    }
    CVideoControlMessage* message = messageOf(event);
    if (!message)
        return kSubscribeAckError;
    s->control_status = message->Status();
    // This status is not an error: the answer is still applied. It marks the refusal so that
    // report tells the observer, and onSetRemoteSucceeded later asks for VIDEO_SERVICE_CAMERA_RX.
    if (s->control_status == 206)
        s->send_refused_pending = true;
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return kNoMeaning;
    impl->ApplyTrackMappings(message->SubscribeAck());
    std::string answer;
    if (!message->SdpAnswer(&answer) || answer.empty()) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to parse sdp answer from SubscribeAck";
        return kSubscribeAckError;
    }
    // Only starts the step; the outcome comes back as an event that onSetRemoteSucceeded or
    // onSetRemoteFailed handles in the state set next.
    if (const int result = impl->SetRemoteDescription(answer))
        return result;
    setState(s, VIDEO_STATE_SETTING_REMOTE_DESCRIPTION, VIDEO_STATE_CONNECTED);
    if (s->send_refused_pending)
        s->resubscribe_after_connect = true;
    impl->RecordLocalStreamAllocations(message->SubscribeAck());
    return kOk;
}

int onLeaveAck(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_LEAVING)
        return ignoring(s, event);
    uint32_t status = 0;
    if (frameError(event, "LeaveAck", &status))
        return kLeaveAckError;
    // Reaching Stopped also releases a caller waiting in video_service_stop, which polls the
    // state.
    setState(s, VIDEO_STATE_STOPPED, VIDEO_STATE_STOPPED);
    return kOk;
}

int onIndex(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_JOINED || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    uint32_t status = 0;
    if (frameError(event, "SubscriptionIndex", &status))
        return kIndexError;
    CVideoControlMessage* message = messageOf(event);
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!message || !impl)
        return kNoMeaning;
    if (const int result = impl->OnIndex(message->Index()))
        return result;
    video_client_observer_s* observer = s->observer.load();
    if (observer && observer->camera_send_available)
        observer->camera_send_available(observer, !message->AtCapacity());
    // An offer is under way and cannot take in the new index, so the need is noted and looked at
    // when Connected is reached.
    if (state >= VIDEO_STATE_CREATING_OFFER && state <= VIDEO_STATE_SETTING_REMOTE_DESCRIPTION) {
        s->resubscribe_after_connect = true;
    } else if (state == VIDEO_STATE_CONNECTED) {
        // A new subscription is made only when this side receives and its current one no longer
        // fits. Otherwise adjusting the send settings is enough.
        if (receives(impl) && impl->NeedsNewSubscription())
            scheduleSubscribe(s);
        else
            impl->ApplySendSettings();
    } else if (state == VIDEO_STATE_JOINED) {
        // The first subscription of an attempt starts at once, without the delay that
        // scheduleSubscribe adds.
        return subscribeSequence(s);
    }
    return kOk;
}

int onBitrates(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_JOINED || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    CVideoControlMessage* message = messageOf(event);
    // A missing message or implementation is passed over without an error, since bitrates are not
    // needed to keep the session going.
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s); impl && message)
        impl->ApplyBitrates(message->Bitrates());
    return kOk;
}

int onCreateDescriptionSucceeded(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_CREATING_OFFER)
        return ignoring(s, event);
    auto* described = dynamic_cast<CVideoSessionDescriptionEvent*>(event.get());
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!described || !impl)
        return kNoMeaning;
    if (const int status = impl->SetLocalDescription(described->TakeDescription()))
        return status;
    setState(s, VIDEO_STATE_SETTING_LOCAL_DESCRIPTION, VIDEO_STATE_SUBSCRIBING);
    return kOk;
}

// Shared by the failure events of the negotiation steps. The code is returned only when the
// failure belongs to the step in progress; one left over from an earlier step must not end the
// session.
int failIn(video_client_s* s, std::unique_ptr<CVideoEvent>& event, int32_t state, const char* line, int code)
{
    if (stateOf(s) != state)
        return ignoring(s, event);
    VIDEO_LOG(VIDEO_LOG_ERROR) << line;
    return code;
}

int onCreateDescriptionFailed(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    return failIn(s, event, VIDEO_STATE_CREATING_OFFER, "failed to create session description", kCreateOfferFailed);
}

int onSetLocalSucceeded(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_SETTING_LOCAL_DESCRIPTION)
        return ignoring(s, event);
    VIDEO_LOG(VIDEO_LOG_INFO) << "local description set";
    if (s->first_offer)
        return kOk; // the first offer waits for the end of ICE gathering
    // Later offers are sent as soon as the local description is set.
    return sendSubscribe(s);
}

int onSetLocalFailed(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    return failIn(s, event, VIDEO_STATE_SETTING_LOCAL_DESCRIPTION, "failed to set local description", kSetLocalFailed);
}

// Completes the negotiation. The tracks are attached and the send settings applied before the
// state becomes Connected, because that state lets periodicWork and the deferred requests run.
int onSetRemoteSucceeded(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_SETTING_REMOTE_DESCRIPTION)
        return ignoring(s, event);
    VIDEO_LOG(VIDEO_LOG_INFO) << "remote description set";
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return kNoMeaning;
    impl->AttachRemoteTracks();
    impl->ApplySendSettings();
    setState(s, VIDEO_STATE_CONNECTED, VIDEO_STATE_CONNECTED);
    // The connection stands, so a later loss gets a full new give-up period. The loss clock starts
    // here as well; otherwise autoPause would count time from before the connection.
    s->give_up_deadline = 0;
    s->last_acceptable_loss_time = now(s);
    if (s->resubscribe_after_connect) {
        s->resubscribe_after_connect = false;
        if (s->send_refused_pending) {
            s->send_refused_pending = false;
            // The change goes through the queue and is handled in a later pass as a normal service
            // request. Its handler plans the subscription itself, hence the return before the
            // check below.
            return postFromWorker(s,
                                  std::make_unique<CVideoValueEvent>(VIDEO_EVENT_SET_SERVICE_REQUESTED,
                                                                     CVideoValueEvent::Family::ServiceType,
                                                                     VIDEO_SERVICE_CAMERA_RX));
        }
        // The noted wish is checked again: a new subscription is still needed if no capturer was
        // started, or if the receiving side's no longer fits.
        if (!s->capturer_started || (receives(impl) && impl->NeedsNewSubscription()))
            scheduleSubscribe(s);
    }
    return kOk;
}

int onSetRemoteFailed(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    return failIn(s, event, VIDEO_STATE_SETTING_REMOTE_DESCRIPTION, "failed to set remote description",
                  kSetRemoteFailed);
}

int onPeerConnError(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_CONNECTING_SIGNALER || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    VIDEO_LOG(VIDEO_LOG_ERROR) << "peer connection error";
    return kPeerConnError;
}

int onStreamAdded(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    // Streams are taken over only while the remote description is being set. onSetRemoteSucceeded
    // attaches their tracks afterwards.
    if (stateOf(s) != VIDEO_STATE_SETTING_REMOTE_DESCRIPTION)
        return ignoring(s, event);
    auto* added = dynamic_cast<CVideoStreamEvent*>(event.get());
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s); impl && added)
        impl->AdoptRemoteStream(added->Stream());
    return kOk;
}

int onIceCompleted(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_SETTING_LOCAL_DESCRIPTION)
        return ignoring(s, event);
    // Sends the first offer, which onSetLocalSucceeded held back. If gathering ends before the
    // local description event arrives, the subscribe goes out from here and that event is then
    // ignored, since the state has moved on.
    return sendSubscribe(s);
}

// Gives 0 for an event of another class, which the flag handlers read as false.
int32_t valueOf(const std::unique_ptr<CVideoEvent>& event)
{
    auto* value = dynamic_cast<CVideoValueEvent*>(event.get());
    return value ? value->Value() : 0;
}

int onIceConnectionChanged(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_CREATING_OFFER || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    const int32_t ice = valueOf(event);
    // A failed or dropped media path is repaired by closing the signaler and building a whole new
    // attempt. Other connection states need no action.
    if (ice == kIceFailed || ice == kIceDisconnected)
        resetSignaler(s);
    return kOk;
}

int onStatsDataReady(video_client_s* s, std::unique_ptr<CVideoEvent>&)
{
    // Returns without the usual log line, since this type is kept out of the log.
    if (stateOf(s) != VIDEO_STATE_CONNECTED)
        return kOk;
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return kOk;
    impl->OnStatsData();
    // The new figures may show that the subscription no longer fits, so this is asked after they
    // have been taken in.
    if (receives(impl) && impl->NeedsNewSubscription())
        scheduleSubscribe(s);
    impl->SendStats();
    return kOk;
}

int onSetServiceRequested(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "handle set service request";
    const int32_t state = stateOf(s);
    if (state < VIDEO_STATE_CONNECTING_SIGNALER || state > VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    const uint32_t type = static_cast<uint32_t>(valueOf(event));
    // A false result ends the handling, so neither the stored type nor the running negotiation is
    // touched.
    if (!impl || !impl->SetServiceType(type))
        return kOk;
    // start passes these parameters to each new implementation, so the choice survives a
    // reconnect.
    s->params.service_type = type;
    // Before CreatingOffer the first offer is still to come and can use the new type. After it,
    // the capturer counts as not started, so that a new subscription follows at once or as soon as
    // Connected is reached.
    if (state >= VIDEO_STATE_CREATING_OFFER) {
        s->capturer_started = false;
        if (state == VIDEO_STATE_CONNECTED) {
            impl->StopCapturerAndRemoveLocalStream();
            scheduleSubscribe(s);
        } else {
            s->resubscribe_after_connect = true;
        }
    }
    return kOk;
}

// The states on the way to Connected, where a request can be kept for later. In Stopped, Leaving
// and Failed no such moment is in sight, and the request is ignored.
bool defers(int32_t state)
{
    return (state >= VIDEO_STATE_CONNECTING_SIGNALER && state <= VIDEO_STATE_SETTING_REMOTE_DESCRIPTION)
        || state == VIDEO_STATE_RESETTING_SIGNALER;
}

int onSetLocalPause(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state != VIDEO_STATE_CONNECTED)
        return defers(state) ? deferToPending(s, event) : ignoring(s, event);
    const bool pause = valueOf(event) != 0;
    VIDEO_LOG(VIDEO_LOG_INFO) << "handle set local pause/resume request: pause=" << (pause ? "true" : "false");
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s))
        impl->PauseLocalVideo(pause);
    return kOk;
}

int onSetRemotePause(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    if (state != VIDEO_STATE_CONNECTED)
        return defers(state) ? deferToPending(s, event) : ignoring(s, event);
    auto* pause = dynamic_cast<CVideoRemotePauseEvent*>(event.get());
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!pause || !impl)
        return kOk;
    VIDEO_LOG(VIDEO_LOG_INFO) << "handle set remote pause/resume request: video_id=" << pause->VideoId()
                              << " pause=" << (pause->Paused() ? "true" : "false");
    // A failed pause is told to the observer straight away but not returned, because a returned
    // status would end the whole service. The error is cleared afterwards so that later reports do
    // not repeat it.
    if (const int status = impl->SetRemotePause(pause->VideoId(), pause->Paused())) {
        s->error_status = static_cast<uint32_t>(status);
        video_client_observer_s* observer = s->observer.load();
        if (observer && observer->service_state)
            observer->service_state(observer, video_state_service_state(stateOf(s)), s->error_status,
                                    s->control_status);
        s->error_status = 0;
    }
    return kOk;
}

int onMediaContextEvent(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t media = valueOf(event);
    switch (media) {
    case MEDIA_EVENT_AUDIO_UP_IS_BAD:
    // The event's own number is stored, and autoPause compares it with the bad one.
    case MEDIA_EVENT_AUDIO_UP_IS_GOOD: s->uplink_audio_quality = static_cast<uint32_t>(media); break;
    case MEDIA_EVENT_AUDIO_IS_RECONNECTING:
        VIDEO_LOG(VIDEO_LOG_INFO) << "audio is reconnecting";
        s->audio_reconnecting = true;
        break;
    case MEDIA_EVENT_AUDIO_IS_CONNECTED:
        VIDEO_LOG(VIDEO_LOG_INFO) << "audio is connected";
        // Only a connection that follows a reconnect asks for the early resume; a first connection
        // changes nothing.
        if (s->audio_reconnecting) {
            s->audio_reconnecting = false;
            s->resume_after_audio = true;
        }
        break;
    default: break;
    }
    return kOk;
}

int onRestartCaptureDevice(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t state = stateOf(s);
    // A capturer can exist from CreatingOffer on, so it is restarted at once. In the earlier
    // states the event waits in the pending queue until Connected.
    if (state >= VIDEO_STATE_CREATING_OFFER && state <= VIDEO_STATE_CONNECTED) {
        if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s))
            impl->RestartCapturer();
        return kOk;
    }
    if (state == VIDEO_STATE_CONNECTING_SIGNALER || state == VIDEO_STATE_JOINING || state == VIDEO_STATE_JOINED
        || state == VIDEO_STATE_RESETTING_SIGNALER)
        return deferToPending(s, event);
    return ignoring(s, event);
}

// Successive updates of a service alternately enable and disable both send streams; its first
// enables.
int onUpdateRequested(video_client_s* s, std::unique_ptr<CVideoEvent>&)
{
    const bool enable = !s->update_disables;
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s))
        impl->SetStreamsEnabled({{0, enable}, {1, enable}});
    // The flag starts a cycle: false enables and stores true, the next call disables and stores
    // false. It flips even when there is no implementation to act on.
    s->update_disables = enable;
    return kOk;
}

int onCaptureDeviceChanged(video_client_s* s, std::unique_ptr<CVideoEvent>&)
{
    // The result goes back to the worker, so a failing device change ends the service like any
    // other error.
    return s->deps.devices ? s->deps.devices->DeviceChange() : kNoGlobal;
}

int onSendClientInfo(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    auto* info = dynamic_cast<CVideoClientInfoEvent*>(event.get());
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!info || !impl)
        return kOk;
    // A failed send is returned and so ends the service, unlike a missing implementation, which is
    // passed over.
    return impl->SendClientInfo(info->GroupId(), info->Width(), info->Height());
}

int onReceiveClientInfo(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    CVideoControlMessage* message = messageOf(event);
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s); impl && message)
        impl->ApplyReceivedClientInfo(message->ClientInfo());
    return kOk;
}

int onHdModeChanged(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    if (stateOf(s) != VIDEO_STATE_CONNECTED)
        return ignoring(s, event);
    auto* hd = dynamic_cast<CVideoHdModeEvent*>(event.get());
    // The latest wish wins, while only the first change since the last subscription plans a new
    // one. SubscribeSequence receives both values when it runs.
    s->requested_hd_mode = hd && hd->Hd();
    if (!s->hd_change_pending) {
        s->hd_change_pending = true;
        scheduleSubscribe(s);
    }
    return kOk;
}

int onProxyAuthFailed(video_client_s*, std::unique_ptr<CVideoEvent>&)
{
    // Returned in every state and without a retry: the worker ends and the observer gets this
    // code.
    return kProxyAuthFailed;
}

// Maps an event type, used directly as the index, to its handler. A type without an entry stays
// null, and dispatch then treats it as unknown.
struct HandlerTable {
    Handler slots[37] = {};
    HandlerTable()
    {
        slots[VIDEO_EVENT_START_REQUESTED] = onStartRequested;
        slots[VIDEO_EVENT_STOP_REQUESTED] = onStopRequested;
        slots[VIDEO_EVENT_SIGNALER_CONNECTED] = onSignalerConnected;
        slots[VIDEO_EVENT_SIGNALER_CLOSED] = onSignalerClosed;
        slots[VIDEO_EVENT_SIGNALER_DISCONNECTED] = onSignalerTrouble;
        slots[VIDEO_EVENT_SIGNALER_FAILED] = onSignalerTrouble;
        slots[VIDEO_EVENT_JOIN_ACK] = onJoinAck;
        slots[VIDEO_EVENT_SUBSCRIBE_ACK] = onSubscribeAck;
        slots[VIDEO_EVENT_LEAVE_ACK] = onLeaveAck;
        slots[VIDEO_EVENT_VIDEO_SUBSCRIPTION_INDEX] = onIndex;
        slots[VIDEO_EVENT_VIDEO_BITRATES] = onBitrates;
        slots[VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_SUCCEEDED] = onCreateDescriptionSucceeded;
        slots[VIDEO_EVENT_CREATE_SESSION_DESCRIPTION_FAILED] = onCreateDescriptionFailed;
        slots[VIDEO_EVENT_SET_LOCAL_DESCRIPTION_SUCCEEDED] = onSetLocalSucceeded;
        slots[VIDEO_EVENT_SET_LOCAL_DESCRIPTION_FAILED] = onSetLocalFailed;
        slots[VIDEO_EVENT_SET_REMOTE_DESCRIPTION_SUCCEEDED] = onSetRemoteSucceeded;
        slots[VIDEO_EVENT_SET_REMOTE_DESCRIPTION_FAILED] = onSetRemoteFailed;
        slots[VIDEO_EVENT_PEER_CONN_ERROR] = onPeerConnError;
        slots[VIDEO_EVENT_STREAM_ADDED] = onStreamAdded;
        slots[VIDEO_EVENT_ICE_COMPLETED] = onIceCompleted;
        slots[VIDEO_EVENT_ICE_CONNECTION_CHANGED] = onIceConnectionChanged;
        slots[VIDEO_EVENT_STATS_DATA_READY] = onStatsDataReady;
        slots[VIDEO_EVENT_SET_SERVICE_REQUESTED] = onSetServiceRequested;
        slots[VIDEO_EVENT_SET_LOCAL_PAUSE_REQUESTED] = onSetLocalPause;
        slots[VIDEO_EVENT_SET_REMOTE_PAUSE_REQUESTED] = onSetRemotePause;
        slots[VIDEO_EVENT_MEDIA_CONTEXT_EVENT] = onMediaContextEvent;
        slots[VIDEO_EVENT_RESTART_CAPTURE_DEVICE] = onRestartCaptureDevice;
        slots[VIDEO_EVENT_UPDATE_REQUESTED] = onUpdateRequested;
        slots[VIDEO_EVENT_CAPTURE_DEVICE_CHANGED] = onCaptureDeviceChanged;
        slots[VIDEO_EVENT_SEND_CLIENT_INFO] = onSendClientInfo;
        slots[VIDEO_EVENT_RECEIVE_CLIENT_INFO] = onReceiveClientInfo;
        slots[VIDEO_EVENT_HD_MODE_CHANGED] = onHdModeChanged;
        slots[VIDEO_EVENT_SIGNALER_PROXY_AUTH_FAILED] = onProxyAuthFailed;
    }
};

const HandlerTable& handlers()
{
    // Built once on first use; the language makes that safe across threads, and the table is not
    // changed later.
    static const HandlerTable table;
    return table;
}

// 0, 53 (the handler kept the event), or the failure.
int dispatch(video_client_s* s, std::unique_ptr<CVideoEvent>& event)
{
    const int32_t type = event->Type();
    if (!isQuiet(type))
        VIDEO_LOG(VIDEO_LOG_INFO) << "handling event " << event->ToText() << " state=" << video_state_name(stateOf(s));
    // Stands when no handler is found, so an unknown type does not just get logged but ends the
    // worker.
    int result = kUnknownEvent;
    Handler handler = type >= 1 && type <= 35 ? handlers().slots[type] : nullptr;
    if (handler) {
        result = handler(s, event);
    } else {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "unknown event " << event->ToText();
    }
    // Each handled event, even an ignored one, gives the current goal its full time again. The
    // event itself is not used here, because the handler may have passed it on.
    s->goal_deadline = now(s) + s->goal_timeout_seconds * kSecond;
    return result;
}

void syncStep(video_client_s* s, const std::shared_ptr<CVideoClientImplInterface>& impl)
{
    media_sync_hub_s* hub = nullptr;
    if (!s->media_context || s->media_context->get_sync_hub(s->media_context, &hub) != 0 || !hub)
        return;
    // Must outlive refs, whose track_label pointers lead into the strings of these records. For
    // the same reason the loop takes each record by reference: a copy's string would be gone after
    // its turn.
    const std::vector<CVideoSyncRecord> records = impl->SyncRecords();
    std::vector<media_sync_video_ref> refs;
    for (const CVideoSyncRecord& r : records) {
        if (!r.valid)
            continue;
        media_sync_video_ref ref{};
        ref.profile_id = r.profile_id;
        ref.track_label = r.track_label.c_str();
        // Joins the two halves of an NTP time into one 64-bit value, seconds above and fraction
        // below. The seconds are widened before the shift, which would otherwise lose them: 2
        // seconds with fraction 0x80000000 gives 0x280000000, or 2.5 seconds.
        ref.first = {(static_cast<uint64_t>(r.previous_ntp_seconds) << 32) | r.previous_ntp_fraction, r.previous_rtp};
        ref.second = {(static_cast<uint64_t>(r.latest_ntp_seconds) << 32) | r.latest_ntp_fraction, r.latest_rtp};
        ref.current_rtp = r.last_rtp;
        ref.receive_time = r.last_receive_usec;
        ref.current_delay = r.current_delay_usec;
        refs.push_back(ref);
    }
    // compute_offsets writes its results into the same array, where the loop below reads each
    // adjustment. With nothing valid to compare, the present delays stay.
    if (refs.empty() || hub->compute_offsets(hub, refs.data(), static_cast<int>(refs.size())) != 0)
        return;
    std::map<std::string, int32_t> delays;
    // The adjustment is divided by 1000 with the remainder cut off, so 45,700 becomes 45. If two
    // records share a label, the later one counts.
    for (const media_sync_video_ref& ref : refs)
        delays[ref.track_label] = static_cast<int32_t>(ref.adjustment / 1000);
    impl->SetPlayoutDelays(delays);
}

// Pauses the local video while audio is in trouble or loss stays high, and resumes it later. It
// keeps out completely when the application asked for the pause. Of the three branches, trouble
// comes first, then the early resume after an audio reconnect, then the resume after a quiet time.
void autoPause(video_client_s* s, const std::shared_ptr<CVideoClientImplInterface>& impl)
{
    if (s->paused_by_application)
        return;
    const int64_t t = now(s);
    const bool localPaused = impl->LocalPaused();
    const bool audioTrouble = s->audio_reconnecting || s->uplink_audio_quality == MEDIA_EVENT_AUDIO_UP_IS_BAD;
    bool triggered = audioTrouble;
    // Loss of up to 49 percent moves the mark to now. With the mark at 20 s and 50 percent or more
    // from then on, the trigger comes once the time is past 30 s; a single acceptable value in
    // between starts the count again.
    if (impl->FractionLostPercent() <= kMaxAcceptableLossPercent)
        s->last_acceptable_loss_time = t;
    else
        triggered = audioTrouble || s->last_acceptable_loss_time + kLossTriggerUsec < t;
    if (triggered) {
        if (!localPaused) {
            VIDEO_LOG(VIDEO_LOG_INFO) << "auto pausing local video for " << (audioTrouble ? "audio" : "video");
            impl->PauseLocalVideo(true);
        }
        // Moved on in every pass while the trouble lasts, so the ten seconds count from its end
        // and not from the pause.
        s->auto_resume_time = t + kAutoResumeUsec;
    } else if (s->resume_after_audio) {
        if (localPaused) {
            VIDEO_LOG(VIDEO_LOG_INFO) << "resuming local video after audio reconnected";
            // Gives the resumed video a fresh ten seconds, so that loss from before the resume
            // cannot pause it again at once.
            s->last_acceptable_loss_time = t;
            impl->PauseLocalVideo(false);
        }
        // Used up even if nothing was paused; otherwise it would cut short a later, unrelated
        // pause.
        s->resume_after_audio = false;
    } else if (localPaused && s->auto_resume_time < t) {
        VIDEO_LOG(VIDEO_LOG_INFO) << "auto resuming local video";
        s->last_acceptable_loss_time = t;
        impl->PauseLocalVideo(false);
    }
}

void periodicWork(video_client_s* s)
{
    const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s);
    if (!impl)
        return;
    const int64_t t = now(s);
    if (t >= s->next_stats_time) {
        // Counted from now and not from the missed time, so a worker that was held up does one
        // request and no burst of late ones.
        s->next_stats_time = t + kStatsPeriodUsec;
        impl->RequestStats();
    }
    if (t >= s->next_sync_time) {
        s->next_sync_time = t + kSyncPeriodUsec;
        syncStep(s, impl);
    }
    autoPause(s, impl);
}

// A pop's failure: 48 when terminated, 47 otherwise.
int popOne(video_client_s* s, CVideoEventQueue& queue, bool* empty)
{
    std::unique_ptr<CVideoEvent> event;
    const CVideoEventQueue::Status status = queue.TryPop(&event);
    *empty = status == CVideoEventQueue::kEmpty;
    if (status == CVideoEventQueue::kTerminated)
        return kQueueTerminated;
    // An empty queue is no failure: the caller learns of it through the flag and may then wait.
    if (status != CVideoEventQueue::kOk)
        return kOk;
    const int result = dispatch(s, event);
    // A deferred event lives on in the pending queue, so for the worker this pass went well.
    return result == kDeferred ? kOk : result;
}

// Ends the session: the error is stored before the state becomes Failed, so report can pass both
// on together. Leaving the device list stops further device events for this service.
void fail(video_client_s* s, int code)
{
    s->error_status = static_cast<uint32_t>(code);
    releaseImpl(s);
    if (s->deps.devices)
        s->deps.devices->Detach(s);
    setState(s, VIDEO_STATE_FAILED, VIDEO_STATE_FAILED);
}

// Each pass handles the deferred events if connected, then at most one new event, then the timed
// work. The state is reported twice, after the event and after the timed work, so that a state
// reached by the event is not hidden by a further change in the same pass. Any failure leaves the
// loop for good.
void workerLoop(video_client_s* s)
{
    s->worker_id = std::this_thread::get_id();
    VIDEO_LOG(VIDEO_LOG_INFO) << "worker thread begin";
    while (!s->stop_flag) {
        const int32_t oldState = stateOf(s);
        int result = kOk;
        bool empty = false;
        // Deferred requests come before new ones, which keeps the order in which they were made.
        // The state is tested again after each, since a handler can leave Connected; the rest then
        // waits for the next connection.
        while (result == kOk && stateOf(s) == VIDEO_STATE_CONNECTED) {
            result = popOne(s, *s->pending_queue, &empty);
            if (empty)
                break;
        }
        if (result == kOk) {
            result = popOne(s, *s->event_queue, &empty);
            // The wait is short because the loop also drives the timers: a due subscription or
            // goal timeout is noticed within about 50 milliseconds even when no event comes.
            if (result == kOk && empty)
                s->event_queue->WaitForEvent(kIdleWait);
        }
        const int32_t afterEvent = stateOf(s);
        report(s, oldState);
        if (result == kOk && stateOf(s) == VIDEO_STATE_CONNECTED)
            periodicWork(s);
        // A planned subscription is dropped from consideration while the session is ending, since
        // it would replace the stopping goal with that of a new offer.
        if (result == kOk && s->goal_state != VIDEO_STATE_STOPPED && s->goal_state != VIDEO_STATE_FAILED
            && s->subscribe_time != 0 && now(s) >= s->subscribe_time) {
            // Cleared before the sequence runs, so that a need arising from now on can be
            // scheduled again.
            s->subscribe_time = 0;
            result = subscribeSequence(s);
        }
        if (result == kOk)
            result = goalCheck(s);
        if (result != kOk) {
            // Cleans up and sets Failed before the observer is called by the report below.
            fail(s, result);
            // Refused from now on: the application that hears "failed" finds posts refused.
            s->worker_ended = true;
            s->event_queue->Terminate();
            s->pending_queue->Terminate();
            report(s, afterEvent);
            break;
        }
        report(s, afterEvent);
    }
    // No poster waits on a queue nobody drains from now on.
    s->worker_ended = true;
    s->event_queue->Terminate();
    s->pending_queue->Terminate();
    setSyncFlags(s);
    VIDEO_LOG(VIDEO_LOG_INFO) << "worker thread end";
}

// The kit's log lines, in the library's log.
void kitLogForwarder(const char* text, int severity, const char* file, int line, void*)
{
    if (!text || !video_client_log_enabled())
        return;
    // The kit's severities 0 to 4 become the library's levels 1 to 5, and anything outside that
    // range is logged as information.
    const int level = severity >= 0 && severity <= 4 ? severity + 1 : VIDEO_LOG_INFO;
    CVideoLogMessage(level, file, line).stream() << " thread=" << video_log_thread_id() << " " << text;
}

void onMediaEvent(int32_t event, void* user)
{
    auto* s = static_cast<video_client_s*>(user);
    // Only posts, so the media state is changed on the worker alone. Since this thread is normally
    // not the worker, it may wait here while the queue is full.
    const int status =
        video_service_post(s,
                           std::make_unique<CVideoValueEvent>(VIDEO_EVENT_MEDIA_CONTEXT_EVENT,
                                                              CVideoValueEvent::Family::MediaEvent, event));
    if (status != kOk)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post media event; err=" << status;
}

// A null text stays null and is no failure. The flag is only ever set, never cleared, so
// copyParams can make several calls and test it once.
char* duplicate(const char* text, bool* failed)
{
    if (!text)
        return nullptr;
    char* copy = strdup(text);
    if (!copy)
        *failed = true;
    return copy;
}

// Frees the strings that copyParams duplicated, hence free and not delete. Emptying the record
// afterwards makes a second call do nothing to them.
void freeParams(video_client_params_s& p)
{
    std::free(const_cast<char*>(p.control_url));
    std::free(const_cast<char*>(p.token));
    std::free(const_cast<char*>(p.ice_server_conf));
    std::free(const_cast<char*>(p.turn_server_conf));
    proxy_param_clear(&p.proxy);
    p = {};
}

bool copyParams(video_client_params_s& to, const video_client_params_s& from)
{
    bool failed = false;
    to.service_type = from.service_type;
    to.call_id = from.call_id;
    to.locale = from.locale;
    to.control_url = duplicate(from.control_url, &failed);
    to.token = duplicate(from.token, &failed);
    to.ice_server_conf = duplicate(from.ice_server_conf, &failed);
    to.turn_server_conf = duplicate(from.turn_server_conf, &failed);
    to.test_media_mode = from.test_media_mode;
    to.file_media = from.file_media;
    to.options = from.options;
    // Done before anything can be copied, because after a failed copy the record still goes
    // through freeParams, which clears the proxy part.
    proxy_param_init(&to.proxy);
    if ((from.proxy.host || from.proxy.user || from.proxy.password) && proxy_param_copy(&to.proxy, &from.proxy) != 0)
        failed = true;
    return !failed;
}

void emptyQueue(CVideoEventQueue* queue)
{
    // Null when creation failed before the queues were made.
    if (!queue)
        return;
    queue->Terminate();
    std::unique_ptr<CVideoEvent> event;
    while (queue->TryPop(&event) == CVideoEventQueue::kOk)
        event.reset();
}

} // namespace

const char* video_state_name(int32_t state)
{
    // The order must follow the state numbers, which begin at 1: state 1 gives "Stopped" and state
    // 12 "ResettingSignaler".
    static const char* const names[] = {
        "Stopped",     "ConnectingSignaler",       "Joining",   "Joined",  "CreatingOffer", "SettingLocalDescription",
        "Subscribing", "SettingRemoteDescription", "Connected", "Leaving", "Failed",        "ResettingSignaler"};
    return state >= 1 && state <= 12 ? names[state - 1] : "[unknown]";
}

// Folds the internal states into those the application sees. A session counts as connected from
// CreatingOffer on, so renegotiating does not show, and a signaler reset shows as connecting. A
// state of 0, before the first start, gives -1.
int32_t video_state_service_state(int32_t state)
{
    switch (state) {
    case VIDEO_STATE_STOPPED: return VIDEO_SERVICE_STATE_STOPPED;
    case VIDEO_STATE_CONNECTING_SIGNALER:
    case VIDEO_STATE_JOINING:
    case VIDEO_STATE_JOINED:
    case VIDEO_STATE_RESETTING_SIGNALER: return VIDEO_SERVICE_STATE_CONNECTING;
    case VIDEO_STATE_CREATING_OFFER:
    case VIDEO_STATE_SETTING_LOCAL_DESCRIPTION:
    case VIDEO_STATE_SUBSCRIBING:
    case VIDEO_STATE_SETTING_REMOTE_DESCRIPTION:
    case VIDEO_STATE_CONNECTED: return VIDEO_SERVICE_STATE_CONNECTED;
    case VIDEO_STATE_LEAVING: return VIDEO_SERVICE_STATE_STOPPING;
    case VIDEO_STATE_FAILED: return VIDEO_SERVICE_STATE_FAILED;
    default: return -1;
    }
}

void video_client_s::CaptureDevicesChanged()
{
    // Called under the device manager's lock: must not wait on a full queue.
    std::unique_ptr<CVideoEvent> event = std::make_unique<CVideoEvent>(VIDEO_EVENT_CAPTURE_DEVICE_CHANGED);
    VIDEO_LOG(VIDEO_LOG_INFO) << "self=" << this << " posting event " << event->ToText();
    if (worker_ended || event_queue->Push(event, false) != CVideoEventQueue::kOk)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to push onto event queue; err=" << kQueueFailed;
}

// The entry point for other threads. It can block while the queue is full, so a caller must not
// hold a lock that the worker's handlers need. A result of 0 only says the event was queued, not
// that it was handled.
int video_service_post(video_client_s* s, std::unique_ptr<CVideoEvent> event)
{
    if (!s)
        return kNoService;
    if (!isQuiet(event->Type()))
        VIDEO_LOG(VIDEO_LOG_INFO) << "self=" << s << " posting event " << event->ToText();
    // The worker never waits on its own queue, and nobody waits once the worker has ended.
    const bool wait = !s->worker_ended && std::this_thread::get_id() != s->worker_id.load();
    if (s->worker_ended || s->event_queue->Push(event, wait) != CVideoEventQueue::kOk) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to push onto event queue; err=" << kQueueFailed;
        return kQueueFailed;
    }
    return kOk;
}

int video_service_post_type(video_client_s* s, int32_t type)
{
    return video_service_post(s, std::make_unique<CVideoEvent>(type));
}

// Builds the service in the order its parts need each other: the queues exist before the media
// subscriptions, whose callbacks post to them, and the worker starts last. A failure on the way
// destroys what was built and leaves the output null. On success the caller owns the service and
// must pass it to video_service_destroy. Observer and renderer are kept as pointers and must stay
// alive as long as the service can use them.
int video_service_create(video_client_s** out, const video_client_params_s* params, video_client_observer_s* observer,
                         video_client_renderer_s* renderer, video_client_log_callback log, void* logUserData,
                         const CVideoServiceDeps& deps)
{
    if (!out || !params)
        return kNoService;
    *out = nullptr;
    auto* s = new (std::nothrow) video_client_s;
    if (!s)
        return kNoMemory;
    s->log_callback = log;
    s->log_user_data = logUserData;
    s->observer = observer;
    s->renderer = renderer;
    s->deps = deps;
    if (!s->deps.clock)
        s->deps.clock = CVideoServiceClock::Real();
    if (!copyParams(s->params, *params)) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to copy params";
        // Destroy copes with a half-built service: queues, worker and subscriptions that do not
        // exist yet are skipped.
        video_service_destroy(s);
        return kNoMemory;
    }
    video_client_set_log_time_stamps(1);
    video_client_set_log_function(log, logUserData);
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
    rtc::LogMessage::SetLogCallback(kitLogForwarder, nullptr);
    s->event_queue = std::make_unique<CVideoEventQueue>(128);
    s->pending_queue = std::make_unique<CVideoEventQueue>(32);
    s->media_context = deps.mediaContext;
    if (!s->media_context) {
        if (const int status = media_context_get_shared(&s->media_context); status != 0 || !s->media_context) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to get shared media context; err=" << status;
            s->media_context = nullptr;
            video_service_destroy(s);
            return kNoMediaContext;
        }
    }
    for (int32_t event = MEDIA_EVENT_AUDIO_UP_IS_BAD; event <= MEDIA_EVENT_AUDIO_IS_CONNECTED; ++event) {
        const int status =
            s->media_context->subscribe(s->media_context, event, onMediaEvent, s, &s->media_subscriptions[event]);
        if (status != 0) {
            VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to subscribe to media event " << media_event_name(event)
                                       << " err=" << status;
            video_service_destroy(s);
            return kNoMediaContext;
        }
    }
    VIDEO_LOG(VIDEO_LOG_INFO) << "subscribed to media events; context=" << s->media_context;
    try {
        s->worker = std::thread(workerLoop, s);
    } catch (const std::system_error& error) {
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to create worker thread; err=" << error.code().value();
        // Tells posters that nobody will drain the queue, so none of them waits for room.
        s->worker_ended = true;
        video_service_destroy(s);
        return kWorkerNotStarted;
    }
    *out = s;
    return kOk;
}

// Takes the service apart in the reverse direction: media events first, so that no callback posts
// to a service being deleted, then the worker, then what the worker used. It must not be called
// from the worker, as in an observer callback, because a thread cannot join itself.
void video_service_destroy(video_client_s* s)
{
    VIDEO_LOG(VIDEO_LOG_INFO) << "destroy";
    if (!s)
        return;
    s->stop_flag = true;
    if (s->media_context) {
        for (int32_t event = 1; event <= 6; ++event) {
            if (!s->media_subscriptions[event])
                continue;
            const int status = s->media_context->unsubscribe(s->media_context, s->media_subscriptions[event]);
            if (status != 0) {
                VIDEO_LOG(VIDEO_LOG_ERROR)
                    << "failed to unsubscribe to media event " << media_event_name(event) << " err=" << status;
                break;
            }
            s->media_subscriptions[event] = nullptr;
        }
        VIDEO_LOG(VIDEO_LOG_INFO) << "unsubscribed to media events; context=" << s->media_context;
    }
    if (s->worker.joinable()) {
        VIDEO_LOG(VIDEO_LOG_DEBUG) << "joining worker thread";
        // May take a while: the worker sees the stop flag only between passes, and a pass can
        // include a retry delay.
        s->worker.join();
        VIDEO_LOG(VIDEO_LOG_INFO) << "joined worker thread";
    }
    if (s->deps.devices)
        s->deps.devices->Detach(s);
    releaseImpl(s);
    VIDEO_LOG(VIDEO_LOG_DEBUG) << "resetting queue";
    emptyQueue(s->event_queue.get());
    VIDEO_LOG(VIDEO_LOG_DEBUG) << "resetting pending event queue";
    emptyQueue(s->pending_queue.get());
    // Comes after the implementation is released, because that was initialised with a pointer to
    // these parameters.
    freeParams(s->params);
    delete s;
}

int video_service_start(video_client_s* s)
{
    // Returns once the request is queued; whether the session connects is told through the
    // observer.
    return s ? video_service_post_type(s, VIDEO_EVENT_START_REQUESTED) : kNoService;
}

// Posts the stop and then watches the state from the calling thread until it is 0, Stopped or
// Failed. Called from an observer callback it would block the very worker that has to handle the
// event, and so run into the timeout.
int video_service_stop(video_client_s* s)
{
    if (!s)
        return kNoService;
    setSyncFlags(s);
    video_service_post_type(s, VIDEO_EVENT_STOP_REQUESTED);
    for (int look = 0; look < kStopLooks; ++look) {
        const int32_t state = stateOf(s);
        if (state == 0 || state == VIDEO_STATE_STOPPED || state == VIDEO_STATE_FAILED)
            return kOk;
        s->deps.clock->SleepUsec(kStopLookUsec);
    }
    // No further state reports or frames reach the application.
    s->observer = nullptr;
    s->renderer = nullptr;
    // Clearing the service's own pointer is not enough, since the implementation received the
    // renderer when it was initialised.
    if (const std::shared_ptr<CVideoClientImplInterface> impl = implOf(s))
        impl->DetachRenderer();
    return kStopTimedOut;
}

int video_service_update(video_client_s* s)
{
    if (!s)
        return kNoService;
    // Without an implementation there is nothing to update, and the caller learns this at once and
    // not through an ignored event.
    if (!implOf(s))
        return kNoImpl;
    return video_service_post_type(s, VIDEO_EVENT_UPDATE_REQUESTED);
}

int video_service_set_service_type(video_client_s* s, uint32_t type)
{
    if (!s)
        return kNoService;
    if (!implOf(s))
        return kNoImpl;
    const int status = video_service_post(s,
                                          std::make_unique<CVideoValueEvent>(VIDEO_EVENT_SET_SERVICE_REQUESTED,
                                                                             CVideoValueEvent::Family::ServiceType,
                                                                             static_cast<int32_t>(type)));
    if (status != kOk)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post set service type event; err=" << status;
    return status;
}

uint32_t video_service_get_service_type(video_client_s* s)
{
    const std::shared_ptr<CVideoClientImplInterface> impl = s ? implOf(s) : nullptr;
    // Gives the type the implementation applies, which can lag behind a request still in the
    // queue; 0 when there is none.
    return impl ? impl->AppliedServiceType() : 0;
}

int video_service_set_local_pause(video_client_s* s, bool pause)
{
    if (!s)
        return kNoService;
    if (!implOf(s))
        return kNoImpl;
    // Set before the event is posted, so automatic pausing and resuming keeps out at once and does
    // not undo the request while it waits.
    s->paused_by_application = pause;
    const int status =
        video_service_post(s,
                           std::make_unique<CVideoValueEvent>(VIDEO_EVENT_SET_LOCAL_PAUSE_REQUESTED,
                                                              CVideoValueEvent::Family::Flag, pause ? 1 : 0));
    if (status != kOk)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post set local pause event; err=" << status;
    return status;
}

bool video_service_get_local_pause(video_client_s* s)
{
    const std::shared_ptr<CVideoClientImplInterface> impl = s ? implOf(s) : nullptr;
    return impl && impl->LocalPaused();
}

int video_service_set_remote_pause(video_client_s* s, uint32_t videoId, bool pause)
{
    if (!s)
        return kNoService;
    if (!implOf(s))
        return kNoImpl;
    const int status = video_service_post(
        s, std::make_unique<CVideoRemotePauseEvent>(VIDEO_EVENT_SET_REMOTE_PAUSE_REQUESTED, pause, videoId));
    if (status != kOk)
        VIDEO_LOG(VIDEO_LOG_ERROR) << "failed to post set remote pause event: err=" << status;
    return status;
}

int video_service_set_capture_device(video_client_s* s, const char* deviceId)
{
    if (!s)
        return kOk;
    {
        std::lock_guard<std::mutex> lock(s->capture_device_lock);
        // Two nulls count as the same choice, and so do equal ids. An unchanged choice then costs
        // no capturer restart.
        const bool same =
            (!deviceId && !s->capture_device) || (deviceId && s->capture_device && *s->capture_device == deviceId);
        if (same) {
            VIDEO_LOG(VIDEO_LOG_INFO) << "skipping capturer restart";
            return kOk;
        }
        s->capture_device = deviceId ? std::make_unique<std::string>(deviceId) : nullptr;
    }
    // Posted after the lock is released: the post can wait for room in the queue, and the worker,
    // which makes that room, takes the same lock in onSignalerConnected.
    return video_service_post_type(s, VIDEO_EVENT_RESTART_CAPTURE_DEVICE);
}

int video_service_implementation_query(video_client_s* s)
{
    if (!s)
        return 0;
    // Busy (the attempt being replaced) counts as having one.
    std::unique_lock<std::recursive_mutex> lock(s->webrtc_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return 2;
    return s->impl ? 2 : 0;
}

bool video_service_is_active(video_client_s* s)
{
    if (!s)
        return false;
    const int32_t state = stateOf(s);
    // A state of 0 means the service was never started. Every other state, Leaving and
    // ResettingSignaler included, counts as active.
    return state != 0 && state != VIDEO_STATE_STOPPED && state != VIDEO_STATE_FAILED;
}
