#pragma once

// The device model that the audio engine passes around: one record (snd_device_s) per device
// and direction, and a list of them (snd_device_list). A record is a table of operations
// (destroy, flags, identifier, name) followed by the UID text, the name text and the flags word;
// on this platform it also carries the process-local id, the node it stands for, its transport,
// nominal rate, latency, volume and mute, read when the list was built.
//
// Plain data: a list belongs to whoever got it and is freed with snd_device_list_free; nothing
// here locks or logs. Allocation failures answer 2.

#include <cstdint>

// Bits of the flags word.
enum : uint32_t {
    SND_DEVICE_FLAG_INPUT = 0x1,
    SND_DEVICE_FLAG_OUTPUT = 0x2,
    SND_DEVICE_FLAG_DEFAULT = 0x4, // the system default device of that direction
    SND_DEVICE_FLAG_BUILT_IN = 0x8,
    SND_DEVICE_FLAG_NETWORK = 0x10000, // streamed to or from another machine
};

// Transport of a device, read from its node's properties.
enum snd_transport {
    SND_TRANSPORT_UNKNOWN = 0,
    SND_TRANSPORT_BUILT_IN = 1,
    SND_TRANSPORT_BLUETOOTH = 2,
    SND_TRANSPORT_NETWORK = 3,
};

struct snd_device_s;

struct snd_device_ops {
    void (*destroy)(snd_device_s* device);
    uint32_t (*flags)(const snd_device_s* device);
    const char* (*identifier)(const snd_device_s* device);
    const char* (*name)(const snd_device_s* device);
};

struct snd_device_s {
    snd_device_ops ops;
    char* identifier; // the UID, UTF-8
    char* name;       // UTF-8
    uint32_t flags;
    uint32_t id; // process-local id of the UID, never 0
    char* node;  // the server's name of the sink or source
    snd_transport transport;
    uint32_t rate;    // nominal sample rate, Hz
    double latency;   // seconds
    double volume;    // scalar, 1.0 = the server's normal volume
    double volume_db; // the same in dB (the server's own conversion; -inf for silence)
    int mute;
};

struct snd_device_list {
    snd_device_s** devices;
    uint32_t count;
    uint32_t capacity;
};

// A record with copies of the texts, the operations filled in and every other field zero.
// 0, or 2 when allocation fails (or a text is missing).
int snd_device_create(snd_device_s** out, const char* identifier, const char* name, uint32_t flags);

// An empty list with room for capacity records: 0, or 2.
int snd_device_list_alloc(snd_device_list** out, uint32_t capacity);
// Appends the record, which the list then owns: 0, or 2 when the list is full.
int snd_device_list_add(snd_device_list* list, snd_device_s* device);
// Frees every record through its destroy operation, then the list. No list: nothing.
void snd_device_list_free(snd_device_list* list);

// Service types of the device layer: 0 none, 1 microphone only, 2 speaker only, 3 both.
bool service_type_has_mic(int service);
bool service_type_has_spk(int service);
