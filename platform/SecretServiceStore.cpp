/*
 * Sends each password operation to a serial background queue and brings its result back to the
 * main thread, where a table of pending operations decides who answers the caller. start() gives
 * an operation an id, a cancel token and a timer, then queues perform(), which loads the library,
 * connects and makes the blocking call. Whichever comes first, the result in finish() or the timer
 * in expire(), takes the entry out of the table, so the other finds nothing and the callback runs
 * at most once. An outcome marked unavailable turns the store memory-only and replays the
 * operation there, so its caller still gets an answer.
 */
#include "platform/SecretServiceStore.h"

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/SecretServiceLibrary.h"
#include "platform/Timer.h"

#include <QByteArray>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace kivo {

// One request to the keyring, with its own copies of what it needs.
struct SecretServiceStore::Operation {
    enum class Kind { Store, Find, Accounts, Delete } kind;
    QString service;
    QString account;
    // Filled for Store only; the other kinds leave it empty.
    QString password;

    // Replays the request on another store with the original callback. start() and finish() use it
    // to hand work to the in-memory store.
    void runOn(SecretStore& store, Callback done) const
    {
        switch (kind) {
        case Kind::Store: store.storePassword(service, account, password, std::move(done)); break;
        case Kind::Find: store.findPassword(service, account, std::move(done)); break;
        case Kind::Accounts: store.findAccounts(service, std::move(done)); break;
        case Kind::Delete: store.deletePassword(service, account, std::move(done)); break;
        }
    }
};

// The keyring work, off the main thread. A named namespace: the store's state below holds its
// connection and cancel tokens.
namespace secret_service_store {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Cancels one operation from the main thread. Its GIO cancellable is made on the keyring thread
// once the library is loaded there; a cancel that comes before stops the operation from starting.
class CancelToken {
public:
    // Runs when both the pending entry and the queued work have let go, so the cancellable
    // outlives a blocking call that is still using it.
    ~CancelToken()
    {
        if (m_cancellable)
            m_library->object_unref(m_cancellable);
    }

    void cancel()
    {
        // The lock orders this against begin(): either the flag is set first and begin() returns
        // null, or the cancellable exists already and is cancelled here.
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        if (m_cancellable)
            m_library->cancellable_cancel(m_cancellable);
    }

    // Keyring thread: the cancellable for the operation, or null when it was cancelled already.
    GCancellable* begin(const SecretServiceLibrary& library)
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return nullptr;
        if (!m_cancellable) {
            m_library = &library;
            m_cancellable = library.cancellable_new();
        }
        // Borrowed by the caller; the token keeps the reference and drops it in its destructor.
        return m_cancellable;
    }

private:
    std::mutex m_mutex;
    bool m_cancelled = false;
    // Set together with m_cancellable, which can only be cancelled and released through it.
    const SecretServiceLibrary* m_library = nullptr;
    GCancellable* m_cancellable = nullptr;
};

