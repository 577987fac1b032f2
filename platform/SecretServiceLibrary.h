#pragma once

// The Secret Service client library (libsecret, and the GIO and GObject calls made on its objects),
// loaded at its first use rather than by the program loader at every start: most starts reach the
// keyring late or never, and the library brings in eight more shared libraries.
//
// `load` opens it once per process, on whichever thread calls first (the keyring thread); later
// calls answer the same table or the same failure. A machine without the library gets null and the
// loader's reason, which the store treats as no Secret Service at all. The table stays valid until
// the process ends (the library is never closed).

// GLib's headers use a member named "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <string>

namespace kivo {

struct SecretServiceLibrary {
    decltype(&::secret_service_get_sync) service_get_sync;
    decltype(&::secret_service_store_sync) service_store_sync;
    decltype(&::secret_service_lookup_sync) service_lookup_sync;
    decltype(&::secret_service_search_sync) service_search_sync;
    decltype(&::secret_service_clear_sync) service_clear_sync;
    decltype(&::secret_value_new) value_new;
    decltype(&::secret_value_get) value_get;
    decltype(&::secret_value_unref) value_unref;
    decltype(&::secret_item_get_attributes) item_get_attributes;
    decltype(&::secret_item_get_created) item_get_created;
    decltype(&::g_object_unref) object_unref;
    decltype(&::g_cancellable_new) cancellable_new;
    decltype(&::g_cancellable_cancel) cancellable_cancel;
    decltype(&::g_cancellable_is_cancelled) cancellable_is_cancelled;
    decltype(&::g_dbus_proxy_get_connection) dbus_proxy_get_connection;
    decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
    decltype(&::g_io_error_quark) io_error_quark;
    decltype(&::g_dbus_error_quark) dbus_error_quark;

    // The loaded table, or null with the reason in `error`.
    static const SecretServiceLibrary* load(std::string* error);
};

} // namespace kivo
