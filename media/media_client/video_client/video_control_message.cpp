/*
 * Turns received bytes into a SignalFrame and frames into readable text. Reading first walks the
 * raw wire form to count the repeated entries, and lets protobuf parse only when the count is
 * within the limit. The text side starts with the name of the frame's kind and adds the error and,
 * for three kinds, the body. Strings that come from a peer are escaped and cut on the way, and an
 * SDP is masked before that. The functions work on their arguments alone and keep no state between
 * calls.
 */
#include "media/media_client/video_client/video_control_message.h"

#include "media/media_client/video_client/video_log.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

// A piece made with a format, cut to `limit` characters.
std::string piece(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string piece(size_t limit, const char* format, ...)
{
    // The extra character holds the terminator that vsnprintf writes inside the size it is given.
    std::string text(limit + 1, '\0');
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had. With a limit of 511 and a text
    // of 600 it writes 511 characters and returns 600, so the result is cut to the limit. A
    // negative return, a format error, gives an empty piece.
    text.resize(written < 0 ? 0 : std::min(static_cast<size_t>(written), limit));
    return text;
}

constexpr size_t kShortPiece = 511;
constexpr size_t kLongPiece = 1023;
// The bounds of what a text shows of a peer's strings (escaped) and lists.
constexpr size_t kLabelShown = 128;
constexpr size_t kErrorShown = 256;
constexpr size_t kSdpShown = 8192;
constexpr int kListShown = 32;

std::string labelText(const std::string& label)
{
    return video_log_escaped(label, kLabelShown);
}

// The text of each of the first kListShown entries, then how many more there are.
template <typename List, typename Text>
std::string listText(const List& list, Text text)
{
    std::string out;
    int shown = 0;
    for (const auto& entry : list) {
        // The entry after the last one shown ends the loop. A list of 40 gives 32 entries and "...
        // 8 more"; a list of exactly 32 gives no such tail.
        if (shown++ == kListShown)
            break;
        out += text(entry);
    }
    const int size = static_cast<int>(list.size());
    if (size > kListShown)
        out += piece(kShortPiece, "... %d more ", size - kListShown);
    return out;
}

std::string streamDescriptorText(const StreamDescriptor& stream)
{
    return piece(kShortPiece,
                 "{ stream_id: %d framerate: %d max_bitrate_kbps: %d track_label: %s profile_id: %d group_id: %d } ",
                 static_cast<int>(stream.stream_id()), static_cast<int>(stream.framerate()),
                 static_cast<int>(stream.max_bitrate_kbps()), labelText(stream.track_label()).c_str(),
                 static_cast<int>(stream.profile_id()), static_cast<int>(stream.group_id()));
}

std::string idText(uint32_t id)
{
    return piece(kShortPiece, "%d ", static_cast<int>(id));
}

std::string sdpText(const std::string& sdp)
{
    // Masking must come first: it needs the raw line breaks to find the attributes, and it has to
    // see whole values before the text is cut.
    return video_log_escaped(sdp_masked(sdp), kSdpShown);
}

// The lists are printed even when empty, while duplex and the SDP appear only when the frame
// carries them.
std::string subscribeText(const SubscribeFrame& body)
{
    std::string text;
    if (body.has_duplex())
        text += std::string("duplex: ") + stream_service_type_name(body.duplex());
    text += " send_streams: [ " + listText(body.send_streams(), streamDescriptorText);
    text += "] receive_stream_ids: [ " + listText(body.receive_stream_ids(), idText);
    text += "] ";
    if (body.has_sdp_offer())
        text += "sdp_offer: " + sdpText(body.sdp_offer());
    return text;
}

std::string subscribeAckText(const SubscribeAckFrame& body)
{
    std::string text;
    if (body.has_duplex())
        text += std::string("duplex: ") + stream_service_type_name(body.duplex());
    text += " allocations: [ " + listText(body.allocations(), [](const StreamAllocation& allocation) {
                return piece(kLongPiece, "{ stream_id: %d group_id: %d track_label: %s } ",
                             static_cast<int>(allocation.stream_id()), static_cast<int>(allocation.group_id()),
                             labelText(allocation.track_label()).c_str());
            });
    text += "] tracks: [ " + listText(body.tracks(), [](const TrackMapping& track) {
                return piece(kLongPiece, "{ stream_id: %d ssrc: %u track_label: %s } ",
                             static_cast<int>(track.stream_id()), track.ssrc(), labelText(track.track_label()).c_str());
            });
    text += "] ";
    if (body.has_sdp_answer())
        text += "sdp_answer: " + sdpText(body.sdp_answer());
    return text;
}

// Sources are printed even when there are none; the capacity flag and the paused ids appear only
// when present.
std::string indexText(const IndexFrame& body)
{
    std::string text = "sources: [ " + listText(body.sources(), streamDescriptorText) + "] ";
    if (body.has_at_capacity())
        text += piece(kShortPiece, "at_capacity: %d", body.at_capacity() ? 1 : 0);
    if (body.paused_at_source_ids_size() > 0)
        text += " paused_at_source_ids: [ " + listText(body.paused_at_source_ids(), idText) + "]";
    return text;
}

// Replaces the value that starts at `from` up to the first character of `stops` (or the line's
// end).
void hideValue(std::string& sdp, size_t from, const char* stops)
{
    size_t end = sdp.find_first_of(stops, from);
    if (end == std::string::npos)
        end = sdp.size();
    // The replacement may be longer or shorter than the value, so any position past `from` that a
    // caller worked out earlier is stale afterwards.
    sdp.replace(from, end - from, "[hidden]");
}

// Where the line that holds `at` ends (its '\n', or the text's end).
size_t lineEndAt(const std::string& text, size_t at)
{
    const size_t end = text.find('\n', at);
    return end == std::string::npos ? text.size() : end;
}

// The wire form, read only as far as counting the entries of the repeated message fields of a
// frame's bodies: protobuf gives each entry, however short on the wire, a message of its own.
class EntryCount {
public:
    // The entries of the SignalFrame's bodies; stops (the parse then refuses the frame) at a
    // malformed field.
    static size_t Of(const uint8_t* bytes, size_t length)
    {
        EntryCount count;
        count.fields(bytes, length, [&count](uint64_t number, const uint8_t* body, size_t size) {
            // These are field numbers of SignalFrame, and the inner ones are fields of its bodies.
            // They must be kept in step with the message definition, or a new repeated field would
            // go uncounted. A body that occurs twice is counted twice, which fits protobuf, as it
            // merges both into one message.
            if (number == 6 || number == 7 || number == 8 || number == 14)
                count.fields(body, size, [&count, number](uint64_t inner, const uint8_t*, size_t) {
                    count.m_entries += ((number == 6 || number == 8) && inner == 2)
                        || (number == 7 && (inner == 2 || inner == 4)) || (number == 14 && inner == 1);
                });
        });
        return count.m_entries;
    }

private:
    // Reads seven bits per byte, lowest first, while the top bit says that more follow: 0xAC 0x02
    // gives 44 + 2 * 128 = 300. It fails when the bytes run out or when a tenth byte still asks
    // for more.
    bool varint(const uint8_t* bytes, size_t length, size_t& at, uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64 && at < length; shift += 7) {
            const uint8_t byte = bytes[at++];
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    // Hands each length-delimited field (its number and body) to `field`, skipping the others and
    // any group; false at a malformed field.
    template <typename Field>
    bool fields(const uint8_t* bytes, size_t length, Field field)
    {
        size_t at = 0;
        int groups = 0;
        while (at < length) {
            uint64_t key = 0;
            uint64_t value = 0;
            if (!varint(bytes, length, at, key))
                return false;
            // The low three bits of a key are the wire type and the rest is the field number: 0x32
            // is 50, so type 2 and field 6.
            switch (key & 7) {
            case 0:
                if (!varint(bytes, length, at, value))
                    return false;
                break;
            case 1:
                if (length - at < 8)
                    return false;
                at += 8;
                break;
            case 2:
                // The size is compared with what is left, not added to `at`, because a 64-bit
                // value from the wire could make the sum wrap.
                if (!varint(bytes, length, at, value) || value > length - at)
                    return false;
                // Fields inside a group belong to that group and not to this message, so they are
                // stepped over without being reported.
                if (groups == 0)
                    field(key >> 3, bytes + at, static_cast<size_t>(value));
                at += static_cast<size_t>(value);
                break;
            case 3: ++groups; break;
            case 4:
                // An end without an open group is malformed. Only the depth is tracked; whether
                // the numbers of start and end agree is left to the parse.
                if (groups-- == 0)
                    return false;
                break;
            case 5:
                if (length - at < 4)
                    return false;
                at += 4;
                break;
            default: return false;
            }
        }
        // A group still open at the end makes the message malformed.
        return groups == 0;
    }

    size_t m_entries = 0;
};

} // namespace

int kind_of_type(int type)
{
    switch (type) {
    case SignalFrame::Join: return VIDEO_CONTROL_KIND_JOIN;
    case SignalFrame::JoinAck: return VIDEO_CONTROL_KIND_JOIN_ACK;
    case SignalFrame::Subscribe: return VIDEO_CONTROL_KIND_SUBSCRIBE;
    case SignalFrame::SubscribeAck: return VIDEO_CONTROL_KIND_SUBSCRIBE_ACK;
    case SignalFrame::Index: return VIDEO_CONTROL_KIND_INDEX;
    case SignalFrame::Stats: return VIDEO_CONTROL_KIND_STATS;
    case SignalFrame::Pause: return VIDEO_CONTROL_KIND_PAUSE;
    case SignalFrame::Resume: return VIDEO_CONTROL_KIND_RESUME;
    case SignalFrame::Leave: return VIDEO_CONTROL_KIND_LEAVE;
    case SignalFrame::LeaveAck: return VIDEO_CONTROL_KIND_LEAVE_ACK;
    case SignalFrame::Bitrates: return VIDEO_CONTROL_KIND_BITRATES;
    case SignalFrame::ClientInfo: return VIDEO_CONTROL_KIND_CLIENT_INFO;
    default: return VIDEO_CONTROL_KIND_UNKNOWN;
    }
}

// The table is indexed by the VIDEO_CONTROL_KIND_ value, so its order must follow those constants.
// Any number outside it gives the first entry.
const char* name_of_kind(int kind)
{
    static const char* const names[] = {"[unknown]", "Join",      "JoinAck",      "Leave", "LeaveAck",
                                        "Index",     "Subscribe", "SubscribeAck", "Stats", "Pause",
                                        "Resume",    "Bitrates",  "ClientInfo"};
    if (kind < 0 || kind >= static_cast<int>(sizeof names / sizeof names[0]))
        return names[0];
    return names[kind];
}

const char* stream_service_type_name(int type)
{
    switch (type) {
    case RX: return "RX";
    case TX: return "TX";
    case DUPLEX: return "DUPLEX";
    default: return "UNKNOWN";
    }
}

// Leaves the frame empty whenever it returns false. `frame` must not be null. Null bytes are
// accepted only with a length of 0, and such an empty input then fails the check for required
// fields.
bool signal_frame_read(const uint8_t* bytes, size_t length, SignalFrame* frame)
{
    frame->Clear();
    // The parse takes its length as an int, so anything longer is refused before the cast below.
    if (length > static_cast<size_t>(INT_MAX) || (!bytes && length > 0))
        return false;
    // Counted ahead of the parse, so a frame with too many entries is refused before protobuf
    // allocates a message for each of them.
    if (EntryCount::Of(bytes, length) > kSignalFrameEntryLimit)
        return false;
    // Invalid enum values land among the unknown fields, so a dropped `type` fails the required
    // check of the parse itself.
    if (!frame->ParsePartialFromArray(bytes, static_cast<int>(length)) || !frame->IsInitialized()) {
        frame->Clear();
        return false;
    }
    // Fields this build does not know are dropped here, so they are not carried along when the
    // frame is copied or written again.
    frame->DiscardUnknownFields();
    return true;
}

std::string signal_frame_text(const SignalFrame& frame)
{
    std::string text = name_of_kind(kind_of_type(frame.type()));
    if (frame.has_error()) {
        text += " error: { ";
        if (frame.error().has_status())
            text += piece(kShortPiece, "status: %d", static_cast<int>(frame.error().status()));
        if (frame.error().has_error_text())
            text += "'" + video_log_escaped(frame.error().error_text(), kErrorShown) + "'";
        text += " }";
    }
    switch (frame.type()) {
    case SignalFrame::Subscribe: text += ": " + subscribeText(frame.subscribe()); break;
    case SignalFrame::SubscribeAck: text += ": " + subscribeAckText(frame.subscribe_ack()); break;
    case SignalFrame::Index: text += ": " + indexText(frame.index()); break;
    // The other kinds show only their name and, if set, the error, as in " error: { status: 5 }".
    default: break;
    }
    return text;
}

// Works on a copy, line by line, and hides the ICE passwords and the keys of crypto attributes. A
// prefix counts only at the start of a line, where `at` stands on each round.
std::string sdp_masked(const std::string& sdp)
{
    static const std::string icePwd = "a=ice-pwd:";
    static const std::string crypto = "a=crypto:";
    std::string masked = sdp;
    for (size_t at = 0; at < masked.size();) {
        if (masked.compare(at, icePwd.size(), icePwd) == 0) {
            hideValue(masked, at + icePwd.size(), "\r\n");
        } else if (masked.compare(at, crypto.size(), crypto) == 0) {
            // Every "inline:" key of the line, up to its lifetime or MKI part.
            for (size_t key = masked.find("inline:", at); key != std::string::npos && key < lineEndAt(masked, at);
                 key = masked.find("inline:", key + 1))
                hideValue(masked, key + 7, "|; \r\n");
        }
        // Steps over the line break. On a last line without one, `at` becomes one more than the
        // size and the loop ends.
        at = lineEndAt(masked, at) + 1;
    }
    return masked;
}
