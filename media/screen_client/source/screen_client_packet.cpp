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
        return target != 0 ? SCREEN_CLIENT_PACKET_FLAG_TARGET : SCREEN_CLIENT_PACKET_FLAG_MEDIA;
    default: return 0;
    }
}

int screen_client_packet_create(screen_client_packet* packet, uint8_t type, uint8_t target, const uint8_t* payload,
                                size_t length)
{
    if (!packet || (!payload && length > 0))
        return -1;
    const bool targeted = type == SCREEN_CLIENT_PACKET_CONTROL && target != 0;
    try {
        packet->storage.resize(SCREEN_CLIENT_PACKET_HEADER_SIZE + length);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    uint8_t* bytes = packet->storage.data();
    bytes[0] = type;
    bytes[1] = screen_client_packet_flags(type, target);
    bytes[2] = 0;
    bytes[3] = targeted ? target : 0;
    if (length > 0)
        memcpy(bytes + SCREEN_CLIENT_PACKET_HEADER_SIZE, payload, length);
    packet->bytes = bytes;
    packet->length = packet->storage.size();
    return 0;
}

int screen_client_packet_parse(screen_client_packet* packet, const uint8_t* bytes, size_t length)
{
    if (!packet || !bytes || length < SCREEN_CLIENT_PACKET_HEADER_SIZE)
        return -1;
    packet->storage.clear();
    packet->bytes = bytes;
    packet->length = length;
    return 0;
}

uint8_t screen_client_packet_get_type(const screen_client_packet* packet)
{
    return packet->bytes[0];
}

uint8_t screen_client_packet_get_flags(const screen_client_packet* packet)
{
    return packet->bytes[1];
}

uint8_t screen_client_packet_get_peer(const screen_client_packet* packet)
{
    return packet->bytes[2];
}

uint8_t screen_client_packet_get_target(const screen_client_packet* packet)
{
    return packet->bytes[3];
}

const uint8_t* screen_client_packet_payload(const screen_client_packet* packet)
{
    return packet->bytes + SCREEN_CLIENT_PACKET_HEADER_SIZE;
}

size_t screen_client_packet_payload_length(const screen_client_packet* packet)
{
    return packet->length - SCREEN_CLIENT_PACKET_HEADER_SIZE;
}

bool screen_client_packet_is_key_frame(const screen_client_packet* packet)
{
    return screen_client_packet_payload_length(packet) == 0 || (screen_client_packet_payload(packet)[0] & 1) == 0;
}
