#pragma once

// Our own top-level windows as the X server knows them. X11 has no per-window sharing type, so
// the application's window classes register each window here (its XID, whether it is an ordinary
// window or an overlay, and its sharing type: 0 hidden from capture, 1 visible). The display layer
// leaves hidden ordinary windows out of the window list and paints what shows of them grey in
// screen pictures; overlays (the selection frames) are never painted over. Thread-safe; one
// registry per process.

#include <cstdint>
#include <mutex>
#include <unordered_map>

class OwnWindowRegistry {
public:
    enum Kind { Window = 0, Overlay = 1 };
    struct Entry {
        Kind kind = Window;
        int sharingType = 0;
    };

    static OwnWindowRegistry& shared();

    void add(uint32_t xid, Kind kind, int sharingType);
    void setSharingType(uint32_t xid, int sharingType);
    void remove(uint32_t xid);
    bool find(uint32_t xid, Entry& out) const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<uint32_t, Entry> m_entries;
};
