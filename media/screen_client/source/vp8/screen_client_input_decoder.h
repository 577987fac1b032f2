#pragma once

// The viewer's VP8 decoder: each screen frame payload is decoded with libvpx and every picture it
// yields is converted into RGBA bytes (red, green, blue, alpha in memory) in rows of exactly
// 4 × width. A payload that libvpx refuses yields no picture and leaves the next one unaffected;
// a picture larger than 7680 × 4320 is dropped before any memory is taken for it. Used on one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <vpx/vpx_decoder.h>

struct screen_client_decoded_frame_s {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* pixels = nullptr; // into the pool given to next_frame
    size_t bytes = 0;          // width × height × 4
};

struct screen_client_input_decoder_s {
    int (*decode)(screen_client_input_decoder_s* decoder, const uint8_t* payload, size_t length);
    int (*next_frame)(screen_client_input_decoder_s* decoder, screen_client_decoded_frame_s* frame,
                      std::vector<uint8_t>* pool);
    void (*destroy)(screen_client_input_decoder_s* decoder);

    vpx_codec_ctx_t codec{};
    vpx_codec_iter_t iter = nullptr;
};

enum {
    SCREEN_CLIENT_DECODER_MAX_WIDTH = 7680,
    SCREEN_CLIENT_DECODER_MAX_HEIGHT = 4320,
};

// A new decoder in `out`: 0 or -1.
int screen_client_input_decoder_init(screen_client_input_decoder_s** out);
