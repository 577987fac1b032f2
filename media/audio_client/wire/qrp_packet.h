#pragma once

// One protobuf message framed as a packet: the 4-byte header (qrp_header.h) and the packed
// message behind it. One transport message carries exactly one packet.

#include <cstddef>
#include <cstdint>

namespace google::protobuf {
class Message;
}

// Results of qrp_packet_pack besides 0.
enum {
    QRP_PACKET_NO_MEMORY = 1,
    QRP_PACKET_TOO_LARGE = 2, // more than QRP_PACKET_MAX_LENGTH bytes with the header
};

// A new buffer (malloc; the caller frees it) holding the header of `type` and the packed
// message, with its length. On failure *out is none and *out_length 0.
int qrp_packet_pack(uint16_t type, const google::protobuf::Message& message, uint8_t** out, size_t* out_length);

// Checks that the packet's header is of `type` and describes exactly `length` bytes, and
// unpacks the payload into `message` (cleared first). Fields the schema does not know are
// dropped. 0, or 1 when the header or the payload is refused.
int qrp_packet_unpack(uint16_t type, const uint8_t* bytes, size_t length, google::protobuf::Message& message);
