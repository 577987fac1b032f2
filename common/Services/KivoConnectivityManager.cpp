/*
 * Folds two independent reports, network reachability and the push connection, into one number. A
 * report arrives on the main queue, is stored under the mutex in the field its observer was
 * registered for, and triggers a recomputation that posts only when the number changes.
 * Registration and posting both use shared_from_this(), so an instance must be owned by a
 * shared_ptr, as create() ensures.
 */
#include "common/Services/KivoConnectivityManager.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "push/Juggernaut/Juggernaut.h"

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

KivoConnectivityManager::~KivoConnectivityManager()
{
    // Possible here because stop() does without shared_from_this(), which would throw during
    // destruction.
    stop();
}

void KivoConnectivityManager::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_reachabilityObserver)
        m_reachabilityObserver =
            observe(NetworkReachabilityDidChangeNotification, NetworkReachabilityNotificationStatusKey,
                    &KivoConnectivityManager::m_reachabilityStatus);
    if (!m_juggernautObserver)
        m_juggernautObserver = observe(JuggernautConnectionStateNotification, JuggernautConnectionState,
                                       &KivoConnectivityManager::m_juggernautState);
}

ObserverToken KivoConnectivityManager::observe(const char* name, const char* key, int KivoConnectivityManager::*report)
{
    return NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(name), nullptr, DispatchQueue::main(), shared_from_this(),
        [key = QString::fromLatin1(key), report](const Notification& notification,
                                                 const std::shared_ptr<KivoConnectivityManager>& manager) {
            {
                std::lock_guard lock(manager->m_mutex);
                // The member pointer lets one handler serve both sources. A notification without
                // the key stores 0.
                manager.get()->*report = notification.userInfo().value(key).toInt();
            }
            manager->update();
        });
}

void KivoConnectivityManager::stop()
{
    std::lock_guard lock(m_mutex);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (ObserverToken* token : {&m_reachabilityObserver, &m_juggernautObserver}) {
        if (*token)
            center.removeObserver(*token);
        token->reset();
    }
}

void KivoConnectivityManager::update()
{
    std::lock_guard lock(m_mutex);
    KLOG_INFO("updating connectivity, _reachabilityStatus=%d _juggernautState=%d", m_reachabilityStatus,
              m_juggernautState);
    std::uint64_t computed = 3;
    // A connected push channel gives 3 whatever the reachability. Otherwise only an explicit "not
    // reachable" gives 1, and every other status gives 2.
    if (m_juggernautState != Juggernaut::StateConnected)
        computed = m_reachabilityStatus == Reachability::StatusNotReachable ? 1 : 2;
    if (computed == m_state)
        return;
    // Stored before posting, with the recursive mutex still held: a handler running on this thread
    // can call state() and reads the new value.
    m_state = computed;
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(kKivoConnectivityManagerNotificationName), shared_from_this(),
        {{QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState),
          QVariant::fromValue<qulonglong>(computed)}});
}

std::uint64_t KivoConnectivityManager::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void KivoConnectivityManager::setState(std::uint64_t state)
{
    std::lock_guard lock(m_mutex);
    // Posts nothing. The next update() compares its result with this value.
    m_state = state;
}

} // namespace kivo
