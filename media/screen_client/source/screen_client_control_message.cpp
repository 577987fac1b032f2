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
    uint8_t* room = screen_client_packet_allocate(packet, SCREEN_CLIENT_PACKET_CONTROL, target, message.ByteSizeLong());
    if (!room)
        return SCREEN_CLIENT_CONTROL_NO_MEMORY;
    message.SerializeWithCachedSizesToArray(room);
    return SCREEN_CLIENT_CONTROL_OK;
}

Message ofType(Message::ScreenClientControlMessageType type)
{
    Message message;
    message.set_message_type(type);
    return message;
}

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
static_assert(Message::RIGHT_MOUSEDOWN == 18 && Message::RIGHT_MOUSEUP == 19 && Message::MOUSECLICK == 9);

Decoding decodingOf(const Message& message)
{
    // A kind this side does not know reads as absent (proto2 keeps it with the unknown fields),
    // and an absent kind would read as the enumeration's first value: both are dropped.
    if (!message.has_message_type())
        return kDecodings[0];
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

int screen_client_control_message_mousedclick(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y)
{
    return pack(packet, target, pointerMessage(Message::MOUSEDCLICK, x, y));
}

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
    if (length <= limit)
        return length;
    size_t cut = limit;
    // Step back over continuation bytes to the start of the sequence the limit falls into.
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void screen_client_control_receiver_init(screen_client_control_receiver* receiver, const screen_client_packet* packet,
                                         screen_client_control_callback callback, void* context)
{
    receiver->packet = packet;
    receiver->callback = callback;
    receiver->context = context;
    receiver->display_name.clear();
    receiver->errstr.clear();
}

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
        if (message.has_display_name()) {
            receiver->display_name = message.display_name();
            event.display_name = receiver->display_name.c_str();
        }
        if (message.has_errstr()) {
            const std::string& text = message.errstr();
            receiver->errstr.assign(
                text, 0, screen_client_utf8_prefix_length(text.data(), text.size(), SCREEN_CLIENT_CONTROL_ERRSTR_MAX));
            event.errstr = receiver->errstr.c_str();
        }
    } catch (const std::bad_alloc&) {
        return SCREEN_CLIENT_CONTROL_NO_MEMORY;
    }
    event.profile_id = message.profile_id();
    event.err = message.has_err() ? static_cast<uint32_t>(message.err()) : 0;
    fillFields(message, decoding.fields, &event);
    return receiver->callback(screen_client_packet_get_peer(packet), &event, receiver->context) == 0
        ? SCREEN_CLIENT_CONTROL_OK
        : SCREEN_CLIENT_CONTROL_REFUSED;
}
