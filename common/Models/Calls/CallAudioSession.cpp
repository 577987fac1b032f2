/*
 * Starts, stops and restarts the engine's audio session for a call, and stores the engine's
 * reports on the call. Queued work goes through one process-wide AudioWork, which runs a task at a
 * time: a start is finished once the proxy answer has been used, a stop once the engine's pause is
 * over. init() opens that queue; terminate() closes it and carries out a stop still waiting there.
 * The mute and rumble-strips switches bypass the queue and go straight to the audio client.
 */
#include "common/Models/Calls/Call.h"

#include "common/Models/Account/Session.h"
#include "common/Models/Calls/CallDelegate.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/SystemProxy.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo {
namespace {

constexpr auto kStopPause = std::chrono::milliseconds(100);
// How long a mute made here overrides the levels the engine reports, unless a reported -1 ends it
// sooner.
constexpr auto kLocallyMutedLifetime = std::chrono::seconds(5);

// Session starts and stops, run one after the other as tasks of the main queue in the order
// queued. A start finishes only once the proxy settings have come (the secret store answers
// asynchronously), so the task after it waits for that. Main thread only.
class AudioWork {
public:
    // Runs the task; the task calls `done` exactly once when it has finished.
    using Task = std::function<void(std::function<void()> done)>;

    static AudioWork& shared()
    {
        static auto* work = new AudioWork;
        return *work;
    }

    // `stops` marks work that ends a session, so that terminate() can tell whether one is owed.
    // After close() the task is dropped without being run, and its `done` is never called.
    void queue(Task task, bool stops)
    {
        if (m_closed)
            return;
        m_tasks.push_back({std::move(task), stops});
        schedule();
    }
    // Sees waiting tasks only: one that runNext() has already taken out no longer counts.
    bool hasPendingStop() const
    {
        return std::any_of(m_tasks.begin(), m_tasks.end(), [](const Entry& entry) { return entry.stops; });
    }
    // At quit: what is queued is dropped and nothing more is taken.
    void close()
    {
        m_closed = true;
        m_tasks.clear();
    }
    void reopen() { m_closed = false; }
    bool isClosed() const { return m_closed; }

private:
    struct Entry {
        Task task;
        bool stops;
    };

    // Keeps at most one turn outstanding. With a start and then a stop queued in the same turn,
    // the second call returns at m_scheduled; the stop gets its turn when the start's `done` calls
    // schedule() again.
    void schedule()
    {
        if (m_scheduled || m_running || m_tasks.empty())
            return;
        m_scheduled = true;
        Call::sharedDispatchQueue()->async([this] { runNext(); });
    }
    void runNext()
    {
        m_scheduled = false;
        // close() may have emptied the queue after this turn was scheduled.
        if (m_running || m_tasks.empty())
            return;
        Entry entry = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Set before the task is called, because a task may call `done` before it returns; set
        // afterwards, the flag would stay true and block the queue.
        m_running = true;
        // Shared by the copies of this task's `done`. Without it a repeated call would clear
        // m_running while the next task is still at work, and two tasks could overlap.
        auto finished = std::make_shared<bool>(false);
        entry.task([this, finished] {
            if (*finished)
                return;
            *finished = true;
            m_running = false;
            schedule();
        });
    }

