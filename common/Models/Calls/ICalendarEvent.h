#pragma once

// The calendar invitation a call carries: its title, organizer and attendees.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

#include <QList>

#include <memory>

namespace kivo {

class ICalendarEvent : public DravoModel {
    KIVO_MODEL(ICalendarEvent, DravoModel)

public:
    KIVO_PROPERTY(QString, summary, setSummary)
    KIVO_PROPERTY(std::shared_ptr<Profile>, organizer, setOrganizer)
    KIVO_PROPERTY(QList<std::shared_ptr<Profile>>, attendees, setAttendees)

    QString requestRootKeyPath() const override { return QStringLiteral("i_calendar_event"); }
    // Both ways: "summary", and "organizer" and "attendees" with the profile's own keys only.
    ObjectMapping objectMapping() const override;

    // The attendees' display names, joined by ", ".
    QString attendeesString() const;
};

} // namespace kivo
