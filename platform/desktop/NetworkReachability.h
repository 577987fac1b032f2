#pragma once

// Whether the network can be reached, as the system reports it. One monitor for the process;
// every change of its status is posted as NetworkReachabilityDidChangeNotification with the new
// status under NetworkReachabilityNotificationStatusKey.
//
// The system's network information service is followed where it has a back end with reachability;
// elsewhere the network interfaces are looked at periodically. Tests report statuses of their own
// through setStatus.

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

namespace kivo {

class Timer;

inline constexpr const char* NetworkReachabilityDidChangeNotification = "NetworkReachabilityDidChangeNotification";
inline constexpr const char* NetworkReachabilityNotificationStatusKey = "NetworkReachabilityNotificationStatusKey";

class NetworkReachability {
public:
    enum Status : int {
        StatusUnknown = -1,
        StatusNotReachable = 0,
        // Any reachable network: this platform does not tell the kind of link apart.
        StatusReachable = 2,
    };

    static NetworkReachability& shared();

    NetworkReachability();
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    // Unknown until the first report.
    int status() const { return m_status; }
    // Takes a report: a status that differs from the last one is stored and posted.
    void setStatus(int status);

    // Follows the system's reports from now on, beginning with the present status. Main thread;
    // further calls do nothing.
    void startMonitoring();
    void stopMonitoring();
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
