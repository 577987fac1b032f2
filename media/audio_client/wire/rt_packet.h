#pragma once

// The realtime packet: an RTMessage behind a header of type 2. It carries one audio frame and,
// from the server, the participants' volumes, signal strengths and NTP time stamps, the poly
// brain candidates and the client status; towards the server also client statistics.
//
// The object is allocated zeroed by rt_packet_create; its operations come first, in table
// order, then its fields.

#include "media/audio_client/wire/rt_message.pb.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include <cstddef>
#include <cstdint>

// A participant's level: the negated wire volume, RT_PACKET_LEVEL_MUTED for a muted one.
struct rt_packet_volume {
    int32_t profile_id;
    int32_t level;
};

struct rt_packet_signal_strength {
    int32_t profile_id;
    int32_t signal_strength;
};

struct rt_packet_ntp_timestamp {
    int32_t profile_id;
    uint64_t ntp_timestamp;
};

enum {
    RT_PACKET_LEVEL_MUTED = -255,
    // Levels below this are sent as muted.
    RT_PACKET_LEVEL_LOWEST = -127,
};

struct rt_packet {
    // Initialises the audio part: 0, or 1 on failure.
    int (*init)(rt_packet* packet, uint32_t max_audio_bytes, uint32_t samples_per_frame);
    // Reads a whole packet: 0, or 1 when the header is not a realtime header describing exactly
    // `length` bytes, the payload does not unpack, the audio part refuses the audio or memory is
    // short. A packet without audio leaves the audio part as it was; the volumes, signal
    // strengths and NTP time stamps, poly_info and client_status are replaced by the message's.
    int (*parse)(rt_packet* packet, const uint8_t* bytes, size_t length);
    // A new packet (malloc; the caller frees it) and its length: 0, 1 when memory is short, 2
    // when the packet would exceed the 16-bit length of the header. *out is none on failure.
    int (*render)(rt_packet* packet, uint8_t** out, size_t* out_length);
    rt_packet_audio* (*get_audio)(rt_packet* packet);
    // The stored references (the caller keeps ownership) and their count.
    qrp::ClientStatsMessage* const* (*get_client_stats)(const rt_packet* packet, size_t* count);
    // Stores the reference and the count (count 0: none); the array must outlive their use.
    void (*set_client_stats)(rt_packet* packet, qrp::ClientStatsMessage* const* client_stats, size_t count);
    // Each list: none when empty. Set stores a copy (none or count 0 clears): 0, or 1 when
    // memory is short (the old list is then kept).
    const rt_packet_volume* (*get_volumes)(const rt_packet* packet, size_t* count);
    int (*set_volumes)(rt_packet* packet, const rt_packet_volume* volumes, size_t count);
    const rt_packet_signal_strength* (*get_signal_strengths)(const rt_packet* packet, size_t* count);
    int (*set_signal_strengths)(rt_packet* packet, const rt_packet_signal_strength* strengths, size_t count);
    const rt_packet_ntp_timestamp* (*get_ntp_timestamps)(const rt_packet* packet, size_t* count);
    int (*set_ntp_timestamps)(rt_packet* packet, const rt_packet_ntp_timestamp* timestamps, size_t count);
    // poly_info and client_status: set stores the reference and the packet owns the message from
    // then on. A message held before is not freed by set: whoever takes it off the packet (get,
    // then set none) owns it.
    qrp::PolyMessage* (*get_poly_info)(const rt_packet* packet);
    void (*set_poly_info)(rt_packet* packet, qrp::PolyMessage* poly_info);
    qrp::ClientStatusMessage* (*get_client_status)(const rt_packet* packet);
    void (*set_client_status)(rt_packet* packet, qrp::ClientStatusMessage* client_status);
    // Destroys the audio part, frees the three lists, poly_info, client_status and the object.
    void (*destroy)(rt_packet* packet);

    rt_packet_audio* audio;
    qrp::ClientStatsMessage* const* client_stats;
    size_t client_stats_count;
    rt_packet_volume* volumes;
    size_t volumes_count;
    rt_packet_signal_strength* signal_strengths;
    size_t signal_strengths_count;
    rt_packet_ntp_timestamp* ntp_timestamps;
    size_t ntp_timestamps_count;
    qrp::PolyMessage* poly_info;
    qrp::ClientStatusMessage* client_status;
};

// A new zeroed packet with its audio part in *out: 0, or 1 when memory is short (*out is then
// none).
int rt_packet_create(rt_packet** out);
