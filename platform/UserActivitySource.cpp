/*
 * Keeps one maker for the whole process in an atomic shared pointer, so a maker being called stays
 * alive even if another is installed meanwhile.
 */
#include "platform/UserActivitySource.h"

#include <atomic>

namespace kivo {
namespace {

std::atomic<std::shared_ptr<const UserActivitySource::Maker>> installedMaker;

} // namespace

std::shared_ptr<UserActivitySource> UserActivitySource::makeInstalled()
{
    const std::shared_ptr<const Maker> maker = installedMaker.load();
    return maker && *maker ? (*maker)() : nullptr;
}

void UserActivitySource::installMaker(Maker maker)
{
    installedMaker.store(maker ? std::make_shared<const Maker>(std::move(maker)) : nullptr);
}

} // namespace kivo
