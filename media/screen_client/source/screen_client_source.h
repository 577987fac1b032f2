#pragma once

// The share-source record that the selector fills and the core copies, and the occluder record
// (a part of a source covered by a source in front). Rectangles are display pixels, origin at the
// top-left of the first screen, y down. Plain data, no ownership.

#include <cstdint>

enum {
    SCREEN_CLIENT_SOURCE_SCREEN = 1,
    SCREEN_CLIENT_SOURCE_WINDOW = 2,
    SCREEN_CLIENT_SOURCE_ALL_SCREENS = 3,
};

enum {
    SCREEN_CLIENT_SOURCE_FLAG_OFF_SCREEN = 0x2,
    SCREEN_CLIENT_SOURCE_FLAG_PRESENTATION = 0x8,
    SCREEN_CLIENT_SOURCE_FLAG_SLIDE_SHOW = 0x10,
};

struct screen_client_source_s {
    int64_t id;
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
    int32_t stacking_key;
    int32_t type;
    uint32_t flags;
    float capture_scale;
};

struct screen_client_occluder_s {
    int32_t top;
    int32_t left;
    int32_t bottom;
    int32_t right;
    const screen_client_source_s* source;
};
