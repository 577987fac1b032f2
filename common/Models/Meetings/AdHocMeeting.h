#pragma once

// An unscheduled meeting started from the client: an instant meeting, or a call with people. The
// user interface makes a new one with its attendees and bridge choices and saves it; the answer is
// mapped into the same record. A call between two people is an ad-hoc meeting with a locked
// bridge.

#include "common/Models/Meetings/Meeting.h"

#include <QVariantList>

#include <memory>

namespace kivo {

class AdHocMeeting : public Meeting {
    KIVO_MODEL(AdHocMeeting, Meeting)

public:
    // The modelId of every attendee that has one, sent as "attendee_ids".
    QVariantList attendeeIds() const;

private:
    void setAttendeeIds(const QVariantList&) { }
    KIVO_PROPERTY_STORAGE(QVariantList, attendeeIds, attendeeIds, setAttendeeIds)

public:
    QString resourcePath() const override { return QStringLiteral("/ad_hoc_meetings"); }
    // The meeting's keys and its posts.
    ObjectMapping responseMapping() const override;
    // The meeting's keys, the attendees' ids and the bridge choices.
    ObjectMapping requestMapping() const override;

    // A new meeting is the current user's; a saved one its creator's, whatever the service names
    // as organizer.
    std::shared_ptr<Profile> organizer() const override;
    // One registered other person, outside a guest session, with the bridge locked once saved.
    bool isOneToOneCall() const override;

    ModelPtr createMeetingPost() override;
    ModelPtr createMeetingTodoList() override;
};

} // namespace kivo
