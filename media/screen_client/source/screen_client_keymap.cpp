/*
 * Translates the keys of remote control between X key codes, Windows virtual-key codes, XKB key
 * names and macOS key codes. One constant table serves the Linux side in both directions: a viewer
 * looks up by X key code, a presenter by VK, each with a linear scan that takes the first match.
 * The macOS side works from a list of pairs, from which two arrays indexed by code are built at
 * first use and then only read. A code without an entry comes back as unmapped or null, and the
 * caller's value stays as it was.
 */
#include "media/screen_client/source/screen_client_keymap.h"

#include <array>
#include <cstring>

namespace {

// One physical key in its three namings. Both codes are held in eight bits but compared as
// uint32_t, so a code above 255 matches nothing rather than wrapping round to a low one.
struct Key {
    const char* name;
    uint8_t xKeycode;
    // May repeat across rows: 91 stands in both LWIN and RWIN, and the flag below decides which
    // row answers a lookup by VK.
    uint8_t vk;
    // Whether a received VK presses this key (the second key of a VK does not).
    bool pressedForVk;
};

// The keys of remote control: X key code (evdev numbering), key name, VK.
constexpr Key kKeys[] = {
    // Letters.
    {"AC01", 38, 65, true},
    {"AB05", 56, 66, true},
    {"AB03", 54, 67, true},
    {"AC03", 40, 68, true},
    {"AD03", 26, 69, true},
    {"AC04", 41, 70, true},
    {"AC05", 42, 71, true},
    {"AC06", 43, 72, true},
    {"AD08", 31, 73, true},
    {"AC07", 44, 74, true},
    {"AC08", 45, 75, true},
    {"AC09", 46, 76, true},
    {"AB07", 58, 77, true},
    {"AB06", 57, 78, true},
    {"AD09", 32, 79, true},
    {"AD10", 33, 80, true},
    {"AD01", 24, 81, true},
    {"AD04", 27, 82, true},
    {"AC02", 39, 83, true},
    {"AD05", 28, 84, true},
    {"AD07", 30, 85, true},
    {"AB04", 55, 86, true},
    {"AD02", 25, 87, true},
    {"AB02", 53, 88, true},
    {"AD06", 29, 89, true},
    {"AB01", 52, 90, true},
    // Digits.
    {"AE01", 10, 49, true},
    {"AE02", 11, 50, true},
    {"AE03", 12, 51, true},
    {"AE04", 13, 52, true},
    {"AE05", 14, 53, true},
    {"AE06", 15, 54, true},
    {"AE07", 16, 55, true},
    {"AE08", 17, 56, true},
    {"AE09", 18, 57, true},
    {"AE10", 19, 48, true},
    // Punctuation.
    {"AE12", 21, 187, true},
    {"AE11", 20, 189, true},
    {"AD12", 35, 221, true},
    {"AD11", 34, 219, true},
    {"AC11", 48, 222, true},
    {"AC10", 47, 186, true},
    {"BKSL", 51, 220, true},
    {"AB08", 59, 188, true},
    {"AB10", 61, 191, true},
    {"AB09", 60, 190, true},
    {"TLDE", 49, 192, true},
    // Control and modifier keys.
    {"RTRN", 36, 13, true},
    {"TAB", 23, 9, true},
    {"SPCE", 65, 32, true},
    {"BKSP", 22, 8, true},
    {"ESC", 9, 27, true},
    {"LWIN", 133, 91, true},
    {"RWIN", 134, 91, false},
    {"LFSH", 50, 160, true},
    {"CAPS", 66, 20, true},
    {"LALT", 64, 18, true},
    {"LCTL", 37, 17, true},
    {"RTSH", 62, 161, true},
    {"RALT", 108, 165, true},
    {"RCTL", 105, 163, true},
    {"COMP", 135, 93, true},
    // Keypad (Num Lock sits where the macOS keypad has Clear).
    {"KPDL", 91, 110, true},
    {"KPMU", 63, 106, true},
    {"KPAD", 86, 107, true},
    {"NMLK", 77, 108, true},
    {"KPDV", 106, 111, true},
    {"KPSU", 82, 109, true},
    {"KP0", 90, 96, true},
    {"KP1", 87, 97, true},
    {"KP2", 88, 98, true},
    {"KP3", 89, 99, true},
    {"KP4", 83, 100, true},
    {"KP5", 84, 101, true},
    {"KP6", 85, 102, true},
    {"KP7", 79, 103, true},
    {"KP8", 80, 104, true},
    {"KP9", 81, 105, true},
    // Function keys.
    {"FK01", 67, 112, true},
    {"FK02", 68, 113, true},
    {"FK03", 69, 114, true},
    {"FK04", 70, 115, true},
    {"FK05", 71, 116, true},
    {"FK06", 72, 117, true},
    {"FK07", 73, 118, true},
    {"FK08", 74, 119, true},
    {"FK09", 75, 120, true},
    {"FK10", 76, 121, true},
    {"FK11", 95, 122, true},
    {"FK12", 96, 123, true},
    {"FK13", 191, 124, true},
    {"FK14", 192, 125, true},
    {"FK15", 193, 126, true},
    {"FK16", 194, 127, true},
    {"FK17", 195, 128, true},
    {"FK18", 196, 129, true},
    {"FK19", 197, 130, true},
    {"FK20", 198, 131, true},
    // Volume and input method.
    {"VOL+", 123, 175, true},
    {"VOL-", 122, 174, true},
    {"MUTE", 121, 173, true},
    {"HKTG", 101, 21, true},
    // Navigation.
    {"HOME", 110, 36, true},
    {"PGUP", 112, 33, true},
    {"DELE", 119, 46, true},
    {"END", 115, 35, true},
    {"PGDN", 117, 34, true},
    {"LEFT", 113, 37, true},
    {"RGHT", 114, 39, true},
    {"DOWN", 116, 40, true},
    {"UP", 111, 38, true},
};

// VKs other viewers send that a presenter also takes: generic Shift, left Control, left Alt.
constexpr struct {
    // None of these values occurs in kKeys, so they take no key away from it; LFSH answers to 160
    // there and to 16 here.
    uint8_t vk;
    const char* name;
} kPresenterOnly[] = {{16, "LFSH"}, {162, "LCTL"}, {164, "LALT"}};

// Returns a pointer into the constant table, or null. X key codes are unique in kKeys, so the
// first match is the sole one; a new row must keep that.
const Key* byXKeycode(uint32_t keycode)
{
    for (const Key& key : kKeys)
        if (key.xKeycode == keycode)
            return &key;
    return nullptr;
}

// A macOS peer's table: macOS key code → VK, -1 unmapped.
struct MacTables {
    // Indexed directly by code, 0 to 254. Zero is a real macOS code (VK 65 maps to it), so the
    // gaps need a negative marker.
    std::array<int32_t, 255> macToWin;
    std::array<int32_t, 255> winToMac;
};

// Derives both directions from one list, so that ordinary keys agree; the entries where the
// directions differ are written afterwards.
MacTables makeMacTables()
{
    MacTables t;
    t.macToWin.fill(-1);
    t.winToMac.fill(-1);
    constexpr std::pair<int, int> kMacToWin[] = {
        // letters
        {0, 65},
        {1, 83},
        {2, 68},
        {3, 70},
        {4, 72},
        {5, 71},
        {6, 90},
        {7, 88},
        {8, 67},
        {9, 86},
        {11, 66},
        {12, 81},
        {13, 87},
        {14, 69},
        {15, 82},
        {16, 89},
        {17, 84},
        {31, 79},
        {32, 85},
        {34, 73},
        {35, 80},
        {37, 76},
        {38, 74},
        {40, 75},
        {45, 78},
        {46, 77},
        // digits
        {18, 49},
        {19, 50},
        {20, 51},
        {21, 52},
        {22, 54},
        {23, 53},
        {25, 57},
        {26, 55},
        {28, 56},
        {29, 48},
        // punctuation
        {24, 187},
        {27, 189},
        {30, 221},
        {33, 219},
        {39, 222},
        {41, 186},
        {42, 220},
        {43, 188},
        {44, 191},
        {47, 190},
        {50, 192},
        // control and modifier keys
        {36, 13},
        {48, 9},
        {49, 32},
        {51, 8},
        {53, 27},
        {54, 91},
        {55, 91},
        {56, 160},
        {57, 20},
        {58, 18},
        {59, 17},
        {60, 161},
        {61, 165},
        {62, 163},
        {63, 93},
        // keypad
        {65, 110},
        {67, 106},
        {69, 107},
        {71, 108},
        {75, 111},
        {78, 109},
        {82, 96},
        {83, 97},
        {84, 98},
        {85, 99},
        {86, 100},
        {87, 101},
        {88, 102},
        {89, 103},
        {91, 104},
        {92, 105},
        // function keys
        {122, 112},
        {120, 113},
        {99, 114},
        {118, 115},
        {96, 116},
        {97, 117},
        {98, 118},
        {100, 119},
        {101, 120},
        {109, 121},
        {103, 122},
        {111, 123},
        {105, 124},
        {107, 125},
        {113, 126},
        {106, 127},
        {64, 128},
        {79, 129},
        {80, 130},
        {90, 131},
        // volume and input method
        {72, 175},
        {73, 174},
        {74, 173},
        {104, 21},
        // navigation
        {115, 36},
        {116, 33},
        {117, 46},
        {119, 35},
        {121, 34},
        {123, 37},
        {124, 39},
        {125, 40},
        {126, 38},
    };
    // When two macOS codes share a VK, the later pair wins in the reverse table: 54 and 55 both
    // give 91, and slot 91 ends up with 55.
    for (const auto& [mac, win] : kMacToWin) {
        t.macToWin[size_t(mac)] = win;
        t.winToMac[size_t(win)] = mac;
    }
    // Fixes the reverse of 91 whatever the order of the pairs, so 54 goes out as 91 and returns as
    // 55. These writes must follow the loop, which also fills slots 91 and 21.
    t.winToMac[91] = 55;
    // Three VKs that no macOS key produces here still find a key: 16 joins 160 on 56, 162 joins 17
    // on 59, and 164 joins 18 on 58.
    t.winToMac[16] = 56;
    t.winToMac[162] = 59;
    t.winToMac[164] = 58;
    // One-way: macOS code 104 gives 21, but 21 gives no macOS key.
    t.winToMac[21] = -1;
    return t;
}

const MacTables& macTables()
{
    // Built on the first call; a local static is initialised once even when several threads arrive
    // together.
    static const MacTables tables = makeMacTables();
    return tables;
}

int translate(const std::array<int32_t, 255>& table, uint32_t* code)
{
    // The range check must come before the array read, as 255 would already be past the end.
    if (!code || *code > 254 || table[*code] < 0)
        return SCREEN_CLIENT_KEYMAP_UNMAPPED;
    *code = uint32_t(table[*code]);
    return SCREEN_CLIENT_KEYMAP_MAPPED;
}

} // namespace

