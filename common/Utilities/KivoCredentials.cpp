/*
 * Loads, saves and removes one e-mail and password pair through an asynchronous secret store.
 * Loading lists the service's accounts and then reads the password of the first; removal lists
 * them and then deletes one after another. The callbacks hold a shared pointer to the credentials
 * or the store, so the work survives the caller letting go. Those methods call shared_from_this(),
 * so an instance must be owned by a shared_ptr, as create() ensures. An item that is not found
 * counts as success throughout, except when saving.
 */
#include "common/Utilities/KivoCredentials.h"

#include "platform/Log.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>

namespace kivo {
namespace {

// Deletes the accounts one after the other. Every account is tried; the result is false when any
// of them could not be deleted.
void deleteAccounts(std::shared_ptr<SecretStore> store, QStringList accounts, bool ok, KivoCredentials::Completion done)
{
    // The end of the chain, reached at once when there was nothing to delete; the answer is then
    // the `ok` passed in.
    if (accounts.isEmpty()) {
        if (done)
            done(ok);
        return;
    }
    const QString account = accounts.takeFirst();
    // Taken first because the lambda below moves `store` away within the same call.
    auto* storeForCall = store.get();
    storeForCall->deletePassword(
        KivoCredentials::serviceName(), account,
        [store = std::move(store), accounts, ok, done = std::move(done)](const SecretResult& deleted) {
            // An account that is already gone is as good as deleted.
            const bool deletedOk = deleted.ok() || deleted.status == SecretStatus::NotFound;
            if (!deletedOk)
                KLOG_ERROR("%s failed to remove a stored credential: %s", "removeAllKeychainItems",
                           qUtf8Printable(deleted.error));
            // Continues only after the previous answer. If the first of two accounts fails and the
            // second succeeds, `ok` is false and then stays false, so the completion hears false.
            deleteAccounts(store, accounts, ok && deletedOk, done);
        });
}

// The accounts stored for the service (none when the store has none), or a failure, logged with
// what `operation` was about to do.
void listAccounts(SecretStore& store, const char* operation,
                  std::function<void(bool ok, const QStringList& accounts)> done)
{
    // `operation` is kept as a bare pointer until the store answers, so callers must pass text
    // that lives that long, such as a literal.
    store.findAccounts(KivoCredentials::serviceName(), [operation, done = std::move(done)](const SecretResult& found) {
        if (found.ok() || found.status == SecretStatus::NotFound) {
            done(true, found.accounts);
            return;
        }
        KLOG_ERROR("%s failed to list the stored credentials: %s", operation, qUtf8Printable(found.error));
        done(false, {});
    });
}

} // namespace

std::shared_ptr<KivoCredentials> KivoCredentials::create(std::shared_ptr<SecretStore> store)
{
    return std::make_shared<KivoCredentials>(store ? std::move(store) : SecretStore::standardStore());
}

void KivoCredentials::load(std::function<void(const std::shared_ptr<KivoCredentials>&, bool ok)> done,
                           std::shared_ptr<SecretStore> store)
{
    auto credentials = create(std::move(store));
    // The lambda holds the credentials until the load ends; they are handed over even when it
    // failed, with `ok` false.
    credentials->loadFromKeychain([credentials, done = std::move(done)](bool ok) {
        if (done)
            done(credentials, ok);
    });
}

KivoCredentials::KivoCredentials(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) { }

QString KivoCredentials::serviceName()
{
    // Read afresh on each call, so changing the application's name later makes the lookups use
    // another service.
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("KivoTesting") : name;
}

void KivoCredentials::loadFromKeychain(Completion done)
{
    auto self = shared_from_this();
    listAccounts(*m_store, "loadFromKeychain",
                 [self, done = std::move(done)](bool listed, const QStringList& accounts) {
                     // With no account the answer is true, with a failed listing false; either way
                     // the e-mail and password keep their present values.
                     if (!listed || accounts.isEmpty()) {
                         if (done)
                             done(listed);
                         return;
                     }
                     const QString account = accounts.first();
                     self->m_store->findPassword(
                         serviceName(), account, [self, account, done = std::move(done)](const SecretResult& password) {
                             const bool ok = password.ok() || password.status == SecretStatus::NotFound;
                             if (!ok)
                                 KLOG_WARNING("%s failed to read the stored password: %s", "loadFromKeychain",
                                              qUtf8Printable(password.error));
                             // The e-mail is taken over even when the password could not be read.
                             // The password is then null, and `ok` tells a missing one (true) from
                             // a failed read (false).
                             self->m_email = account;
                             self->m_password = password.ok() ? password.password : QString();
                             if (done)
                                 done(ok);
                         });
                 });
}

void KivoCredentials::save(Completion done)
{
    if (m_email.isEmpty()) {
        removeAllKeychainItems(std::move(done));
        return;
    }
    auto self = shared_from_this();
    // Qt tells a null string from an empty one; the store is given an empty one, never null.
    const QString password = m_password.isNull() ? QString(QLatin1String("")) : m_password;
    // The captured `self` is not used in the callback; it keeps the credentials alive until the
    // store answers.
    m_store->storePassword(
        serviceName(), m_email, password, [self, done = std::move(done)](const SecretResult& stored) {
            if (!stored.ok())
                KLOG_ERROR("%s failed to save the credentials: %s", "save", qUtf8Printable(stored.error));
            if (done)
                done(stored.ok());
        });
}

void KivoCredentials::removeAllKeychainItems(Completion done)
{
    auto self = shared_from_this();
    listAccounts(*m_store, "removeAllKeychainItems",
                 [self, done = std::move(done)](bool listed, const QStringList& accounts) {
                     if (!listed) {
                         if (done)
                             done(false);
                         return;
                     }
                     deleteAccounts(self->m_store, accounts, true, done);
                 });
}

} // namespace kivo
