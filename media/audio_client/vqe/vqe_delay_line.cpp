/*
 * Keeps a ring whose read and write indices stay below size; the distance between them is the
 * delay. write copies samples in and then moves write_index, read copies samples out and then
 * moves read_index, and both check the distance first. init has to succeed before set_delay, skip,
 * read or write can do their work, and set_delay then places the starting gap.
 */
#include "media/audio_client/vqe/vqe_delay_line.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t load(uint32_t& value)
{
    return std::atomic_ref<uint32_t>(value).load(std::memory_order_acquire);
}

void store(uint32_t& value, uint32_t next)
{
    // Release here pairs with acquire in load: a thread that sees the new index also sees the
    // samples stored before it.
    std::atomic_ref<uint32_t>(value).store(next, std::memory_order_release);
}

// Samples between the read and the write index.
uint32_t waiting(uint32_t read, uint32_t write, uint32_t size)
{
    // With size 100, read 90 and write 10, 20 samples wait.
    return write >= read ? write - read : write + size - read;
}

int lineInit(vqe_delay_line* self, uint32_t size)
{
    if (!self || size == 0 || self->samples)
        return 1;
    self->samples = static_cast<int16_t*>(calloc(size, sizeof(int16_t)));
    if (!self->samples)
        return 1;
    self->size = size;
    store(self->read_index, 0);
    store(self->write_index, 0);
    store(self->written, 0);
    return 0;
}

int lineSetDelay(vqe_delay_line* self, uint32_t delay)
{
    if (!self || !self->samples || delay >= self->size)
        return 1;
    memset(self->samples, 0, self->size * sizeof(int16_t));
    store(self->read_index, 0);
    store(self->write_index, delay);
    return 0;
}

int lineSkip(vqe_delay_line* self, uint32_t count)
{
    if (!self || !self->samples)
        return 1;
    // The sum is 64-bit so that a large count cannot wrap before the modulo.
    store(self->read_index, static_cast<uint32_t>((uint64_t{load(self->read_index)} + count) % self->size));
    return 0;
}

int lineRead(vqe_delay_line* self, int16_t* out, uint32_t count)
{
    if (!self || !self->samples || (count > 0 && !out))
        return 1;
    // Reads before the first write leave read_index alone, so the gap from set_delay is still
    // whole when samples arrive.
    if (!load(self->written)) {
        memset(out, 0, count * sizeof(int16_t));
        return 0;
    }
    const uint32_t read = load(self->read_index);
    if (waiting(read, load(self->write_index), self->size) < count)
        return 1;
    // Splits the copy at the end of the ring: size 100, read 90 and count 20 give 10 samples from
    // the end and 10 from the start.
    const uint32_t first = count < self->size - read ? count : self->size - read;
    memcpy(out, self->samples + read, first * sizeof(int16_t));
    memcpy(out + first, self->samples, (count - first) * sizeof(int16_t));
    store(self->read_index, (read + count) % self->size);
    return 0;
}

int lineWrite(vqe_delay_line* self, const int16_t* in, uint32_t count)
{
    if (!self || !self->samples || (count > 0 && !in))
        return 1;
    const uint32_t write = load(self->write_index);
    // One slot stays free: a write that filled the ring would make it look empty.
    const uint32_t room = self->size - 1 - waiting(load(self->read_index), write, self->size);
    if (room < count)
        return 1;
    const uint32_t first = count < self->size - write ? count : self->size - write;
    memcpy(self->samples + write, in, first * sizeof(int16_t));
    memcpy(self->samples, in + first, (count - first) * sizeof(int16_t));
    store(self->write_index, (write + count) % self->size);
    // Set last, so a reader that sees it also sees the new write index.
    store(self->written, 1);
    return 0;
}

void lineDestroy(vqe_delay_line* self)
{
    if (!self)
        return;
    free(self->samples);
    free(self);
}

} // namespace

int vqe_delay_line_create(vqe_delay_line** out)
{
    if (!out)
        return 1;
    auto* self = static_cast<vqe_delay_line*>(calloc(1, sizeof(vqe_delay_line)));
    *out = self;
    if (!self)
        return 1;
    self->init = lineInit;
    self->set_delay = lineSetDelay;
    self->skip = lineSkip;
    self->read = lineRead;
    self->write = lineWrite;
    self->destroy = lineDestroy;
    return 0;
}