    std::deque<Entry> m_tasks;
    bool m_running = false;
    bool m_scheduled = false;
    bool m_closed = false;
};

// The latest proxy settings, from the last answer of systemProxyParam; the screen-sharing client
// is made from them. Main thread only.
proxy_param_s& latestProxy()
{
    static auto* record = new proxy_param_s;
    return *record;
}

// Keeps a copy of its own, since the callers clear their record once they are through with it.
void rememberProxy(const proxy_param_s& record)
{
    proxy_param_clear(latestProxy());
    proxy_param_copy(&latestProxy(), &record);
}

void refreshProxy()
{
    systemProxyParam([](proxy_param_s record) {
        rememberProxy(record);
        proxy_param_clear(record);
    });
}

// stopSession; true when a session was stopped, which the engine needs a pause to finish.
bool stopAudioSession(CallAudioClient* audio)
{
    if (!audio) {
        KLOG_ERROR("%s: no audio client", "doStopSession");
        return false;
    }
    // Only 17 counts as nothing stopped. Other answers, such as 16 or a failed part, still lead to
    // the pause.
    return audio->stopSession() != kAudioClientStopSessionNotStarted;
}

// stopSession, then `done` once the engine's pause is over: from a timer of the main queue, so
// that the main thread goes on meanwhile; at once when no session was stopped.
void stopAudioSession(CallAudioClient* audio, std::function<void()> done)
{
    if (stopAudioSession(audio))
        Clock::system()->singleShot(kStopPause, Call::sharedDispatchQueue(), std::move(done));
    else
        done();
}

} // namespace

// Reopens the queue, which outlives a terminate() because it is static. The proxy is asked for
// early so that a screen client can be made before the first audio start. Screen sharing is not
// set up when the audio set-up fails.
bool Call::init()
{
    AudioWork::shared().reopen();
    refreshProxy();
    const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance();
    if (!audio) {
        KLOG_ERROR("%s: no audio client", "init");
        return false;
    }
    if (!audio->globalInitialize())
        return false;
    return CallScreenClient::globalInitialize();
}

void Call::terminate()
{
    // A hang-up just before quitting queued its stop behind the current turn of the main thread;
    // it runs now, while the audio library is still there.
    AudioWork& work = AudioWork::shared();
    // Read before close(), which empties the queue. A waiting toggleAudio() counts too, though its
    // restart is dropped.
    const bool stopPending = work.hasPendingStop();
    // Closed before the stop, so that a proxy answer arriving late finds isClosed() and does not
    // start a session again.
    work.close();
    const std::shared_ptr<CallAudioClient> audio = CallAudioClient::sharedInstance();
    // The process is ending: no later turn of the main thread would run a timer, so this last
    // stop waits out its pause before the engine's end.
    if (stopPending && stopAudioSession(audio.get()))
        std::this_thread::sleep_for(kStopPause);
    if (audio)
        audio->globalTerminate();
    CallScreenClient::globalTerminate();
}

// Made on first demand; while the address or the signed-in profile is missing the answer is null,
// and the next call tries again. Once made, the same client is returned, without comparing the
// profile or proxy it was made with.
std::shared_ptr<CallScreenClient> Call::screenClient()
{
    if (!m_screenClient && !desktopStrovaUrl().isEmpty() && Session::currentProfile())
        makeScreenClient();
    return m_screenClient;
}

void Call::makeScreenClient()
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    proxy_param_s proxy;
    proxy_param_init(&proxy);
    proxy_param_copy(&proxy, &latestProxy());
    m_screenClient = CallScreenClient::initWithURL(desktopStrovaUrl(), currentSessionCookie(),
                                                   current ? quint64(current->profileId().value_or(0)) : 0,
                                                   current ? current->displayName() : QString(), &proxy);
    proxy_param_clear(proxy);
}

// The audio session

void Call::queueStart()
{
    // Held weakly, so that waiting in the queue does not keep a call alive. If the call has gone,
    // `done` is still called, or the tasks behind would never run.
    std::weak_ptr<Call> weak = self();
    AudioWork::shared().queue(
        [weak](std::function<void()> done) {
            if (const std::shared_ptr<Call> call = weak.lock())
                call->startAudioSession(std::move(done));
            else
                done();
        },
        false);
}

void Call::queueStop()
{
    // Captures the audio client and not the call, so the session is still stopped when the call is
    // gone by the time the task runs.
    std::weak_ptr<CallAudioClient> weak = audioClient();
    AudioWork::shared().queue(
        [weak](std::function<void()> done) { stopAudioSession(weak.lock().get(), std::move(done)); }, true);
}

void Call::doStartSession()
{
    // Starts at once, outside the queue; with no `done`, nothing waits for the proxy answer.
    startAudioSession(nullptr);
}

