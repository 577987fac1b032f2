#pragma once

// An I420 picture of the screen pipeline: a luma plane and two chroma planes of ⌈w/2⌉ × ⌈h/2⌉
// samples, each row starting on a 32-byte boundary (strides rounded up to 32, so any width works),
// in one buffer of its own. Re-allocated only when the size changes. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

struct screen_client_frame_s {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride_y = 0;
    int32_t stride_uv = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    bool valid = false; // holds a picture (set by whoever fills it)

    int32_t chromaWidth() const { return (width + 1) / 2; }
    int32_t chromaHeight() const { return (height + 1) / 2; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_storage;
    size_t m_bytes = 0;
    friend int screen_client_frame_alloc(screen_client_frame_s& frame, int32_t width, int32_t height);
};

// Sizes the frame for `width` × `height` (both 1 to 16384); the pixels are kept when the size is
// unchanged and are undefined otherwise. 0 or -1 (bad size, no memory).
int screen_client_frame_alloc(screen_client_frame_s& frame, int32_t width, int32_t height);
