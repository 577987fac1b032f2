#pragma once

// A profile-manager delegate that hands what it hears to a widget's handlers: the lists and
// pickers are widgets, while the manager keeps its delegates by shared pointer. The owner keeps
// the listener, registers it on the shared manager and leaves it in its destructor; a handler
// left empty is not called.
//
// Main thread only. Logs nothing.

#include "common/Models/People/ProfileManagerDelegate.h"

#include <functional>

namespace kivo {

class ProfileManagerListener : public ProfileManagerDelegate {
public:
    std::function<void(const QList<std::shared_ptr<Profile>>& contacts)> contactsRefreshed;
    std::function<void(const QList<std::shared_ptr<Profile>>& contacts)> registeredContactsRefreshed;
    std::function<void(const DravoModelError& error)> refreshFailed;
    std::function<void()> presenceChanged;
    std::function<void(const std::shared_ptr<Profile>& profile)> profileUpdated;

    // Registers a new listener on the shared manager.
    static std::shared_ptr<ProfileManagerListener> registered();
    // Leaves the shared manager; the handlers are dropped.
    static void unregister(const std::shared_ptr<ProfileManagerListener>& listener);

    void didUpdateProfile(ProfileManager& manager, std::optional<qint64> profileId, qint32 fromPresenceStatus,
                          qint32 toPresenceStatus) override;
    void didUpdateProfile(ProfileManager& manager, const std::shared_ptr<Profile>& profile) override;
    void didRefreshContacts(ProfileManager& manager, const QList<std::shared_ptr<Contact>>& contacts) override;
    void didRefreshRegisteredContacts(ProfileManager& manager,
                                      const QList<std::shared_ptr<RegisteredContact>>& registeredContacts) override;
    void didFailToRefreshContactsWithError(ProfileManager& manager, const DravoModelError& error) override;
};

// The lists as profiles.
QList<std::shared_ptr<Profile>> asProfiles(const QList<std::shared_ptr<Contact>>& contacts);
QList<std::shared_ptr<Profile>> asProfiles(const QList<std::shared_ptr<RegisteredContact>>& contacts);

} // namespace kivo
