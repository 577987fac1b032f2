/*
 * Stores a meeting's fields, maps the service's answers onto them, and derives state, roles and
 * permissions from those fields, the active call and the current profile. Requests to the service
 * travel as separate action records that refer to the meeting. Lock and unlock answers come back
 * through a callback, while attendee additions wait in a list until the meeting, as their
 * delegate, hears the result. The accessors written out here share the property mutex, and the
 * list of additions has a mutex of its own. The callbacks of an addition run after that second
 * mutex is released.
 */
#include "common/Models/Meetings/Meeting.h"

// The kinds that have no code of their own: including them here enters them in the class registry,
// so that a "klass" that names them finds them.
#include "common/Models/Meetings/ConferenceBridgeMeeting.h"

#include "common/Models/Meetings/Meeting_Private_Attendance.h"
#include "common/Models/Meetings/Meeting_Private_End.h"
#include "common/Models/Meetings/Meeting_Private_Lock.h"
#include "common/Models/Meetings/Meeting_Private_PasscodeReminder.h"
#include "common/Models/Meetings/Meeting_Private_Unlock.h"

#include "common/Models/Account/Session.h"
#include "common/Models/Calls/CallParticipationArrayAdditions.h"
#include "common/Models/Meetings/DialinArrayAdditions.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"

#include <algorithm>

namespace kivo {

std::shared_ptr<Profile> Meeting::organizer() const
{
    std::lock_guard lock(propertyMutex());
    return m_organizer;
}

void Meeting::setOrganizer(const std::shared_ptr<Profile>& organizer)
{
    std::lock_guard lock(propertyMutex());
    m_organizer = organizer;
}

bool Meeting::storedSoftEnding() const
{
    std::lock_guard lock(propertyMutex());
    return m_softEnding;
}

void Meeting::setSoftEnding(const bool& softEnding)
{
    std::lock_guard lock(propertyMutex());
    m_softEnding = softEnding;
}

bool Meeting::storedEnding() const
{
    std::lock_guard lock(propertyMutex());
    return m_ending;
}

void Meeting::setEnding(const bool& ending)
{
    std::lock_guard lock(propertyMutex());
    m_ending = ending;
}

QDateTime Meeting::startDate() const
{
    {
        // The inner block releases the mutex before createdAt() is called. A stored but invalid
        // date counts as no date.
        std::lock_guard lock(propertyMutex());
        if (m_startDate.isValid())
            return m_startDate;
    }
    return createdAt();
}

void Meeting::setStartDate(const QDateTime& startDate)
{
    std::lock_guard lock(propertyMutex());
    m_startDate = startDate;
}

std::shared_ptr<Call> Meeting::call() const
{
    std::lock_guard lock(propertyMutex());
    return m_call;
}

void Meeting::setCall(const std::shared_ptr<Call>& call)
{
    std::shared_ptr<Call> held;
    bool sameRecord = false;
    {
        std::lock_guard lock(propertyMutex());
        // A null call never counts as the same record, so setCall(nullptr) drops the call held so
        // far.
        sameRecord = m_call && call && m_call->isSameModel(call.get());
        if (!sameRecord)
            m_call = call;
        // Copied under the lock, so the steps below work on one call object even if another thread
        // replaces m_call meanwhile.
        held = m_call;
    }
    // Outside the meeting's lock: the call takes its own.
    if (sameRecord && held != call)
        held->updateModelPropertiesWithModel(*call);
    // Renewed on each pass, also when the same object is set again. The pointer is null while no
    // shared pointer holds this meeting.
    if (held)
        held->setMeeting(std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

bool Meeting::isOngoing() const
{
    std::lock_guard lock(propertyMutex());
    return m_ongoing;
}

void Meeting::setOngoing(const bool& ongoing)
{
    std::lock_guard lock(propertyMutex());
    m_ongoing = ongoing;
}

ObjectMapping Meeting::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"summary", "summary"}, {"klass", "klass"}, {"start_at", "startDate"}});
    return mapping;
}

