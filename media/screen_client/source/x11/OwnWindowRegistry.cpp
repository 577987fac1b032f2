/*
 * Keeps a locked map from window id to kind and sharing type.
 */
#include "media/screen_client/source/x11/OwnWindowRegistry.h"

OwnWindowRegistry& OwnWindowRegistry::shared()
{
    static OwnWindowRegistry registry;
    return registry;
}

void OwnWindowRegistry::add(uint32_t xid, Kind kind, int sharingType)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Adding an id again replaces its entry.
    m_entries[xid] = Entry{kind, sharingType};
}

void OwnWindowRegistry::setSharingType(uint32_t xid, int sharingType)
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(xid);
    // An unknown id is ignored, not created.
    if (found != m_entries.end())
        found->second.sharingType = sharingType;
}

void OwnWindowRegistry::remove(uint32_t xid)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.erase(xid);
}

bool OwnWindowRegistry::find(uint32_t xid, Entry& out) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_entries.find(xid);
    if (found == m_entries.end())
        return false;
    // Copied under the lock, so the caller holds no reference into the map.
    out = found->second;
    return true;
}
