#pragma once

// signal_buf_t: a ring of 16-bit samples with a time stamp (seconds) per sample, written by one
// thread and read by another without a lock. The writer publishes the write index and the
// reader the read index, each with release order after its copy; each side loads the other's
// index with acquire order before touching the samples.
//
// The ring holds at most length - 1 samples. A write never overtakes the reader: samples beyond
// the free space are refused (the first ones are kept) and counted. Everything that moves the
// read index (read, clear, skip, set_delay) belongs to the reader's side.

#include <atomic>
#include <cstdint>

struct signal_buf_t {
    // Samples per second (time stamps and waits).
    int32_t sample_rate;
    // Ring capacity in samples.
    uint32_t length;
    // Read index F and write index B, 0..length-1; F == B means empty.
    std::atomic<uint32_t> read_index;
    std::atomic<uint32_t> write_index;
    int16_t* samples;
    uint32_t element_size;
    // Time in seconds of each sample, 0 = none.
    double* stamps;
    // Read delay in samples.
    uint32_t read_delay;
    // Samples refused by writes larger than the free space (written by the writer only).
    std::atomic<uint64_t> overflow_samples;
};

// A zeroed buffer, or none.
signal_buf_t* signal_buf_alloc();
// 0, or 1 when memory is exhausted or the length is 0. Zeroes samples and stamps; read delay 0.
int signal_buf_init(signal_buf_t* buffer, uint32_t length, int32_t sample_rate);
// Frees samples, stamps and the record; accepts none.
void signal_buf_free(signal_buf_t* buffer);
// Copies count samples at the write index: 0. With a non-zero time the k-th written sample is
// stamped time + k / sample rate, with time 0 the stamps are cleared. Samples beyond the free
// space are not written and are added to the overflow count.
int signal_buf_write(signal_buf_t* buffer, const int16_t* samples, uint32_t count, double time);
// Copies up to count available samples: 0 with *read_count the number copied and *time the
// stamp of the first one (left unchanged when nothing was read). Either out may be none.
int signal_buf_read(signal_buf_t* buffer, int16_t* destination, uint32_t count, uint32_t* read_count, double* time);
uint32_t signal_buf_available(signal_buf_t* buffer);
uint32_t signal_buf_length(signal_buf_t* buffer);
// Empties the buffer by moving the reader up to the writer (samples and stamps stay).
void signal_buf_clear(signal_buf_t* buffer);
// Skips n samples, at most the available ones.
void signal_buf_skip(signal_buf_t* buffer, uint32_t n);
// Changes the read delay: a larger delay moves the reader back (older samples are read again),
// a smaller one forward.
void signal_buf_set_delay(signal_buf_t* buffer, uint32_t delay);
uint32_t signal_buf_get_delay(signal_buf_t* buffer);
// Samples refused so far because a write was larger than the free space.
uint64_t signal_buf_overflow_count(signal_buf_t* buffer);
