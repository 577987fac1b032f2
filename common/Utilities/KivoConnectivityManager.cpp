/*
 * Combines network reachability and the Juggernaut connection state into one connectivity value
 * and announces its changes. start() registers an observer for each of the two notifications; each
 * observer stores its reported number and calls update(), which recomputes the value and posts
 * only when it differs. mutex_ guards the reports, the tokens and the value. start() uses
 * shared_from_this(), so the object must already be owned by a shared_ptr, as create() arranges.
 */
#include "KivoConnectivityManager.h"

#include "DispatchQueue.h"
#include "Juggernaut.h"
#include "Log.h"
#include "NetworkReachability.h"

namespace kivo {

std::shared_ptr<KivoConnectivityManager> KivoConnectivityManager::sharedInstance()
{
    static const std::shared_ptr<KivoConnectivityManager> instance = create();
    return instance;
}

std::shared_ptr<KivoConnectivityManager> KivoConnectivityManager::create()
{
    return std::shared_ptr<KivoConnectivityManager>(new KivoConnectivityManager);
}

KivoConnectivityManager::~KivoConnectivityManager() { stop(); }

void KivoConnectivityManager::start()
{
    std::lock_guard lock(mutex_);
    // Each token is checked on its own, so a repeated start() does not register a second observer.
    if (!reachabilityObserver_)
        reachabilityObserver_ = observe(NetworkReachabilityDidChangeNotification, NetworkReachabilityNotificationStatusKey,
                                        &KivoConnectivityManager::reachabilityStatus_);
    if (!juggernautObserver_)
        juggernautObserver_ = observe(JuggernautConnectionStateNotification, JuggernautConnectionState,
                                      &KivoConnectivityManager::juggernautState_);
}

// `report` points to the member that receives the number, which lets both notifications share this
// code.
ObserverToken KivoConnectivityManager::observe(const char* name, const char* key, int KivoConnectivityManager::*report)
{
    return NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(name), nullptr, DispatchQueue::main(), shared_from_this(),
        [key = QString::fromLatin1(key), report](const Notification& notification,
                                                 const std::shared_ptr<KivoConnectivityManager>& manager) {
            {
                // The lock ends with this inner block because update() takes the same mutex
                // itself.
                std::lock_guard lock(manager->mutex_);
                manager.get()->*report = notification.userInfo().value(key).toInt();
            }
            manager->update();
        });
}

void KivoConnectivityManager::stop()
{
    std::lock_guard lock(mutex_);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (ObserverToken* token : {&reachabilityObserver_, &juggernautObserver_}) {
        if (*token)
            center.removeObserver(*token);
        token->reset();
    }
}

void KivoConnectivityManager::update()
{
    std::lock_guard lock(mutex_);
    KLOG_INFO("updating connectivity, _reachabilityStatus=%d _juggernautState=%d", reachabilityStatus_,
              juggernautState_);
    // A connected Juggernaut gives 3 whatever the reachability. Otherwise the value is 1 when the
    // network is not reachable and 2 for any other reachability status.
    std::uint64_t computed = 3;
    if (juggernautState_ != Juggernaut::StateConnected)
        computed = reachabilityStatus_ == NetworkReachability::StatusNotReachable ? 1 : 2;
    if (computed == state_)
        return;
    state_ = computed;
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(kKivoConnectivityManagerNotificationName), shared_from_this(),
        {{QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState), QVariant::fromValue<qulonglong>(computed)}});
}

std::uint64_t KivoConnectivityManager::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void KivoConnectivityManager::setState(std::uint64_t state)
{
    std::lock_guard lock(mutex_);
    // Posts nothing. After setState(2), an update() that also computes 2 returns early and stays
    // silent too.
    state_ = state;
}

} // namespace kivo
