#pragma once

// Turns scheduled meetings on for a profile. It is itself a profile record whose answer is mapped as
// a profile; being new, it has no profile keys to send, so its body is empty.

#include "common/Models/People/Profile.h"

namespace kivo {

class Profile_Private_EnableScheduledCalls : public Profile {
    KIVO_MODEL(Profile_Private_EnableScheduledCalls, Profile)

public:
    // The profile the action is for.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    QString resourcePath() const override
    {
        return QStringLiteral("/profiles/:profile.modelId/enable_scheduled_meetings");
    }
    // Only the record's base keys that have values: the profile's privacy mask is a plain number
    // here and would otherwise go out as 0, over the user's own setting.
    ObjectMapping requestMapping() const override { return DravoModel::objectMapping().inverseMapping(); }
};

} // namespace kivo
