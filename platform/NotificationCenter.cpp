#include "NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace kivo {

class NotificationObserver {
public:
    NotificationObserver(const QString& name, const std::shared_ptr<void>& object,
                         std::shared_ptr<DispatchQueue> queue, NotificationCenter::Block block,
                         std::function<bool()> ownerAlive)
        : name_(name), object_(object), anyObject_(!object), queue_(std::move(queue)),
          ownerAlive_(std::move(ownerAlive)), block_(std::move(block))
    {
    }

    bool matches(const Notification& notification) const
    {
        if (!name_.isEmpty() && name_ != notification.name())
            return false;
        return anyObject_ || (!object_.owner_before(notification.object())
                              && !notification.object().owner_before(object_));
    }

    // Whether the registration can still deliver: not removed, its owner (if any) alive.
    bool isLive() const
    {
        {
            std::lock_guard lock(mutex_);
            if (!block_)
                return false;
        }
        return !ownerAlive_ || ownerAlive_();
    }

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

    void deliver(const Notification& notification) const
    {
        NotificationCenter::Block block;
        {
            std::lock_guard lock(mutex_);
            block = block_;
        }
        if (block)
            block(notification);
    }

    // Answers the block so that the caller releases it (and what it holds) outside its locks.
    NotificationCenter::Block end()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(block_, nullptr);
    }

private:
    const QString name_;
    const std::weak_ptr<void> object_;
    const bool anyObject_;
    const std::shared_ptr<DispatchQueue> queue_;  // null: on the posting thread
    const std::function<bool()> ownerAlive_;      // null: no owner
    mutable std::mutex mutex_;
    NotificationCenter::Block block_;              // null once removed
};

Notification::Notification(QString name, std::shared_ptr<void> object, QVariantMap userInfo)
    : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo))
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

ObserverToken NotificationCenter::addObserverForName(const QString& name,
                                                     const std::shared_ptr<void>& object,
                                                     const std::shared_ptr<DispatchQueue>& queue,
                                                     Block block)
{
    return add(name, object, queue, std::move(block), nullptr);
}

ObserverToken NotificationCenter::add(const QString& name, const std::shared_ptr<void>& object,
                                      const std::shared_ptr<DispatchQueue>& queue, Block block,
                                      std::function<bool()> ownerAlive)
{
    auto token = std::make_shared<NotificationObserver>(name, object, queue, std::move(block),
                                                        std::move(ownerAlive));
    std::lock_guard lock(mutex_);
    observers_.push_back(token);
    return token;
}

void NotificationCenter::removeObserver(const ObserverToken& token)
{
    if (!token)
        return;
    {
        std::lock_guard lock(mutex_);
        std::erase(observers_, token);
    }
    token->end();
}

void NotificationCenter::postNotificationName(const QString& name,
                                              const std::shared_ptr<void>& object,
                                              const QVariantMap& userInfo)
{
    const Notification notification(name, object, userInfo);
    std::vector<ObserverToken> targets;
    std::vector<ObserverToken> gone;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [&](const ObserverToken& observer) {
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
        if (!queue || queue->isCurrent())
            observer->deliver(notification);
        else
            queue->async([observer, notification] { observer->deliver(notification); });
    }
}

} // namespace kivo
