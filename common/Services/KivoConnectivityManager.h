#pragma once

// One connectivity state for the user interface, made of whether the network is reachable and
// whether the push channel is connected:
//   1  no network (push channel not connected, network not reachable)
//   2  network up, push channel not connected
//   3  push channel connected
// 0 until the first report of either source. Every change is posted as
// kKivoConnectivityManagerNotificationName, with the manager as object and the new state under
// kKivoConnectivityManagerNotificationKeyState.

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace kivo {

inline constexpr const char* kKivoConnectivityManagerNotificationName = "kKivoConnectivityManagerNotificationName";
inline constexpr const char* kKivoConnectivityManagerNotificationKeyState =
    "kKivoConnectivityManagerNotificationKeyState";

class KivoConnectivityManager : public std::enable_shared_from_this<KivoConnectivityManager> {
public:
    static std::shared_ptr<KivoConnectivityManager> sharedInstance();
    static std::shared_ptr<KivoConnectivityManager> create();
    ~KivoConnectivityManager();
    KivoConnectivityManager(const KivoConnectivityManager&) = delete;
    KivoConnectivityManager& operator=(const KivoConnectivityManager&) = delete;

    // Follows the reachability reports and the push channel's connection state, on the main
    // queue. Each source is registered once however often this is called.
    void start();
    // Follows neither any more.
    void stop();
    // Recomputes the state from the last reports; a change is stored and posted.
    void update();

    std::uint64_t state() const;
    void setState(std::uint64_t state);

private:
    KivoConnectivityManager() = default;
    // Stores each report of `name` (the value under `key`) into `report`, then updates.
    ObserverToken observe(const char* name, const char* key, int KivoConnectivityManager::*report);

    mutable std::recursive_mutex m_mutex;
    std::uint64_t m_state = 0;
    int m_reachabilityStatus = 0;
    int m_juggernautState = 0;
    ObserverToken m_reachabilityObserver;
    ObserverToken m_juggernautObserver;
};

} // namespace kivo
