/*
 * Turns remote-control actions into type-17 packets and received type-17 packets back into events.
 * Each builder fills a protobuf message through small shared helpers and ends in pack, which
 * serializes it straight into the packet's payload. In the other direction the receiver parses the
 * payload, looks up the kind in a table that gives the event type and the fields to copy, and
 * calls the owner's callback synchronously. The two text functions need neither packet nor
 * message: one bounds a text by bytes, the other makes a peer's name showable by decoding,
 * filtering and re-encoding it.
 */
#include "media/screen_client/source/screen_client_control_message.h"

#include "media/screen_client/source/screen_client_control_message.pb.h"

#include <iterator>
#include <new>

namespace {

using Message = ScreenClientControlMessage;

// Packs the message behind a type-17 header to the target.
int pack(screen_client_packet* packet, uint8_t target, const Message& message)
{
    if (!packet)
        return SCREEN_CLIENT_CONTROL_NO_MEMORY;
    // ByteSizeLong does two jobs: it gives the payload length to allocate and leaves the sizes
    // cached in the message for the serializing call below.
    uint8_t* room = screen_client_packet_allocate(packet, SCREEN_CLIENT_PACKET_CONTROL, target, message.ByteSizeLong());
    if (!room)
        return SCREEN_CLIENT_CONTROL_NO_MEMORY;
    // Writes without a bounds check and relies on the sizes cached above, so the message must not
    // change between the two calls, or the bytes written would no longer match the room allocated.
    message.SerializeWithCachedSizesToArray(room);
    return SCREEN_CLIENT_CONTROL_OK;
}

// Start of every message built here. The kind must be set explicitly, since the receiver drops a
// message that has none.
Message ofType(Message::ScreenClientControlMessageType type)
{
    Message message;
    message.set_message_type(type);
    return message;
}

// A null name leaves the field unset, which the receiver reports as a null pointer; an empty name
// is set and arrives as an empty string.
int displayNameMessage(screen_client_packet* packet, uint8_t target, Message::ScreenClientControlMessageType type,
                       const char* displayName)
{
    Message message = ofType(type);
    if (displayName)
        message.set_display_name(displayName);
    return pack(packet, target, message);
}

int keyMessage(screen_client_packet* packet, uint8_t target, Message::ScreenClientControlMessageType type,
               uint32_t keycode, uint32_t keymodifier)
{
    Message message = ofType(type);
    message.set_keycode(keycode);
    message.set_keymodifier(keymodifier);
    return pack(packet, target, message);
}

Message pointerMessage(Message::ScreenClientControlMessageType type, uint32_t x, uint32_t y)
{
    Message message = ofType(type);
    message.set_x(x);
    message.set_y(y);
    return message;
}

// Pointer position plus modifier, the same set of fields that the BUTTON case of fillFields reads
// back.
int buttonMessage(screen_client_packet* packet, uint8_t target, Message::ScreenClientControlMessageType type,
                  uint32_t x, uint32_t y, uint32_t mousemodifier)
{
    Message message = pointerMessage(type, x, y);
    message.set_mousemodifier(mousemodifier);
    return pack(packet, target, message);
}

int scrollMessage(screen_client_packet* packet, uint8_t target, Message::ScreenClientControlMessageType type,
                  uint32_t x, uint32_t y, int32_t delta)
{
    Message message = pointerMessage(type, x, y);
    message.set_scroll_delta(delta);
    return pack(packet, target, message);
}

// What a received kind fills of the event.
enum Fields : uint8_t { NONE, KEY, BUTTON, MOVE, SCROLL };

// One table row. NONE does not mean that the event is empty: profile id, error and texts are
// filled for every delivered kind, and Fields covers just the input values.
struct Decoding {
    uint8_t eventType; // 0: the kind is dropped
    Fields fields;
};

// By received kind (MOUSECLICK and unknown kinds are dropped).
constexpr Decoding kDecodings[] = {
    {0, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_OPEN, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_ACK, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_NACK, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_KEYUP, KEY},
    {SCREEN_CLIENT_REMOTE_CONTROL_KEYDOWN, KEY},
    {SCREEN_CLIENT_REMOTE_CONTROL_MOUSEUP, BUTTON},
    {SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDOWN, BUTTON},
    {SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE, MOVE},
    {0, NONE}, // MOUSECLICK
    {SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDCLICK, BUTTON},
    {SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_UNEXPARTCLOSE, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_CLOSE, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_UNEXCLOSE, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_ERROR, NONE},
    {SCREEN_CLIENT_REMOTE_CONTROL_HSCROLL, SCROLL},
    {SCREEN_CLIENT_REMOTE_CONTROL_VSCROLL, SCROLL},
    {SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEDOWN, BUTTON}, // kind 18
    {SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEUP, BUTTON},   // kind 19
};
// The table is indexed by the kind's number, so a row's position is its meaning. The right-button
// pair is easy to swap: RIGHT_MOUSEDOWN is kind 18 and event type 18, but RIGHT_MOUSEUP is kind 19
// and event type 17. The build stops if these kinds are renumbered.
static_assert(Message::RIGHT_MOUSEDOWN == 18 && Message::RIGHT_MOUSEUP == 19 && Message::MOUSECLICK == 9);

Decoding decodingOf(const Message& message)
{
    // A kind this side does not know reads as absent (proto2 keeps it with the unknown fields),
    // and an absent kind would read as the enumeration's first value: both are dropped.
    if (!message.has_message_type())
        return kDecodings[0];
    // The upper bound keeps a kind added to the enumeration without a row here from reading past
    // the table: with rows 0 to 19, kind 20 gets row 0 and is dropped.
    const int kind = message.message_type();
    return kind > 0 && kind < static_cast<int>(std::size(kDecodings)) ? kDecodings[kind] : kDecodings[0];
}

void fillFields(const Message& message, Fields fields, screen_client_remote_control_event* event)
{
    switch (fields) {
    case KEY:
        event->keycode = message.keycode();
        event->key_modifier = message.keymodifier();
        break;
    // Falls through on purpose: a button event is a move event plus the modifier.
    case BUTTON: event->mouse_modifier = message.mousemodifier(); [[fallthrough]];
    case MOVE:
        event->x = message.x();
        event->y = message.y();
        break;
    case SCROLL:
        event->x = message.x();
        event->y = message.y();
        event->scroll_delta = message.scroll_delta();
        break;
    case NONE: break;
    }
}

} // namespace

