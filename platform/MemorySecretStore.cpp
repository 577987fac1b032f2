/*
 * Keeps passwords in a hash of lists and answers each request through a callback on the main
 * queue. The hash is read or changed at once, during the call; only the answer is queued, by
 * deliver(). The hash has no lock, so calls must not overlap.
 */
#include "platform/MemorySecretStore.h"

#include "platform/DispatchQueue.h"

namespace kivo {

MemorySecretStore::MemorySecretStore() = default;

void MemorySecretStore::deliver(Callback done, SecretResult result)
{
    // The callback runs later, even for a caller on the main queue. It holds the store's flag
    // weakly, so an answer still queued when the store is destroyed is dropped.
    DispatchQueue::main()->async(
        [alive = std::weak_ptr<bool>(m_alive), done = std::move(done), result = std::move(result)] {
            if (!alive.expired() && done)
                done(result);
        });
}

void MemorySecretStore::storePassword(const QString& service, const QString& account, const QString& password,
                                      Callback done)
{
    // Adds an empty list for a new service. A known account keeps its place and only its password
    // changes, so names stay unique.
    auto& accounts = m_items[service];
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& item) { return item.first == account; });
    if (it != accounts.end())
        it->second = password;
    else
        accounts.append({account, password});
    deliver(std::move(done), {SecretStatus::Ok, {}, {}, {}});
}

void MemorySecretStore::findPassword(const QString& service, const QString& account, Callback done)
{
    SecretResult result{SecretStatus::NotFound, {}, {}, {}};
    // An unknown service gives an empty list and leaves the status at NotFound.
    for (const auto& [name, password] : m_items.value(service)) {
        if (name == account) {
            result.status = SecretStatus::Ok;
            result.password = password;
        }
    }
    deliver(std::move(done), std::move(result));
}

void MemorySecretStore::findAccounts(const QString& service, Callback done)
{
    // An unknown service is no error here: the answer is Ok with no accounts.
    SecretResult result{SecretStatus::Ok, {}, {}, {}};
    for (const auto& item : m_items.value(service))
        result.accounts.append(item.first);
    deliver(std::move(done), std::move(result));
}

void MemorySecretStore::deletePassword(const QString& service, const QString& account, Callback done)
{
    auto found = m_items.find(service);
    const bool removed =
        found != m_items.end() && found->removeIf([&](const auto& item) { return item.first == account; }) > 0;
    // Removes the service along with its last account.
    if (found != m_items.end() && found->isEmpty())
        m_items.erase(found);
    deliver(std::move(done), {removed ? SecretStatus::Ok : SecretStatus::NotFound, {}, {}, {}});
}

void MemorySecretStore::setMemoryOnlyHandler(std::function<void()> handler)
{
    // The store is memory-only from the start, so the handler is queued once right away and not
    // kept for later.
    DispatchQueue::main()->async([alive = std::weak_ptr<bool>(m_alive), handler = std::move(handler)] {
        if (!alive.expired() && handler)
            handler();
    });
}

} // namespace kivo