const SecretSchema& passwordSchema()
{
    // Zero-initialised first, because libsecret takes the first attribute with a null name as the
    // end of the list. With SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming
    // it would hide items stored before.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.kivo.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// What the keyring thread reports back for one operation.
struct Outcome {
    SecretResult result;
    bool unavailable = false; // no Secret Service could be reached
};

// The keyring thread's connection. Used only on that thread.
struct Connection {
    const SecretServiceLibrary* library = nullptr;
    SecretService* service = nullptr;
    // Drops the reference connect() kept. `library` is set whenever `service` is, since connect()
    // runs only after loadLibrary() has succeeded.
    ~Connection()
    {
        if (service)
            library->object_unref(service);
    }
};

QString errorText(const GError* error)
{
    // A call can fail without filling in an error, so null gets a fixed text.
    return QString::fromUtf8(error ? error->message : "unknown error");
}

// The error domain is fetched through the loaded library, where the G_IO_ERROR macro would call
// GIO directly. A null error matches nothing and gives false.
bool isCancelled(const SecretServiceLibrary& lib, const GError* error)
{
    return g_error_matches(error, lib.io_error_quark(), G_IO_ERROR_CANCELLED);
}

// The bus or the service went away after it had been reached.
bool meansServiceGone(const SecretServiceLibrary& lib, const GError* error)
{
    return g_error_matches(error, lib.dbus_error_quark(), G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, lib.dbus_error_quark(), G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, lib.io_error_quark(), G_IO_ERROR_CLOSED);
}

// Cancellation is tested first: it comes from expire() or from the store's destruction, and must
// leave `unavailable` false so that a slow keyring does not turn the store memory-only. A null
// error matches no domain and ends as Failed with the fixed text.
Outcome failure(const SecretServiceLibrary& lib, const GError* error)
{
    Outcome outcome;
    if (isCancelled(lib, error)) {
        outcome.result.status = SecretStatus::TimedOut;
        outcome.result.error = QStringLiteral("the keyring did not answer in time");
    } else {
        outcome.result.status = SecretStatus::Failed;
        outcome.result.error = errorText(error);
        outcome.unavailable = meansServiceGone(lib, error);
    }
    return outcome;
}

Outcome success(SecretStatus status = SecretStatus::Ok)
{
    Outcome outcome;
    outcome.result.status = status;
    return outcome;
}

// Attributes that name one item, or all items of a service when `account` is null.
struct Attributes {
    // The table has no free functions and holds bare pointers into the two byte arrays, so those
    // must stay alive and unchanged as long as the table is in use.
    Attributes(const QString& service, const QString* account)
        : serviceText(service.toUtf8()), accountText(account ? account->toUtf8() : QByteArray()),
          table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), serviceText.data());
        // An empty account is still an attribute and matches only items whose account is empty; a
        // null one leaves the attribute out and so matches every account.
        if (account)
            g_hash_table_insert(table, const_cast<char*>("account"), accountText.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table a second time.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    QByteArray serviceText;
    QByteArray accountText;
    GHashTable* table;
};

// Reaches the Secret Service once; a failure is tried again by the next operation.
Outcome connect(Connection& connection, GCancellable* cancellable)
{
    if (connection.service)
        return success();
    const SecretServiceLibrary& lib = *connection.library;
    GError* raw = nullptr;
    SecretService* service = lib.service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &raw);
    ErrorPtr error(raw);
    if (!service) {
        Outcome outcome = failure(lib, error.get());
        // While connecting, any error but a cancelled wait counts as having no service. Later
        // calls are judged more narrowly, by meansServiceGone().
        outcome.unavailable = outcome.result.status != SecretStatus::TimedOut;
        return outcome;
    }
    // A bus connection ends the whole process when the bus goes away, unless told otherwise.
    // (A Secret Service object is a D-Bus proxy.)
    lib.dbus_connection_set_exit_on_close(lib.dbus_proxy_get_connection(reinterpret_cast<GDBusProxy*>(service)), FALSE);
    connection.service = service;
    return success();
}

Outcome storeItem(Connection& connection, const SecretServiceStore::Operation& op, GCancellable* cancellable)
{
    const SecretServiceLibrary& lib = *connection.library;
    const Attributes attributes(op.service, &op.account);
    // The label is what keyring programs show: service "mail" and account "ann" give "mail (ann)".
    // The two-argument arg() fills both places in one pass, so a "%2" inside the service name is
    // left as it is.
    const QByteArray label = QStringLiteral("%1 (%2)").arg(op.service, op.account).toUtf8();
    QByteArray secret = op.password.toUtf8();
    SecretValue* value = lib.value_new(secret.constData(), secret.size(), "text/plain");
    // The SecretValue has its own copy of the bytes, so this buffer can be overwritten before the
    // blocking call.
    secret.fill('\0');
    GError* raw = nullptr;
    const gboolean stored =
        lib.service_store_sync(connection.service, &passwordSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                               label.constData(), value, cancellable, &raw);
    lib.value_unref(value);
    ErrorPtr error(raw);
    return stored ? success() : failure(lib, error.get());
}