void Call::startAudioSession(std::function<void()> done)
{
    const std::shared_ptr<Call> me = self();
    const std::shared_ptr<CallAudioClient> audio = audioClient();
    if (!audio || !me) {
        KLOG_ERROR("%s: no audio client", "doStartSession");
        audioClientStateChanged(kAudioClientStateFailedToConnect, kAudioClientStatusMissingArgument);
        if (done)
            done();
        return;
    }

    const bool mutedOnJoin = muteOnJoin();
    audio->setMicrophoneMuted(mutedOnJoin);
    // Set before the session starts, so that its first reports already reach this call.
    audio->setDelegate(me);

    // Everyone presents in an ordinary meeting. In a webinar only a participation marked as
    // speaker does; without a profile or a participation of one's own, the user joins as a
    // listener.
    bool presenter = true;
    if (std::dynamic_pointer_cast<Webinar>(meeting())) {
        const std::shared_ptr<Profile> current = Session::currentProfile();
        const std::shared_ptr<CallParticipation> own =
            current ? participationWithProfileId(current->profileId()) : nullptr;
        presenter = own && own->isSpeaker();
    }

    // The proxy settings come from the secret store, which answers asynchronously.
    std::weak_ptr<Call> weak = me;
    // The mute and presenter choices are fixed now, while the host, m_audioEnabled and the
    // settings are read when the answer comes. The call is held weakly meanwhile, the audio client
    // strongly.
    systemProxyParam([weak, audio, mutedOnJoin, presenter, done = std::move(done)](proxy_param_s proxy) {
        rememberProxy(proxy);
        const std::shared_ptr<Call> call = weak.lock();
        // The call may have gone, or terminate() may have run, during the wait. The record must
        // still be cleared and the queue released.
        if (!call || AudioWork::shared().isClosed()) {
            proxy_param_clear(proxy);
            if (done)
                done();
            return;
        }
        const QString host = call->audioHost();
        // Stands when the host is empty: the engine is not asked, and the call reports a failed
        // connection with 37.
        qint32 answer = kAudioClientStatusMissingArgument;
        if (!host.isEmpty()) {
            const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
            const std::shared_ptr<Profile> current = Session::currentProfile();
            // With audio off the session still starts, but muted both ways. Mute on join false and
            // audio off gives microphone and speaker mute true, true; mute on join true and audio
            // on gives true, false.
            answer = audio->startSession(settings->transportMode(), host, call->audioBasePort(), proxy,
                                         call->modelId().value_or(0), settings->locale(),
                                         quint32(settings->microphoneCodec()), quint32(settings->speakerCodec()),
                                         mutedOnJoin || !call->m_audioEnabled, !call->m_audioEnabled, presenter,
                                         current ? current->features() : QStringList(), currentSessionCookie(),
                                         call->audioWsUrl(), settings->useVqeAudio());
        }
        proxy_param_clear(proxy);
        // A refusal comes back as a return value, for instance 15 while a session is in place, so
        // it is turned into a state report here.
        if (answer != 0)
            call->audioClientStateChanged(kAudioClientStateFailedToConnect, answer);
        if (done)
            done();
    });
}

void Call::doStopSession()
{
    // Stops at once, past the queue and without waiting out the pause.
    stopAudioSession(audioClient().get());
}

void Call::toggleAudio()
{
    // Flipped at once, while the restart waits its turn. Two quick toggles therefore queue two
    // restarts, and both read the final value.
    m_audioEnabled = !m_audioEnabled;
    std::weak_ptr<Call> weak = self();
    // Stop and start form one task, so no other queued work can come between them.
    AudioWork::shared().queue(
        [weak](std::function<void()> done) {
            const std::shared_ptr<Call> call = weak.lock();
            if (!call) {
                done();
                return;
            }
            // The pause lies between stop and start, and the call may go away during it, hence the
            // second look-up.
            stopAudioSession(call->audioClient().get(), [weak, done = std::move(done)]() mutable {
                if (const std::shared_ptr<Call> stillThere = weak.lock())
                    stillThere->startAudioSession(std::move(done));
                else
                    done();
            });
        },
        true);
}

