#pragma once

// Far-end delay line: a ring of int16 samples between an echo module's render step (writer) and
// its capture step (reader), so that a known extra delay can sit between the loudspeaker signal
// and the microphone signal. One writer and one reader, which may be on different threads: the
// indices change only through atomic 32-bit stores and are read with atomic loads. set_delay and
// skip belong to the reader's side.
//
// Before the first write a read gives zeros (so the capture step works before the first render
// step). A write that does not fit and a read of more than waits are refused with 1 and change
// nothing; one slot always stays free, so a full ring is never taken for an empty one. Never
// logs (its owner does). Owns its samples.

#include <cstdint>

struct vqe_delay_line {
    // 1 when size is 0, the line is already initialised or memory runs out; else a zeroed ring
    // of size samples, indices 0.
    int (*init)(vqe_delay_line* self, uint32_t size);
    // 1 when delay >= size; else zeroes the samples and puts the write index delay samples ahead
    // of the read index, so the next delay samples read are zeros.
    int (*set_delay)(vqe_delay_line* self, uint32_t delay);
    // Moves the read index count samples on (modulo the size).
    int (*skip)(vqe_delay_line* self, uint32_t count);
    // count samples into out: zeros before any write; 1 when fewer than count wait.
    int (*read)(vqe_delay_line* self, int16_t* out, uint32_t count);
    // count samples from in: 1 when they do not fit.
    int (*write)(vqe_delay_line* self, const int16_t* in, uint32_t count);
    // Accepts none.
    void (*destroy)(vqe_delay_line* self);

    int16_t* samples;
    uint32_t read_index;  // atomic
    uint32_t write_index; // atomic
    uint32_t size;
    uint32_t written; // atomic, set at the first write
};

// 0 with an empty line in *out, or 1 when memory runs out.
int vqe_delay_line_create(vqe_delay_line** out);
