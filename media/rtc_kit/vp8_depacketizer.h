#pragma once

// Received VP8 RTP payloads (RFC 7741): the payload descriptor in every form (X with I, a 7- or
// 15-bit picture id, L, T and K), where the VP8 data starts, whether the packet starts a frame
// (S set on partition 0) and whether that frame is a key frame; and the primary block of a RED
// payload (RFC 2198). Readers are bounded by the length given and answer false for anything
// malformed. Plain functions, any thread.

#include <cstddef>
#include <cstdint>

namespace cricket {
inline namespace kivo_kit {

struct Vp8PayloadInfo {
    bool start_of_frame = false; // S with partition index 0
    bool key_frame = false;      // only known on a frame's first packet
    int picture_id = -1;         // -1: none
    size_t data_offset = 0;      // where the VP8 data starts
};

// False for a descriptor that runs past the payload or a payload without data.
bool ParseVp8Payload(const uint8_t* payload, size_t length, Vp8PayloadInfo* info);

// The primary block of a RED payload: its payload type and where it lies. False when a block
// header or a block runs past the payload.
bool ParseRedPrimary(const uint8_t* payload, size_t length, int* payload_type, size_t* offset, size_t* block_length);

} // namespace kivo_kit
} // namespace cricket
