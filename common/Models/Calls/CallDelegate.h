#pragma once

// What a call tells its delegate (the record's `delegate`): the meeting window, or the join panel
// of a call that rings. Every method is optional (empty by default).

#include "common/Models/Base/DravoModelDelegate.h"

#include <QString>

#include <memory>

namespace kivo {

class Call;
class CallParticipation;

class CallDelegate : public DravoModelDelegate {
public:
    using CallPtr = std::shared_ptr<Call>;
    using ParticipationPtr = std::shared_ptr<CallParticipation>;

    // Volumes, signal strengths were updated.
    virtual void volumeStateDidChange(const CallPtr& call) { (void)call; }
    virtual void signalStrengthDidChange(const CallPtr& call) { (void)call; }
    // The user was muted on joining, or by another participant; the participation's muter is who
    // muted the user.
    virtual void callParticipationWasMuted(const ParticipationPtr& participation, bool byMuteOnJoin)
    {
        (void)participation, (void)byMuteOnJoin;
    }
    // A pushed update brought a participation that was not there.
    virtual void didAddParticipation(const CallPtr& call, const ParticipationPtr& participation)
    {
        (void)call, (void)participation;
    }
    // The user's own participation changed in a call that is not the active one.
    virtual void didUpdateCurrentProfileCallParticipation(const CallPtr& call, const ParticipationPtr& participation)
    {
        (void)call, (void)participation;
    }
    // A participation's status changed.
    virtual void didUpdateStatus(const CallPtr& call, const QString& status, const ParticipationPtr& participation)
    {
        (void)call, (void)status, (void)participation;
    }
    // The user's own speaker flag changed.
    virtual void didUpdateCurrentUserIsPresenter(const CallPtr& call, bool isPresenter)
    {
        (void)call, (void)isPresenter;
    }
    // Video participants appeared; the last one went.
    virtual void videoConnectionsStartedForCall(const CallPtr& call) { (void)call; }
    virtual void videoConnectionsStoppedForCall(const CallPtr& call) { (void)call; }
    // Someone started presenting a screen; another participant took over; the presentation ended.
    virtual void screenPresentationStartedByCallParticipation(const ParticipationPtr& participation)
    {
        (void)participation;
    }
    virtual void screenPresentationTakenOverByCallParticipation(const ParticipationPtr& participation)
    {
        (void)participation;
    }
    virtual void screenPresentationEnded() { }
    // The call is being recorded when the user becomes joined.
    virtual void didStartRecordingCall(const CallPtr& call) { (void)call; }
    virtual void didStopRecordingCall(const CallPtr& call) { (void)call; }
    // The audio engine reported a status worth telling (poor network, proxy authentication).
    virtual void didUpdateStatus(const CallPtr& call, qint32 status) { (void)call, (void)status; }
};

} // namespace kivo
