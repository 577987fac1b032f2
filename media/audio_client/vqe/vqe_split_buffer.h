#pragma once

// Split buffer: one frame as the voice-processing modules see it. At 16 kHz it is one band of the
// frame's n samples; at 32 kHz the QMF filter bank splits the frame into a low and a high band of
// n / 2 samples each and joins them again at merge. Each band has an int16 and a float view; the
// view a consumer fetches becomes the current one and the other is converted from it lazily
// (int16 to float keeps the value; float to int16 saturates to -32768..32767 and truncates toward
// zero). Whoever writes a view must have fetched it through int16_band0/1, float_band0/1,
// int16_bands or float_bands after the last fetch of the other view.
//
// Follows the processing-module contract of vqe_module.h (without on/off: it is always in use).
// init fails (1) for sample rates other than 16000 and 32000, with a frame size the band split
// cannot take, or when memory runs out, and logs the rate it refuses; nothing else logs. One
// processing thread uses an instance; it owns its arrays, never the owner.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer {
    int (*init)(vqe_owner* owner, vqe_split_buffer* self);
    // Takes a new frame of n samples: the saved copy is forgotten, the int16 view is current.
    int (*split)(vqe_split_buffer* self, const int16_t* frame);
    // Writes the int16 bands, as they stand, back into a frame of n samples.
    int (*merge)(vqe_split_buffer* self, int16_t* frame);
    int16_t* (*int16_band0)(vqe_split_buffer* self);
    // None with one band.
    int16_t* (*int16_band1)(vqe_split_buffer* self);
    // The copy of int16 band 0 made by save_copy since the last split, else none.
    int16_t* (*saved_copy)(vqe_split_buffer* self);
    float* (*float_band0)(vqe_split_buffer* self);
    // None with one band.
    float* (*float_band1)(vqe_split_buffer* self);
    // The saved copy as floats, else none.
    float* (*saved_copy_float)(vqe_split_buffer* self);
    int (*band_count)(vqe_split_buffer* self);
    int16_t** (*int16_bands)(vqe_split_buffer* self);
    float** (*float_bands)(vqe_split_buffer* self);
    // Copies int16 band 0 as it stands into the saved copy: 0, or 1 when memory runs out on the
    // first use.
    int (*save_copy)(vqe_split_buffer* self);
    // Accepts none.
    void (*destroy)(vqe_split_buffer* self);

    vqe_owner* owner; // not owned
    // Samples of a frame (from the owner) and of each band.
    int32_t frame_size;
    int32_t band_length;
    int16_t* band0;
    int16_t* band1;
    int16_t* saved;
    float* saved_float;
    float* band0_float;
    float* band1_float;
    void (*analysis)(vqe_split_buffer* self, const int16_t* frame);
    void (*synthesis)(vqe_split_buffer* self, int16_t* frame);
    uint8_t int16_valid;
    uint8_t float_valid;
    uint8_t saved_present;
    uint16_t bands;
    int32_t analysis_state1[6];
    int32_t analysis_state2[6];
    int32_t synthesis_state1[6];
    int32_t synthesis_state2[6];
    int16_t* int16_band_pointers[2];
    float* float_band_pointers[2];
};

// 0 with a zeroed split buffer in *out, or 1 when memory runs out.
int vqe_split_buffer_create(vqe_split_buffer** out);

// The view conversions, also for other modules: float to int16 saturates and truncates toward
// zero (not-a-number gives 0).
int16_t vqe_float_to_int16(float value);