// Two keys may give one VK: 133 and 134 both set *vk to 91, and the name found for 91 is LWIN for
// either.
int screen_client_keymap_x_to_vk(uint32_t x_keycode, uint32_t* vk)
{
    const Key* key = byXKeycode(x_keycode);
    if (!key || !vk)
        return SCREEN_CLIENT_KEYMAP_UNMAPPED;
    *vk = key->vk;
    return SCREEN_CLIENT_KEYMAP_MAPPED;
}

// Searches the main table first and the extra VKs after it: 91 gives LWIN because RWIN's row is
// not pressed for it, and 162 falls through to LCTL.
const char* screen_client_keymap_vk_to_name(uint32_t vk)
{
    for (const Key& key : kKeys)
        if (key.vk == vk && key.pressedForVk)
            return key.name;
    for (const auto& extra : kPresenterOnly)
        if (extra.vk == vk)
            return extra.name;
    return nullptr;
}

const char* screen_client_keymap_x_keycode_name(uint32_t x_keycode)
{
    const Key* key = byXKeycode(x_keycode);
    return key ? key->name : nullptr;
}

std::vector<uint32_t> screen_client_keymap_presenter_vks()
{
    std::vector<uint32_t> vks;
    // Asks the lookup itself about each value, so the list cannot drift from what a presenter
    // accepts. VKs in the tables are eight bits wide, hence the end at 255.
    for (uint32_t vk = 0; vk < 256; ++vk)
        if (screen_client_keymap_vk_to_name(vk))
            vks.push_back(vk);
    return vks;
}

int keymap_mac_to_win(uint32_t* code)
{
    return translate(macTables().macToWin, code);
}

int keymap_win_to_mac(uint32_t* code)
{
    return translate(macTables().winToMac, code);
}
