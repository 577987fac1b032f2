#pragma once

// Delay line: a ring of 16-bit samples with two read taps. A change of delay moves the idle tap
// and cross-fades (Q15 weights) from the active tap to it, so the delay moves without clicks;
// audio added by a longer delay plays as silence. Not locked: one thread uses it.

#include <cstdint>

struct delay_line_t {
    int (*write)(delay_line_t* line, const int16_t* samples, uint32_t n);
    int (*read)(delay_line_t* line, int16_t* out, uint32_t* n);
    int (*set_delay)(delay_line_t* line, uint32_t delay);
    uint32_t (*get_delay)(delay_line_t* line);
    uint32_t (*get_requested_delay)(delay_line_t* line);
    void (*clear)(delay_line_t* line);
    void (*reset)(delay_line_t* line);
    void (*destroy)(delay_line_t* line);

    int16_t* samples;
    uint32_t length;
    // Largest block of one write or read.
    uint32_t max_block;
    // length - max_block.
    uint32_t max_delay;
    uint32_t tap_a;
    uint32_t tap_b;
    uint32_t write_index;
    uint32_t delay_a;
    uint32_t delay_b;
    uint32_t delay;
    uint32_t requested_delay;
    // 0 = tap A alone, fade_length = tap B alone.
    uint32_t fade_position;
    uint32_t fade_length;
    // -1 towards A, +1 towards B, 0 no fade running.
    int32_t fade_direction;
};

// 0 with the line in *out; -1 (*out none) unless length, max_block and fade_length are not 0,
// length >= max_block and length - max_block >= initial_delay, or when memory is exhausted.
// Both taps start at the initial delay.
int delay_line_create(delay_line_t** out, uint32_t length, uint32_t max_block, uint32_t initial_delay,
                      uint32_t fade_length);
