#pragma once

// The 4-byte header in front of every packet exchanged with an audio server, big-endian:
// 16-bit type, then 16-bit total length (header included). The packed message follows.

#include <cstddef>
#include <cstdint>

enum {
    QRP_HEADER_SIZE = 4,
    // Largest packet the 16-bit length field can describe.
    QRP_PACKET_MAX_LENGTH = 0xFFFF,
};

// Packet types. Type 1 is reserved: never sent, and refused by every receiver.
enum {
    QRP_PACKET_TYPE_RESERVED = 1,
    QRP_PACKET_TYPE_RT = 2,   // RTMessage
    QRP_PACKET_TYPE_AUTH = 3, // AuthMessage
};

// Results of qrp_header_parse.
enum {
    QRP_HEADER_OK = 0,
    QRP_HEADER_NO_BYTES = 2,
    QRP_HEADER_TOO_SHORT = 3,  // fewer than 4 bytes
    QRP_HEADER_BAD_LENGTH = 4, // the length field differs from the message length
    QRP_HEADER_BAD_TYPE = 5,   // type 0 or above 3
};

struct qrp_header {
    uint16_t type;
    uint16_t length;
};

// Reads the header of a packet of `length` bytes. The outputs (each may be none) are cleared
// first; on success they give the type (1 to 3), the bytes after the header and length - 4.
int qrp_header_parse(const uint8_t* bytes, size_t length, uint16_t* type, const uint8_t** payload,
                     size_t* payload_length);

// Writes a header of that type and total length to the first 4 bytes of `bytes`.
void qrp_header_write(uint8_t* bytes, uint16_t type, uint16_t length);
