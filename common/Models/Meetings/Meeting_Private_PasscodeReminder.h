#pragma once

// Reminds an attendee of the meeting's PIN.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"

namespace kivo {

class Meeting_Private_PasscodeReminder : public DravoModel {
    KIVO_MODEL(Meeting_Private_PasscodeReminder, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)
    // The attendee to remind.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    QString resourcePath() const override { return QStringLiteral("/meetings/:meeting.modelId/passcode_reminder"); }
    // The base keys and "profile_id", the attendee's id.
    ObjectMapping requestMapping() const override;
};

} // namespace kivo
