#pragma once

// screen_client_packet: one screen packet, the whole of one binary WebSocket message to or from
// the screen relay. A 4-byte header (type, flags, peer, target) and a type-dependent payload.
//
// A built packet owns its bytes; a parsed packet only points into the message it was read from
// and lives no longer than that message (one run of the connection's loop). Packets hold no
// locks and belong to the thread that made them. Parsing never fails loudly: a message shorter
// than the header is simply not a packet.

#include <cstddef>
#include <cstdint>
#include <memory>

enum screen_client_packet_type : uint8_t {
    SCREEN_CLIENT_PACKET_FRAME = 1,
    SCREEN_CLIENT_PACKET_KEY_FRAME_REQUEST = 2,
    SCREEN_CLIENT_PACKET_SHARE = 3,
    SCREEN_CLIENT_PACKET_UNSHARE = 4,
    SCREEN_CLIENT_PACKET_SHARE_REVOKED = 5,
    SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST = 6,
    SCREEN_CLIENT_PACKET_HEARTBEAT_RESPONSE = 7,
    SCREEN_CLIENT_PACKET_VIEW = 8,
    SCREEN_CLIENT_PACKET_UNVIEW = 9,
    SCREEN_CLIENT_PACKET_PRESENTATION_SWITCHED = 16,
    SCREEN_CLIENT_PACKET_CONTROL = 17,
    SCREEN_CLIENT_PACKET_FRAME_ACK = 18,
    SCREEN_CLIENT_PACKET_PROBE_PADDING = 19,
};

enum {
    SCREEN_CLIENT_PACKET_HEADER_SIZE = 4,
    // Flag bits of byte 1.
    SCREEN_CLIENT_PACKET_FLAG_MEDIA = 1,
    SCREEN_CLIENT_PACKET_FLAG_SIGNAL = 2,
    SCREEN_CLIENT_PACKET_FLAG_TARGET = 8,
    // A control message addressed to every peer of the relay.
    SCREEN_CLIENT_PACKET_TARGET_ALL = 255,
};

struct screen_client_packet {
    // The whole packet, header first.
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    // A built packet's own bytes (bytes points at them); none for a parsed one. Moving the packet
    // keeps them where they are; it cannot be copied.
    std::unique_ptr<uint8_t[]> storage;
};

// The flags a packet of the type carries (types below 20; 0 for the rest): 2 for 3, 4, 6, 7, 8,
// 9 and 19; 1 for 1; for 17, 8 with a target and 1 without one.
uint8_t screen_client_packet_flags(uint8_t type, uint8_t target);

// Makes a packet of the type with room for `length` payload bytes, the header written: the
// payload's start, for the caller to fill (a producer writes there directly instead of copying);
// none without memory.
uint8_t* screen_client_packet_allocate(screen_client_packet* packet, uint8_t type, uint8_t target, size_t length);
// Builds a packet of the type with a copy of the payload (none when length is 0). Byte 3 holds
// the target only for a type 17 with a non-zero target. 0, or -1 without memory or with a
// payload pointer missing for a non-zero length.
int screen_client_packet_create(screen_client_packet* packet, uint8_t type, uint8_t target, const uint8_t* payload,
                                size_t length);
// Reads a received message: 0 with the packet pointing into the bytes; -1 when the message is
// shorter than the header (it is then dropped).
int screen_client_packet_parse(screen_client_packet* packet, const uint8_t* bytes, size_t length);

inline uint8_t screen_client_packet_get_type(const screen_client_packet* packet)
{
    return packet->bytes[0];
}
inline uint8_t screen_client_packet_get_flags(const screen_client_packet* packet)
{
    return packet->bytes[1];
}
inline uint8_t screen_client_packet_get_peer(const screen_client_packet* packet)
{
    return packet->bytes[2];
}
inline uint8_t screen_client_packet_get_target(const screen_client_packet* packet)
{
    return packet->bytes[3];
}
inline const uint8_t* screen_client_packet_payload(const screen_client_packet* packet)
{
    return packet->bytes + SCREEN_CLIENT_PACKET_HEADER_SIZE;
}
inline size_t screen_client_packet_payload_length(const screen_client_packet* packet)
{
    return packet->length - SCREEN_CLIENT_PACKET_HEADER_SIZE;
}
// Whether the payload is a VP8 key frame: bit 0 of its first byte clear. A packet without
// payload counts as one.
inline bool screen_client_packet_is_key_frame(const screen_client_packet* packet)
{
    return screen_client_packet_payload_length(packet) == 0 || (screen_client_packet_payload(packet)[0] & 1) == 0;
}
