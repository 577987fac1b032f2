/*
 * Picks the system proxy that applies, looks up its credentials and passes the finished record to
 * a completion. The record is a plain struct copied from lambda to lambda, and its copies share
 * the same heap texts. Only the copy that reaches deliver() is handed over or cleared, which keeps
 * one owner. A failure in the secret store is logged and costs the record its credentials, not the
 * proxy itself.
 */
#include "common/Utilities/SystemProxy.h"

#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/SecretStore.h"

#include <cstdlib>
#include <cstring>

namespace kivo {
namespace {

char* copyText(const QString& text)
{
    // The copy is allocated by strdup and belongs to the record; empty text becomes null.
    return text.isEmpty() ? nullptr : strdup(text.toUtf8().constData());
}

bool applies(const SystemProxyEntry& entry)
{
    // Checks that a port is present, which the later `*chosen->port` relies on.
    return entry.enabled && entry.port && !entry.host.isEmpty();
}

// Without a completion nobody would take over the texts, so they are released here.
void deliver(const ProxyParamCompletion& done, proxy_param_s record)
{
    if (done)
        done(record);
    else
        proxy_param_clear(record);
}

// Fills in the credentials of `account` and hands the record on.
void withPassword(const std::shared_ptr<SecretStore>& store, proxy_param_s record, const QString& account,
                  ProxyParamCompletion done)
{
    if (account.isEmpty()) {
        deliver(done, record);
        return;
    }
    store->findPassword(kKivoProxySettingsService, account,
                        [record, account, done = std::move(done)](const SecretResult& found) mutable {
                            // User and password are set together, and only when a password was
                            // found; an account without one leaves both untouched.
                            if (found.ok()) {
                                record.user = copyText(account);
                                record.password = copyText(found.password);
                            } else if (found.status != SecretStatus::NotFound) {
                                KLOG_WARNING("%s failed to read the proxy password: %s", "systemProxyParam",
                                             qUtf8Printable(found.error));
                            }
                            deliver(done, record);
                        });
}

} // namespace

void systemProxyParam(ProxyParamCompletion done)
{
    systemProxyParam(ProxySettingsSource::currentSettings(), SecretStore::standardStore(), std::move(done));
}

// Unlike in saveProxyPassword(), a null store is not replaced here, so callers must pass a real
// one.
void systemProxyParam(const SystemProxySettings& settings, const std::shared_ptr<SecretStore>& store,
                      ProxyParamCompletion done)
{
    proxy_param_s record;
    proxy_param_init(&record);

    // The order of the entries is the priority. With HTTPS disabled and both HTTP and SOCKS
    // usable, HTTP wins. An HTTPS entry is recorded as PROXY_TYPE_HTTP too.
    const struct {
        const SystemProxyEntry& entry;
        proxy_type type;
    } kinds[] = {
        {settings.https, PROXY_TYPE_HTTP}, {settings.http, PROXY_TYPE_HTTP}, {settings.socks, PROXY_TYPE_SOCKS}};
    const SystemProxyEntry* chosen = nullptr;
    for (const auto& kind : kinds) {
        if (applies(kind.entry)) {
            chosen = &kind.entry;
            record.type = kind.type;
            break;
        }
    }
    if (!chosen) {
        // Goes through the main queue even though the answer is already known, so that it arrives
        // there as in the other cases.
        DispatchQueue::main()->async([record, done = std::move(done)] { deliver(done, record); });
        return;
    }
    record.host = copyText(chosen->host);
    record.port = *chosen->port;

    if (!chosen->user.isEmpty()) {
        // Copied because `settings` is only a reference and may be gone when the queued lambda
        // runs.
        const QString account = chosen->user;
        DispatchQueue::main()->async([store, record, account, done = std::move(done)]() mutable {
            withPassword(store, record, account, std::move(done));
        });
        return;
    }
    store->findAccounts(
        kKivoProxySettingsService, [store, record, done = std::move(done)](const SecretResult& found) mutable {
            if (!found.ok() && found.status != SecretStatus::NotFound)
                KLOG_WARNING("%s failed to list the proxy accounts: %s", "systemProxyParam",
                             qUtf8Printable(found.error));
            // A failed or empty listing gives an empty account, and withPassword() then delivers
            // the record without credentials.
            const QString account = found.ok() && !found.accounts.isEmpty() ? found.accounts.first() : QString();
            withPassword(store, record, account, std::move(done));
        });
}

void saveProxyPassword(const QString& account, const QString& password, std::function<void(bool ok)> done,
                       const std::shared_ptr<SecretStore>& store)
{
    // Uses the same service as the lookup above, so systemProxyParam() can find the password under
    // this account.
    const std::shared_ptr<SecretStore> target = store ? store : SecretStore::standardStore();
    target->storePassword(kKivoProxySettingsService, account, password,
                          [done = std::move(done)](const SecretResult& stored) {
                              if (!stored.ok())
                                  KLOG_ERROR("%s failed to save the proxy password: %s", "saveProxyPassword",
                                             qUtf8Printable(stored.error));
                              if (done)
                                  done(stored.ok());
                          });
}

} // namespace kivo
