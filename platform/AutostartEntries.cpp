/*
 * Keeps one process-wide opener and routes open() through it, answering null while none is
 * installed.
 */
#include "platform/AutostartEntries.h"

#include <atomic>

namespace kivo {
namespace {

std::atomic<std::shared_ptr<const AutostartEntries::Opener>> installedOpener;

} // namespace

std::unique_ptr<AutostartEntries> AutostartEntries::open(const QString& directory)
{
    // This reference keeps the opener alive during the call even if it is replaced meanwhile.
    const std::shared_ptr<const Opener> opener = installedOpener.load();
    return opener && *opener ? (*opener)(directory) : nullptr;
}

void AutostartEntries::installOpener(Opener opener)
{
    installedOpener.store(opener ? std::make_shared<const Opener>(std::move(opener)) : nullptr);
}

} // namespace kivo
