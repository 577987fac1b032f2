#pragma once

// The audio part of a realtime packet: one encoded frame with its sequence number, sample time
// and the timing fields of the audio server protocol (AudioMessage).
//
// A part initialised with a maximum size owns a buffer of exactly that many bytes for the
// encoder to fill; received audio is copied into it, and audio that does not fit is refused, so
// the buffer never shrinks or moves under its user. A part that was never initialised takes a
// buffer of the received audio's own length on every from_message.
//
// The object is allocated zeroed by rt_packet_audio_create; its operations come first, in table
// order, then its fields.

#include "media/audio_client/wire/rt_message.pb.h"

#include <cstddef>
#include <cstdint>

struct rt_packet_audio {
    // Stores the sizes, allocates the audio buffer and draws a random seq (16 bits) and
    // sample_time: 0, or 1 when memory or the random source fails (the part is then unchanged).
    int (*init)(rt_packet_audio* audio, uint32_t max_audio_bytes, uint32_t samples_per_frame);
    // Copies every field present in the message; flags and pong become present exactly when
    // the message has them. 0, or 1 when the audio is longer than the part's buffer or memory is
    // short (the part is then unchanged).
    int (*from_message)(rt_packet_audio* audio, const qrp::AudioMessage* message);
    // seq, sample_time and total_frames_lost always; codec, audio and the times when not 0;
    // flags and pong when present.
    void (*to_message)(const rt_packet_audio* audio, qrp::AudioMessage* message);
    uint32_t (*get_seq)(const rt_packet_audio* audio);
    void (*set_seq)(rt_packet_audio* audio, uint32_t seq);
    uint32_t (*get_sample_time)(const rt_packet_audio* audio);
    void (*set_sample_time)(rt_packet_audio* audio, uint32_t sample_time);
    uint32_t (*get_codec)(const rt_packet_audio* audio);
    void (*set_codec)(rt_packet_audio* audio, uint32_t codec);
    uint8_t* (*get_audio)(rt_packet_audio* audio);
    uint32_t (*get_audio_length)(const rt_packet_audio* audio);
    void (*set_audio_length)(rt_packet_audio* audio, uint32_t audio_length);
    uint32_t (*get_max_audio_bytes)(const rt_packet_audio* audio);
    uint32_t (*get_total_frames_lost)(const rt_packet_audio* audio);
    void (*set_total_frames_lost)(rt_packet_audio* audio, uint32_t total_frames_lost);
    uint64_t (*get_server_time)(const rt_packet_audio* audio);
    void (*set_server_time)(rt_packet_audio* audio, uint64_t server_time);
    uint64_t (*get_client_time)(const rt_packet_audio* audio);
    void (*set_client_time)(rt_packet_audio* audio, uint64_t client_time);
    uint64_t (*get_ntp_time)(const rt_packet_audio* audio);
    void (*set_ntp_time)(rt_packet_audio* audio, uint64_t ntp_time);
    uint64_t (*get_echo_time)(const rt_packet_audio* audio);
    void (*set_echo_time)(rt_packet_audio* audio, uint64_t echo_time);
    uint64_t (*get_playout_delay)(const rt_packet_audio* audio);
    void (*set_playout_delay)(rt_packet_audio* audio, uint64_t playout_delay);
    uint64_t (*get_receive_time)(const rt_packet_audio* audio);
    void (*set_receive_time)(rt_packet_audio* audio, uint64_t receive_time);
    // 0 with the flags in *out, or 1 (out unchanged) when the part has none.
    int (*get_flags)(const rt_packet_audio* audio, uint32_t* out);
    void (*set_flags)(rt_packet_audio* audio, uint32_t flags);
    void (*clear_flags)(rt_packet_audio* audio);
    // OR and AND NOT; the flags are present afterwards exactly when the result is not 0.
    void (*add_flags)(rt_packet_audio* audio, uint32_t flags);
    void (*remove_flags)(rt_packet_audio* audio, uint32_t flags);
    // 0 with the pong in *out, or 1 (out unchanged) when the part has none.
    int (*get_pong)(const rt_packet_audio* audio, uint16_t* out);
    void (*set_pong)(rt_packet_audio* audio, uint16_t pong);
    void (*clear_pong)(rt_packet_audio* audio);
    uint32_t (*get_pong_time_offset)(const rt_packet_audio* audio);
    // seq advances by n modulo 65,536, sample_time by n frames (modulo 2^32).
    void (*next_frame)(rt_packet_audio* audio);
    void (*advance)(rt_packet_audio* audio, uint32_t n);
    // Frees the buffer and the object.
    void (*destroy)(rt_packet_audio* audio);

    uint32_t max_audio_bytes;
    uint32_t samples_per_frame;
    uint32_t seq;
    uint32_t sample_time;
    uint32_t codec;
    uint8_t* audio;
    uint32_t audio_length;
    uint32_t total_frames_lost;
    uint64_t server_time;
    uint64_t client_time;
    uint64_t ntp_time;
    uint64_t echo_time;
    uint64_t playout_delay;
    uint64_t receive_time; // local only, never on the wire
    uint32_t flags;
    uint8_t has_flags;
    uint16_t pong;
    uint8_t has_pong;
    uint32_t pong_time_offset;
};

// A new zeroed part in *out: 0, or 1 when memory is short (*out is then none).
int rt_packet_audio_create(rt_packet_audio** out);
