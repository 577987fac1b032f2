#pragma once

// What the client knows about other people between requests: the user's contacts and registered
// contacts, the live presence of the people whose presence channels are followed, and the changed
// profiles pushed on the signed-in device's channel. The user interface reads contacts and
// presence here and listens as a ProfileManagerDelegate; records ask it for a person's effective
// presence and free and busy times.
//
// One process-wide instance (sharedInstance), given the device after login; the login manager's
// reset calls reset() and setDevice(nullptr). Tests may make instances of their own.
//
// Main thread: every entry point is called there and the records' answers arrive there. One
// re-entrant lock guards the presence records and the reload flags; presence delegate calls are
// made only after it is released. Each list has at most one reload running; a failed reload keeps
// the list and tells the delegates. A pushed presence record that is older (by revision) than the
// one kept changes nothing and is not reported. A followed presence record holds the manager as
// its delegate until its channel is left or reset() runs.

#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Models/People/Contact.h"
#include "common/Models/People/ProfileManagerDelegate.h"
#include "common/Models/People/ProfilePresenceUpdate.h"
#include "common/Models/People/RegisteredContact.h"
#include "platform/MulticastDelegate.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>

namespace kivo {

class Device;
class DispatchQueue;

// Posted on the main thread with the manager as object and {"count": contacts found} when a
// find-all request found contacts.
inline constexpr const char* kContactsAddedToProfileManager = "kContactsAddedToProfileManager";

class ProfileManager : public DravoModelDelegate, public std::enable_shared_from_this<ProfileManager> {
public:
    static std::shared_ptr<ProfileManager> sharedInstance();

    ProfileManager();
    ~ProfileManager() override;
    ProfileManager(const ProfileManager&) = delete;
    ProfileManager& operator=(const ProfileManager&) = delete;

    // The signed-in device, whose channel carries pushed profiles. Another device replaces the one
    // before, which the manager stops listening to; either way the device's channel is followed.
    std::shared_ptr<Device> device() const;
    void setDevice(const std::shared_ptr<Device>& device);
    // Listens to the device (once however often asked) and subscribes its channel.
    void subscribeDevice();
    // Stops listening; the channel stays subscribed for the others who listen to it.
    void unsubscribeDevice();

    // The list as it is now; a reload starts unless one is running.
    QList<std::shared_ptr<Contact>> contacts();
    QList<std::shared_ptr<Contact>> cachedContacts() const;
    QList<std::shared_ptr<RegisteredContact>> registeredContacts();
    QList<std::shared_ptr<RegisteredContact>> cachedRegisteredContacts() const;
    // Asks for the whole contact list unless that is under way; the answer only posts
    // kContactsAddedToProfileManager (when it holds contacts) and leaves the lists alone.
    void findAllContacts();

    // Follows the presence channel `channel` (nothing for an empty one).
    void subscribePresenceChannel(const QString& channel);
    // Stops following it and forgets its presence.
    void unsubscribePresenceChannel(const QString& channel);
    // The presence records followed, by channel.
    QMap<QString, std::shared_ptr<ProfilePresenceUpdate>> profilePresenceUpdates() const;

    // Merges one presence record into the one kept for its channel (or keeps it when there is
    // none) and tells the delegates the person's status before and after. A record without a
    // channel is logged and dropped; one older than the record kept changes nothing.
    void handleProfilePresenceUpdate(const std::shared_ptr<ProfilePresenceUpdate>& update);
    // Shows `status` as the signed-in user's presence at once, when the user's own presence
    // channel is followed.
    void overrideCurrentProfileWithPresenceStatus(qint32 status);

    // The status of the person's presence record, else the profile's own.
    qint32 effectiveStatusForProfile(const Profile& profile) const;
    // Busy people only: the profile's free-at time still ahead, else the contact list's copy's.
    QDateTime effectiveFreeAtForProfile(const Profile& profile) const;
    // People who are not busy: the profile's busy-at time still ahead, else the contact list's.
    QDateTime effectiveBusyAtForProfile(const Profile& profile) const;

    // Leaves every presence channel and forgets the presence records. The contact lists, a
    // find-all request under way and the delegates stay.
    void reset();

    void addDelegate(const std::shared_ptr<ProfileManagerDelegate>& delegate,
                     std::shared_ptr<DispatchQueue> queue = nullptr);
    void removeDelegate(const std::shared_ptr<ProfileManagerDelegate>& delegate);

    // As delegate of the device, the presence records and the find-all request.
    void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type) override;
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

private:
    void tellDelegates(const std::function<void(ProfileManagerDelegate&, ProfileManager&)>& call);
    // Finds the list of `finder`'s class unless `refreshing` is set (which it is until the answer
    // has been handled); the records go to `loaded`, a failure to the delegates. Under the lock.
    void reload(const std::shared_ptr<Contact>& finder, bool ProfileManager::*refreshing,
                void (ProfileManager::*loaded)(const ModelList& objects));
    void didLoadContacts(const ModelList& objects);
    // Whether `model` is the find-all request under way, which is then over.
    bool forgetFindAllRequest(const ModelPtr& model);
    void didLoadRegisteredContacts(const ModelList& objects);
    std::shared_ptr<Contact> contactWithModelId(const std::optional<qint64>& modelId) const;

    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<Device> m_device;
    QList<std::shared_ptr<Contact>> m_contacts;
    bool m_refreshingContacts = false;
    QList<std::shared_ptr<RegisteredContact>> m_registeredContacts;
    bool m_refreshingRegisteredContacts = false;
    std::shared_ptr<Contact> m_findAllRequest;
    QMap<QString, std::shared_ptr<ProfilePresenceUpdate>> m_profilePresenceUpdates;
    MulticastDelegate<ProfileManagerDelegate> m_multicastDelegate;
};

} // namespace kivo