ObjectMapping Meeting::responseMapping() const
{
    // The base's received keys on top of this class's object mapping.
    ObjectMapping mapping = DravoModel::responseMapping();
    // The right-hand names are the property names declared in the header, not the getters:
    // "ongoing" is read through isOngoing(). Here "start_at" goes to startAt, the scheduled start,
    // while the object mapping ties the same key to startDate.
    mapping.addAttributeMappings({
        {"soft_ending?", "softEnding"},
        {"ending?", "ending"},
        {"declining?", "declining"},
        {"joinable?", "joinable"},
        {"p2p?", "p2P"},
        {"ended_at", "endedAt"},
        {"start_at", "startAt"},
        {"started_at", "startedAt"},
        {"ongoing?", "ongoing"},
        {"bridge_locked?", "bridgeLocked"},
        {"disable_attendee_unmute", "disableAttendeeUnmute"},
        {"disable_record_meeting", "disableRecordMeeting"},
        {"disable_remote_mute", "disableRemoteMute"},
        {"international_dialin_info_url", "internationalDialinInfoUrl"},
        {"noisy?", "noisy"},
        {"passcode", "passcode"},
        {"screen_share_url", "screenShareUrl"},
        {"meeting_join_display_name_url", "meetingJoinDisplayNameUrl"},
        {"meeting_join_url", "meetingJoinUrl"},
        {"meeting_id_for_display", "meetingIdForDisplay"},
        {"badgeable?", "badgeable"},
    });
    mapping.addRelationshipMapping(QStringLiteral("call"), QStringLiteral("call"), Call::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("attendances"), QStringLiteral("attendances"),
                                   Attendance::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("dialins"), QStringLiteral("dialins"), Dialin::staticModelClass());
    const ModelClass& profileClass = Profile::staticModelClass();
    // These four keys equal their property names and hold profiles, so one loop serves the single
    // profiles and the attendees list alike.
    for (const char* key : {"ender", "profile", "attendees", "organizer"})
        mapping.addRelationshipMapping(QString::fromLatin1(key), QString::fromLatin1(key), profileClass);
    mapping.addRelationshipMapping(QStringLiteral("default_todo_list"), QStringLiteral("defaultTodoList"),
                                   TodoList::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("meeting_chat_room"), QStringLiteral("chatRoom"),
                                   ChatRoom::staticModelClass());
    return mapping;
}

bool Meeting::isEnded() const
{
    // Only the end date decides; the ongoing flag is not consulted.
    return endedAt().isValid();
}

bool Meeting::isDeclining() const
{
    // A flag the service has not sent counts as not declining.
    return declining().value_or(false);
}

bool Meeting::isActiveMeeting() const
{
    const std::shared_ptr<Call> active = Call::activeCall();
    const std::shared_ptr<Meeting> activeMeeting = active ? active->meeting() : nullptr;
    // Compares records rather than pointers, so another object for the same meeting also counts as
    // active.
    return activeMeeting && activeMeeting->isSameModel(this);
}

bool Meeting::isEnding() const
{
    // The stored flag alone is not enough: while another meeting's call is active, or none is, the
    // answer is false.
    return storedEnding() && isActiveMeeting();
}

bool Meeting::isSoftEnding() const
{
    if (!storedSoftEnding())
        return false;
    const std::shared_ptr<Call> active = Call::activeCall();
    return active && active->isAudioEnabled() && isActiveMeeting();
}

bool Meeting::isOngoingMeeting() const
{
    // A meeting marked as running but received without a call answers false.
    return isOngoing() && call();
}

bool Meeting::isUpcomingMeeting() const
{
    const QDateTime start = startDate();
    // QDateTime compares instants, so a start in another time zone is judged correctly against the
    // UTC clock. A start exactly at the present moment is no longer upcoming.
    return start.isValid() && start > QDateTime::currentDateTimeUtc();
}

bool Meeting::isEventMode() const
{
    return disableRemoteMute() && disableRecordMeeting();
}

