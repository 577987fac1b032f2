#pragma once

// The record of one call of the service: the audio, video and screen-sharing side of a meeting,
// or a one-to-one call, loaded from "/calls" and followed through its push channel. One call at
// a time is the process-wide active call, the one the user is in. The call's state comes only
// from the audio engine; pushed copies of the record never set it. Every announced state change
// is posted as "ActiveCallStateChanged" with the call as object.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Meetings/CallParticipation.h"
#include "common/Models/Meetings/ICalendarEvent.h"
#include "common/Models/Meetings/Roster.h"
#include "common/Models/People/Profile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kivo {

class Meeting;
class Notification;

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

class Call : public DravoModel, public DravoModelApplePushNotifiable {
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
    KIVO_PROPERTY(QString, audioWsUrl, setAudioWsUrl)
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

    // The audio server's host: from the media host, else the host, without a port; the settings
    // store's override replaces it. None, after an error, when nothing gives one.
    QString audioHost() const;
    // Without an audio host or a uuid the record is a summary; the full record must be loaded.
    bool isLimitedRepresentation() const;

    // The participations every question of the call is about: the roster's rows when the signed-in
    // account has the roster feature, else `participations`.
    QList<std::shared_ptr<CallParticipation>> rosterParticipations() const;
    // The first of them whose profile has that id; none for no id.
    std::shared_ptr<CallParticipation> participationWithProfileId(std::optional<qint64> profileId) const;
    // The user joins muted: someone switched mute-on-join on, and the user's own participation is
    // neither a speaker's nor that of someone who organizes the meeting or administers the call.
    bool muteOnJoin() const;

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
    int m_state = kCallStateInactive;
    int m_audioClientState = 0;
    int m_audioClientStateStatus = 0;
    bool m_audioEnabled = true;
    std::weak_ptr<Meeting> m_meeting;
};

} // namespace kivo
