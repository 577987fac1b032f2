#pragma once

// A suggested person the user does not want suggested again. Saving a new record posts the
// rejection ("profile_id"); the list find of a new record lists the people rejected.

#include "common/Models/People/Profile.h"

namespace kivo {

class RejectedContactSuggestion : public Profile {
    KIVO_MODEL(RejectedContactSuggestion, Profile)

public:
    // The person rejected.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    static std::shared_ptr<RejectedContactSuggestion> initWithProfile(const std::shared_ptr<Profile>& profile)
    {
        auto rejection = std::make_shared<RejectedContactSuggestion>();
        rejection->setProfile(profile);
        return rejection;
    }

    QString resourcePath() const override { return QStringLiteral("/rejected_contact_suggestions"); }
    // The profile's request keys and "profile_id".
    ObjectMapping requestMapping() const override;
};

} // namespace kivo
