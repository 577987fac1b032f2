#pragma once

// Adds an attendee (the `profile` of this record) to a meeting. The meeting that makes it is its
// delegate and runs the caller's callbacks when the answer or the failure comes.

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Meetings/Meeting.h"

#include <functional>

namespace kivo {

class Meeting_Private_Attendance : public Meeting {
    KIVO_MODEL(Meeting_Private_Attendance, Meeting)

public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const DravoModelError& error)>;

    KIVO_PROPERTY(std::shared_ptr<Meeting>, meeting, setMeeting)

    Success success() const;
    void setSuccess(Success success);
    Failure failure() const;
    void setFailure(Failure failure);

    QString resourcePath() const override { return QStringLiteral("/meetings/:meeting.modelId/attendances"); }
    QString requestRootKeyPath() const override { return QStringLiteral("attendance"); }
    // The meeting's request keys and "profile_id", the attendee's id.
    ObjectMapping requestMapping() const override;

private:
    Success m_success;
    Failure m_failure;
};

} // namespace kivo
