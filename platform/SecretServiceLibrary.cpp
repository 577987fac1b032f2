/*
 * Opens libsecret at run time and fills a table of function pointers, which callers use in place
 * of linked calls. load() runs open() once; open() has resolve() look up each name and keeps the
 * table only if none is missing. The outcome, good or bad, is stored in a single static Loaded
 * that later calls read.
 */
#include "platform/SecretServiceLibrary.h"

#include <dlfcn.h>

namespace kivo {

namespace {

constexpr const char* kLibraryName = "libsecret-1.so.0";

struct Loaded {
    SecretServiceLibrary table{};
    bool ok = false;
    std::string error;
};

// The slot's own type, taken from the library's header, gives the cast its target. Only the first
// missing name is kept as the error.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& error)
{
    // The handle's search covers the libraries it depends on, where the GIO and GObject calls live.
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (!slot && error.empty())
        error = std::string(kLibraryName) + " lacks " + name;
    return slot != nullptr;
}

Loaded open()
{
    Loaded loaded;
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's names out of symbol lookups by others.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        loaded.error = reason ? reason : std::string("cannot open ") + kLibraryName;
        return loaded;
    }
    SecretServiceLibrary& t = loaded.table;
    std::string& e = loaded.error;
    bool ok = true;
    // &= does not short-circuit, so every slot is looked up even after one has failed.
    ok &= resolve(handle, "secret_service_get_sync", t.service_get_sync, e);
    ok &= resolve(handle, "secret_service_store_sync", t.service_store_sync, e);
    ok &= resolve(handle, "secret_service_lookup_sync", t.service_lookup_sync, e);
    ok &= resolve(handle, "secret_service_search_sync", t.service_search_sync, e);
    ok &= resolve(handle, "secret_service_clear_sync", t.service_clear_sync, e);
    ok &= resolve(handle, "secret_value_new", t.value_new, e);
    ok &= resolve(handle, "secret_value_get", t.value_get, e);
    ok &= resolve(handle, "secret_value_unref", t.value_unref, e);
    ok &= resolve(handle, "secret_item_get_attributes", t.item_get_attributes, e);
    ok &= resolve(handle, "secret_item_get_created", t.item_get_created, e);
    ok &= resolve(handle, "g_object_unref", t.object_unref, e);
    ok &= resolve(handle, "g_cancellable_new", t.cancellable_new, e);
    ok &= resolve(handle, "g_cancellable_cancel", t.cancellable_cancel, e);
    ok &= resolve(handle, "g_cancellable_is_cancelled", t.cancellable_is_cancelled, e);
    ok &= resolve(handle, "g_dbus_proxy_get_connection", t.dbus_proxy_get_connection, e);
    ok &= resolve(handle, "g_dbus_connection_set_exit_on_close", t.dbus_connection_set_exit_on_close, e);
    ok &= resolve(handle, "g_io_error_quark", t.io_error_quark, e);
    ok &= resolve(handle, "g_dbus_error_quark", t.dbus_error_quark, e);
    loaded.ok = ok;
    return loaded; // the handle stays open for the process's life
}

} // namespace

const SecretServiceLibrary* SecretServiceLibrary::load(std::string* error)
{
    // Initialising a local static is thread-safe: callers arriving meanwhile wait for it. A
    // failure is kept too, so a library installed later is found only by a new process.
    static const Loaded loaded = open();
    if (!loaded.ok) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}

} // namespace kivo