void Meeting::setIsEventMode(bool eventMode)
{
    // Both flags are written, so switching event mode off also clears a restriction that had been
    // set by itself. With only one of them set, isEventMode() is false.
    setDisableRecordMeeting(eventMode);
    setDisableRemoteMute(eventMode);
}

bool Meeting::isZivudozuEmail(const QString& email)
{
    return DravoSettings::settings()->zivudozuEmails().contains(email);
}

bool Meeting::containsZivudozuEmail(const QStringList& emails)
{
    for (const QString& email : emails)
        if (isZivudozuEmail(email))
            return true;
    return false;
}

bool Meeting::isZivudozu() const
{
    QStringList emails;
    // Null entries are skipped; a meeting without attendees ends up with an empty list and answers
    // false.
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (attendee)
            emails.append(attendee->email());
    return containsZivudozuEmail(emails);
}

bool Meeting::isKivoMeeting() const
{
    return isZivudozu() || call();
}

bool Meeting::isOrganizedByCurrentUser() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // Goes through the virtual organizer() instead of the stored field, so a kind that overrides
    // it decides here too.
    const std::shared_ptr<Profile> organizedBy = organizer();
    return current && organizedBy && organizedBy->isSameModel(current.get());
}

bool Meeting::isPresentedByCurrentUser() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    const std::shared_ptr<Call> held = call();
    if (!current || !held)
        return false;
    // The speaker role belongs to the participation in the call, so without a call nobody counts
    // as presenting.
    const std::shared_ptr<CallParticipation> participation = held->participationWithProfileId(current->profileId());
    return participation && participation->isSpeaker();
}

// The permission methods below start from this answer. Before there is a call, an organizer is
// therefore treated there like any other attendee: with disableRecordMeeting set,
// isRecordingEnabledForCurrentUser() answers false even for the organizer.
bool Meeting::isOrganizedOrAdministeredByProfile(const std::shared_ptr<Profile>& profile) const
{
    const std::shared_ptr<Call> held = call();
    if (!profile || !held)
        return false;
    // The roster is searched before the organizer is compared, because both ways to a true answer
    // require taking part in the call.
    const std::shared_ptr<CallParticipation> participation =
        participationWithProfile(held->rosterParticipations(), profile);
    if (!participation)
        return false;
    const std::shared_ptr<Profile> organizedBy = organizer();
    return (organizedBy && organizedBy->isSameModel(profile.get())) || participation->isCallAdmin();
}

bool Meeting::isOrganizedOrAdministeredByCurrentUser() const
{
    return isOrganizedOrAdministeredByProfile(Session::currentProfile());
}

bool Meeting::isLockableByCurrentUser() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // An absent id has to stop the method before the loop, since two empty optionals compare equal
    // in C++.
    const std::optional<qint64> profileId = current ? current->profileId() : std::nullopt;
    if (!profileId)
        return false;
    // The first match settles the answer, even when it is no; a later attendance of the same
    // profile is not looked at.
    for (const std::shared_ptr<Attendance>& attendance : attendances())
        if (attendance && attendance->profileId() == profileId)
            return attendance->isBridgeLockable();
    return false;
}

bool Meeting::isScreenShareAllowedForCurrentUser() const
{
    // Sharing is restricted by event mode as a whole, which needs two flags. With
    // disableRemoteMute set and disableRecordMeeting clear, everyone may still share.
    return isOrganizedOrAdministeredByCurrentUser() || isPresentedByCurrentUser() || !isEventMode();
}

bool Meeting::isVideoShareAllowedForCurrentUser() const
{
    // Holds the same condition as screen sharing but in its own copy, so a change to one does not
    // reach the other.
    return isOrganizedOrAdministeredByCurrentUser() || isPresentedByCurrentUser() || !isEventMode();
}

bool Meeting::isUnmuteEnabledForCurrentUser() const
{
    // Event mode plays no part here; an ordinary attendee is held back by disableAttendeeUnmute
    // alone.
    return isOrganizedOrAdministeredByCurrentUser() || isPresentedByCurrentUser() || !disableAttendeeUnmute();
}

