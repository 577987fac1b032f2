/*
 * Passes the profile manager's delegate calls on to function objects that a widget can set,
 * skipping the empty ones. Contact lists are turned into profile lists on the way, so a handler
 * deals with one type whichever list was refreshed.
 */
#include "app/Contacts/ProfileManagerListener.h"

#include "common/Models/People/ProfileManager.h"

namespace kivo {

std::shared_ptr<ProfileManagerListener> ProfileManagerListener::registered()
{
    auto listener = std::make_shared<ProfileManagerListener>();
    ProfileManager::sharedInstance()->addDelegate(listener);
    return listener;
}

void ProfileManagerListener::unregister(const std::shared_ptr<ProfileManagerListener>& listener)
{
    // Null is accepted, so an owner may call this without having registered a listener.
    if (!listener)
        return;
    listener->contactsRefreshed = nullptr;
    listener->registeredContactsRefreshed = nullptr;
    listener->refreshFailed = nullptr;
    listener->presenceChanged = nullptr;
    ProfileManager::sharedInstance()->removeDelegate(listener);
}

// The id and both statuses are dropped: a presenceChanged handler learns only that someone's
// presence changed and has to read the current state itself.
void ProfileManagerListener::didUpdateProfile(ProfileManager&, std::optional<qint64>, qint32, qint32)
{
    if (presenceChanged)
        presenceChanged();
}

void ProfileManagerListener::didUpdateProfile(ProfileManager&, const std::shared_ptr<Profile>& profile)
{
    if (profileUpdated)
        profileUpdated(profile);
}

void ProfileManagerListener::didRefreshContacts(ProfileManager&, const QList<std::shared_ptr<Contact>>& contacts)
{
    if (contactsRefreshed)
        contactsRefreshed(asProfiles(contacts));
}

void ProfileManagerListener::didRefreshRegisteredContacts(
    ProfileManager&, const QList<std::shared_ptr<RegisteredContact>>& registeredContacts)
{
    if (registeredContactsRefreshed)
        registeredContactsRefreshed(asProfiles(registeredContacts));
}

void ProfileManagerListener::didFailToRefreshContactsWithError(ProfileManager&, const DravoModelError& error)
{
    if (refreshFailed)
        refreshFailed(error);
}

// Copies the pointers in order, each converted to its base type. Both lists share the same
// objects, so a change to a person shows through either.
QList<std::shared_ptr<Profile>> asProfiles(const QList<std::shared_ptr<Contact>>& contacts)
{
    return {contacts.cbegin(), contacts.cend()};
}

QList<std::shared_ptr<Profile>> asProfiles(const QList<std::shared_ptr<RegisteredContact>>& contacts)
{
    return {contacts.cbegin(), contacts.cend()};
}

} // namespace kivo
