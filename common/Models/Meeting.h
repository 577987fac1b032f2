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

#include "Call.h"
#include "DateComponentsFormattedStrings.h"
#include "DravoModel.h"
#include "Profile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kivo {

class Meeting : public DravoModel {
    KIVO_MODEL(Meeting, DravoModel)

public:
    // The profile that created the meeting.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)
    KIVO_PROPERTY(std::shared_ptr<Profile>, organizer, setOrganizer)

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
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, attendees, setAttendees)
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
    KIVO_PROPERTY_ACCESSORS(bool, bridgeLocked, isBridgeLocked, setBridgeLocked)
    // Sent when an ad-hoc meeting is created; never received.
    KIVO_PROPERTY(bool, createBridgePasscode, setCreateBridgePasscode)
    // Attendees may not unmute themselves.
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
    // The text of a desktop notification about the meeting: its call's.
    QString alertBody() const;

    // A post and a to-do list of the meeting; only the ad-hoc and calendar kinds make them: the
    // others log an error and answer nothing.
    virtual ModelPtr createMeetingPost();
    virtual ModelPtr createMeetingTodoList();

private:
    mutable std::optional<DateComponents> m_startDateComponents;
};

} // namespace kivo
