#pragma once

// The control message of remote control: one packed ScreenClientControlMessage in a screen packet
// of type 17. A builder per kind this client sends, each making the whole packet (header with the
// target peer, then the packed message), and the receiver that turns one received type-17 packet
// into a remote-control event for its owner.
//
// Builders and receivers keep no state between calls and run on the caller's thread. Texts that
// come from a peer are only data: they are copied, bounded (an error text to
// SCREEN_CLIENT_CONTROL_ERRSTR_MAX bytes, cut on a character boundary) and handed on, never used
// as a format or a path. A name to be shown to the user is made one clean line first
// (screen_client_display_name_line). Nothing here logs.

#include "media/screen_client/source/screen_client_packet.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    // Results of the builders and of the receiver's run.
    SCREEN_CLIENT_CONTROL_OK = 0,
    // The receiver: nothing to deliver (empty or unreadable payload, a kind that is dropped).
    SCREEN_CLIENT_CONTROL_NO_EVENT = 1,
    SCREEN_CLIENT_CONTROL_NO_MEMORY = 2,
    // The receiver: the owner's callback answered other than 0.
    SCREEN_CLIENT_CONTROL_REFUSED = 4,
    // The longest error text kept from a received ERROR, in bytes.
    SCREEN_CLIENT_CONTROL_ERRSTR_MAX = 512,
    // The most characters (code points) of a peer's name shown to the user, the ellipsis of a cut
    // name included.
    SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX = 64,
};

// Event types of a decoded message (the received kind in brackets).
enum screen_client_remote_control_event_type : uint32_t {
    SCREEN_CLIENT_REMOTE_CONTROL_OPEN = 1,
    SCREEN_CLIENT_REMOTE_CONTROL_ACK = 2,
    SCREEN_CLIENT_REMOTE_CONTROL_NACK = 3,
    SCREEN_CLIENT_REMOTE_CONTROL_KEYUP = 4,
    SCREEN_CLIENT_REMOTE_CONTROL_KEYDOWN = 5,
    SCREEN_CLIENT_REMOTE_CONTROL_MOUSEUP = 6,
    SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDOWN = 7,
    SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE = 8,
    SCREEN_CLIENT_REMOTE_CONTROL_MOUSEDCLICK = 9,
    SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE = 10,
    SCREEN_CLIENT_REMOTE_CONTROL_UNEXPARTCLOSE = 11,
    SCREEN_CLIENT_REMOTE_CONTROL_CLOSE = 12,
    SCREEN_CLIENT_REMOTE_CONTROL_UNEXCLOSE = 13,
    SCREEN_CLIENT_REMOTE_CONTROL_ERROR = 14,
    SCREEN_CLIENT_REMOTE_CONTROL_HSCROLL = 15,
    SCREEN_CLIENT_REMOTE_CONTROL_VSCROLL = 16,
    // (RIGHT_MOUSEUP)
    SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEUP = 17,
    // (RIGHT_MOUSEDOWN)
    SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEDOWN = 18,
};

// A decoded control message. Fields the kind does not carry, or that the message left out, are 0;
// the texts are none when absent and valid only during the callback.
struct screen_client_remote_control_event {
    uint32_t profile_id = 0;
    const char* display_name = nullptr;
    uint32_t err = 0;
    const char* errstr = nullptr;
    uint32_t event_type = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t mouse_modifier = 0;
    int32_t scroll_delta = 0;
    uint32_t keycode = 0;
    uint32_t key_modifier = 0;
};

// The owner's callback: (peer byte of the packet, the event, context) -> 0 when taken.
using screen_client_control_callback = int (*)(uint8_t peer, const screen_client_remote_control_event* event,
                                               void* context);

// ---- Builders: each fills `packet` with a type-17 packet to `target` ----------------------------
// 0, or SCREEN_CLIENT_CONTROL_NO_MEMORY (the packet is then empty and nothing should be sent).
int screen_client_control_message_open(screen_client_packet* packet, uint8_t target, uint32_t profile_id,
                                       const char* display_name);
int screen_client_control_message_ack(screen_client_packet* packet, uint8_t target, const char* display_name);
int screen_client_control_message_nack(screen_client_packet* packet, uint8_t target, const char* display_name);
int screen_client_control_message_keyup(screen_client_packet* packet, uint8_t target, uint32_t keycode,
                                        uint32_t keymodifier);
int screen_client_control_message_keydown(screen_client_packet* packet, uint8_t target, uint32_t keycode,
                                          uint32_t keymodifier);
int screen_client_control_message_mouseup(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          uint32_t mousemodifier);
int screen_client_control_message_mousedown(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                            uint32_t mousemodifier);
int screen_client_control_message_right_mouseup(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                                uint32_t mousemodifier);
int screen_client_control_message_right_mousedown(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                                  uint32_t mousemodifier);
int screen_client_control_message_mousemove(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y);
int screen_client_control_message_mousedclick(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y);
int screen_client_control_message_hscroll(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta);
int screen_client_control_message_vscroll(screen_client_packet* packet, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta);
int screen_client_control_message_partclose(screen_client_packet* packet, uint8_t target);
int screen_client_control_message_close(screen_client_packet* packet, uint8_t target);

// ---- Receiver ---------------------------------------------------------------------------------

// One received type-17 packet with the owner's callback. The receiver owns the copies of the texts
// it hands on.
struct screen_client_control_receiver {
    const screen_client_packet* packet = nullptr;
    screen_client_control_callback callback = nullptr;
    void* context = nullptr;
    std::string display_name;
    std::string errstr;
};

void screen_client_control_receiver_init(screen_client_control_receiver* receiver, const screen_client_packet* packet,
                                         screen_client_control_callback callback, void* context);
// Unpacks the payload and calls the callback with the packet's peer byte and the event:
// SCREEN_CLIENT_CONTROL_OK when the callback took it, SCREEN_CLIENT_CONTROL_REFUSED when it
// answered otherwise, SCREEN_CLIENT_CONTROL_NO_EVENT (no call) for an empty or unreadable payload
// or a kind that is dropped (MOUSECLICK, unknown kinds).
int screen_client_control_receiver_run(screen_client_control_receiver* receiver);

// The length of the longest prefix of the text that is at most `limit` bytes and does not end
// inside a UTF-8 sequence.
size_t screen_client_utf8_prefix_length(const char* text, size_t length, size_t limit);

// A peer's display name (UTF-8, `length` bytes, may be none) as one line fit to show the user: line
// breaks, tabs and other spaces become one space between words (none at either end); control
// characters, the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) and invisible format characters (soft hyphen, zero-width space, word joiners, tags,
// byte-order mark) are removed; a byte that is not UTF-8 becomes U+FFFD. More than
// SCREEN_CLIENT_DISPLAY_NAME_LINE_MAX characters are cut to one fewer and end in "…". Empty when
// nothing is left.
std::string screen_client_display_name_line(const char* text, size_t length);