// The one builder that sends a profile id; the other kinds leave that field unset.
int screen_client_control_message_open(screen_client_packet* packet, uint8_t target, uint32_t profile_id,
                                       const char* display_name)
{
    Message message = ofType(Message::OPEN);
    message.set_profile_id(profile_id);
    if (display_name)
        message.set_display_name(display_name);
    return pack(packet, target, message);
}

int screen_client_control_message_ack(screen_client_packet* packet, uint8_t target, const char* display_name)
{
    return displayNameMessage(packet, target, Message::ACK, display_name);
}

int screen_client_control_message_nack(screen_client_packet* packet, uint8_t target, const char* display_name)
{
    return displayNameMessage(packet, target, Message::NACK, display_name);
}

int screen_client_control_message_keyup(screen_client_packet* packet, uint8_t target, uint32_t keycode,
                                        uint32_t keymodifier)
{
    return keyMessage(packet, target, Message::KEYUP, keycode, keymodifier);
}

int screen_client_control_message_keydown(screen_client_packet* packet, uint8_t target, uint32_t keycode,
                                          uint32_t keymodifier)
{
    return keyMessage(packet, target, Message::KEYDOWN, keycode, keymodifier);
}

int screen_client_control_message_mouseup(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          uint32_t mousemodifier)
{
    return buttonMessage(packet, target, Message::MOUSEUP, x, y, mousemodifier);
}

int screen_client_control_message_mousedown(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                            uint32_t mousemodifier)
{
    return buttonMessage(packet, target, Message::MOUSEDOWN, x, y, mousemodifier);
}

