#pragma once

// Names of the audio codec modes 1 to 10.

#include <cstdint>

// The constant name of a codec mode; "unknown" for 0 and every value above 10.
const char* codec_mode_name(uint32_t mode);
// The mode whose name equals the argument exactly (case-sensitive); 0 when none does.
uint32_t codec_mode_from_name(const char* name);
// True for the modes 1 to 10.
bool codec_mode_is_valid(uint32_t mode);
