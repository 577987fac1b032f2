/*
 * Holds the process's one monitor in an atomic shared pointer that threads can read while
 * install() replaces it.
 */
#include "platform/Reachability.h"

#include <atomic>

namespace kivo {
namespace {

std::atomic<std::shared_ptr<Reachability>> installedReachability;

} // namespace

std::shared_ptr<Reachability> Reachability::installed()
{
    return installedReachability.load();
}

void Reachability::install(std::shared_ptr<Reachability> reachability)
{
    installedReachability.store(std::move(reachability));
}

int Reachability::currentStatus()
{
    // One load serves both the null check and the call, and keeps the monitor alive between them.
    const std::shared_ptr<Reachability> reachability = installed();
    return reachability ? reachability->status() : StatusUnknown;
}

} // namespace kivo