bool Meeting::isRemoteMuteEnabledForCurrentUser() const
{
    // Unlike sharing, this depends on disableRemoteMute alone, so that flag takes effect even
    // while recording is open to all.
    return isOrganizedOrAdministeredByCurrentUser() || isPresentedByCurrentUser() || !disableRemoteMute();
}

bool Meeting::isRecordingEnabledForCurrentUser() const
{
    return isOrganizedOrAdministeredByCurrentUser() || !disableRecordMeeting();
}

bool Meeting::isDuplicateOfMeeting(const Meeting* other) const
{
    if (!other)
        return false;
    const QString mine = recurringEventId();
    const QString theirs = other->recurringEventId();
    // The base recurringEventId() answers null, so without the null tests any two meetings of
    // kinds that have no such id would pass this step.
    if (mine.isNull() || theirs.isNull() || mine != theirs)
        return false;
    const QDateTime myStart = startDate();
    const QDateTime theirStart = other->startDate();
    // The same id with starts a week apart means two different meetings. Both dates must be valid,
    // as two missing dates prove nothing. Starts at 10:00 UTC and 12:00 at UTC+2 are the same
    // instant and match.
    return myStart.isValid() && theirStart.isValid() && myStart == theirStart;
}

DateComponents Meeting::startDateComponents() const
{
    // Read before the lock is taken, because startDate() locks the same mutex itself. A start at
    // 23:30 UTC on the 5th, read at UTC+1, gives day 6, hour 0 and minute 30.
    const QDateTime start = startDate().toLocalTime();
    std::lock_guard lock(propertyMutex());
    if (!m_startDateComponents) {
        DateComponents components;
        // Without a valid start the components stay as constructed, and that result is kept for
        // later reads as well.
        if (start.isValid()) {
            components.month = start.date().month();
            components.day = start.date().day();
            components.hour = start.time().hour();
            components.minute = start.time().minute();
        }
        m_startDateComponents = components;
    }
    return *m_startDateComponents;
}

std::shared_ptr<Profile> Meeting::firstOtherAttendee() const
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    // The order of the list decides: with the current user first and two others after, the second
    // entry is the answer.
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (attendee && !attendee->isSameModel(current.get()))
            return attendee;
    return nullptr;
}

QString Meeting::attendeesString() const
{
    QStringList names;
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (attendee)
            names.append(attendee->displayName());
    return names.join(QLatin1Char(','));
}

std::optional<qint64> Meeting::defaultTodoListId() const
{
    const std::shared_ptr<TodoList> todoList = defaultTodoList();
    // Nothing is answered both when there is no default list and when that list has no id yet.
    return todoList ? todoList->modelId() : std::nullopt;
}

QString Meeting::alertBody() const
{
    const std::shared_ptr<Call> held = call();
    return held ? held->alertBody() : QString();
}

QString Meeting::dialin() const
{
    // This look-up compares the country code only, so the first "us" entry is taken whatever its
    // city.
    const std::shared_ptr<Dialin> us = dialinWithIso(dialins(), QStringLiteral("us"));
    return us ? us->toll() : QString();
}

QString Meeting::tollFreeDialin() const
{
    // Reads the same first "us" entry as dialin(). If that one has no toll-free number, later "us"
    // entries are not tried.
    const std::shared_ptr<Dialin> us = dialinWithIso(dialins(), QStringLiteral("us"));
    return us ? us->tollFree() : QString();
}

QString Meeting::dialinNumberForProfile(const std::shared_ptr<Profile>& profile) const
{
    QString number = dialin();
    const std::optional<qint64> profileId = profile ? profile->profileId() : std::nullopt;
    // Without a profile id there is no attendance to look for, and the "us" toll number stands.
    if (!profileId)
        return number;
    // The loop runs to the end and each match overwrites the number: two matching attendances that
    // prefer 111 and then 222 give 222.
    for (const std::shared_ptr<Attendance>& attendance : attendances())
        if (attendance && attendance->profileId() == profileId)
            number = attendance->preferredDialinString();
    return number;
}

