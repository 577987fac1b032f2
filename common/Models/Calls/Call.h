#pragma once

// The record of one call of the service: the audio, video and screen-sharing side of a meeting,
// or a one-to-one call, loaded from "/calls" and followed through its push channel. One call at
// a time is the process-wide active call, the one the user is in: joining makes it so, subscribes
// its channels, starts the session of the process's audio client and opens the call's
// screen-sharing client; hanging up undoes it all. The call's state comes only from the audio
// engine's reports; pushed copies of the record never set it. Every announced state change is
// posted as "ActiveCallStateChanged" with the call as object. Newer pushed copies of the call or
// of its roster are compared with what the call holds, and the differences reach the call's
// delegate (CallDelegate) and play the engine's cues.
//
// Main thread only, apart from the active-call reference (one re-entrant lock) and the locally
// muted map (its own lock). Session starts and stops run as tasks of the main queue, one after
// the other in the order queued, after the operation that queued them has returned; the task
// after a stop waits 100 ms on a timer, while the main thread goes on, unless no session was
// running. A failed session start is reported as the engine's "failed to connect" with the
// start's status. Nothing logs the session token.
//
// The code is in three files: Call.cpp (the record, joining and leaving, the state machine, the
// actions), CallAudioSession.cpp (the session's start and stop work, the screen-sharing client,
// the engine's reports) and CallRosterUpdates.cpp (newer copies and rosters, the first caller's
// beep).

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Calls/CallAudioClient.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/CallScreenClient.h"
#include "common/Models/Calls/ICalendarEvent.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/People/Profile.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class CallDelegate;
class Clock;
class Meeting;
class Notification;
class Timer;

// Posted with the call as object and the user info keys below (both integers).
inline constexpr const char* ActiveCallStateChangedNotification = "ActiveCallStateChanged";
inline constexpr const char* kActiveCallStateChangedStateKey = "state";
inline constexpr const char* kActiveCallStateChangedStatusKey = "status";

// The states of a call (`state`).
enum : qint32 {
    kCallStateUnknown = -1, // the audio engine is disconnecting or reported something unmapped
    kCallStateInactive = 0,
    kCallStateJoining = 1,
    kCallStateJoined = 2,
    kCallStateRejoining = 3,
    kCallStateLeaving = 4, // hung up, waiting for the audio engine to finish
    kCallStateDisconnectedAbnormally = 5,
    kCallStateFailed = 6,
    kCallStateServerHungUp = 7,
};

class Call : public DravoModel, public DravoModelApplePushNotifiable, public CallAudioClientDelegate {
    KIVO_MODEL(Call, DravoModel)

public:
    // A host name, optionally followed by a colon and a port.
    KIVO_PROPERTY(QString, host, setHost)
    KIVO_PROPERTY(std::optional<double>, lastActivity, setLastActivity)
    // The text of a desktop notification about the call (the notifiable record's alertBody).
    KIVO_PROPERTY(QString, alertBody, setAlertBody)
    KIVO_PROPERTY_ACCESSORS(bool, ringback, isRingback, setRingback)
    quint32 presentCount() const;
    void setPresentCount(quint32 presentCount);
    KIVO_PROPERTY_STORAGE(qint64, presentCount, presentCount, setPresentCount)
    // The screen-sharing relay for desktop clients.
    KIVO_PROPERTY(QString, desktopStrovaUrl, setDesktopStrovaUrl)
    KIVO_PROPERTY(QString, mobileStrovaUrl, setMobileStrovaUrl)
    KIVO_PROPERTY(QString, internalImaxUrl, setInternalImaxUrl)
    KIVO_PROPERTY(QString, publicImaxUrl, setPublicImaxUrl)
    // Video control and STUN addresses, read by the video pane.
    KIVO_PROPERTY(QString, controlUrl, setControlUrl)
    KIVO_PROPERTY(QString, stunServerUrl, setStunServerUrl)
    KIVO_PROPERTY_ACCESSORS(bool, recording, isRecording, setRecording)
    // The audio WebSocket URL as received ("audio_ws_url"); audioWsUrl() is the one sessions use.
    KIVO_PROPERTY_ACCESSORS(QString, audioWsUrl, receivedAudioWsUrl, setAudioWsUrl)
    // A host name, optionally followed by a colon and a port.
    KIVO_PROPERTY(QString, mediaHost, setMediaHost)
    // The push channel of the call's roster.
    KIVO_PROPERTY(QString, rosterChannel, setRosterChannel)
    bool isOngoing() const;

private:
    // Received only: callers read it.
    void setOngoing(const bool& ongoing);
    KIVO_PROPERTY_STORAGE(bool, ongoing, isOngoing, setOngoing)

public:
    KIVO_PROPERTY(std::shared_ptr<Profile>, owner, setOwner)
    KIVO_PROPERTY(QList<std::shared_ptr<CallParticipation>>, participations, setParticipations)
    // The calendar invitation of the call.
    KIVO_PROPERTY(std::shared_ptr<ICalendarEvent>, iCalendarEvent, setICalendarEvent)
    // Who switched mute-on-join on.
    KIVO_PROPERTY(std::shared_ptr<Profile>, muteOnJoinBy, setMuteOnJoinBy)
    // Setting none, or the roster already held, changes nothing.
    std::shared_ptr<Roster> roster() const;
    void setRoster(const std::shared_ptr<Roster>& roster);
    KIVO_PROPERTY_STORAGE(std::shared_ptr<Roster>, roster, roster, setRoster)

