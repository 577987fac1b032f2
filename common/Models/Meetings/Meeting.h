#pragma once

// One meeting of the service: its title, schedule, organizer and attendees, its PIN and join
// links, its moderation flags and, once it runs, its call. The base of every kind of meeting (the
// kind of a record is its class; `klass` carries the class name) and of the meeting summaries of
// the lists and of a join by meeting ID.
//
// Besides its fields it answers what the meeting window, the call manager, the join panels and the
// meeting panes ask before they offer an action: whether the signed-in user organizes or
// administers the meeting, may unmute, share video or the screen, or record; whether the meeting
// is ending or ended for the call that runs now, runs or is upcoming; whether it is one of the
// automatic-call mailboxes' meetings; whether two calendar entries are one meeting.
//
// The meeting keeps one call object across updates: a received call that is the same record only
// updates the values of the one held, so whoever holds the call (the meeting window, the active
// call) keeps seeing current values. The call refers back to its meeting weakly.

#include "common/Categories/DateComponentsFormattedStrings.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelApplePushNotifiable.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Camps/Post.h"
#include "common/Models/Camps/TodoList.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Meetings/Attendance.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/MeetingSettings.h"
#include "common/Models/People/Profile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

class DravoModelError;
class Meeting_Private_Attendance;

class Meeting : public DravoModel, public DravoModelDelegate, public DravoModelApplePushNotifiable {
    KIVO_MODEL(Meeting, DravoModel)

public:
    // The profile that created the meeting.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    // The ad-hoc kind answers otherwise.
    virtual std::shared_ptr<Profile> organizer() const;
    void setOrganizer(const std::shared_ptr<Profile>& organizer);
    KIVO_PROPERTY_STORAGE(std::shared_ptr<Profile>, organizer, organizer, setOrganizer)

private:
    // The stored "soft_ending?" and "ending?" flags; what they mean depends on the active call.
    bool storedSoftEnding() const;
    bool storedEnding() const;

public:
    void setSoftEnding(const bool& softEnding);
    KIVO_PROPERTY_STORAGE(bool, softEnding, storedSoftEnding, setSoftEnding)
    void setEnding(const bool& ending);
    KIVO_PROPERTY_STORAGE(bool, ending, storedEnding, setEnding)
    // A boolean value, absent while the service sent none.
    KIVO_PROPERTY(std::optional<bool>, declining, setDeclining)
    // Set by the service only; the client never derives it.
    KIVO_PROPERTY_ACCESSORS(bool, joinable, isJoinable, setJoinable)
    KIVO_PROPERTY_ACCESSORS(bool, p2P, isP2P, setP2P)
    // Who ended the meeting.
    KIVO_PROPERTY(std::shared_ptr<Profile>, ender, setEnder)
    KIVO_PROPERTY(QDateTime, endedAt, setEndedAt)
    // The scheduled start.
    KIVO_PROPERTY(QDateTime, startAt, setStartAt)
    // The actual start.
    KIVO_PROPERTY(QDateTime, startedAt, setStartedAt)
    // The name of the meeting's kind: the class name of its record.
    KIVO_PROPERTY(QString, klass, setKlass)
    // Per attendee: PIN, lock right, preferred dial-in.
    KIVO_PROPERTY(QList<std::shared_ptr<Attendance>>, attendances, setAttendances)
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, attendees, setAttendees)
    // Received in the kinds that keep posts.
    KIVO_PROPERTY(QList<std::shared_ptr<Post>>, posts, setPosts)
    KIVO_PROPERTY(std::shared_ptr<TodoList>, defaultTodoList, setDefaultTodoList)
    // The meeting's chat, from "meeting_chat_room".
    KIVO_PROPERTY(std::shared_ptr<ChatRoom>, chatRoom, setChatRoom)
    // The meeting's title.
    KIVO_PROPERTY(QString, summary, setSummary)
    // The stored start date, else createdAt.
    QDateTime startDate() const;
    void setStartDate(const QDateTime& startDate);
    KIVO_PROPERTY_STORAGE(QDateTime, startDate, startDate, setStartDate)
    // Stores the call, or, when it is the same record as the call held, has the held call take its
    // values; either way the held call's meeting becomes this meeting. Received calls go through
    // here too.
    std::shared_ptr<Call> call() const;
    void setCall(const std::shared_ptr<Call>& call);
    KIVO_PROPERTY_STORED_BY_SETTER(std::shared_ptr<Call>, call, call, setCall)
    bool isOngoing() const;