Outcome findItem(Connection& connection, const SecretServiceStore::Operation& op, GCancellable* cancellable)
{
    const SecretServiceLibrary& lib = *connection.library;
    const Attributes attributes(op.service, &op.account);
    GError* raw = nullptr;
    SecretValue* value =
        lib.service_lookup_sync(connection.service, &passwordSchema(), attributes.table, cancellable, &raw);
    ErrorPtr error(raw);
    // A null value stands both for a failure and for no match, so the error has to be looked at
    // first.
    if (error)
        return failure(lib, error.get());
    if (!value)
        return success(SecretStatus::NotFound);
    gsize length = 0;
    // The bytes belong to `value`, so the text is copied out before the unref. Passing the length
    // keeps a password with a zero byte in it whole.
    const gchar* bytes = lib.value_get(value, &length);
    Outcome outcome = success();
    outcome.result.password = QString::fromUtf8(bytes, qsizetype(length));
    lib.value_unref(value);
    return outcome;
}

Outcome findAccounts(Connection& connection, const SecretServiceStore::Operation& op, GCancellable* cancellable)
{
    const SecretServiceLibrary& lib = *connection.library;
    const Attributes attributes(op.service, nullptr);
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL at most one item comes back. Attributes and creation times are
    // enough here, so the search asks neither to unlock items nor to load their secrets.
    GList* items = lib.service_search_sync(connection.service, &passwordSchema(), attributes.table, SECRET_SEARCH_ALL,
                                           cancellable, &raw);
    ErrorPtr error(raw);
    if (error)
        return failure(lib, error.get());
    std::vector<std::pair<guint64, QString>> found;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        GHashTable* itemAttributes = lib.item_get_attributes(item);
        const auto* account = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes, "account"));
        // An item without the attribute is skipped. The text belongs to the attribute table, so it
        // is copied before the table is released.
        if (account)
            found.emplace_back(lib.item_get_created(item), QString::fromUtf8(account));
        g_hash_table_unref(itemAttributes);
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(items, lib.object_unref);
    // Pairs sort by creation time, then by name, and the loop below keeps the first entry of each
    // account. Items (20, "bob"), (30, "ann") and (10, "ann") give "ann", "bob". No items at all
    // give Ok with an empty list, not NotFound.
    std::sort(found.begin(), found.end());
    Outcome outcome = success();
    for (const auto& entry : found) {
        if (!outcome.result.accounts.contains(entry.second))
            outcome.result.accounts.append(entry.second);
    }
    return outcome;
}

Outcome deleteItem(Connection& connection, const SecretServiceStore::Operation& op, GCancellable* cancellable)
{
    const SecretServiceLibrary& lib = *connection.library;
    const Attributes attributes(op.service, &op.account);
    GError* raw = nullptr;
    const gboolean removed =
        lib.service_clear_sync(connection.service, &passwordSchema(), attributes.table, cancellable, &raw);
    ErrorPtr error(raw);
    // False without an error means that nothing matched, which is reported as NotFound and not as
    // a failure.
    if (error)
        return failure(lib, error.get());
    return success(removed ? SecretStatus::Ok : SecretStatus::NotFound);
}

// The library could not be loaded: as if no Secret Service were there.
Outcome libraryMissing(const std::string& reason)
{
    Outcome outcome;
    outcome.result.status = SecretStatus::Failed;
    outcome.result.error =
        QStringLiteral("the keyring library cannot be loaded: %1").arg(QString::fromStdString(reason));
    outcome.unavailable = true;
    return outcome;
}

// Loads the library on the keyring thread the first time; false (with the outcome) without it.
bool loadLibrary(Connection& connection, Outcome* missing)
{
    if (connection.library)
        return true;
    std::string reason;
    // A failed load leaves the pointer null, so the operation after a failed prepare() calls
    // load() again and reports the reason itself.
    connection.library = SecretServiceLibrary::load(&reason);
    if (!connection.library && missing)
        *missing = libraryMissing(reason);
    return connection.library != nullptr;
}

