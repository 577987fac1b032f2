/*
 * Turns two snapshots of a server into a list of events, and reads a node's transport from its
 * property map. Nodes are paired by direction and name through find, a linear search, so a renamed
 * node counts as one removed and one added. The diff walks the nodes once per kind of event, which
 * groups the events by kind rather than by node. It keeps no state between calls.
 */
#include "media/audio_client/device/snd_server_state.h"

namespace {

std::string property(const std::map<std::string, std::string>& properties, const char* key)
{
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

// The index counts, so a node that comes back under its old name with a new index is reported as
// changed. Volume, mute and port are left out because they have passes of their own.
bool same_device(const snd_node& a, const snd_node& b)
{
    return a.index == b.index && a.description == b.description && a.card == b.card && a.monitor == b.monitor
        && a.transport == b.transport && a.rate == b.rate && a.channels == b.channels && a.properties == b.properties;
}

} // namespace

const snd_node* snd_server_state::find(snd_direction direction, const std::string& name) const
{
    for (const snd_node& node : nodes) {
        if (node.direction == direction && node.name == name)
            return &node;
    }
    return nullptr;
}

snd_node* snd_server_state::find(snd_direction direction, const std::string& name)
{
    // The cast only takes back the const added on this line, as this object is not const here.
    return const_cast<snd_node*>(static_cast<const snd_server_state*>(this)->find(direction, name));
}

const std::string& snd_server_state::default_node(snd_direction direction) const
{
    return direction == SND_DIRECTION_INPUT ? default_source : default_sink;
}

std::vector<snd_event> snd_server_state_diff(const snd_server_state& before, const snd_server_state& after)
{
    std::vector<snd_event> events;
    for (const snd_node& old : before.nodes) {
        if (!after.find(old.direction, old.name))
            events.push_back({SND_EVENT_NODE_REMOVED, old.direction, old.name, old.volume, old.mute});
    }
    for (const snd_node& now : after.nodes) {
        if (!before.find(now.direction, now.name))
            events.push_back({SND_EVENT_NODE_ADDED, now.direction, now.name, now.volume, now.mute});
    }
    // A node can appear in several passes: rate 44100 to 48000 with volume 1.0 to 0.5 gives a
    // changed event here and a volume event later. A node just added has no old entry and gets
    // neither.
    for (const snd_node& now : after.nodes) {
        const snd_node* old = before.find(now.direction, now.name);
        if (old && !same_device(*old, now))
            events.push_back({SND_EVENT_NODE_CHANGED, now.direction, now.name, now.volume, now.mute});
    }
    for (const snd_node& now : after.nodes) {
        const snd_node* old = before.find(now.direction, now.name);
        if (old && (old->active_port != now.active_port || old->port_kind != now.port_kind))
            events.push_back({SND_EVENT_PORT_CHANGED, now.direction, now.name, now.volume, now.mute});
    }
    for (const snd_node& now : after.nodes) {
        const snd_node* old = before.find(now.direction, now.name);
        if (old && (old->volume != now.volume || old->mute != now.mute))
            events.push_back({SND_EVENT_VOLUME_CHANGED, now.direction, now.name, now.volume, now.mute});
    }
    // Only names are compared; volume 0 and mute false are fillers, not the new default's values.
    for (snd_direction direction : {SND_DIRECTION_OUTPUT, SND_DIRECTION_INPUT}) {
        if (before.default_node(direction) != after.default_node(direction))
            events.push_back({SND_EVENT_DEFAULT_CHANGED, direction, after.default_node(direction), 0, false});
    }
    return events;
}

bool snd_event_changes_device_list(const snd_event& event)
{
    return event.type != SND_EVENT_VOLUME_CHANGED && event.type != SND_EVENT_PORT_CHANGED;
}

snd_transport snd_transport_from_properties(const std::map<std::string, std::string>& properties)
{
    const std::string bus = property(properties, "device.bus");
    const std::string api = property(properties, "device.api");
    // Order decides when properties disagree: a Bluetooth node with form factor "internal" is
    // still Bluetooth.
    if (bus == "bluetooth" || api == "bluez" || api == "bluez5")
        return SND_TRANSPORT_BLUETOOTH;
    // For these keys presence is enough, even with an empty value.
    if (bus == "network" || properties.count("tunnel.remote.server") || properties.count("tunnel.remote.fqdn")
        || properties.count("raop.ip"))
        return SND_TRANSPORT_NETWORK;
    if (property(properties, "device.form_factor") == "internal" || bus == "pci")
        return SND_TRANSPORT_BUILT_IN;
    return SND_TRANSPORT_UNKNOWN;
}