    QString resourcePath() const override { return QStringLiteral("/calls"); }
    QString requestRootKeyPath() const override { return QStringLiteral("call"); }
    ObjectMapping responseMapping() const override;
    bool isPushEnabled() const override { return true; }

    // A new call with that id.
    static std::shared_ptr<Call> initWithCallId(quint64 callId);
    Call();
    ~Call() override;

    // The class's global set-up at launch: the audio library's global initialisation and, only
    // when it succeeded, the screen-sharing library's; true when both succeeded.
    static bool init();
    // At quit: a session stop still queued runs at once, then the audio library terminates, then
    // the screen-sharing library. Session starts and stops queued afterwards do nothing.
    static void terminate();
    // Where session starts and stops are queued: the audio client's queue, the main queue.
    static std::shared_ptr<DispatchQueue> sharedDispatchQueue();

    // Local state, never mapped. `setState` logs the change and posts nothing.
    int state() const { return m_state; }
    void setState(int state);
    // The last state the audio engine reported, and the status code it came with.
    int audioClientState() const { return m_audioClientState; }
    void setAudioClientState(int audioClientState) { m_audioClientState = audioClientState; }
    int audioClientStateStatus() const { return m_audioClientStateStatus; }
    void setAudioClientStateStatus(int status) { m_audioClientStateStatus = status; }
    // The user takes part with computer audio (not by phone, audio not switched off).
    bool isAudioEnabled() const { return m_audioEnabled; }
    void setAudioEnabled(bool audioEnabled) { m_audioEnabled = audioEnabled; }
    // The meeting of the call, held weakly; set by the meeting.
    std::shared_ptr<Meeting> meeting() const { return m_meeting.lock(); }
    void setMeeting(const std::shared_ptr<Meeting>& meeting) { m_meeting = meeting; }
    // The process's audio client, taken when the call first needs it.
    std::shared_ptr<CallAudioClient> audioClient() const;
    // The call's screen-sharing client; made first when there is none yet, the call names a relay
    // and someone is signed in, otherwise none.
    std::shared_ptr<CallScreenClient> screenClient();
    // The clock of the first-caller beep and of the locally muted marks (the system's by default).
    void setClock(std::shared_ptr<Clock> clock);

    // The delegate, when it is a call delegate.
    std::shared_ptr<CallDelegate> callDelegate() const;

    // Joining, joined or rejoining.
    bool inProgress() const;

    // The name of a call state; "Unknown" for any value that is not one.
    static QString stringWithCallState(int state);
    // The call state that follows a state of the audio engine; -1 for anything unmapped.
    static int audioClientStateToCallState(int audioClientState);
    // The call state of an "ActiveCallStateChanged" notification; -1 when it carries none.
    static int stateWithNotification(const Notification& notification);
    // Posts "ActiveCallStateChanged" with the state and the audio engine's status.
    void notifyStateChange();

