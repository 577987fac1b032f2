#pragma once

// How the nodes of a sound server become the devices of the device list.
//
// - A node's UID is its card's name when it is that card's only listed node in its direction (so
//   a two-way headset is one device with an input and an output entry), else its own name.
// - Monitor sources are never inputs; nodes of a module the server loaded on demand (such as the
//   echo-cancel pair a filter module loads for the device layer's own streams) are never listed.
// - A node without UID or without name is skipped.
// - Devices come in the order their first node appears in the state (outputs, then inputs, in the
//   server's order); each gives its input entry first, then its output entry.
// - Every UID has a process-local id, given on first sight and kept for the process: never 0,
//   never handed to another UID.
//
// Thread-safe (the id table has a lock of its own). Nothing here logs.

#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/device/snd_server_state.h"

#include <cstdint>
#include <string>

// The process-local id of a UID; 0 only for an empty UID.
uint32_t snd_device_id_for_uid(const std::string& uid);

// The UID that a node of the state has as a device, empty when it is not listed.
std::string snd_device_uid(const snd_server_state& state, const snd_node& node);

// The device list of a state: 0, or 2 when a record could not be allocated (nothing is handed
// over then).
int snd_device_list_build(const snd_server_state& state, snd_device_list** out);
