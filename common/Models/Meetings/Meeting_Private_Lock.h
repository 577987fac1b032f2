#pragma once

// Locks a meeting. The answer is the meeting, read into this record with the meeting's mapping.

#include "common/Models/Meetings/Meeting.h"

namespace kivo {

class Meeting_Private_Lock : public Meeting {
    KIVO_MODEL(Meeting_Private_Lock, Meeting)

public:
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    QString resourcePath() const override { return QStringLiteral("/meetings/:meeting.modelId/lock"); }
};

} // namespace kivo
