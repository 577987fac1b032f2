#pragma once

// The signal frame: one binary WebSocket message between the video client and the relay, a
// type byte followed by the payload.

#include <cstddef>
#include <cstdint>
#include <vector>

enum signal_frame_type : uint8_t {
    SIGNAL_FRAME_TYPE_UNKNOWN = 0,
    SIGNAL_FRAME_TYPE_AUDIO = 1,
    SIGNAL_FRAME_TYPE_VIDEO = 2,
    SIGNAL_FRAME_TYPE_SCREEN = 3,
    SIGNAL_FRAME_TYPE_ROSTER = 4,
};

// The type byte followed by the payload.
std::vector<uint8_t> signal_frame_build(uint8_t type, const uint8_t* payload, size_t length);

// The type of a received message (its first byte when it is 1 to 4, else
// SIGNAL_FRAME_TYPE_UNKNOWN) and its payload (everything after the first byte; none for a
// message of one byte). False for an empty message.
bool signal_frame_parse(const uint8_t* bytes, size_t length, signal_frame_type* type, const uint8_t** payload,
                        size_t* payload_length);

// "audio signal", "video signal", "screen signal", "roster signal"; "unknown signal" otherwise.
const char* signal_frame_type_name(int type);
