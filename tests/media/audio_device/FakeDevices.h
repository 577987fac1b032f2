/*
 * Makes snd_node values with usable defaults and flattens a snd_device_list into plain values that
 * tests can compare. Monitors are built as input nodes through the general builder, so they share
 * its defaults, and PrintTo lets GoogleTest show an entry readably when a comparison fails.
 */
#pragma once

// Small builders for the device tests: nodes as a sound server would show them, and the entries
// of a device list as plain values to compare.

#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/device/snd_server_state.h"

#include <cstdint>
#include <string>
#include <vector>

inline snd_node make_node(snd_direction direction, std::string name, std::string description, std::string card = {},
                          snd_transport transport = SND_TRANSPORT_UNKNOWN)
{
    snd_node node;
    node.direction = direction;
    node.name = std::move(name);
    node.description = std::move(description);
    node.card = std::move(card);
    node.transport = transport;
    // The defaults stand for stereo at 48 kHz with 20 ms of latency (the field is in microseconds)
    // and full volume; a test overwrites what it needs afterwards.
    node.rate = 48000;
    node.channels = 2;
    node.latency_usec = 20000;
    node.volume = 1.0;
    return node;
}

inline snd_node make_monitor(std::string name, std::string description)
{
    snd_node node = make_node(SND_DIRECTION_INPUT, std::move(name), std::move(description));
    node.monitor = true;
    return node;
}

struct listed_device {
    std::string uid;
    std::string name;
    uint32_t flags;
    bool operator==(const listed_device&) const = default;
};

inline std::vector<listed_device> entries_of(const snd_device_list* list)
{
    std::vector<listed_device> entries;
    // A null list gives an empty result, because the pointer is tested before count is read.
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const snd_device_s* device = list->devices[i];
        entries.push_back({device->ops.identifier(device), device->ops.name(device), device->ops.flags(device)});
    }
    return entries;
}

inline void PrintTo(const listed_device& device, std::ostream* out)
{
    *out << "{" << device.uid << ", " << device.name << ", 0x" << std::hex << device.flags << std::dec << "}";
}