    // The call the user is in, or none. Every access takes one process-wide lock, which the same
    // thread may take again.
    static std::shared_ptr<Call> activeCall();
    static void setActiveCall(const std::shared_ptr<Call>& call);
    // There is an active call and it has this call's id (another copy of the same call counts).
    bool isActiveCall() const;
    // When `call` is a copy of the active call: the active call takes it in and updates its state.
    static void updateActiveCall(const std::shared_ptr<Call>& call);

    // Joins: the call becomes the active call (an active call before it is hung up first), its
    // channels are subscribed, the state becomes "joining" and is announced, the audio session
    // start is queued and the screen-sharing client opens. Nothing happens while the call is in
    // progress; a call without id is refused with an error in the log before anything changes.
    void join();
    // Hangs up: the state becomes "leaving" (not announced), the channels are left, the
    // screen-sharing client is closed and dropped, the first-caller beep stops, and for the
    // active call the session stop is queued. The call stays the active call until the engine
    // reports the session's end.
    void hangup();
    // Declines the call for the signed-in user (their participation's decline action); a warning
    // when the user has no participation.
    void decline();
    // Follows the engine's last report (audioClientState, audioClientStateStatus): the new call
    // state, the status events, the cues of a lost and recovered connection, the stop after a
    // failure, what is reported on becoming joined, the active call and the announcement. A call
    // that is not the active one while another is ignores it.
    void updateState();

    // The audio session. doStartSession and doStopSession run at once; join, hangup and
    // toggleAudio queue them.
    void doStartSession();
    void doStopSession();
    // Computer audio on or off, then the session restarted with the new mute flags (one queued task).
    void toggleAudio();
    bool muted() const;
    void setMuted(bool muted);
    // Unmuting also clears who muted the user's own participation.
    void toggleMuted();
    bool rumbleStripsEnabled() const;
    void setRumbleStripsEnabled(bool enabled);
    void toggleRumbleStripsEnabled();

    // The audio server's host: from the media host, else the host, without a port; the settings
    // store's override replaces it. None, after an error, when nothing gives one.
    QString audioHost() const;
    // The base port: the media host's port less 200, else the host's port; a settings override
    // above 0 replaces it; 0 when nothing gives one.
    qint64 audioBasePort() const;
    // "wss://<host>:<base port + 300>" with the settings' audio host and base port when the
    // settings name a host, else the received "audio_ws_url".
    QString audioWsUrl() const;
    // Without an audio host or a uuid the record is a summary; the full record must be loaded.
    bool isLimitedRepresentation() const;

    // The engine's reports.
    void audioClientStateChanged(qint32 state, qint32 status) override;
    void volumeStateChanged(const AudioLevels& volumes) override;
    void signalStrengthChanged(const AudioLevels& strengths) override;
    // The last reports: profile id to level (-1 muted in volumes).
    AudioLevels volumeStates() const { return m_volumeStates; }
    AudioLevels signalStrengths() const { return m_signalStrengths; }
    // The last volume report shows the profile muted.
    bool isMutedForProfile(const Profile& profile) const;
    // The user has just asked the service to mute this participant: volume reports show them muted
    // for the next 5 seconds, or until a report shows it.
    void setMutedStatusForSomeTimeOnProfileId(qint64 profileId);

    // The participations every question of the call is about: the roster's rows when the signed-in
    // account has the roster feature, else `participations`.
    QList<std::shared_ptr<CallParticipation>> rosterParticipations() const;
    // The first of them whose profile has that id; none for no id.
    std::shared_ptr<CallParticipation> participationWithProfileId(std::optional<qint64> profileId) const;
    // The user joins muted: someone switched mute-on-join on, and the user's own participation is
    // neither a speaker's nor that of someone who organizes the meeting or administers the call.
    bool muteOnJoin() const;

    // Merging newer copies. A copy of the call (without the roster feature) and a pushed roster
    // (with it) are compared with what the call holds before they are taken: participations
    // added and changed, join and leave cues, the first caller, screen presentations, the user's
    // presenter flag, the user's own participation in another call, video, and being muted by
    // someone else. updateRoster answers whether the roster was taken.
    bool updateModelPropertiesWithModel(const DravoModel& other) override;
    bool updateRoster(const std::shared_ptr<Roster>& roster);
    // The user is alone in the call: nobody else is present, and others are expected (more than
    // one participation, or a conference bridge).
    bool isCurrentUserFirstCaller() const;
    // The beep of the first caller, every 60 seconds while the user waits alone.
    void playFirstCallerBeepCue();
    void stopFirstCallerBeepCue();
    bool isFirstCallerBeepRunning() const { return m_firstCallerTimer != nullptr; }

