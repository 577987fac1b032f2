/*
 * Finds the media data inside VP8 and RED payloads without copying it. Both parsers walk an index
 * over the headers, check it against the length and return offsets into the caller's buffer.
 */
#include "media/rtc_kit/vp8_depacketizer.h"

namespace cricket {
inline namespace kivo_kit {

bool ParseVp8Payload(const uint8_t* payload, size_t length, Vp8PayloadInfo* info)
{
    if (!payload || length < 2)
        return false;
    Vp8PayloadInfo out;
    const uint8_t first = payload[0];
    size_t at = 1;
    if (first & 0x80) {
        const uint8_t x = payload[at++];
        if (x & 0x80) { // I
            if (at >= length)
                return false;
            if (payload[at] & 0x80) {
                if (at + 1 >= length)
                    return false;
                // The top bit marks the 15-bit form and is dropped: 0x81 0x23 gives 291.
                out.picture_id = (payload[at] & 0x7f) << 8 | payload[at + 1];
                at += 2;
            } else {
                out.picture_id = payload[at++];
            }
        }
        if (x & 0x40) // L
            ++at;
        // T and K share one byte, so it is skipped once. These skips need no check of their own,
        // as nothing is read before the check that follows.
        if (x & 0x30) // T or K
            ++at;
    }
    if (at >= length)
        return false;
    out.start_of_frame = (first & 0x10) && (first & 0x0f) == 0;
    out.key_frame = out.start_of_frame && (payload[at] & 0x01) == 0;
    out.data_offset = at;
    *info = out;
    return true;
}

bool ParseRedPrimary(const uint8_t* payload, size_t length, int* payload_type, size_t* offset, size_t* block_length)
{
    size_t at = 0;
    size_t redundant = 0;
    while (true) {
        if (at >= length)
            return false;
        const uint8_t header = payload[at];
        // The type is written before the block lengths are checked, so it counts only when the
        // answer is true.
        if (!(header & 0x80)) { // the last header: the primary block's
            *payload_type = header & 0x7f;
            ++at;
            break;
        }
        if (at + 4 > length)
            return false;
        // The length has 10 bits: 0x01 0x40 is 320. Redundant blocks precede the primary one, so
        // their sum leads to its start.
        redundant += (size_t(payload[at + 2] & 0x03) << 8) | payload[at + 3];
        at += 4;
    }
    if (at + redundant > length)
        return false;
    *offset = at + redundant;
    *block_length = length - *offset;
    return true;
}

} // namespace kivo_kit
} // namespace cricket
