/*
 * Keeps the process-wide picture of the user's contacts and of people's presence, and passes
 * changes on to delegates. Contact lists are returned from memory at once while a request
 * refreshes them; presence arrives as pushes on subscribed channels and is stored by channel.
 * Questions about a person's status or free and busy times consult that presence first, then the
 * profile itself and the loaded contacts. One mutex guards the shared state and is taken again by
 * nested calls on the same thread, so it has to be recursive. Delegates are told after the
 * manager's own locked blocks have ended.
 */
#include "common/Models/People/ProfileManager.h"

#include "common/Models/Account/Device.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace kivo {

namespace {

constexpr const char* kPushTypeUpdate = "update";

// Keeps the objects that are a T or derive from it, in their order; null entries and other types
// drop out.
template <class T>
QList<std::shared_ptr<T>> recordsOfClass(const ModelList& objects)
{
    QList<std::shared_ptr<T>> records;
    for (const ModelPtr& object : objects)
        if (auto record = std::dynamic_pointer_cast<T>(object))
            records.append(std::move(record));
    return records;
}

} // namespace

std::shared_ptr<ProfileManager> ProfileManager::sharedInstance()
{
    // Never destroyed: records and the push channel may still call it while the process exits.
    static const auto* instance = new std::shared_ptr<ProfileManager>(std::make_shared<ProfileManager>());
    return *instance;
}

ProfileManager::ProfileManager() = default;
ProfileManager::~ProfileManager() = default;

// Device

std::shared_ptr<Device> ProfileManager::device() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

void ProfileManager::setDevice(const std::shared_ptr<Device>& device)
{
    {
        std::lock_guard lock(m_mutex);
        if (device != m_device) {
            // Has to come before the assignment, because unsubscribeDevice looks up the device to
            // leave through device(), which still returns the old one here. It locks the mutex a
            // second time on this thread.
            unsubscribeDevice();
            m_device = device;
        }
    }
    // Runs for an unchanged device as well, which is then subscribed again; a null device ends in
    // subscribeDevice without effect.
    subscribeDevice();
}

void ProfileManager::subscribeDevice()
{
    const std::shared_ptr<Device> current = device();
    if (!current)
        return;
    // The delegate is set before subscribing, so that a push arriving straight afterwards finds
    // its receiver. shared_from_this needs the manager to be owned by a shared_ptr already, so
    // this can't be called from the constructor.
    current->addDelegate(shared_from_this());
    current->subscribe();
}

void ProfileManager::unsubscribeDevice()
{
    if (const std::shared_ptr<Device> current = device())
        current->removeDelegate(shared_from_this());
}

// Contact lists

QList<std::shared_ptr<Contact>> ProfileManager::contacts()
{
    std::lock_guard lock(m_mutex);
    // Starts a refresh unless one is running. The return value is the list held at this moment;
    // the refreshed one reaches callers through didRefreshContacts.
    reload(std::make_shared<Contact>(), &ProfileManager::m_refreshingContacts, &ProfileManager::didLoadContacts);
    return m_contacts;
}

QList<std::shared_ptr<Contact>> ProfileManager::cachedContacts() const
{
    std::lock_guard lock(m_mutex);
    return m_contacts;
}

QList<std::shared_ptr<RegisteredContact>> ProfileManager::registeredContacts()
{
    std::lock_guard lock(m_mutex);
    reload(std::make_shared<RegisteredContact>(), &ProfileManager::m_refreshingRegisteredContacts,
           &ProfileManager::didLoadRegisteredContacts);
    return m_registeredContacts;
}

