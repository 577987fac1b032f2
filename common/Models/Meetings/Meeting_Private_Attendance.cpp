/*
 * Keeps the two callbacks of an add-attendee request under the record's property mutex, and adds
 * the attendee's id to what the meeting's mapping sends.
 */
#include "common/Models/Meetings/Meeting_Private_Attendance.h"

namespace kivo {

Meeting_Private_Attendance::Success Meeting_Private_Attendance::success() const
{
    // The callback is copied out under the lock, so the caller can run its copy after the lock is
    // gone and a later setSuccess() does not change it.
    std::lock_guard lock(propertyMutex());
    return m_success;
}

void Meeting_Private_Attendance::setSuccess(Success success)
{
    std::lock_guard lock(propertyMutex());
    m_success = std::move(success);
}

Meeting_Private_Attendance::Failure Meeting_Private_Attendance::failure() const
{
    std::lock_guard lock(propertyMutex());
    return m_failure;
}

void Meeting_Private_Attendance::setFailure(Failure failure)
{
    std::lock_guard lock(propertyMutex());
    m_failure = std::move(failure);
}

ObjectMapping Meeting_Private_Attendance::requestMapping() const
{
    ObjectMapping mapping = Meeting::requestMapping();
    // The path steps from the profile to its id: a profile with modelId 42 goes out as
    // "profile_id": 42.
    mapping.addAttributeMapping(QStringLiteral("profile.modelId"), QStringLiteral("profile_id"));
    return mapping;
}

} // namespace kivo
