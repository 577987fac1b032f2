#pragma once

// Secrets in the desktop's keyring through the freedesktop Secret Service (libsecret).
//
// Items carry the attributes "service" and "account" and are stored in the default collection.
// The keyring is called on a thread of the store's own, one call at a time, so the main thread
// never waits for it. An operation the keyring has not answered within the time-out is cancelled
// and reported as TimedOut.
//
// When no Secret Service can be reached (no session bus, nobody providing the service, or no client
// library on the machine: it is loaded at the first operation, see SecretServiceLibrary), the
// store logs one warning, turns memory-only and keeps secrets in this process's memory from then
// on; it never falls back to a file.

#include "platform/MemorySecretStore.h"
#include "platform/SecretStore.h"

#include <chrono>

namespace kivo {

class Clock;

class SecretServiceStore final : public SecretStore {
public:
    // Long enough for a person to answer the keyring's unlock prompt.
    static constexpr std::chrono::milliseconds DefaultTimeout{30000};

    // `clock` runs the time-outs (the system clock when null).
    explicit SecretServiceStore(std::chrono::milliseconds timeout = DefaultTimeout,
                                std::shared_ptr<Clock> clock = nullptr);
    ~SecretServiceStore() override;

    void storePassword(const QString& service, const QString& account, const QString& password, Callback done) override;
    void findPassword(const QString& service, const QString& account, Callback done) override;
    void findAccounts(const QString& service, Callback done) override;
    void deletePassword(const QString& service, const QString& account, Callback done) override;

    void prepare() override;
    bool isMemoryOnly() const override;
    void setMemoryOnlyHandler(std::function<void()> handler) override;

    struct Operation;
    struct Core;

private:
    void start(Operation operation, Callback done);

    std::shared_ptr<Core> m_core;
};

} // namespace kivo