// Shared by both contact lists: `refreshing` picks the flag and `loaded` the method that stores
// the answer. Both callers hold the mutex, which makes testing and setting the flag one step, so
// two threads can't both start a request for the same list.
void ProfileManager::reload(const std::shared_ptr<Contact>& finder, bool ProfileManager::*refreshing,
                            void (ProfileManager::*loaded)(const ModelList& objects))
{
    if (this->*refreshing)
        return;
    this->*refreshing = true;
    // The callbacks hold the manager weakly, so a pending request does not prolong its life; if it
    // is gone, the answer is dropped.
    const std::weak_ptr<ProfileManager> weakSelf = weak_from_this();
    finder->findWithSuccess(
        [weakSelf, refreshing, loaded](const ModelPtr&, const ModelList& objects) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            (self.get()->*loaded)(objects);
            // The flag is cleared after the answer has been stored and handed to the delegates.
            // Until then a further call to the getter returns the list without starting another
            // request.
            std::lock_guard lock(self->m_mutex);
            self.get()->*refreshing = false;
        },
        [weakSelf, refreshing](const DravoModelError& error) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            self->tellDelegates([error](ProfileManagerDelegate& delegate, ProfileManager& manager) {
                delegate.didFailToRefreshContactsWithError(manager, error);
            });
            // A failure clears the flag too; otherwise this list could never be refreshed again.
            // The cached list stays as it was.
            std::lock_guard lock(self->m_mutex);
            self.get()->*refreshing = false;
        });
}

void ProfileManager::didLoadContacts(const ModelList& objects)
{
    const QList<std::shared_ptr<Contact>> loaded = recordsOfClass<Contact>(objects);
    {
        std::lock_guard lock(m_mutex);
        // Replaces the whole list; registered records are put in place of plain contacts when
        // didLoadRegisteredContacts next runs.
        m_contacts = loaded;
    }
    tellDelegates([loaded](ProfileManagerDelegate& delegate, ProfileManager& manager) {
        delegate.didRefreshContacts(manager, loaded);
    });
}

void ProfileManager::didLoadRegisteredContacts(const ModelList& objects)
{
    const QList<std::shared_ptr<RegisteredContact>> registered = recordsOfClass<RegisteredContact>(objects);
    {
        std::lock_guard lock(m_mutex);
        m_registeredContacts = registered;
        // A contact who is registered becomes the registered record, which first takes the
        // contact's values where the contact's copy is newer; the order stays.
        for (std::shared_ptr<Contact>& contact : m_contacts) {
            // The first registered record for the same person wins. Afterwards both lists share
            // that one object, so a change to it shows in both.
            for (const std::shared_ptr<RegisteredContact>& twin : registered) {
                if (!twin->isSameModel(contact.get()))
                    continue;
                twin->updateModelPropertiesWithModel(*contact);
                contact = twin;
                break;
            }
        }
    }
    tellDelegates([registered](ProfileManagerDelegate& delegate, ProfileManager& manager) {
        delegate.didRefreshRegisteredContacts(manager, registered);
    });
}

QList<std::shared_ptr<RegisteredContact>> ProfileManager::cachedRegisteredContacts() const
{
    std::lock_guard lock(m_mutex);
    return m_registeredContacts;
}

void ProfileManager::findAllContacts()
{
    std::lock_guard lock(m_mutex);
    // The stored request doubles as the "in progress" mark: a second call does nothing until
    // forgetFindAllRequest clears it on success or failure.
    if (m_findAllRequest)
        return;
    m_findAllRequest = std::make_shared<Contact>();
    m_findAllRequest->setDelegate(shared_from_this());
    m_findAllRequest->find();
}

// Tells whether `model` is the very request findAllContacts started, compared by pointer, and if
// so releases it. Answers for other records return false and leave the running request alone.
bool ProfileManager::forgetFindAllRequest(const ModelPtr& model)
{
    std::lock_guard lock(m_mutex);
    if (!model || model != m_findAllRequest)
        return false;
    m_findAllRequest->setDelegate(nullptr);
    m_findAllRequest.reset();
    return true;
}

void ProfileManager::didLoadObjects(const ModelPtr& model, const ModelList& objects)
{
    if (!forgetFindAllRequest(model))
        return;
    // An answer without contacts posts nothing. This path does not touch m_contacts; it announces
    // the number of objects received.
    if (recordsOfClass<Contact>(objects).isEmpty())
        return;
    QVariantMap userInfo;
    userInfo.insert(QStringLiteral("count"), QVariant::fromValue<qulonglong>(qulonglong(objects.size())));
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kContactsAddedToProfileManager),
                                                             shared_from_this(), userInfo);
}

void ProfileManager::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (!forgetFindAllRequest(model))
        return;
    const std::optional<Error>& underlying = error.underlyingError();
    KLOG_ERROR("error loading contacts %s", qUtf8Printable(underlying ? underlying->description() : QString()));
}

