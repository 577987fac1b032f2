#pragma once

// Whether the network can be reached, as the system reports it: this desktop's Reachability. One
// monitor for the process, which the application installs at launch; every change of its status is
// posted as NetworkReachabilityDidChangeNotification with the new status under
// NetworkReachabilityNotificationStatusKey.
//
// The system's network information service is followed where it has a back end with reachability;
// elsewhere the network interfaces are looked at periodically. Tests report statuses of their own
// through setStatus.

#include "platform/Reachability.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

namespace kivo {

class Timer;

class NetworkReachability final : public Reachability {
public:
    static NetworkReachability& shared();

    NetworkReachability();
    ~NetworkReachability() override;
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    int status() const override { return m_status; }
    // Takes a report: a status that differs from the last one is stored and posted.
    void setStatus(int status);

    void startMonitoring() override;
    void stopMonitoring() override;
    bool isMonitoring() const;

    // What the network interfaces say: reachable when one that is up and running, other than the
    // loopback, has an address beyond its own link.
    static int statusFromInterfaces();

private:
    std::atomic<int> m_status{StatusUnknown};
    mutable std::recursive_mutex m_mutex; // guards the monitoring state and orders the posts
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<Timer> m_pollTimer;
};

} // namespace kivo