int screen_client_control_message_right_mouseup(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                                uint32_t mousemodifier)
{
    return buttonMessage(packet, target, Message::RIGHT_MOUSEUP, x, y, mousemodifier);
}

int screen_client_control_message_right_mousedown(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                                  uint32_t mousemodifier)
{
    return buttonMessage(packet, target, Message::RIGHT_MOUSEDOWN, x, y, mousemodifier);
}

int screen_client_control_message_mousemove(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y)
{
    return pack(packet, target, pointerMessage(Message::MOUSEMOVE, x, y));
}

// Carries no modifier, although a received MOUSEDCLICK is decoded as BUTTON; the event's
// mouse_modifier is then just what an unset field reads as.
int screen_client_control_message_mousedclick(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y)
{
    return pack(packet, target, pointerMessage(Message::MOUSEDCLICK, x, y));
}

// The delta is signed and passes through unchanged; the direction is in its sign, the axis in the
// kind.
int screen_client_control_message_hscroll(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta)
{
    return scrollMessage(packet, target, Message::HSCROLL, x, y, scroll_delta);
}

int screen_client_control_message_vscroll(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta)
{
    return scrollMessage(packet, target, Message::VSCROLL, x, y, scroll_delta);
}

int screen_client_control_message_partclose(screen_client_packet* packet, uint8_t target)
{
    return pack(packet, target, ofType(Message::PARTCLOSE));
}

int screen_client_control_message_close(screen_client_packet* packet, uint8_t target)
{
    return pack(packet, target, ofType(Message::CLOSE));
}

size_t screen_client_utf8_prefix_length(const char* text, size_t length, size_t limit)
{
    // Past this check length is greater than limit, so text[limit] below is inside the text.
    if (length <= limit)
        return length;
    size_t cut = limit;
    // Step back over continuation bytes to the start of the sequence the limit falls into.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // The byte at the cut is the first one left out. For "aé" (61 C3 A9) with limit 2, A9 is a
    // continuation byte, so the cut steps back to C3 and the result is 1, leaving "a". With limit
    // 0 the result is 0.
    return cut;
}

