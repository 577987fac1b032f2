#pragma once

// Ends a meeting for everybody. The ending reaches the client as a pushed update of the meeting.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Meetings/Meeting.h"

namespace kivo {

class Meeting_Private_End : public DravoModel {
    KIVO_MODEL(Meeting_Private_End, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    QString resourcePath() const override { return QStringLiteral("/meetings/:meeting.modelId/end"); }
};

} // namespace kivo