// The order matters: the token needs the library to make its cancellable, and it is asked before
// connecting so that a request cancelled while still queued never touches the bus. Connecting uses
// the same cancellable, so the time-out covers it too.
Outcome perform(Connection& connection, const SecretServiceStore::Operation& op, CancelToken& token)
{
    if (Outcome missing; !loadLibrary(connection, &missing))
        return missing;
    GCancellable* cancellable = token.begin(*connection.library);
    if (!cancellable)
        return success(SecretStatus::TimedOut); // abandoned while waiting; nobody reads it
    Outcome connected = connect(connection, cancellable);
    if (connected.result.status != SecretStatus::Ok)
        return connected;
    using Kind = SecretServiceStore::Operation::Kind;
    switch (op.kind) {
    case Kind::Store: return storeItem(connection, op, cancellable);
    case Kind::Find: return findItem(connection, op, cancellable);
    case Kind::Accounts: return findAccounts(connection, op, cancellable);
    case Kind::Delete: return deleteItem(connection, op, cancellable);
    }
    // Reached only with a value outside the enum, as each case above returns.
    return success(SecretStatus::Failed);
}

} // namespace secret_service_store

using namespace secret_service_store;

// The store's state on the main thread.
struct SecretServiceStore::Core : std::enable_shared_from_this<Core> {
    struct Pending {
        Operation operation;
        Callback done;
        // Shared with the queued work, which may still be using it after this entry is gone.
        std::shared_ptr<CancelToken> cancel;
        std::shared_ptr<Timer> timer;
    };

    std::chrono::milliseconds timeout;
    std::shared_ptr<Clock> clock;
    // Being serial, it keeps the calls in order and lets Connection do without a lock.
    std::shared_ptr<DispatchQueue> keyring = DispatchQueue::createSerial();
    // Shared with the queued work, so a call under way keeps its connection even when the store is
    // destroyed.
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    MemorySecretStore memory;
    // Goes from false to true once and never back.
    bool memoryOnly = false;
    std::function<void()> memoryOnlyHandler;
    quint64 nextId = 1;
    // Holds an operation from start() until finish() or expire() takes it out, or the store is
    // destroyed.
    std::map<quint64, Pending> pending;

    // Cancels what is under way without calling any callback. Results still on their way find
    // their weak pointer expired.
    ~Core()
    {
        for (auto& [id, request] : pending) {
            request.cancel->cancel();
            if (request.timer)
                request.timer->cancel();
        }
    }

    void finish(quint64 id, Outcome outcome)
    {
        auto found = pending.find(id);
        if (found == pending.end())
            return; // timed out already
        // Taken out of the map before any callback runs, because a callback may start another
        // operation and so change the map.
        Pending request = std::move(found->second);
        pending.erase(found);
        if (request.timer)
            request.timer->cancel();
        if (outcome.unavailable) {
            turnMemoryOnly(outcome.result.error);
            // The switch comes first, so the handler hears of it before this caller gets its
            // answer. Other operations that come back unavailable are replayed here in the same
            // way, without a second warning.
            request.operation.runOn(memory, std::move(request.done));
            return;
        }
        if (request.done)
            request.done(outcome.result);
    }

    void expire(quint64 id)
    {
        auto found = pending.find(id);
        if (found == pending.end())
            return;
        Pending request = std::move(found->second);
        pending.erase(found);
        // Lets a blocking call return early, which frees the serial queue for the next operation.
        // One that is still queued gets null from begin() and does not start.
        request.cancel->cancel();
        KLOG_WARNING("keyring did not answer within %lld ms; operation abandoned",
                     static_cast<long long>(timeout.count()));
        if (request.done)
            request.done({SecretStatus::TimedOut, {}, {}, QStringLiteral("the keyring did not answer in time")});
    }