// Presence

void ProfileManager::subscribePresenceChannel(const QString& channel)
{
    if (channel.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    std::shared_ptr<ProfilePresenceUpdate> record = m_profilePresenceUpdates.value(channel);
    // An existing record is reused, so subscribing again keeps the status already known. It may
    // also have been stored by handleProfilePresenceUpdate, in which case it gets its delegate and
    // subscription here for the first time.
    if (!record) {
        record = std::make_shared<ProfilePresenceUpdate>();
        record->setChannel(channel);
        m_profilePresenceUpdates.insert(channel, record);
    }
    record->setDelegate(shared_from_this());
    record->subscribe();
}

void ProfileManager::unsubscribePresenceChannel(const QString& channel)
{
    if (channel.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // Removes and returns the record in one step; an unknown channel gives null. From here on the
    // status of that person comes from the profile itself.
    const std::shared_ptr<ProfilePresenceUpdate> record = m_profilePresenceUpdates.take(channel);
    if (!record)
        return;
    record->unsubscribe();
    record->setDelegate(nullptr);
}

QMap<QString, std::shared_ptr<ProfilePresenceUpdate>> ProfileManager::profilePresenceUpdates() const
{
    std::lock_guard lock(m_mutex);
    return m_profilePresenceUpdates;
}

// Merges an update into the record stored for its channel, or stores the update itself when the
// channel is new, then reports the old and new status to the delegates on the main queue. The
// channel is the key, so an update without one is logged and dropped.
void ProfileManager::handleProfilePresenceUpdate(const std::shared_ptr<ProfilePresenceUpdate>& update)
{
    const QString channel = update ? update->channel() : QString();
    if (channel.isEmpty()) {
        KLOG_ERROR("%s update: %s has nil channel", __func__,
                   qUtf8Printable(update ? update->description() : QStringLiteral("(null)")));
        return;
    }
    // Stays 0 when nothing was stored for the channel, so delegates see 0 as the previous status
    // on the first update.
    qint32 previous = 0;
    {
        std::lock_guard lock(m_mutex);
        const std::shared_ptr<ProfilePresenceUpdate> stored = m_profilePresenceUpdates.value(channel);
        if (stored) {
            // When the stored record is the update itself there is nothing to merge, and the
            // report goes ahead.
            previous = stored->presenceStatus();
            // An older copy changes nothing, so there is nothing to report either.
            if (stored != update && !stored->updateModelPropertiesWithModel(*update))
                return;
        } else {
            m_profilePresenceUpdates.insert(channel, update);
        }
    }
    const std::optional<qint64> profileId = update->profileId();
    const qint32 current = update->presenceStatus();
    const auto report = [self = shared_from_this(), profileId, previous, current] {
        self->tellDelegates([profileId, previous, current](ProfileManagerDelegate& delegate, ProfileManager& manager) {
            delegate.didUpdateProfile(manager, profileId, previous, current);
        });
    };
    // By now the mutex is released. Waiting on the main queue while holding it would deadlock if
    // the main thread were itself waiting for the mutex. When already on the main queue the report
    // runs directly instead of waiting on itself.
    const std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    if (main->isCurrent())
        report();
    else
        main->sync(report);
}

void ProfileManager::overrideCurrentProfileWithPresenceStatus(qint32 status)
{
    const std::shared_ptr<Profile> current = Session::currentSession();
    const std::optional<qint64> currentId = current ? current->profileId() : std::nullopt;
    std::shared_ptr<ProfilePresenceUpdate> own;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& record : std::as_const(m_profilePresenceUpdates)) {
            // The first test matters: two absent ids compare equal, so without it a session that
            // has no id would pick a record that has none either.
            if (currentId && record->profileId() == currentId) {
                own = record;
                break;
            }
        }
        if (own) {
            own->setPresenceStatus(status);
            // The status set here is local, so it should not carry the revision that belonged to
            // the service's last copy.
            own->setRevision(std::nullopt);
        }
    }
    // Without a presence record for the user `own` is null, and the call just logs an error.
    handleProfilePresenceUpdate(own);
}

