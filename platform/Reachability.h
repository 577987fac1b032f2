#pragma once

// Whether the network can be reached, as this desktop reports it. The application installs its
// desktop's monitor at launch; until then, and on a desktop without one, the status stays unknown
// and monitoring does nothing. Every change of the status is posted as
// NetworkReachabilityDidChangeNotification with the new status under
// NetworkReachabilityNotificationStatusKey.
//
// Thread-safe: the status may be read on any thread; monitoring starts and stops on the main
// thread. Installing is meant for launch (and tests); a source stays alive while anyone holds it.

#include <memory>

namespace kivo {

inline constexpr const char* NetworkReachabilityDidChangeNotification = "NetworkReachabilityDidChangeNotification";
inline constexpr const char* NetworkReachabilityNotificationStatusKey = "NetworkReachabilityNotificationStatusKey";

class Reachability {
public:
    enum Status : int {
        StatusUnknown = -1,
        StatusNotReachable = 0,
        // Any reachable network: this platform does not tell the kind of link apart.
        StatusReachable = 2,
    };

    virtual ~Reachability() = default;

    // Unknown until the first report.
    virtual int status() const = 0;
    // Follows the system's reports from now on, beginning with the present status. Main thread;
    // further calls do nothing.
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;

    // The installed monitor; null when none is.
    static std::shared_ptr<Reachability> installed();
    // Installs `reachability` (null: none) for the whole process.
    static void install(std::shared_ptr<Reachability> reachability);
    // The installed monitor's status; unknown without one.
    static int currentStatus();
};

} // namespace kivo
