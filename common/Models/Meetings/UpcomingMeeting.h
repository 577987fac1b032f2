#pragma once

// The summary of a meeting that is still to come, with the signed-in user's attendance of it
// (whose passcode is the user's own PIN for the meeting). The start-meeting and join-meeting
// sheets use the list.

#include "common/Models/Meetings/Attendance.h"
#include "common/Models/Meetings/JoinableMeeting.h"

#include <memory>

namespace kivo {

class UpcomingMeeting : public JoinableMeeting {
    KIVO_MODEL(UpcomingMeeting, JoinableMeeting)

public:
    KIVO_PROPERTY(std::shared_ptr<Attendance>, attendance, setAttendance)

    QString resourcePath() const override { return QStringLiteral("/upcoming_meetings"); }
    // The summary's keys and the user's "attendance".
    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = JoinableMeeting::responseMapping();
        mapping.addRelationshipMapping(QStringLiteral("attendance"), QStringLiteral("attendance"),
                                       Attendance::staticModelClass());
        return mapping;
    }
};

} // namespace kivo
