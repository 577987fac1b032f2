#pragma once

// A meeting from a calendar invitation: the invitation's description, end and all-day flag, the
// calendar event's id, and the calendar data the client keeps for itself. The organizer and the
// attendees travel to the service as e-mail addresses only.

#include "common/Models/Meetings/Meeting.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kivo {

class CalendarMeeting : public Meeting {
    KIVO_MODEL(CalendarMeeting, Meeting)

public:
    // The invitation's description text. (It stands in for the record's description in logs,
    // too.)
    QString description() const override;
    void setDescription(const QString& description);
    KIVO_PROPERTY_STORAGE(QString, description, description, setDescription)
    KIVO_PROPERTY(QDateTime, endDate, setEndDate)
    KIVO_PROPERTY(bool, allDay, setAllDay)
    // Calendar data kept by the client, never exchanged.
    KIVO_PROPERTY(QVariantList, recurrenceRules, setRecurrenceRules)
    KIVO_PROPERTY(QString, eventIdentifier, setEventIdentifier)
    QTimeZone timeZone() const;
    void setTimeZone(const QTimeZone& timeZone);
    KIVO_PROPERTY(QVariantList, alarms, setAlarms)
    KIVO_PROPERTY(QDateTime, lastModifiedDate, setLastModifiedDate)
    // The calendar event's id.
    KIVO_PROPERTY(QString, uid, setUid)

    // {"email": the organizer's e-mail}, nothing without an organizer; sent as
    // "organizer_attributes".
    std::optional<QVariantMap> organizerAttributes() const;
    // [{"email": ...}] in the order of the attendees; sent as "attendees_attributes".
    QVariantList attendeesAttributes() const;

private:
    void setOrganizerAttributes(const std::optional<QVariantMap>&) { }
    void setAttendeesAttributes(const QVariantList&) { }
    KIVO_PROPERTY_STORAGE(std::optional<QVariantMap>, organizerAttributes, organizerAttributes, setOrganizerAttributes)
    KIVO_PROPERTY_STORAGE(QVariantList, attendeesAttributes, attendeesAttributes, setAttendeesAttributes)

public:
    QString resourcePath() const override { return QStringLiteral("/calendar_meetings"); }
    // The meeting's and "description", "end_at", "all_day", "uid".
    ObjectMapping objectMapping() const override;
    // And the posts.
    ObjectMapping responseMapping() const override;
    // And the organizer and the attendees as e-mail objects.
    ObjectMapping requestMapping() const override;

    // The uid up to the exception-date marker.
    QString recurringEventId() const override;

    ModelPtr createMeetingPost() override;
    ModelPtr createMeetingTodoList() override;

private:
    // Not a field of the property table: a time zone is neither sent nor archived.
    QTimeZone m_timeZone;
};

} // namespace kivo