namespace {

// The next code point of the UTF-8 text at `at` (advanced past it); U+FFFD, one byte on, for a
// byte that does not begin a well-formed sequence.
char32_t nextCodePoint(const uint8_t* text, size_t length, size_t& at)
{
    // Callers must ensure at < length; the lead byte is read unchecked.
    const uint8_t lead = text[at];
    size_t count = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    // C0 and C1 could start only overlong two-byte forms, and bytes above F4 only values beyond
    // U+10FFFF, so neither is accepted as a lead. The variable least holds the smallest value that
    // needs this many bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    // The sequence needs count bytes after the lead. Checking first keeps the loop below from
    // reading past the end when the text stops in mid-sequence.
    if (length - at <= count) {
        ++at;
        return 0xFFFD;
    }
    for (size_t i = 1; i <= count; ++i) {
        const uint8_t next = text[at + i];
        // Advances by one byte, not by the whole sequence, so the byte that broke it is decoded
        // afresh: C3 41 gives U+FFFD and then "A".
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the
        // euro sign.
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects what the byte pattern alone lets through: overlong forms (E0 80 80 gives 0, below
    // 0x800), values past the Unicode range (F4 90 80 80 gives 0x110000) and surrogates.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += count + 1;
    return value;
}

// Must be asked before isRemoved, which also matches tab, line feed and U+0085; the other way
// round "a", tab, "b" would become "ab" instead of "a b".
bool separatesWords(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// U+200C and U+200D are not in the list and so pass through; some scripts and joined emoji depend
// on them.
bool isRemoved(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E
        || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF
        || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF || (c >= 0xE0000 && c <= 0xE007F);
}

// Does no validation: c must be a code point that nextCodePoint can return. U+2026, for example,
// becomes E2 80 A6.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

} // namespace

// Works on code points, not bytes, so the limit counts characters and a cut cannot split a
// sequence.
std::string screen_client_display_name_line(const char* text, size_t length)
{
    std::u32string kept;
    if (text) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text);
        // A separator is only remembered here and written when a kept character follows. Runs
        // therefore shrink to one space, and leading or trailing separators leave none.
        bool gap = false;
        // One more than shown tells that the name was cut.
        for (size_t at = 0; at < length && kept.size() <= SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX;) {
            const char32_t c = nextCodePoint(bytes, length, at);
            if (separatesWords(c)) {
                gap = !kept.empty();
                continue;
            }
            // Leaves gap as it is, so a removed character between two spaces does not produce a
            // second space.
            if (isRemoved(c))
                continue;
            if (gap)
                kept += U' ';
            gap = false;
            kept += c;
        }
    }
    // The loop may stop at 65 or, when a space and a character are added together, at 66. A name
    // of 70 letters stops at 65, is cut to 63 and ends at 64 with the ellipsis. One of 64 letters
    // followed by spaces stays whole.
    if (kept.size() > SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX) {
        kept.resize(SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX - 1);
        // The cut may fall just after a word; dropping the space puts the ellipsis directly
        // against the text.
        while (!kept.empty() && kept.back() == U' ')
            kept.pop_back();
        kept += U'\u2026';
    }
    std::string out;
    out.reserve(kept.size());
    for (const char32_t c : kept)
        appendUtf8(out, c);
    return out;
}

// Stores the packet's pointer without copying it, so the packet must stay alive and unchanged
// until the run is over.
void screen_client_control_receiver_init(screen_client_control_receiver* receiver, const screen_client_packet* packet,
                                         screen_client_control_callback callback, void* context)
{
    receiver->packet = packet;
    receiver->callback = callback;
    receiver->context = context;
    receiver->display_name.clear();
    receiver->errstr.clear();
}

// The callback runs inside this call, on the caller's thread.
int screen_client_control_receiver_run(screen_client_control_receiver* receiver)
{
    const screen_client_packet* packet = receiver->packet;
    if (!packet || !receiver->callback || screen_client_packet_payload_length(packet) == 0)
        return SCREEN_CLIENT_CONTROL_NO_EVENT;
    // Every field is optional: a partial parse is the whole check.
    Message message;
    if (!message.ParsePartialFromArray(screen_client_packet_payload(packet),
                                       static_cast<int>(screen_client_packet_payload_length(packet))))
        return SCREEN_CLIENT_CONTROL_NO_EVENT;
    const Decoding decoding = decodingOf(message);
    if (decoding.eventType == 0)
        return SCREEN_CLIENT_CONTROL_NO_EVENT;
    screen_client_remote_control_event event;
    event.event_type = decoding.eventType;
    try {
        // The event points into the receiver's strings, so a later run on the same receiver
        // overwrites them. When a field is absent the pointer stays null, and text left from an
        // earlier run is not handed on.
        if (message.has_display_name()) {
            receiver->display_name = message.display_name();
            event.display_name = receiver->display_name.c_str();
        }
        if (message.has_errstr()) {
            const std::string& text = message.errstr();
            // Bounded while copying, so the receiver never holds more than the limit, however long
            // the peer's text is.
            receiver->errstr.assign(
                text, 0, screen_client_utf8_prefix_length(text.data(), text.size(), SCREEN_CLIENT_CONTROL_ERRSTR_MAX));
            event.errstr = receiver->errstr.c_str();
        }
    } catch (const std::bad_alloc&) {
        return SCREEN_CLIENT_CONTROL_NO_MEMORY;
    }
    event.profile_id = message.profile_id();
    // An absent error is reported as 0, not as whatever default the field would read as.
    event.err = message.has_err() ? static_cast<uint32_t>(message.err()) : 0;
    fillFields(message, decoding.fields, &event);
    // Any nonzero answer is folded into REFUSED; the callback's own value does not reach the
    // caller.
    return receiver->callback(screen_client_packet_get_peer(packet), &event, receiver->context) == 0
        ? SCREEN_CLIENT_CONTROL_OK
        : SCREEN_CLIENT_CONTROL_REFUSED;
}