    void turnMemoryOnly(const QString& reason)
    {
        if (memoryOnly)
            return;
        // Set before the handler is called, so that isMemoryOnly() is already true inside it and
        // operations it starts go straight to memory.
        memoryOnly = true;
        KLOG_WARNING("no Secret Service is reachable (%s): passwords are kept in memory for this session "
                     "only and will be asked for again after a restart",
                     qUtf8Printable(reason));
        if (auto handler = std::move(memoryOnlyHandler))
            handler();
    }
};

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout, std::shared_ptr<Clock> clock)
    : m_core(std::make_shared<Core>())
{
    m_core->timeout = timeout;
    m_core->clock = clock ? std::move(clock) : Clock::system();
}

SecretServiceStore::~SecretServiceStore() = default;

void SecretServiceStore::start(Operation operation, Callback done)
{
    Core& core = *m_core;
    if (core.memoryOnly) {
        operation.runOn(core.memory, std::move(done));
        return;
    }
    const quint64 id = core.nextId++;
    auto cancel = std::make_shared<CancelToken>();
    std::weak_ptr<Core> weak = m_core;
    // The time-out runs from here, so waiting in the queue counts. With 30000 ms, an operation
    // started 10 s after one that hangs is still given up 30 s after its own start, whether or not
    // it got its turn.
    auto timer = core.clock->singleShot(core.timeout, DispatchQueue::main(), [weak, id] {
        if (auto alive = weak.lock())
            alive->expire(id);
    });
    // The Core is held weakly so that queued work does not keep the store alive. The operation is
    // copied, as the pending entry needs its own for a replay in memory.
    core.keyring->async([weak, id, operation, cancel, connection = core.connection] {
        Outcome outcome = perform(*connection, operation, *cancel);
        DispatchQueue::main()->async([weak, id, outcome = std::move(outcome)]() mutable {
            // The strong pointer keeps the Core in place until finish() returns, even if the
            // callback drops the last reference to the store.
            if (auto alive = weak.lock())
                alive->finish(id, std::move(outcome));
        });
    });
    // Can come last: the timer and the result both answer through the main queue, which does not
    // get to run them before this main-thread call returns.
    core.pending.emplace(id, Core::Pending{std::move(operation), std::move(done), std::move(cancel), std::move(timer)});
}

void SecretServiceStore::storePassword(const QString& service, const QString& account, const QString& password,
                                       Callback done)
{
    start({Operation::Kind::Store, service, account, password}, std::move(done));
}

void SecretServiceStore::findPassword(const QString& service, const QString& account, Callback done)
{
    start({Operation::Kind::Find, service, account, {}}, std::move(done));
}

void SecretServiceStore::findAccounts(const QString& service, Callback done)
{
    start({Operation::Kind::Accounts, service, {}, {}}, std::move(done));
}

void SecretServiceStore::deletePassword(const QString& service, const QString& account, Callback done)
{
    start({Operation::Kind::Delete, service, account, {}}, std::move(done));
}

void SecretServiceStore::prepare()
{
    // A failure here is met again, and reported, by the first operation.
    m_core->keyring->async([connection = m_core->connection] {
        // Runs on the same serial queue, so operations queued later find the connection made. With
        // a null cancellable this wait cannot be cancelled, but operations behind it keep their
        // own time-outs.
        if (loadLibrary(*connection, nullptr))
            connect(*connection, nullptr);
    });
}

bool SecretServiceStore::isMemoryOnly() const
{
    return m_core->memoryOnly;
}

void SecretServiceStore::setMemoryOnlyHandler(std::function<void()> handler)
{
    // The switch happens only once, so a handler that comes after it is passed on to the memory
    // store.
    if (m_core->memoryOnly) {
        m_core->memory.setMemoryOnlyHandler(std::move(handler));
        return;
    }
    m_core->memoryOnlyHandler = std::move(handler);
}

} // namespace kivo
