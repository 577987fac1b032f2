#pragma once

// Secrets kept in this process's memory only, for when no keyring can be reached. Nothing is
// ever written to disk.

#include "platform/SecretStore.h"

#include <QHash>
#include <QList>

#include <utility>

namespace kivo {

class MemorySecretStore final : public SecretStore {
public:
    MemorySecretStore();

    void storePassword(const QString& service, const QString& account, const QString& password, Callback done) override;
    void findPassword(const QString& service, const QString& account, Callback done) override;
    void findAccounts(const QString& service, Callback done) override;
    void deletePassword(const QString& service, const QString& account, Callback done) override;

    bool isMemoryOnly() const override { return true; }
    void setMemoryOnlyHandler(std::function<void()> handler) override;

private:
    void deliver(Callback done, SecretResult result);

    // Per service, (account, password) in the order the accounts were first stored.
    QHash<QString, QList<std::pair<QString, QString>>> m_items;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // lets late callbacks see the store is gone
};

} // namespace kivo
