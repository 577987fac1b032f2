/*
 * Frames a protobuf message behind the header and takes it apart again; in both directions the
 * length field covers header and payload together.
 */
#include "media/audio_client/wire/qrp_packet.h"

#include "media/audio_client/wire/qrp_header.h"

#include <google/protobuf/message.h>

#include <cstdlib>

int qrp_packet_pack(uint16_t type, const google::protobuf::Message& message, uint8_t** out, size_t* out_length)
{
    *out = nullptr;
    *out_length = 0;
    size_t packed = message.ByteSizeLong();
    // The payload may take at most 65535 - 4 = 65531 bytes, so the cast of the length to 16 bits
    // below loses nothing.
    if (packed > QRP_PACKET_MAX_LENGTH - QRP_HEADER_SIZE)
        return QRP_PACKET_TOO_LARGE;
    size_t length = packed + QRP_HEADER_SIZE;
    auto* bytes = static_cast<uint8_t*>(malloc(length));
    if (!bytes)
        return QRP_PACKET_NO_MEMORY;
    qrp_header_write(bytes, type, static_cast<uint16_t>(length));
    // Uses the sizes cached by ByteSizeLong above, so the message must not change in between.
    if (packed > 0)
        message.SerializeWithCachedSizesToArray(bytes + QRP_HEADER_SIZE);
    *out = bytes;
    *out_length = length;
    return 0;
}

int qrp_packet_unpack(uint16_t type, const uint8_t* bytes, size_t length, google::protobuf::Message& message)
{
    uint16_t header_type = 0;
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    if (qrp_header_parse(bytes, length, &header_type, &payload, &payload_length) != QRP_HEADER_OK
        || header_type != type)
        return 1;
    if (!message.ParseFromArray(payload, static_cast<int>(payload_length)))
        return 1;
    message.DiscardUnknownFields();
    return 0;
}