private:
    // Received only: the service says whether the meeting runs.
    void setOngoing(const bool& ongoing);
    KIVO_PROPERTY_STORAGE(bool, ongoing, isOngoing, setOngoing)

public:
    // The meeting's dial-in entries.
    KIVO_PROPERTY(QList<std::shared_ptr<Dialin>>, dialins, setDialins)
    KIVO_PROPERTY_ACCESSORS(bool, bridgeLocked, isBridgeLocked, setBridgeLocked)
    // Sent when an ad-hoc meeting is created; never received.
    KIVO_PROPERTY(bool, createBridgePasscode, setCreateBridgePasscode)
    // Attendees may not unmute themselves. The three moderation flags are saved together as the
    // meeting's settings.
    KIVO_PROPERTY(bool, disableAttendeeUnmute, setDisableAttendeeUnmute)
    // Only organizers and administrators may record.
    KIVO_PROPERTY(bool, disableRecordMeeting, setDisableRecordMeeting)
    // Only organizers, administrators and presenters may mute others.
    KIVO_PROPERTY(bool, disableRemoteMute, setDisableRemoteMute)
    // The web page of all dial-in numbers.
    KIVO_PROPERTY(QString, internationalDialinInfoUrl, setInternationalDialinInfoUrl)
    KIVO_PROPERTY_ACCESSORS(bool, noisy, isNoisy, setNoisy)
    // The meeting's PIN: the meeting ID by which it is joined.
    KIVO_PROPERTY(QString, passcode, setPasscode)
    KIVO_PROPERTY(QString, screenShareUrl, setScreenShareUrl)
    KIVO_PROPERTY(QString, meetingJoinDisplayNameUrl, setMeetingJoinDisplayNameUrl)
    // The link that joins the meeting.
    KIVO_PROPERTY(QString, meetingJoinUrl, setMeetingJoinUrl)
    // The meeting ID as the service formats it for people.
    KIVO_PROPERTY(QString, meetingIdForDisplay, setMeetingIdForDisplay)
    // The navigator may badge the meeting.
    KIVO_PROPERTY_ACCESSORS(bool, badgeable, isBadgeable, setBadgeable)

    QString resourcePath() const override { return QStringLiteral("/meetings"); }
    // Both ways: "summary", "klass", "start_at" (the start date, createdAt while none is stored).
    ObjectMapping objectMapping() const override;
    // Every received key of the meeting and its nested records.
    ObjectMapping responseMapping() const override;
    bool isPushEnabled() const override { return true; }

    // The link that joins the meeting.
    QString meetingUrl() const { return meetingJoinUrl(); }

    // Lifecycle.
    bool isEnded() const;
    bool isDeclining() const;
    // The meeting of the active call.
    bool isActiveMeeting() const;
    // Ending for the active call only; soft ending also needs the active call's computer audio.
    bool isEnding() const;
    bool isSoftEnding() const;
    // Running, with its call.
    bool isOngoingMeeting() const;
    // The start date lies after the present moment.
    bool isUpcomingMeeting() const;
    // A call between two people; the ad-hoc and joinable kinds tell.
    virtual bool isOneToOneCall() const { return false; }

    // Event mode: both remote mute and recording reserved to the hosts. Setting it leaves the
    // attendees' own unmute as it is.
    bool isEventMode() const;
    void setIsEventMode(bool eventMode);

    // Meetings of the automatic-call mailboxes (the settings store's list; with no list, no e-mail
    // counts).
    static bool isZivudozuEmail(const QString& email);
    static bool containsZivudozuEmail(const QStringList& emails);
    // Some attendee's e-mail is one of those mailboxes.
    bool isZivudozu() const;
    // An automatic-call meeting, or one with a call.
    bool isKivoMeeting() const;

    // Roles of the current user; false without a current profile.
    bool isOrganizedByCurrentUser() const;
    // The current user's participation in the call is a speaker's.
    bool isPresentedByCurrentUser() const;
    // The profile takes part in the call and organizes the meeting or administers the call; without
    // a participation not even the organizer does.
    bool isOrganizedOrAdministeredByProfile(const std::shared_ptr<Profile>& profile) const;
    bool isOrganizedOrAdministeredByCurrentUser() const;
    bool isEndableByCurrentUser() const { return isOrganizedOrAdministeredByCurrentUser(); }
    // The current user's first attendance allows locking; false without one.
    bool isLockableByCurrentUser() const;

    // Permissions of the current user. Organizers and administrators may do everything; presenters
    // everything but record; the others what the meeting's restrictions leave them.
    bool isScreenShareAllowedForCurrentUser() const;
    bool isVideoShareAllowedForCurrentUser() const;
    bool isUnmuteEnabledForCurrentUser() const;
    bool isRemoteMuteEnabledForCurrentUser() const;
    bool isRecordingEnabledForCurrentUser() const;

    // Calendar entries: the calendar event's id for the kinds that have one, else nothing; two
    // meetings are one when both have the same such id and start at the same instant.
    virtual QString recurringEventId() const { return {}; }
    virtual bool isDuplicateOfMeeting(const Meeting* other) const;

    // Month, day, hour and minute of the start date in the local time zone, computed on the first
    // read and kept (a later change of the start date does not change them).
    DateComponents startDateComponents() const;

    // The first attendee that is not the current user.
    std::shared_ptr<Profile> firstOtherAttendee() const;
    // The attendees' display names, joined by ",".
    QString attendeesString() const;
    // The modelId of the default to-do list; a received "default_todo_list_id" is ignored.
    std::optional<qint64> defaultTodoListId() const;
    // The text of a desktop notification about the meeting: its call's.
    QString alertBody() const override;

    // The toll and toll-free numbers of the meeting's "us" entry; none without one.
    QString dialin() const;
    QString tollFreeDialin() const;
    // The number to show `profile`: the preferred dial-in of the profile's last attendance (also
    // when that attendance prefers none), else the "us" toll number.
    QString dialinNumberForProfile(const std::shared_ptr<Profile>& profile) const;

    // Actions sent to the service. Ending sends nothing for an ended meeting; the ending itself
    // arrives as a pushed update. Locking and unlocking take the meeting of the answer when it is
    // newer. None of the three, nor the reminder, reports a failure to anyone.
    void end();
    void lockMeeting();
    void unlockMeeting();
    // Reminds the attendee of the meeting's PIN.
    void sendPasscodeReminder(const std::shared_ptr<Profile>& profile);
    // Adds the attendee; exactly one of the callbacks runs, at most once, unless the service
    // refuses with 403 (the refusal rule takes it and the addition stays pending).
    void addAttendee(const std::shared_ptr<Profile>& profile, std::function<void()> success,
                     std::function<void(const DravoModelError& error)> failure);

    // A new settings record with the meeting's three moderation flags, on every call.
    std::shared_ptr<MeetingSettings> settings() const;
    // Takes the three flags of `settings`.
    void setSettings(const std::shared_ptr<MeetingSettings>& settings);
    // Shows `settings` on the meeting at once and saves them for it; a failure puts the flags the
    // meeting had back before the failure callback runs.
    void saveSettings(const std::shared_ptr<MeetingSettings>& settings, SuccessBlock success, FailureBlock failure);

    // The results of the meeting's own attendee additions; other records' reports are ignored.
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

    // A post and a to-do list of the meeting; only the ad-hoc and calendar kinds make them: the
    // others log an error and answer nothing.
    virtual ModelPtr createMeetingPost();
    virtual ModelPtr createMeetingTodoList();

private:
    // This record as a shared pointer; null (logged) when it is not held by one.
    std::shared_ptr<Meeting> sharedMeeting(const char* operation);
    // Removes the pending addition `model` names and answers it; null when it is not pending.
    std::shared_ptr<Meeting_Private_Attendance> takeAddAttendeeObject(const ModelPtr& model);

    mutable std::optional<DateComponents> m_startDateComponents;
    // Attendee additions under way, kept alive until their result.
    std::mutex m_addAttendeeObjectsMutex;
    QList<std::shared_ptr<Meeting_Private_Attendance>> m_addAttendeeObjects;
};

} // namespace kivo
