#pragma once

// Named notifications within the process. Whoever posts a notification gives its name, the object
// it concerns (usually the sender) and a map of further information; observers register for a
// name, an object or both, and receive each matching notification either at once on the posting
// thread or on a queue of their choice.

#include "platform/DispatchQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace kivo {

class Notification {
public:
    Notification(QString name, std::shared_ptr<void> object, QVariantMap userInfo);

    const QString& name() const { return m_name; }
    // The object the notification is about; null when none. Observers that know the notification
    // know its type: std::static_pointer_cast<T>(notification.object()).
    const std::shared_ptr<void>& object() const { return m_object; }
    const QVariantMap& userInfo() const { return m_userInfo; }

private:
    QString m_name;
    std::shared_ptr<void> m_object;
    QVariantMap m_userInfo;
};

// One registration; the centre and the registrant's token share it.
class NotificationObserver;
using ObserverToken = std::shared_ptr<NotificationObserver>;

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Registers `block` for the notifications named `name` (empty: every name) about `object`
    // (null: any object, or none). The centre does not keep `object` alive, and matches it by
    // ownership: any std::shared_ptr sharing ownership with it is the same object.
    // With no `queue` the block runs on the posting thread before the post returns. With a queue
    // it runs on that queue: at once when the post is made on that queue, otherwise queued there;
    // a post never waits on another thread. The registration lasts until removeObserver(token).
    ObserverToken addObserverForName(const QString& name, const std::shared_ptr<void>& object,
                                     const std::shared_ptr<DispatchQueue>& queue, Block block);

    // The same, tied to an owner held weakly: the block receives the owner, and once the owner is
    // gone nothing runs and the registration is dropped.
    template <typename Owner>
    ObserverToken addObserverForName(
        const QString& name, const std::shared_ptr<void>& object, const std::shared_ptr<DispatchQueue>& queue,
        const std::shared_ptr<Owner>& owner,
        std::type_identity_t<std::function<void(const Notification&, const std::shared_ptr<Owner>&)>> block);

    // The same for an owner that is a QObject.
    template <typename Owner>
    requires std::is_base_of_v<QObject, Owner> ObserverToken addObserverForName(
        const QString& name, const std::shared_ptr<void>& object, const std::shared_ptr<DispatchQueue>& queue,
        Owner* owner, std::type_identity_t<std::function<void(const Notification&, Owner*)>> block);

    // Ends a registration: from now on its block is not started, also for notifications already
    // posted and still queued. A block running on another thread at this moment finishes.
    // Safe from inside any block, for its own registration or another's.
    void removeObserver(const ObserverToken& token);

    // Delivers a notification to every matching registration that exists when the post starts.
    void postNotificationName(const QString& name, const std::shared_ptr<void>& object = nullptr,
                              const QVariantMap& userInfo = {});

private:
    ObserverToken add(const QString& name, const std::shared_ptr<void>& object,
                      const std::shared_ptr<DispatchQueue>& queue, Block block, std::function<bool()> ownerAlive);

    std::mutex m_mutex;
    std::vector<ObserverToken> m_observers;
};

template <typename Owner>
ObserverToken NotificationCenter::addObserverForName(
    const QString& name, const std::shared_ptr<void>& object, const std::shared_ptr<DispatchQueue>& queue,
    const std::shared_ptr<Owner>& owner,
    std::type_identity_t<std::function<void(const Notification&, const std::shared_ptr<Owner>&)>> block)
{
    const std::weak_ptr<Owner> weakOwner = owner;
    return add(
        name, object, queue,
        [weakOwner, block = std::move(block)](const Notification& notification) {
            if (const std::shared_ptr<Owner> strongOwner = weakOwner.lock())
                block(notification, strongOwner);
        },
        [weakOwner] { return !weakOwner.expired(); });
}

template <typename Owner>
requires std::is_base_of_v<QObject, Owner> ObserverToken NotificationCenter::addObserverForName(
    const QString& name, const std::shared_ptr<void>& object, const std::shared_ptr<DispatchQueue>& queue, Owner* owner,
    std::type_identity_t<std::function<void(const Notification&, Owner*)>> block)
{
    const QPointer<Owner> guardedOwner = owner;
    return add(
        name, object, queue,
        [guardedOwner, block = std::move(block)](const Notification& notification) {
            if (Owner* liveOwner = guardedOwner.data())
                block(notification, liveOwner);
        },
        [guardedOwner] { return !guardedOwner.isNull(); });
}

} // namespace kivo