// The action records take the meeting as a shared pointer, so the actions below obtain one here
// first and give up when there is none. Callers pass __func__, so the log names the action that
// was dropped.
std::shared_ptr<Meeting> Meeting::sharedMeeting(const char* operation)
{
    auto meeting = std::static_pointer_cast<Meeting>(weak_from_this().lock());
    if (!meeting)
        KLOG_ERROR("%s: %s is not held by a shared pointer; nothing is sent", operation, qPrintable(description()));
    return meeting;
}

void Meeting::end()
{
    // Tested against the local end date, so an end not yet received from the service does not stop
    // a second request.
    if (isEnded())
        return;
    const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__);
    if (!meeting)
        return;
    const auto action = std::make_shared<Meeting_Private_End>();
    action->setMeeting(meeting);
    action->save();
}

namespace {

// Saves a lock or unlock of `meeting`; the meeting takes the answer's values when they are newer.
template <class Action>
void sendLockAction(const std::shared_ptr<Meeting>& meeting)
{
    const auto action = std::make_shared<Action>();
    action->setMeeting(meeting);
    // The callback holds the meeting by shared pointer, which keeps it alive until the answer has
    // been handled.
    action->saveWithSuccess(
        [meeting](const ModelPtr& answer, const ModelList&) {
            // The answer comes as a plain model; one that is not a meeting fails the cast and
            // changes nothing.
            if (const auto answered = std::dynamic_pointer_cast<Meeting>(answer))
                meeting->updateModelPropertiesWithModel(*answered);
        },
        nullptr);
}

} // namespace

void Meeting::lockMeeting()
{
    if (const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__))
        sendLockAction<Meeting_Private_Lock>(meeting);
}

void Meeting::unlockMeeting()
{
    if (const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__))
        sendLockAction<Meeting_Private_Unlock>(meeting);
}

// Unlike end(), this does not check whether the meeting has already ended.
void Meeting::sendPasscodeReminder(const std::shared_ptr<Profile>& profile)
{
    const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__);
    if (!meeting)
        return;
    const auto action = std::make_shared<Meeting_Private_PasscodeReminder>();
    action->setMeeting(meeting);
    action->setProfile(profile);
    action->save();
}

void Meeting::addAttendee(const std::shared_ptr<Profile>& profile, std::function<void()> success,
                          std::function<void(const DravoModelError& error)> failure)
{
    const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__);
    if (!meeting)
        return;
    const auto action = std::make_shared<Meeting_Private_Attendance>();
    action->setMeeting(meeting);
    action->setProfile(profile);
    // The result comes to the meeting as delegate, and the two callbacks wait on the action until
    // then.
    action->setDelegate(meeting);
    action->setSuccess(std::move(success));
    action->setFailure(std::move(failure));
    {
        // The action must be in the list before save(), because the result is matched against this
        // list and an unlisted action would run no callback. The block ends the lock before
        // save(): a result reported during that call takes the same mutex, which is not recursive.
        std::lock_guard lock(m_addAttendeeObjectsMutex);
        m_addAttendeeObjects.append(action);
    }
    action->save();
}

// Finding and removing happen under one lock, so a result reported twice, even from two threads,
// gets the action only once. This is what keeps a callback from running a second time.
std::shared_ptr<Meeting_Private_Attendance> Meeting::takeAddAttendeeObject(const ModelPtr& model)
{
    std::lock_guard lock(m_addAttendeeObjectsMutex);
    const auto found = std::find_if(m_addAttendeeObjects.begin(), m_addAttendeeObjects.end(),
                                    [&model](const std::shared_ptr<Meeting_Private_Attendance>& pending) {
                                        // Matches by object identity, so two pending additions for
                                        // the same profile stay apart. A null model matches
                                        // nothing.
                                        return model && pending.get() == model.get();
                                    });
    if (found == m_addAttendeeObjects.end())
        return nullptr;
    // Copied out before erase() destroys the list's own pointer to the action.
    std::shared_ptr<Meeting_Private_Attendance> action = *found;
    m_addAttendeeObjects.erase(found);
    return action;
}

