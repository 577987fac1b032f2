// The key map of remote control: X key codes to key names and VKs by place on the keyboard, the
// VKs a presenter takes, and the agreement with a macOS peer's two tables.

#include "media/screen_client/source/screen_client_keymap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace screen_client_keymap_test {

uint32_t macToWin(uint32_t code)
{
    return keymap_mac_to_win(&code) == SCREEN_CLIENT_KEYMAP_MAPPED ? code : 9999;
}
uint32_t winToMac(uint32_t code)
{
    return keymap_win_to_mac(&code) == SCREEN_CLIENT_KEYMAP_MAPPED ? code : 9999;
}

TEST(ScreenClientKeymap, TheMacTablesKeepTheirCommandKeysAndGaps)
{
    EXPECT_EQ(macToWin(54), 91u);
    EXPECT_EQ(macToWin(55), 91u);
    EXPECT_EQ(winToMac(91), 55u);
    EXPECT_EQ(macToWin(10), 9999u);
    EXPECT_EQ(macToWin(300), 9999u);
    EXPECT_EQ(winToMac(16), 56u);
    EXPECT_EQ(winToMac(162), 59u);
    EXPECT_EQ(winToMac(164), 58u);
    EXPECT_EQ(winToMac(21), 9999u);
}

TEST(ScreenClientKeymap, XKeyCodesBecomeTheVkOfTheirPlaceAndBack)
{
    struct Case {
        uint32_t xKeycode;
        uint32_t vk;
        const char* pressed; // the key a presenter presses for the VK
    };
    const Case cases[] = {
        {38, 65, "AC01"},  {49, 192, "TLDE"},  {50, 160, "LFSH"}, {133, 91, "LWIN"}, {134, 91, "LWIN"},
        {67, 112, "FK01"}, {198, 131, "FK20"}, {37, 17, "LCTL"},  {64, 18, "LALT"},  {77, 108, "NMLK"},
        {47, 186, "AC10"}, {101, 21, "HKTG"},  {119, 46, "DELE"}, {135, 93, "COMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xKeycode);
        uint32_t vk = 0;
        ASSERT_EQ(screen_client_keymap_x_to_vk(c.xKeycode, &vk), SCREEN_CLIENT_KEYMAP_MAPPED);
        EXPECT_EQ(vk, c.vk);
        EXPECT_STREQ(screen_client_keymap_vk_to_name(vk), c.pressed);
    }
    uint32_t vk = 7;
    for (uint32_t unmapped : {94u, 104u, 300u, 0u}) {
        EXPECT_EQ(screen_client_keymap_x_to_vk(unmapped, &vk), SCREEN_CLIENT_KEYMAP_UNMAPPED) << unmapped;
        EXPECT_EQ(vk, 7u);
    }
    // What other viewers send for the modifiers.
    EXPECT_STREQ(screen_client_keymap_vk_to_name(16), "LFSH");
    EXPECT_STREQ(screen_client_keymap_vk_to_name(162), "LCTL");
    EXPECT_STREQ(screen_client_keymap_vk_to_name(164), "LALT");
    EXPECT_EQ(screen_client_keymap_vk_to_name(92), nullptr);
    EXPECT_EQ(screen_client_keymap_vk_to_name(300), nullptr);
}

TEST(ScreenClientKeymap, EveryKeyAMacPeerSendsOrTakesHasItsPlaceHere)
{
    std::set<uint32_t> macSends;
    for (uint32_t mac = 0; mac < 255; ++mac)
        if (const uint32_t vk = macToWin(mac); vk != 9999)
            macSends.insert(vk);
    std::set<uint32_t> linuxSends;
    for (uint32_t x = 0; x < 256; ++x) {
        uint32_t vk = 0;
        if (screen_client_keymap_x_to_vk(x, &vk) == SCREEN_CLIENT_KEYMAP_MAPPED) {
            linuxSends.insert(vk);
            // A key sent from here is pressed at the same place on a presenter here (both Super
            // keys press the left one).
            const std::string name = screen_client_keymap_x_keycode_name(x);
            EXPECT_EQ(name == "RWIN" ? "LWIN" : name, screen_client_keymap_vk_to_name(vk)) << x;
        }
    }
    EXPECT_EQ(linuxSends, macSends);
    const std::vector<uint32_t> taken = screen_client_keymap_presenter_vks();
    for (uint32_t vk : macSends) {
        EXPECT_TRUE(std::binary_search(taken.begin(), taken.end(), vk)) << vk;
        // A macOS presenter presses something for each, apart from the input-method key.
        EXPECT_EQ(winToMac(vk) == 9999, vk == 21) << vk;
    }
    // The presenters here take exactly what a macOS presenter takes, and the input-method key.
    for (uint32_t vk : taken)
        EXPECT_TRUE(winToMac(vk) != 9999 || vk == 21) << vk;
}

} // namespace screen_client_keymap_test
