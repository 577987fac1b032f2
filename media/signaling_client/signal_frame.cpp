/*
 * Joins and splits the type byte and payload of a relay message. Building copies the payload,
 * while parsing returns a pointer into the caller's buffer, valid only as long as that buffer.
 */
#include "media/signaling_client/signal_frame.h"

std::vector<uint8_t> signal_frame_build(uint8_t type, const uint8_t* payload, size_t length)
{
    std::vector<uint8_t> frame;
    frame.reserve(length + 1);
    frame.push_back(type);
    if (payload && length)
        frame.insert(frame.end(), payload, payload + length);
    return frame;
}

bool signal_frame_parse(const uint8_t* bytes, size_t length, signal_frame_type* type, const uint8_t** payload,
                        size_t* payloadLength)
{
    // The outputs stay unwritten on this path.
    if (!bytes || length == 0)
        return false;
    // A first byte of 7 still parses, as SIGNAL_FRAME_TYPE_UNKNOWN with its payload; the 7 itself
    // is not passed on.
    uint8_t first = bytes[0];
    *type = first >= SIGNAL_FRAME_TYPE_AUDIO && first <= SIGNAL_FRAME_TYPE_ROSTER
        ? static_cast<signal_frame_type>(first)
        : SIGNAL_FRAME_TYPE_UNKNOWN;
    *payloadLength = length - 1;
    *payload = length > 1 ? bytes + 1 : nullptr;
    return true;
}

const char* signal_frame_type_name(int type)
{
    switch (type) {
    case SIGNAL_FRAME_TYPE_AUDIO: return "audio signal";
    case SIGNAL_FRAME_TYPE_VIDEO: return "video signal";
    case SIGNAL_FRAME_TYPE_SCREEN: return "screen signal";
    case SIGNAL_FRAME_TYPE_ROSTER: return "roster signal";
    default: return "unknown signal";
    }
}