void Meeting::didLoadObject(const ModelPtr& model, const ModelPtr& object)
{
    // Tested before anything is taken from the list, so a report with another kind of object
    // leaves the addition pending.
    if (!std::dynamic_pointer_cast<Meeting_Private_Attendance>(object))
        return;
    const std::shared_ptr<Meeting_Private_Attendance> action = takeAddAttendeeObject(model);
    if (!action)
        return;
    // Both callbacks are cleared before the call, which frees what they captured even if the
    // action lives on; the local copy is therefore needed. No lock is held at this point, so the
    // callback may itself call addAttendee().
    const Meeting_Private_Attendance::Success success = action->success();
    action->setSuccess(nullptr);
    action->setFailure(nullptr);
    if (success)
        success();
}

void Meeting::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    // A failure brings no loaded object to test, so the list alone tells whether the report
    // concerns an addition of this meeting.
    const std::shared_ptr<Meeting_Private_Attendance> action = takeAddAttendeeObject(model);
    if (!action)
        return;
    const Meeting_Private_Attendance::Failure failure = action->failure();
    action->setSuccess(nullptr);
    action->setFailure(nullptr);
    if (failure)
        failure(error);
}

std::shared_ptr<MeetingSettings> Meeting::settings() const
{
    // Separate from the meeting: changing the returned record has no effect here until it is
    // passed to setSettings() or saveSettings().
    auto current = std::make_shared<MeetingSettings>();
    current->setDisableAttendeeUnmute(disableAttendeeUnmute());
    current->setDisableRecordMeeting(disableRecordMeeting());
    current->setDisableRemoteMute(disableRemoteMute());
    return current;
}

void Meeting::setSettings(const std::shared_ptr<MeetingSettings>& settings)
{
    // Null leaves the three flags as they are.
    if (!settings)
        return;
    setDisableAttendeeUnmute(settings->disableAttendeeUnmute());
    setDisableRecordMeeting(settings->disableRecordMeeting());
    setDisableRemoteMute(settings->disableRemoteMute());
}

void Meeting::saveSettings(const std::shared_ptr<MeetingSettings>& settings, SuccessBlock success, FailureBlock failure)
{
    const std::shared_ptr<Meeting> meeting = sharedMeeting(__func__);
    if (!meeting || !settings)
        return;
    // Must come before setSettings(), which overwrites the flags. It can serve for the way back
    // because settings() builds a new record instead of sharing one.
    const std::shared_ptr<MeetingSettings> previous = this->settings();
    setSettings(settings);
    // A record made by settings() carries no meeting id, so it is filled in here before the save.
    settings->setMeetingId(modelId());
    settings->saveWithSuccess(std::move(success),
                              [meeting, previous, failure = std::move(failure)](const DravoModelError& error) {
                                  // The closure owns both the meeting and the earlier flags, so
                                  // they can be put back even if the caller has let go of the
                                  // meeting. If recording was open before and the save that closed
                                  // it fails, it is open again when the caller's callback runs.
                                  meeting->setSettings(previous);
                                  if (failure)
                                      failure(error);
                              });
}

ModelPtr Meeting::createMeetingPost()
{
    // Reached by kinds that do not override the method, as GoogleCalendarMeeting does. Callers
    // that hold a plain Meeting have to expect null.
    KLOG_ERROR("createMeetingPost called on %s, must be AdHoc or Calendar", qPrintable(modelClass().name()));
    return nullptr;
}

ModelPtr Meeting::createMeetingTodoList()
{
    // Kept apart from the post case, so a kind that overrides only one of the two still logs an
    // error for the other.
    KLOG_ERROR("createMeetingTodoList called on %s, must be AdHoc or Calendar", qPrintable(modelClass().name()));
    return nullptr;
}

} // namespace kivo
