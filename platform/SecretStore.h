#pragma once

// The store of secrets: a password per (service, account), as the desktop's keyring keeps them.
//
// Every operation is asynchronous: it returns at once and calls its callback later, on the main
// thread. Operations are started on the main thread. Callbacks of a store that has been
// destroyed are not called.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kivo {

enum class SecretStatus {
    Ok,
    NotFound, // no password for the account (find, delete)
    TimedOut, // the keyring did not answer in time; the operation was abandoned
    Failed,   // the keyring refused or failed; `error` says why
};

struct SecretResult {
    SecretStatus status = SecretStatus::Failed;
    QString password;     // found by findPassword()
    QStringList accounts; // found by findAccounts(), the oldest item first
    QString error;        // what went wrong; never contains a secret

    bool ok() const { return status == SecretStatus::Ok; }
};

class SecretStore {
public:
    using Callback = std::function<void(const SecretResult&)>;

    virtual ~SecretStore() = default;

    // The process-wide store: the desktop's Secret Service, or memory when none is reachable.
    static std::shared_ptr<SecretStore> standardStore();

    // Stores the password, replacing the account's earlier one.
    virtual void storePassword(const QString& service, const QString& account, const QString& password,
                               Callback done) = 0;
    virtual void findPassword(const QString& service, const QString& account, Callback done) = 0;
    virtual void findAccounts(const QString& service, Callback done) = 0;
    virtual void deletePassword(const QString& service, const QString& account, Callback done) = 0;

    // Starts reaching the keyring ahead of the first operation, on the store's own thread; callable
    // from any thread, before the application object exists. Operations answer the same without it.
    virtual void prepare() { }

    // True when secrets last only as long as this process (no keyring could be reached).
    virtual bool isMemoryOnly() const = 0;
    // Called once on the main thread when the store turns memory-only; right away (queued) when it
    // already is.
    virtual void setMemoryOnlyHandler(std::function<void()> handler) = 0;
};

} // namespace kivo
