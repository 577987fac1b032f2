/*
 * Holds the one installed screen-sharing library and forwards the static operations of
 * CallScreenClient to it. setLibrary has to run first; until then initialization fails and no
 * client is made.
 */
#include "common/Models/Calls/CallScreenClient.h"

#include "platform/Log.h"

namespace kivo {
namespace {

// Main thread only, like the clients themselves.
std::shared_ptr<CallScreenClient::Library>& installedScreenLibrary()
{
    // Allocated once and not deleted, so the holder is not destroyed with other statics at process
    // exit.
    static auto* library = new std::shared_ptr<CallScreenClient::Library>;
    return *library;
}

} // namespace

std::shared_ptr<CallScreenClient::Library> CallScreenClient::library()
{
    return installedScreenLibrary();
}

void CallScreenClient::setLibrary(std::shared_ptr<Library> library)
{
    installedScreenLibrary() = std::move(library);
}

bool CallScreenClient::globalInitialize()
{
    // The local copy keeps the library alive through the call, even if setLibrary replaces it
    // meanwhile.
    const std::shared_ptr<Library> screen = installedScreenLibrary();
    if (!screen) {
        KLOG_ERROR("%s: no screen-sharing library", "globalInitialize");
        return false;
    }
    return screen->globalInitialize();
}

void CallScreenClient::globalTerminate()
{
    if (const std::shared_ptr<Library> screen = installedScreenLibrary())
        screen->globalTerminate();
}

std::shared_ptr<CallScreenClient> CallScreenClient::initWithURL(const QString& url, const QString& token,
                                                                quint64 profileId, const QString& displayName,
                                                                const proxy_param_s* proxy)
{
    const std::shared_ptr<Library> screen = installedScreenLibrary();
    // Callers must be ready for null, the result when no library is installed.
    return screen ? screen->initWithURL(url, token, profileId, displayName, proxy) : nullptr;
}

} // namespace kivo
