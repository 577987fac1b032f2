/*
 * Moves 16-bit samples and their time stamps through a ring between one writing and one reading
 * thread. A write measures the free space, copies in up to two pieces round the end of the arrays
 * and then publishes its index; a read does the same with the available samples. Initialisation
 * must be finished before either side starts, and length 0 marks a buffer that the other functions
 * leave alone.
 */
#include "media/audio_client/base/signal_buf.h"

#include <cstring>
#include <new>

namespace {

// Steps forward from one index to the other, both below length: with length 8, from 6 to 2 is 2 +
// 8 - 6 = 4. Equal indices give 0, so a full ring would look empty; that is why one slot stays
// unused.
uint32_t distance(uint32_t from, uint32_t to, uint32_t length)
{
    return from <= to ? to - from : to + length - from;
}

} // namespace

signal_buf_t* signal_buf_alloc()
{
    return new (std::nothrow) signal_buf_t{};
}

int signal_buf_init(signal_buf_t* buffer, uint32_t length, int32_t sample_rate)
{
    if (!buffer || length == 0)
        return 1;
    // A buffer may be initialised again. The old arrays are dropped and the fields reset first, so
    // a failed allocation leaves an empty buffer that can still be freed.
    delete[] buffer->samples;
    delete[] buffer->stamps;
    buffer->samples = nullptr;
    buffer->stamps = nullptr;
    buffer->length = 0;
    auto* samples = new (std::nothrow) int16_t[length]();
    auto* stamps = new (std::nothrow) double[length]();
    if (!samples || !stamps) {
        delete[] samples;
        delete[] stamps;
        return 1;
    }
    buffer->sample_rate = sample_rate;
    buffer->length = length;
    buffer->samples = samples;
    buffer->element_size = sizeof(int16_t);
    buffer->stamps = stamps;
    buffer->read_delay = 0;
    buffer->read_index.store(0, std::memory_order_relaxed);
    buffer->write_index.store(0, std::memory_order_relaxed);
    buffer->overflow_samples.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    return 0;
}

void signal_buf_free(signal_buf_t* buffer)
{
    if (!buffer)
        return;
    delete[] buffer->samples;
    delete[] buffer->stamps;
    delete buffer;
}

int signal_buf_write(signal_buf_t* buffer, const int16_t* samples, uint32_t count, double time)
{
    if (!buffer || !samples || count == 0 || buffer->length == 0)
        return 0;
    const uint32_t length = buffer->length;
    const uint32_t write = buffer->write_index.load(std::memory_order_relaxed);
    // The acquire load pairs with the reader's release store: the reader has finished copying out
    // of the slots that are counted as free here.
    const uint32_t read = buffer->read_index.load(std::memory_order_acquire);
    // With length 8, read 6 and write 2, four samples wait and 7 - 4 = 3 are free; a write of 5
    // then keeps 3 and counts 2 as refused.
    const uint32_t free_space = length - 1 - distance(read, write, length);
    if (count > free_space) {
        buffer->overflow_samples.fetch_add(count - free_space, std::memory_order_relaxed);
        count = free_space;
        if (count == 0)
            return 0;
    }
    const double step = buffer->sample_rate > 0 ? 1.0 / buffer->sample_rate : 0.0;
    // With length 8, write 6 and count 3, two samples go to slots 6 and 7 and one to slot 0. The
    // second copy has size 0 when nothing wraps.
    const uint32_t first = count < length - write ? count : length - write;
    memcpy(buffer->samples + write, samples, first * sizeof(int16_t));
    memcpy(buffer->samples, samples + first, (count - first) * sizeof(int16_t));
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t slot = k < first ? write + k : k - first;
        buffer->stamps[slot] = time != 0 ? time + k * step : 0;
    }
    buffer->write_index.store((write + count) % length, std::memory_order_release);
    return 0;
}

int signal_buf_read(signal_buf_t* buffer, int16_t* destination, uint32_t count, uint32_t* read_count, double* time)
{
    if (read_count)
        *read_count = 0;
    if (!buffer || !destination || buffer->length == 0)
        return 0;
    const uint32_t length = buffer->length;
    const uint32_t read = buffer->read_index.load(std::memory_order_relaxed);
    const uint32_t write = buffer->write_index.load(std::memory_order_acquire);
    const uint32_t available = distance(read, write, length);
    if (count > available)
        count = available;
    if (count == 0)
        return 0;
    const uint32_t first = count < length - read ? count : length - read;
    memcpy(destination, buffer->samples + read, first * sizeof(int16_t));
    memcpy(destination + first, buffer->samples, (count - first) * sizeof(int16_t));
    // The stamp is taken before the index moves, because the writer may reuse the slot afterwards.
    if (time)
        *time = buffer->stamps[read];
    buffer->read_index.store((read + count) % length, std::memory_order_release);
    if (read_count)
        *read_count = count;
    return 0;
}

uint32_t signal_buf_available(signal_buf_t* buffer)
{
    if (!buffer || buffer->length == 0)
        return 0;
    return distance(buffer->read_index.load(std::memory_order_acquire),
                    buffer->write_index.load(std::memory_order_acquire), buffer->length);
}

uint32_t signal_buf_length(signal_buf_t* buffer)
{
    return buffer ? buffer->length : 0;
}

void signal_buf_clear(signal_buf_t* buffer)
{
    if (!buffer)
        return;
    buffer->read_index.store(buffer->write_index.load(std::memory_order_acquire), std::memory_order_release);
}

void signal_buf_skip(signal_buf_t* buffer, uint32_t n)
{
    if (!buffer || buffer->length == 0)
        return;
    // Without this limit the reader could pass the writer, and the distance would then read as an
    // almost full ring.
    const uint32_t available = signal_buf_available(buffer);
    if (n > available)
        n = available;
    const uint32_t read = buffer->read_index.load(std::memory_order_relaxed);
    buffer->read_index.store((read + n) % buffer->length, std::memory_order_release);
}

void signal_buf_set_delay(signal_buf_t* buffer, uint32_t delay)
{
    if (!buffer || buffer->length == 0 || delay == buffer->read_delay)
        return;
    const int64_t length = buffer->length;
    int64_t read = buffer->read_index.load(std::memory_order_relaxed);
    // The remainder of a negative number is negative, hence the added length. With length 100,
    // read index 5 and a delay going from 0 to 20, -15 becomes 85.
    read = ((read + static_cast<int64_t>(buffer->read_delay) - delay) % length + length) % length;
    buffer->read_index.store(static_cast<uint32_t>(read), std::memory_order_release);
    buffer->read_delay = delay;
}

uint32_t signal_buf_get_delay(signal_buf_t* buffer)
{
    return buffer ? buffer->read_delay : 0;
}

uint64_t signal_buf_overflow_count(signal_buf_t* buffer)
{
    return buffer ? buffer->overflow_samples.load(std::memory_order_relaxed) : 0;
}