    // Actions on the service. Mute on join: on success muteOnJoinBy becomes the signed-in profile
    // (none after switching off) before `success` runs; a failure leaves it.
    void setMuteOnJoin(bool muteOnJoin, std::function<void()> success, FailureBlock failure);
    // Sent without callbacks; the recording flag arrives with the next copy of the call.
    void startRecording();
    void stopRecording();
    void remoteMuteAllOthers();
    void addSpeakersWithParticipationIds(const QList<qint64>& participationIds, SuccessBlock success,
                                         FailureBlock failure);
    void removeSpeakersWithParticipationIds(const QList<qint64>& participationIds, SuccessBlock success,
                                            FailureBlock failure);
    // GET of the participations that are not speakers; `success` receives them all.
    void findNonSpeakerParticipationsWithSuccess(SuccessBlock success, FailureBlock failure);

    // Some participation is present.
    bool hasAudio() const;
    bool hasScreenPresenter() const;
    // The profile of the participation presenting a screen, or none.
    std::shared_ptr<Profile> currentScreenPresenter() const;
    bool hasTwoParticipations() const;
    // The participants' display names joined by ", ".
    QString participantsString() const;
    // When the call was created: the medium date (relative where it can be) with the short time.
    QString datetimeString() const;
    // The date text, with the present count in brackets when it is not 0.
    QString labelString() const;
    // The status texts that at least one participation shows, in a fixed order ("Present",
    // "Running Late", "Dropped", "Left", "Declined", "Invited", "Inactive"); checked in counts as
    // present.
    QStringList statuses() const;
    // The participations showing that status text, checked in counting as "Present", in order.
    QList<std::shared_ptr<CallParticipation>> participationsForStatus(const QString& status) const;
    // The participations connected to video.
    QList<std::shared_ptr<CallParticipation>> videoConnections() const;

private:
    using ParticipationList = QList<std::shared_ptr<CallParticipation>>;

    std::shared_ptr<Call> self() const;
    // The session start; `done` (optional) runs once it has been started or has failed.
    void startAudioSession(std::function<void()> done);
    // Queue a start or a stop of the session behind the starts and stops queued before.
    void queueStart();
    void queueStop();
    // The comparisons of a newer copy's (or roster's) participations with the current ones.
    void checkParticipationUpdates(const ParticipationList& updated);
    void playCuesForStatusUpdates(const ParticipationList& updated);
    void updateScreenSharingForParticipations(const ParticipationList& updated);
    void updatePresentingForParticipations(const ParticipationList& updated);
    void updateCurrentProfileParticipationForCall(const Call& other);
    void updateVideoConnectionsForCall(const std::shared_ptr<Call>& other);
    void remoteMuteUpdatedParticipations(const ParticipationList& updated);
    // The participation presenting its screen, the first of `list`; null when none is.
    static std::shared_ptr<CallParticipation> presenterOf(const ParticipationList& list);
    void startFirstCallerBeep();
    // The screen-sharing client made for this call, with the latest proxy settings.
    void makeScreenClient();

    int m_state = kCallStateInactive;
    int m_audioClientState = 0;
    int m_audioClientStateStatus = 0;
    bool m_audioEnabled = true;
    std::weak_ptr<Meeting> m_meeting;
    mutable std::shared_ptr<CallAudioClient> m_audioClient;
    std::shared_ptr<CallScreenClient> m_screenClient;
    std::shared_ptr<Clock> m_clock;
    AudioLevels m_volumeStates;
    AudioLevels m_signalStrengths;
    mutable std::mutex m_locallyMutedMutex;
    QMap<qint64, std::chrono::steady_clock::time_point> m_locallyMuted;
    std::shared_ptr<Timer> m_firstCallerTimer;
    bool m_otherCallerJoined = false;
    // The roster follows the roster channel (from join to hang-up).
    bool m_rosterSubscribed = false;
};

} // namespace kivo