bool Call::muted() const
{
    const std::shared_ptr<CallAudioClient> audio = audioClient();
    return audio && audio->isMicrophoneMuted();
}

void Call::setMuted(bool muted)
{
    const std::shared_ptr<CallAudioClient> audio = audioClient();
    const qint32 answer = audio ? audio->setMicrophoneMuted(muted) : kAudioClientStatusMissingArgument;
    if (answer != 0)
        KLOG_ERROR("Failed to set mute=%u with error %ld", unsigned(muted), long(answer));
}

void Call::toggleMuted()
{
    setMuted(!muted());
    // Asks the client again instead of assuming success: if unmuting failed, the muter stays in
    // place.
    if (muted())
        return;
    const std::shared_ptr<Profile> current = Session::currentProfile();
    if (const std::shared_ptr<CallParticipation> own =
            current ? participationWithProfileId(current->profileId()) : nullptr)
        own->setMuter(nullptr);
}

bool Call::rumbleStripsEnabled() const
{
    const std::shared_ptr<CallAudioClient> audio = audioClient();
    return audio && audio->isRumbleStripsEnabled();
}

void Call::setRumbleStripsEnabled(bool enabled)
{
    const std::shared_ptr<CallAudioClient> audio = audioClient();
    const qint32 answer = audio ? audio->setRumbleStripsEnabled(enabled) : kAudioClientStatusMissingArgument;
    if (answer != 0)
        KLOG_ERROR("Failed to set rumbleStripEnabled=%u with error %ld", unsigned(enabled), long(answer));
}

void Call::toggleRumbleStripsEnabled()
{
    setRumbleStripsEnabled(!rumbleStripsEnabled());
}

// The engine's reports

void Call::audioClientStateChanged(qint32 state, qint32 status)
{
    // Both are stored before updateState(), which is given neither and can only find them on the
    // call.
    m_audioClientState = state;
    m_audioClientStateStatus = status;
    updateState();
    if (status == kAudioClientStatusProxyAuthentication)
        doStopSession();
}

// Hides stale levels after a local mute. Marked at 0 s, a level of 40 reported at 2 s is shown as
// -1, and at 6 s as 40. If -1 is reported at 3 s the mark goes, and a 40 at 4 s is shown as it is.
void Call::volumeStateChanged(const AudioLevels& volumes)
{
    AudioLevels shown = volumes;
    {
        const Clock::TimePoint now = m_clock->now();
        // Guards the marks only, and is released before the delegate is called.
        std::lock_guard lock(m_locallyMutedMutex);
        for (auto level = volumes.begin(); level != volumes.end(); ++level) {
            const auto mark = m_locallyMuted.find(level.key());
            if (mark == m_locallyMuted.end())
                continue;
            if (level.value() == -1)
                m_locallyMuted.erase(mark); // the service has confirmed the mute
            else if (mark.value() > now)
                shown.insert(level.key(), -1);
        }
    }
    m_volumeStates = shown;
    if (const std::shared_ptr<CallDelegate> listener = callDelegate())
        listener->volumeStateDidChange(self());
}

void Call::signalStrengthChanged(const AudioLevels& strengths)
{
    m_signalStrengths = strengths;
    if (const std::shared_ptr<CallDelegate> listener = callDelegate())
        listener->signalStrengthDidChange(self());
}

bool Call::isMutedForProfile(const Profile& profile) const
{
    const std::optional<qint64> id = profile.modelId();
    // A profile without a reported level counts as not muted.
    return id && m_volumeStates.value(*id, 0) == -1 && m_volumeStates.contains(*id);
}

void Call::setMutedStatusForSomeTimeOnProfileId(qint64 profileId)
{
    const Clock::TimePoint until = m_clock->now() + kLocallyMutedLifetime;
    std::lock_guard lock(m_locallyMutedMutex);
    // Marking the same profile again replaces the old end time, so the five seconds start afresh.
    m_locallyMuted.insert(profileId, until);
}

} // namespace kivo
