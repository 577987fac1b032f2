/*
 * Converts between the four header bytes and a type and length, one byte at a time, so the host's
 * byte order does not matter.
 */
#include "media/audio_client/wire/qrp_header.h"

int qrp_header_parse(const uint8_t* bytes, size_t length, uint16_t* type, const uint8_t** payload,
                     size_t* payload_length)
{
    if (type)
        *type = 0;
    if (payload)
        *payload = nullptr;
    if (payload_length)
        *payload_length = 0;

    if (!bytes || length == 0)
        return QRP_HEADER_NO_BYTES;
    if (length < QRP_HEADER_SIZE)
        return QRP_HEADER_TOO_SHORT;
    // Bytes 00 02 00 0E read as type 2 and length 14, which leaves a payload of 10 bytes.
    qrp_header header{static_cast<uint16_t>(bytes[0] << 8 | bytes[1]), static_cast<uint16_t>(bytes[2] << 8 | bytes[3])};
    if (header.length != length)
        return QRP_HEADER_BAD_LENGTH;
    if (header.type == 0 || header.type > QRP_PACKET_TYPE_AUTH)
        return QRP_HEADER_BAD_TYPE;

    // The outputs are set only after the checks have passed, so a refused packet leaves them
    // cleared.
    if (type)
        *type = header.type;
    if (payload)
        *payload = bytes + QRP_HEADER_SIZE;
    if (payload_length)
        *payload_length = length - QRP_HEADER_SIZE;
    return QRP_HEADER_OK;
}

void qrp_header_write(uint8_t* bytes, uint16_t type, uint16_t length)
{
    bytes[0] = static_cast<uint8_t>(type >> 8);
    bytes[1] = static_cast<uint8_t>(type);
    bytes[2] = static_cast<uint8_t>(length >> 8);
    bytes[3] = static_cast<uint8_t>(length);
}
