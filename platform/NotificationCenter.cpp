/*
 * Matches posted notifications against a list of registrations and runs their blocks, directly or
 * on a queue. A post picks its targets under the centre's mutex and delivers after releasing it,
 * so blocks may post, add or remove. Each registration guards its block with a mutex of its own,
 * and an emptied block marks it as ended, which also stops deliveries still waiting in a queue.
 */
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace kivo {

// One registration. Its filters, queue and owner test are fixed at construction; only the block
// changes, once, when end() takes it.
class NotificationObserver {
public:
    NotificationObserver(const QString& name, const std::shared_ptr<void>& object, std::shared_ptr<DispatchQueue> queue,
                         NotificationCenter::Block block, std::function<bool()> ownerAlive)
        : m_name(name), m_object(object), m_anyObject(!object), m_queue(std::move(queue)),
          m_ownerAlive(std::move(ownerAlive)), m_block(std::move(block))
    {
    }

    bool matches(const Notification& notification) const
    {
        // An empty name accepts every notification.
        if (!m_name.isEmpty() && m_name != notification.name())
            return false;
        // Neither ordered before the other means the same owner. The weak reference keeps the
        // ownership record, so a new object at a dead one's address does not match. The separate
        // flag is needed because an empty reference alone would match only posts without an
        // object.
        return m_anyObject
            || (!m_object.owner_before(notification.object()) && !notification.object().owner_before(m_object));
    }

    // Whether the registration can still deliver: not removed, its owner (if any) alive.
    bool isLive() const
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_block)
                return false;
        }
        // postNotificationName() calls this under the centre's mutex, so the owner test must not
        // call back into the centre.
        return !m_ownerAlive || m_ownerAlive();
    }

    const std::shared_ptr<DispatchQueue>& queue() const { return m_queue; }

    void deliver(const Notification& notification) const
    {
        NotificationCenter::Block block;
        {
            std::lock_guard lock(m_mutex);
            // The block runs from a copy, outside the lock, so it can remove its own registration.
            // A removal during the run does not interrupt it.
            block = m_block;
        }
        if (block)
            block(notification);
    }

    // Answers the block so that the caller releases it (and what it holds) outside its locks.
    NotificationCenter::Block end()
    {
        std::lock_guard lock(m_mutex);
        // A second call finds nothing and returns an empty block.
        return std::exchange(m_block, nullptr);
    }

private:
    const QString m_name;
    const std::weak_ptr<void> m_object;
    const bool m_anyObject;
    const std::shared_ptr<DispatchQueue> m_queue; // null: on the posting thread
    const std::function<bool()> m_ownerAlive;     // null: no owner
    mutable std::mutex m_mutex;
    NotificationCenter::Block m_block; // null once removed
};

Notification::Notification(QString name, std::shared_ptr<void> object, QVariantMap userInfo)
    : m_name(std::move(name)), m_object(std::move(object)), m_userInfo(std::move(userInfo))
{
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers and posts may come from other static objects during exit.
    static auto* center = new NotificationCenter;
    return *center;
}

ObserverToken NotificationCenter::addObserverForName(const QString& name, const std::shared_ptr<void>& object,
                                                     const std::shared_ptr<DispatchQueue>& queue, Block block)
{
    return add(name, object, queue, std::move(block), nullptr);
}

ObserverToken NotificationCenter::add(const QString& name, const std::shared_ptr<void>& object,
                                      const std::shared_ptr<DispatchQueue>& queue, Block block,
                                      std::function<bool()> ownerAlive)
{
    auto token = std::make_shared<NotificationObserver>(name, object, queue, std::move(block), std::move(ownerAlive));
    std::lock_guard lock(m_mutex);
    // The list holds a strong reference, so dropping the token does not end the registration.
    m_observers.push_back(token);
    return token;
}

void NotificationCenter::removeObserver(const ObserverToken& token)
{
    if (!token)
        return;
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_observers, token);
    }
    // Comes after the centre's mutex is released: the returned block dies here, and destructors of
    // what it captured may call the centre.
    token->end();
}

void NotificationCenter::postNotificationName(const QString& name, const std::shared_ptr<void>& object,
                                              const QVariantMap& userInfo)
{
    const Notification notification(name, object, userInfo);
    std::vector<ObserverToken> targets;
    std::vector<ObserverToken> gone;
    {
        std::lock_guard lock(m_mutex);
        // One pass both drops dead registrations and collects targets in the order they were
        // added. Observers added after it miss this notification.
        std::erase_if(m_observers, [&](const ObserverToken& observer) {
            if (!observer->isLive()) {
                gone.push_back(observer);
                return true;
            }
            if (observer->matches(notification))
                targets.push_back(observer);
            return false;
        });
    }
    // Blocks of registrations whose owner is gone are released here, outside the centre's lock.
    for (const ObserverToken& observer : gone)
        observer->end();

    for (const ObserverToken& observer : targets) {
        const std::shared_ptr<DispatchQueue>& queue = observer->queue();
        // Without a queue, or when already on it, the block finishes before the next target is
        // handled. Otherwise the queued call keeps the observer and a copy of the notification
        // alive, and deliver() checks the block again when it runs.
        if (!queue || queue->isCurrent())
            observer->deliver(notification);
        else
            queue->async([observer, notification] { observer->deliver(notification); });
    }
}

} // namespace kivo
