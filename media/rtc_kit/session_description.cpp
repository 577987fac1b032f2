/*
 * Holds the lookups and direction conversions that go with the session description's plain value
 * types.
 */
#include "media/rtc_kit/session_description.h"

#include <algorithm>

namespace cricket {
inline namespace kivo_kit {

bool VideoCodec::HasFeedback(const std::string& param) const
{
    return std::find(feedback.begin(), feedback.end(), param) != feedback.end();
}

const VideoCodec* VideoContentDescription::FindCodec(int payload_type) const
{
    // The first match wins. The pointer leads into codecs, so it is valid only until that vector
    // changes or goes.
    for (const VideoCodec& codec : codecs)
        if (codec.id == payload_type)
            return &codec;
    return nullptr;
}

const char* DirectionName(MediaContentDirection direction)
{
    switch (direction) {
    case MD_INACTIVE: return "inactive";
    case MD_SENDONLY: return "sendonly";
    case MD_RECVONLY: return "recvonly";
    case MD_SENDRECV: break;
    }
    // Reached by MD_SENDRECV and by a value outside the enum, so the result is never null.
    return "sendrecv";
}

MediaContentDirection DirectionFromSendRecv(bool send, bool recv)
{
    if (send && recv)
        return MD_SENDRECV;
    if (send)
        return MD_SENDONLY;
    return recv ? MD_RECVONLY : MD_INACTIVE;
}

} // namespace kivo_kit
} // namespace cricket