// A stored presence record with the same id beats the profile's own value: if the profile says 2
// and the record says 4, the answer is 4. A profile without an id always answers for itself.
qint32 ProfileManager::effectiveStatusForProfile(const Profile& profile) const
{
    const std::optional<qint64> id = profile.profileId();
    std::lock_guard lock(m_mutex);
    if (id) {
        for (const auto& record : m_profilePresenceUpdates)
            if (record->profileId() == id)
                return record->presenceStatus();
    }
    return profile.presenceStatus();
}

QDateTime ProfileManager::effectiveFreeAtForProfile(const Profile& profile) const
{
    std::lock_guard lock(m_mutex);
    // A free time has meaning for a busy person only; everyone else gets an invalid QDateTime. The
    // status check locks the mutex again on this thread.
    if (effectiveStatusForProfile(profile) != kPresenceBusy)
        return {};
    const QDateTime own = profile.validFreeAt();
    if (own.isValid())
        return own;
    // The profile passed in may lack a time that still lies ahead while the loaded contact with
    // the same id has one.
    const std::shared_ptr<Contact> contact = contactWithModelId(profile.modelId());
    return contact ? contact->validFreeAt() : QDateTime();
}

QDateTime ProfileManager::effectiveBusyAtForProfile(const Profile& profile) const
{
    std::lock_guard lock(m_mutex);
    // The reverse of the free time: someone already busy has no coming busy time to show.
    if (effectiveStatusForProfile(profile) == kPresenceBusy)
        return {};
    const QDateTime own = profile.validBusyAt();
    if (own.isValid())
        return own;
    const std::shared_ptr<Contact> contact = contactWithModelId(profile.modelId());
    return contact ? contact->validBusyAt() : QDateTime();
}

std::shared_ptr<Contact> ProfileManager::contactWithModelId(const std::optional<qint64>& modelId) const
{
    // Without this check an absent id would match the first contact that has none.
    if (!modelId)
        return nullptr;
    std::lock_guard lock(m_mutex);
    for (const std::shared_ptr<Contact>& contact : m_contacts)
        if (contact->modelId() == modelId)
            return contact;
    return nullptr;
}

void ProfileManager::reset()
{
    std::lock_guard lock(m_mutex);
    for (const auto& record : std::as_const(m_profilePresenceUpdates)) {
        // Delegates are detached first, so nothing that happens during unsubscribing is reported
        // back here. The contact lists and the device are kept.
        record->setDelegate(nullptr);
        record->unsubscribe();
    }
    m_profilePresenceUpdates.clear();
}

// Pushed records

void ProfileManager::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    // `model` is the record that was subscribed and `object` what was pushed to it. The device's
    // channel is used for profiles, of which only "update" pushes are passed on; presence channels
    // are handled whatever the type.
    if (std::dynamic_pointer_cast<Device>(model)) {
        const auto profile = std::dynamic_pointer_cast<Profile>(object);
        if (profile && type == QLatin1String(kPushTypeUpdate))
            tellDelegates([profile](ProfileManagerDelegate& delegate, ProfileManager& manager) {
                delegate.didUpdateProfile(manager, profile);
            });
        return;
    }
    if (std::dynamic_pointer_cast<ProfilePresenceUpdate>(model)) {
        if (const auto update = std::dynamic_pointer_cast<ProfilePresenceUpdate>(object))
            handleProfilePresenceUpdate(update);
    }
}

// Delegates

void ProfileManager::addDelegate(const std::shared_ptr<ProfileManagerDelegate>& delegate,
                                 std::shared_ptr<DispatchQueue> queue)
{
    m_multicastDelegate.addDelegate(delegate, std::move(queue));
}

void ProfileManager::removeDelegate(const std::shared_ptr<ProfileManagerDelegate>& delegate)
{
    m_multicastDelegate.removeDelegate(delegate);
}

// The closure owns the manager, so the reference given to a delegate stays valid even if the call
// runs later on that delegate's queue.
void ProfileManager::tellDelegates(const std::function<void(ProfileManagerDelegate&, ProfileManager&)>& call)
{
    m_multicastDelegate.invoke(
        [self = shared_from_this(), call](ProfileManagerDelegate& delegate) { call(delegate, *self); });
}

} // namespace kivo
