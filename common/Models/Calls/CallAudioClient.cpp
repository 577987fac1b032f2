/*
 * Keeps the process's audio client in one function-local slot, which the setter replaces and the
 * getter copies out.
 */
#include "common/Models/Calls/CallAudioClient.h"

#include "platform/DispatchQueue.h"

namespace kivo {
namespace {

// Main thread only, like the client itself.
std::shared_ptr<CallAudioClient>& installedAudioClient()
{
    // Never deleted, so no static destructor releases the client at exit.
    static auto* client = new std::shared_ptr<CallAudioClient>;
    return *client;
}

} // namespace

std::shared_ptr<CallAudioClient> CallAudioClient::sharedInstance()
{
    return installedAudioClient();
}

void CallAudioClient::setSharedInstance(std::shared_ptr<CallAudioClient> client)
{
    installedAudioClient() = std::move(client);
}

std::shared_ptr<DispatchQueue> CallAudioClient::sharedDispatchQueue()
{
    return DispatchQueue::main();
}

} // namespace kivo
