#pragma once

// One person's place in a call: invited, present, running late, gone, muted by someone,
// presenting a screen, sending video, speaker of a webinar. A call carries its participations;
// for accounts with the roster feature its pushed roster carries them instead (RosterParticipation).

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/People/Profile.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace kivo {

class Call;

// The statuses the service sends.
inline constexpr const char* kCallParticipationStatusInvited = "invited";
inline constexpr const char* kCallParticipationStatusPresent = "present";
inline constexpr const char* kCallParticipationStatusHungUp = "hung_up";
inline constexpr const char* kCallParticipationStatusDropped = "dropped";
inline constexpr const char* kCallParticipationStatusRunningLate = "running_late";
inline constexpr const char* kCallParticipationStatusCheckedIn = "checked_in";
inline constexpr const char* kCallParticipationStatusDeclined = "declined";
inline constexpr const char* kCallParticipationStatusInactive = "inactive";

class CallParticipation : public DravoModel {
    KIVO_MODEL(CallParticipation, DravoModel)

public:
    KIVO_PROPERTY(QString, status, setStatus)
    virtual std::shared_ptr<Profile> profile() const;
    void setProfile(const std::shared_ptr<Profile>& profile);
    KIVO_PROPERTY_STORAGE(std::shared_ptr<Profile>, profile, profile, setProfile)
    // The id of the profile, without making one where the profile is made on demand.
    virtual std::optional<qint64> profileModelId() const;
    // Who muted this participant; none when not muted.
    virtual std::shared_ptr<Profile> muter() const;
    void setMuter(const std::shared_ptr<Profile>& muter);
    KIVO_PROPERTY_STORAGE(std::shared_ptr<Profile>, muter, muter, setMuter)
    KIVO_PROPERTY(QList<std::shared_ptr<RunningLateAction>>, runningLateActions, setRunningLateActions)
    KIVO_PROPERTY(QString, passcode, setPasscode)
    // When a late participant expects to arrive.
    KIVO_PROPERTY(QDateTime, lateETA, setLateETA)
    // Present by telephone.
    KIVO_PROPERTY_ACCESSORS(bool, pots, isPOTS, setPOTS)
    // "presenting" while presenting a screen.
    KIVO_PROPERTY(QString, sharedScreenIndicator, setSharedScreenIndicator)
    // "present" while connected to video.
    KIVO_PROPERTY(QString, videoIndicator, setVideoIndicator)
    KIVO_PROPERTY_ACCESSORS(bool, callAdmin, isCallAdmin, setCallAdmin)
    KIVO_PROPERTY(QString, meetingJoinUrl, setMeetingJoinUrl)
    KIVO_PROPERTY(QString, meetingIdForDisplay, setMeetingIdForDisplay)
    // Speaker (presenter) of a webinar.
    KIVO_PROPERTY_ACCESSORS(bool, speaker, isSpeaker, setSpeaker)

    // The owning call, set by the code that makes the participation; it only changes the
    // participation's own path.
    std::shared_ptr<Call> call() const { return m_call.lock(); }
    void setCall(const std::shared_ptr<Call>& call) { m_call = call; }
    // The summary row of a roster that stands for the attendees it does not list.
    bool isAggregate() const { return m_aggregate; }
    void setAggregate(bool aggregate) { m_aggregate = aggregate; }

    QString resourcePath() const override;
    QString requestRootKeyPath() const override { return QStringLiteral("call_participation"); }
    // The base keys and "status", both ways.
    ObjectMapping objectMapping() const override;
    ObjectMapping responseMapping() const override;
    // The object mapping's keys and "profile_id" from the profile's id.
    ObjectMapping requestMapping() const override;

    bool isInvited() const;
    bool isPresent() const;
    bool isHungUp() const;
    bool isDropped() const;
    bool isRunningLate() const;
    bool isCheckedIn() const;
    bool isDeclined() const;
    bool isInactive() const;
    bool isPresentOrCheckedIn() const { return isPresent() || isCheckedIn(); }
    // The status as shown to the user, from the common strings table; "Unknown", after a warning,
    // for a status the client does not know.
    QString statusString() const;

    bool isConnectedToVideo() const;
    bool isMuting() const { return muter() != nullptr; }
    // Someone other than the signed-in user who has an e-mail address.
    virtual bool canBeMessaged() const;
    virtual bool canBeSentMeetingInfo() const;

    // Actions on the service, sent at once without callbacks: mute this participant, hang them
    // up, decline the call for them.
    void sendRemoteMute();
    void hangup();
    void decline();

private:
    std::weak_ptr<Call> m_call;
    bool m_aggregate = false;
};

} // namespace kivo
