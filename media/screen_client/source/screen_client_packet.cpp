/*
 * Builds a packet as one owned heap block, with create copying its payload behind the header that
 * allocate writes, while parse copies nothing and aims the packet at the caller's bytes.
 */
#include "media/screen_client/source/screen_client_packet.h"

#include <cstring>
#include <new>

uint8_t screen_client_packet_flags(uint8_t type, uint8_t target)
{
    switch (type) {
    case SCREEN_CLIENT_PACKET_FRAME: return SCREEN_CLIENT_PACKET_FLAG_MEDIA;
    case SCREEN_CLIENT_PACKET_SHARE:
    case SCREEN_CLIENT_PACKET_UNSHARE:
    case SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST:
    case SCREEN_CLIENT_PACKET_HEARTBEAT_RESPONSE:
    case SCREEN_CLIENT_PACKET_VIEW:
    case SCREEN_CLIENT_PACKET_UNVIEW:
    case SCREEN_CLIENT_PACKET_PROBE_PADDING: return SCREEN_CLIENT_PACKET_FLAG_SIGNAL;
    case SCREEN_CLIENT_PACKET_CONTROL:
        // Target 5 gives flag 8 and target 0 gives flag 1; allocate stores the same target in byte
        // 3.
        return target != 0 ? SCREEN_CLIENT_PACKET_FLAG_TARGET : SCREEN_CLIENT_PACKET_FLAG_MEDIA;
    default: return 0;
    }
}

uint8_t* screen_client_packet_allocate(screen_client_packet* packet, uint8_t type, uint8_t target, size_t length)
{
    const size_t size = SCREEN_CLIENT_PACKET_HEADER_SIZE + length;
    packet->storage.reset(new (std::nothrow) uint8_t[size]);
    uint8_t* bytes = packet->storage.get();
    packet->bytes = bytes;
    // On failure the packet ends up empty, its former storage already released by the reset.
    packet->length = bytes ? size : 0;
    if (!bytes)
        return nullptr;
    bytes[0] = type;
    bytes[1] = screen_client_packet_flags(type, target);
    bytes[2] = 0;
    bytes[3] = type == SCREEN_CLIENT_PACKET_CONTROL ? target : 0;
    return bytes + SCREEN_CLIENT_PACKET_HEADER_SIZE;
}

int screen_client_packet_create(screen_client_packet* packet, uint8_t type, uint8_t target, const uint8_t* payload,
                                size_t length)
{
    // Rejected arguments leave the packet untouched, unlike a failed allocation.
    if (!packet || (!payload && length > 0))
        return -1;
    uint8_t* room = screen_client_packet_allocate(packet, type, target, length);
    if (!room)
        return -1;
    // A zero length may come with a null payload, which must not reach memcpy.
    if (length > 0)
        memcpy(room, payload, length);
    return 0;
}

int screen_client_packet_parse(screen_client_packet* packet, const uint8_t* bytes, size_t length)
{
    if (!packet || !bytes || length < SCREEN_CLIENT_PACKET_HEADER_SIZE)
        return -1;
    // Drops bytes owned from an earlier build, so the message passed in must not lie inside them.
    packet->storage.reset();
    packet->bytes = bytes;
    packet->length = length;
    return 0;
}
