#pragma once

// screen_client_keymap: the key codes of remote control. On the wire a key is a Windows
// virtual-key code (VK), whatever the systems at the two ends; the viewer's modifier word travels
// unchanged beside it. Keys are positional: a viewer sends the VK of the key's place on the
// keyboard, and the presenter presses the key at that place, which its own layout then reads.
//
// Here a key's place is its XKB key name ("AC01" is the key right of Caps Lock, "TLDE" the one
// left of 1). One fixed table joins a Linux viewer's X key code (the evdev numbering the X server
// reports as the native scan code) to the key name and the VK; a presenter turns a received VK
// back into the key name by the same table (generic Shift, left Control and left Alt, which other
// viewers send, are taken as well). Both Command keys of a macOS viewer and both Super keys here
// send 91; 91 presses the left one.
//
// A macOS peer translates with its own two tables of macOS key codes, kept here as data
// (keymap_mac_to_win, keymap_win_to_mac) so that the two ends can be checked against each other.
//
// Everything here is constant data: any thread.

#include <cstdint>
#include <vector>

enum {
    // Results of the translations.
    SCREEN_CLIENT_KEYMAP_MAPPED = 0,
    SCREEN_CLIENT_KEYMAP_UNMAPPED = 1,
};

// A Linux viewer's X key code to the VK it sends: 0 with *vk set, or 1 (unmapped).
int screen_client_keymap_x_to_vk(uint32_t x_keycode, uint32_t* vk);
// The XKB key name a presenter presses for a received VK; none when unmapped.
const char* screen_client_keymap_vk_to_name(uint32_t vk);
// The key name of an X key code in the table; none when unmapped.
const char* screen_client_keymap_x_keycode_name(uint32_t x_keycode);
// Every VK a presenter takes, in increasing order.
std::vector<uint32_t> screen_client_keymap_presenter_vks();

// A macOS peer's tables: macOS key code to VK and back. 0 with the code replaced, or 1 when the
// code is outside 0 to 254 or has no entry.
int keymap_mac_to_win(uint32_t* code);
int keymap_win_to_mac(uint32_t* code);
