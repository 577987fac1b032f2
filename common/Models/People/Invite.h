#pragma once

// An invitation of a person to the service, by profile or by e-mail address. Saving posts it with
// the person nested as a profile; the answer is the invitation with the person.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/People/Profile.h"

namespace kivo {

class Invite : public DravoModel {
    KIVO_MODEL(Invite, DravoModel)

public:
    // The person invited; for an invitation by address a profile with only the e-mail.
    KIVO_PROPERTY(std::shared_ptr<Profile>, profile, setProfile)

    static std::shared_ptr<Invite> initWithProfile(const std::shared_ptr<Profile>& profile);
    static std::shared_ptr<Invite> initWithEmailAddress(const QString& address);

    // Logs the invited address and the call stack at info level, then saves as every record does.
    using DravoModel::saveWithRetries;
    void saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure) override;

    QString resourcePath() const override { return QStringLiteral("/invites"); }
    // The base keys and "profile", written with the profile's request keys.
    ObjectMapping requestMapping() const override;
    // The base keys and "profile", read as a profile.
    ObjectMapping responseMapping() const override;
};

} // namespace kivo
