#pragma once

// video_control_message: the control messages of the video client's channel to the media server
// (SignalFrame and its bodies, generated from video_control.proto), the client's own numbering of
// them (message kinds), the strict reading of a received payload and the text form written to the
// log.
//
// Reading takes the whole payload as one SignalFrame or nothing: a truncated or malformed field
// fails it, unknown fields are dropped, an enum field of an invalid value stays absent, repeated
// numbers are read packed or unpacked, and both `send_time` and `type` must be present; a frame
// whose bodies list more than kSignalFrameEntryLimit entries is refused unread. The text
// form hides the secrets of the session descriptions it shows (the SRTP key of each "a=crypto"
// line and the ICE password), since every Subscribe and SubscribeAck is logged. It is one line of
// a bounded length whatever the frame holds: the peer's strings (error text, track labels, session
// descriptions) are escaped and cut, and each list shows its first 32 entries and how many more.

#include "media/media_client/video_client/video_control.pb.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum video_control_kind {
    VIDEO_CONTROL_KIND_UNKNOWN = 0,
    VIDEO_CONTROL_KIND_JOIN = 1,
    VIDEO_CONTROL_KIND_JOIN_ACK = 2,
    VIDEO_CONTROL_KIND_LEAVE = 3,
    VIDEO_CONTROL_KIND_LEAVE_ACK = 4,
    VIDEO_CONTROL_KIND_INDEX = 5,
    VIDEO_CONTROL_KIND_SUBSCRIBE = 6,
    VIDEO_CONTROL_KIND_SUBSCRIBE_ACK = 7,
    VIDEO_CONTROL_KIND_STATS = 8,
    VIDEO_CONTROL_KIND_PAUSE = 9,
    VIDEO_CONTROL_KIND_RESUME = 10,
    VIDEO_CONTROL_KIND_BITRATES = 11,
    VIDEO_CONTROL_KIND_CLIENT_INFO = 12,
};

// The message kind of a SignalFrame type value; 0 for 11, 12 and any value outside 1..14.
int kind_of_type(int type);
// "Join" ... "ClientInfo"; "[unknown]" for 0 and any other value.
const char* name_of_kind(int kind);
// "RX", "TX", "DUPLEX"; "UNKNOWN" otherwise.
const char* stream_service_type_name(int type);

// The most entries a frame's bodies may list in all in their repeated messages (index sources,
// allocations, track mappings, send streams, bitrates): sixteen times the index sources a client
// reads. Each entry becomes a message of its own when read, so a frame of millions of two-byte
// entries would take hundreds of megabytes; such a frame is refused before it is read.
constexpr size_t kSignalFrameEntryLimit = 16384;

// Reads a received payload into the frame (cleared first): false, with the frame left empty, when
// it is not one complete SignalFrame with both required fields, or lists more than
// kSignalFrameEntryLimit entries.
bool signal_frame_read(const uint8_t* bytes, size_t length, SignalFrame* frame);

// The log text of a frame: one line, of at most a few tens of kilobytes.
std::string signal_frame_text(const SignalFrame& frame);

// The session description with the values of its "a=crypto" keys and "a=ice-pwd" lines replaced
// by "[hidden]".
std::string sdp_masked(const std::string& sdp);
