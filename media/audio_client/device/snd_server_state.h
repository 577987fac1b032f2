#pragma once

// What a sound server shows at one moment: its sinks and sources ("nodes") with what the device
// layer reads of them, and its default sink and source; the typed events that lead from one such
// state to the next; and the reading of a node's transport from its properties.
//
// Both back ends keep one state as their cache and compare every fresh one with it through
// snd_server_state_diff, so the same change gives the same events whichever back end saw it.
// Plain values: copy them freely on any thread. Nothing here logs or fails.

#include "media/audio_client/device/snd_device.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Directions, numbered as the IO callbacks number them: 1 microphone, 0 speaker.
enum snd_direction {
    SND_DIRECTION_OUTPUT = 0,
    SND_DIRECTION_INPUT = 1,
};

// What the active port of a node is, as far as the server tells.
enum snd_port_kind {
    SND_PORT_UNKNOWN = 0,
    SND_PORT_SPEAKER = 1, // loudspeakers
    SND_PORT_HEADPHONES = 2,
    SND_PORT_MIC = 3, // a microphone of the device itself
    SND_PORT_HEADSET = 4,
    SND_PORT_LINE = 5,
    SND_PORT_OTHER = 6,
};

struct snd_node {
    snd_direction direction = SND_DIRECTION_OUTPUT;
    uint32_t index = 0;      // the server's index of the sink or source
    std::string name;        // unique among the nodes of one direction
    std::string description; // the name shown to people
    std::string card;        // the card it belongs to; empty for none
    bool monitor = false;    // a source that records what a sink plays
    snd_transport transport = SND_TRANSPORT_UNKNOWN;
    uint32_t rate = 0; // nominal sample rate, Hz
    uint32_t channels = 0;
    uint64_t latency_usec = 0; // configured latency
    double volume = 0;         // scalar, 1.0 = the server's normal volume
    bool mute = false;
    std::string active_port; // the server's name of the port in use; empty when none or unknown
    snd_port_kind port_kind = SND_PORT_UNKNOWN;
    std::map<std::string, std::string> properties;
};

struct snd_server_state {
    std::vector<snd_node> nodes; // outputs, then inputs, each in the server's order
    std::string default_sink;
    std::string default_source;

    const snd_node* find(snd_direction direction, const std::string& name) const;
    snd_node* find(snd_direction direction, const std::string& name);
    const std::string& default_node(snd_direction direction) const;
};

enum snd_event_type {
    SND_EVENT_NODE_ADDED,
    SND_EVENT_NODE_REMOVED,
    SND_EVENT_NODE_CHANGED,    // name, card, transport, format or properties
    SND_EVENT_VOLUME_CHANGED,  // volume or mute only
    SND_EVENT_PORT_CHANGED,    // the active port (or its kind) only
    SND_EVENT_DEFAULT_CHANGED, // node = the new default, empty for none
    SND_EVENT_SERVER_CONNECTED,
    SND_EVENT_SERVER_LOST,
};

struct snd_event {
    snd_event_type type = SND_EVENT_NODE_CHANGED;
    snd_direction direction = SND_DIRECTION_OUTPUT;
    std::string node;
    double volume = 0;
    bool mute = false;
};

// An event of that type with nothing else filled in (server connected or lost).
inline snd_event snd_event_of(snd_event_type type)
{
    snd_event event;
    event.type = type;
    return event;
}

// The events from before to after, in this order: removed nodes, added nodes, changed nodes,
// port changes, volume changes, then the default sink and the default source.
std::vector<snd_event> snd_server_state_diff(const snd_server_state& before, const snd_server_state& after);

// Whether the event changes what the device list shows (everything but volume, mute and port).
bool snd_event_changes_device_list(const snd_event& event);

// The transport that a node's (or its card's) properties name: "device.bus" "bluetooth" (or the
// Bluetooth API) is Bluetooth; a tunnel or a network bus is network; form factor "internal" or a
// PCI bus is built in; anything else unknown.
snd_transport snd_transport_from_properties(const std::map<std::string, std::string>& properties);
