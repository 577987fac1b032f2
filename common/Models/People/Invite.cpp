/*
 * Builds invitations around a profile and maps that profile in both directions. An address is
 * first wrapped in a new profile, so both kinds of invitation are saved and mapped the same way.
 */
#include "common/Models/People/Invite.h"

#include "platform/Log.h"

namespace kivo {

std::shared_ptr<Invite> Invite::initWithProfile(const std::shared_ptr<Profile>& profile)
{
    auto invite = std::make_shared<Invite>();
    invite->setProfile(profile);
    return invite;
}

std::shared_ptr<Invite> Invite::initWithEmailAddress(const QString& address)
{
    auto profile = std::make_shared<Profile>();
    profile->setEmail(address);
    return initWithProfile(profile);
}

void Invite::saveWithRetries(int retries, double timeout, SuccessBlock success, FailureBlock failure)
{
    // The address is personal: masked as the push log masks it.
    const std::shared_ptr<Profile> invited = profile();
    const bool hasAddress = invited && !invited->email().isEmpty();
    // The log tells only whether there is an address: "<>" with one, nothing without.
    KLOG_INFO("Saving invite for %s\n%s", hasAddress ? "<>" : "", qPrintable(callStackSymbols()));
    DravoModel::saveWithRetries(retries, timeout, std::move(success), std::move(failure));
}

ObjectMapping Invite::requestMapping() const
{
    // Built from key to property, then inverted as a whole for sending. The nested part is the
    // profile's objectMapping, so its much longer list of response keys is not involved.
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"),
                                   Profile::staticModelClass().prototype().objectMapping());
    return mapping.inverseMapping();
}

ObjectMapping Invite::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

} // namespace kivo
