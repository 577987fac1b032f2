#pragma once

// Jitter buffer: holds received realtime packets in playout order and hands out one per
// playout tick. Packets are placed by an index derived from their sample time. The target depth
// adapts to the measured lateness of arrivals; when the actual depth departs from it the buffer
// asks its user to hold (positive pending adjustment) or to drop frames (negative). Late,
// dropped, held, empty and missing packets are counted and shown in the debug line.
//
// Not locked: one thread uses a buffer. All containers are sized at creation; put, tick and get
// allocate nothing.

#include <cstddef>
#include <cstdint>

struct rt_packet;

enum {
    JITTER_BUFFER_OK = 0,
    JITTER_BUFFER_BAD_ARGUMENT = 2,
    JITTER_BUFFER_NO_MEMORY = 3,
};

// The constant parameters of a buffer.
struct jitter_buffer_preset {
    // Largest target depth, packets.
    int32_t max_depth;
    // Packet slots in the ring.
    int32_t capacity;
    int32_t initial_target;
    // Ticks between target adaptations.
    int32_t adapt_period;
    // Ticks per lateness window.
    int32_t window;
    // Lateness windows kept during the first early_windows * adapt_period ticks, and afterwards.
    int32_t early_windows;
    int32_t history_windows;
    // Depth samples kept = factor * 50.
    int32_t depth_ring_factor;
    // Overflow window is the max depth, late arrivals into an empty buffer start no hold, a
    // shrink is done at once, the target is the whole lateness range.
    bool range_mode;
    bool adaptive;
    // Sample-time step of one packet (replaced by the user's frame when not 0).
    uint32_t samples_per_packet;
};

extern const jitter_buffer_preset JITTER_BUFFER_DEFAULT_PRESET;
extern const jitter_buffer_preset JITTER_BUFFER_POLY_CLIENT_PRESET;

struct jitter_buffer_slot {
    rt_packet* packet;
    // Arrival time, microseconds of the monotonic clock.
    uint64_t arrival_usec;
    // The packet's index.
    uint16_t index;
};

struct jitter_buffer_t {
    // Takes ownership of the packet: 0; 2 (the packet released) without a packet or audio part.
    int (*put)(jitter_buffer_t* buffer, rt_packet* packet);
    // One playout tick, called once per output frame the user is about to produce.
    void (*tick)(jitter_buffer_t* buffer);
    // 0 with the head packet (the caller owns it) or none (the caller conceals or plays
    // silence); 2 without out.
    int (*get)(jitter_buffer_t* buffer, rt_packet** out);
    int32_t (*size)(jitter_buffer_t* buffer);
    // Writes the debug line, cut to the buffer.
    void (*describe)(jitter_buffer_t* buffer, char* text, size_t length);
    // Positive: ticks still to hold; negative: frames still to drop.
    int32_t (*pending_adjustment)(jitter_buffer_t* buffer);
    // The user has dropped one frame.
    void (*consume_drop)(jitter_buffer_t* buffer);
    // True while a hold level is set and the size is below it (a reached level is cleared).
    bool (*is_holding)(jitter_buffer_t* buffer);
    // Releases every packet and the buffer.
    void (*destroy)(jitter_buffer_t* buffer);

    jitter_buffer_slot* slots;
    // Target depth (t).
    int32_t target;
    int32_t max_depth;
    int32_t capacity;
    bool range_mode;
    bool adaptive;
    // Head slot (h) and slots from it to the newest packet (s).
    int32_t head;
    int32_t count;
    // Pending adjustment (f).
    int32_t adjustment;
    // When positive and a drop is pending, output waits until the size reaches it.
    int32_t hold_level;
    // While set, a positive adjustment is worked off by arrivals, not by held ticks.
    bool grow_by_arrivals;
    // A late packet restarted the head of the empty buffer: a backlog that follows it is shrunk
    // from the next tick on, until it is worked off.
    bool restarted_late;
    // Packet index expected at the head (hs).
    uint16_t head_index;
    // Index of the packet last handed out (lg), -1 before the first.
    int32_t last_given;
    // Late packets discarded (dl), frames dropped by shrinking or overflow (do), held ticks
    // (fl), empty ticks (el), holes (hl).
    uint32_t late;
    uint32_t dropped;
    uint32_t held;
    uint32_t empty;
    uint32_t holes;
    // Depth samples (-1 = not counted) and their histogram.
    int32_t* depth_ring;
    int32_t depth_ring_size;
    int32_t depth_ring_index;
    int32_t depth_ring_fill;
    int32_t* depth_histogram;
    int32_t depth_histogram_size;
    // The depth the histogram shows most often (as).
    int32_t adaptive_size;
    int32_t previous_size;
    // Lateness of arrivals against the ticks.
    int32_t first_index;
    int32_t last_index;
    int64_t unwrapped_index;
    int64_t ticks;
    int64_t lateness;
    int64_t window_min;
    int64_t window_max;
    bool window_has_arrivals;
    int64_t* history_min;
    int64_t* history_max;
    int32_t history_index;
    int32_t history_fill;
    // Sample time and sequence number of the first packet.
    uint32_t origin_sample_time;
    uint16_t origin_seq;
    bool origin_set;
    uint32_t samples_per_packet;
    // The sender is in a silent period; index of the newest packet seen for that.
    bool silent;
    uint16_t talk_index;
    int32_t window;
    int32_t adapt_period;
    int32_t early_windows;
    int32_t history_windows;
};

// A buffer with the default preset (or the poly client preset) in *out: 0, 2 without out, 3
// when memory is exhausted (*out none). samples_per_packet 0 keeps the preset's.
int jitter_buffer_create(jitter_buffer_t** out, uint32_t samples_per_packet);
int jitter_buffer_create_poly_client(jitter_buffer_t** out, uint32_t samples_per_packet);
