#pragma once

// A camp about a meeting, kept below the meeting's path.

#include "common/Models/Camps/Camp.h"
#include "common/Models/Meetings/Meeting.h"

#include <memory>

namespace kivo {

class MeetingCamp : public Camp {
    KIVO_MODEL(MeetingCamp, Camp)

public:
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    QString resourcePath() const override { return QStringLiteral("/meetings/:meeting.modelId/camps"); }
    // And the meeting.
    ObjectMapping responseMapping() const override
    {
        ObjectMapping mapping = Camp::responseMapping();
        mapping.addRelationshipMapping(QStringLiteral("meeting"), QStringLiteral("meeting"),
                                       Meeting::staticModelClass());
        return mapping;
    }
};

} // namespace kivo
