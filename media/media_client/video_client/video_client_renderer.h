#pragma once

// The application's frame functions and the information record handed with every frame.
//
// `render` gets 32-bit pixels (bytes R, G, B, A), their byte count and size; `render_yuv`, when
// set, gets the I420 planes instead. Both are called with the renderer's lock and the client's
// renderer lock held: they must not call back into the video client. Through `width`, `height`
// and `hd` the application writes back the size of the tile that shows the display (0 and 0
// until it knows it) and whether it wants the HD mode. A call without pixels (0 bytes, size 0)
// tells that the display shows nothing now.

#include <cstddef>
#include <cstdint>

struct video_client_frame_info_s {
    uint32_t display_id; // 0 the local preview, 1 and up remote tiles
    uint32_t video_id;   // the received stream's id, 0 for the preview
    uint32_t profile_id; // the sending participant, 0 for the preview
    uint32_t pause_type; // 0 not paused; 1 the local video is paused; 2, 3, 4 remote pause types
};

struct video_client_renderer_s {
    void (*render)(void* ctx, const video_client_frame_info_s* info, const uint8_t* pixels, size_t length, int* width,
                   int* height, int* hd);
    void (*render_yuv)(void* ctx, const video_client_frame_info_s* info, int* width, int* height, int* hd,
                       int chroma_size, const uint8_t* y, int y_pitch, const uint8_t* u, int u_pitch, const uint8_t* v,
                       int v_pitch);
    void* ctx;
};
