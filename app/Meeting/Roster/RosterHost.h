#pragma once

// What the meeting roster reaches outside itself: the meeting window the call manager holds (its
// meeting and call), the window's control bar (looked up at each use: mute, record, lock, event
// mode, mute all, attendee unmute), the manager's invite sheet, remote mute, the main window's
// conversations, and the clock and wall time its timers and running-late texts follow. The base
// class is the program's own; tests derive from it and stand in where they need to. A missing
// window, bar or main window makes an action do nothing (a muteCall answers false).
//
// Main thread only. Logs nothing.

#include <QDateTime>
#include <QList>

#include <memory>

class QObject;

namespace kivo {

class Call;
class Clock;
class ConferenceCallManager;
class Meeting;
class Profile;

class RosterHost {
public:
    // `manager` null: the process's call manager. `clock` null: the system's.
    explicit RosterHost(ConferenceCallManager* manager = nullptr, std::shared_ptr<Clock> clock = nullptr);
    virtual ~RosterHost();

    ConferenceCallManager* manager() const;
    const std::shared_ptr<Clock>& clock() const { return m_clock; }
    // The present moment of the running-late texts.
    virtual QDateTime now() const;

    // The meeting window's meeting and call.
    virtual std::shared_ptr<Meeting> windowMeeting() const;
    virtual std::shared_ptr<Call> windowCall() const;

    // The control bar's actions.
    virtual void audioOrMuteAction(QObject* sender);
    virtual bool muteCall(QObject* sender);
    virtual void startOrStopRecordMeeting(bool start);
    virtual void userTouchedLockUnlockMeetingMenuItem(QObject* sender);
    virtual void userClickedEventModeMenuItem(QObject* sender);
    virtual void userTouchedMuteAllMenuItem(QObject* sender);
    virtual void userClickedAttendeeUnmute(QObject* sender);
    // The call manager's invite sheet.
    virtual void addCaller(QObject* sender);
    // The meeting window mutes someone else.
    virtual void userTouchedRemoteMuteProfile(const std::shared_ptr<Profile>& profile);
    // The main window shows the conversation with these people and comes to the front.
    virtual void showConversationWithProfiles(const QList<std::shared_ptr<Profile>>& profiles);

private:
    ConferenceCallManager* m_manager;
    std::shared_ptr<Clock> m_clock;
};

} // namespace kivo
