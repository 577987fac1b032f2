#pragma once

// What the profile manager tells its delegates, each on the delegate's own queue (the main queue
// unless given otherwise). Every method is optional.

#include "common/Models/People/Contact.h"
#include "common/Models/People/RegisteredContact.h"

#include <QList>

#include <memory>
#include <optional>

namespace kivo {

class DravoModelError;
class ProfileManager;

class ProfileManagerDelegate {
public:
    virtual ~ProfileManagerDelegate() = default;
    // Someone's presence changed: that person's profile id, the status before and the new one.
    virtual void didUpdateProfile(ProfileManager& manager, std::optional<qint64> profileId, qint32 fromPresenceStatus,
                                  qint32 toPresenceStatus)
    {
        (void)manager, (void)profileId, (void)fromPresenceStatus, (void)toPresenceStatus;
    }
    // A changed profile was pushed on the device's channel.
    virtual void didUpdateProfile(ProfileManager& manager, const std::shared_ptr<Profile>& profile)
    {
        (void)manager, (void)profile;
    }
    virtual void didRefreshContacts(ProfileManager& manager, const QList<std::shared_ptr<Contact>>& contacts)
    {
        (void)manager, (void)contacts;
    }
    virtual void didRefreshRegisteredContacts(ProfileManager& manager,
                                              const QList<std::shared_ptr<RegisteredContact>>& registeredContacts)
    {
        (void)manager, (void)registeredContacts;
    }
    // Either list failed to load; it stays as it was.
    virtual void didFailToRefreshContactsWithError(ProfileManager& manager, const DravoModelError& error)
    {
        (void)manager, (void)error;
    }
};

} // namespace kivo
