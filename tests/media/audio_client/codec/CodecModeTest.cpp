/*
 * Checks that modes 1 to 10 map to fixed names and back, and that other numbers or texts give
 * "unknown" or 0.
 */
#include "media/media_types/codec_mode.h"

#include <gtest/gtest.h>

namespace codec_mode_test {

TEST(CodecModeTest, NamesOfModesOneToTenAndBack)
{
    const char* names[] = {"mulaw16",  "pcm16-16", "pcm8-16",   "speexnb", "speexwb",
                           "opus-low", "opus-med", "opus-high", "mulaw8",  "g722"};
    for (uint32_t mode = 1; mode <= 10; ++mode) {
        EXPECT_STREQ(codec_mode_name(mode), names[mode - 1]) << mode;
        EXPECT_EQ(codec_mode_from_name(names[mode - 1]), mode) << names[mode - 1];
    }
}

TEST(CodecModeTest, UnknownModesAndNames)
{
    EXPECT_STREQ(codec_mode_name(0), "unknown");
    EXPECT_STREQ(codec_mode_name(11), "unknown");
    EXPECT_STREQ(codec_mode_name(0xffffffffu), "unknown");
    // Matching is exact: other case, a trailing space, a mere prefix or an extra character all
    // miss, and "unknown" is no mode's name.
    for (const char* name : {"unknown", "OPUS-LOW", "opus-low ", "opus", "", "g7221"})
        EXPECT_EQ(codec_mode_from_name(name), 0u) << '"' << name << '"';
    EXPECT_EQ(codec_mode_from_name(nullptr), 0u);
}

} // namespace codec_mode_test
