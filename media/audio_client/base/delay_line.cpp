/*
 * Delays 16-bit audio by a number of samples that can change while it plays. Writes fill a ring at
 * write_index and reads take from two taps behind it; both taps advance by the same count, so the
 * distance between them holds until a change of delay. Such a change moves the tap that is not
 * heard and starts a fade, which later reads carry out sample by sample. A line is made by
 * delay_line_create and then used through the function pointers stored in it.
 */
#include "media/audio_client/base/delay_line.h"

#include <cstring>
#include <new>

namespace {

uint32_t ringAdd(uint32_t index, uint32_t n, uint32_t length)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(index) + n) % length);
}

// Copies n samples (n <= length) out of the ring from index, in at most two pieces.
void copyOut(const delay_line_t* line, uint32_t index, int16_t* out, uint32_t n)
{
    // With length 10, index 8 and n 5, two samples come from the end of the ring and three from
    // its start.
    const uint32_t first = n < line->length - index ? n : line->length - index;
    memcpy(out, line->samples + index, first * sizeof(int16_t));
    memcpy(out + first, line->samples, (n - first) * sizeof(int16_t));
}

int lineSetDelay(delay_line_t* line, uint32_t delay);

int lineWrite(delay_line_t* line, const int16_t* samples, uint32_t n)
{
    if (!line || n > line->max_block || (n > 0 && !samples))
        return -1;
    const uint32_t first = n < line->length - line->write_index ? n : line->length - line->write_index;
    memcpy(line->samples + line->write_index, samples, first * sizeof(int16_t));
    memcpy(line->samples, samples + first, (n - first) * sizeof(int16_t));
    line->write_index = ringAdd(line->write_index, n, line->length);
    return 0;
}

// One cross-faded sample; ends the fade at either end and then takes up a pending request.
int16_t fadeSample(delay_line_t* line)
{
    // With fade_length 4 and position 1, w is 8192, so a = 1000 and b = 2000 give 1250. The two
    // weights add up to 32768, which keeps the sum within 32 bits and the result within 16.
    const int32_t w = static_cast<int32_t>(static_cast<uint64_t>(line->fade_position) * 32768 / line->fade_length);
    const int32_t a = line->samples[line->tap_a];
    const int32_t b = line->samples[line->tap_b];
    const auto sample = static_cast<int16_t>(((32768 - w) * a + w * b) >> 15);
    line->tap_a = ringAdd(line->tap_a, 1, line->length);
    line->tap_b = ringAdd(line->tap_b, 1, line->length);
    line->fade_position = static_cast<uint32_t>(static_cast<int64_t>(line->fade_position) + line->fade_direction);
    if (line->fade_position == 0 || line->fade_position == line->fade_length) {
        line->fade_direction = 0;
        // Both taps have already moved past this sample and fade_position stands at an end, which
        // lineSetDelay needs to tell the idle tap from the active one.
        if (line->requested_delay != line->delay)
            lineSetDelay(line, line->requested_delay);
    }
    return sample;
}

int lineRead(delay_line_t* line, int16_t* out, uint32_t* n)
{
    if (!line || !n)
        return -1;
    if (*n > line->max_block || (*n > 0 && !out)) {
        *n = 0;
        return -1;
    }
    uint32_t done = 0;
    while (done < *n) {
        if (line->fade_direction != 0) {
            out[done++] = fadeSample(line);
            continue;
        }
        // A fade that ends inside the block leaves the rest to be copied in bulk from the tap that
        // now plays alone.
        const uint32_t rest = *n - done;
        if (line->fade_position == 0)
            copyOut(line, line->tap_a, out + done, rest);
        else if (line->fade_position == line->fade_length)
            copyOut(line, line->tap_b, out + done, rest);
        else
            return -1;
        line->tap_a = ringAdd(line->tap_a, rest, line->length);
        line->tap_b = ringAdd(line->tap_b, rest, line->length);
        done = *n;
    }
    return 0;
}

int lineSetDelay(delay_line_t* line, uint32_t delay)
{
    if (!line || delay > line->max_delay)
        return -1;
    line->requested_delay = delay;
    // While a fade runs only the request is kept, and fadeSample takes it up at the end;
    // line->delay already holds the target of the running fade.
    if (delay == line->delay || line->fade_direction != 0)
        return 0;
    const bool fromA = line->fade_position == 0;
    uint32_t& idleIndex = fromA ? line->tap_b : line->tap_a;
    uint32_t& idleDelay = fromA ? line->delay_b : line->delay_a;
    // With length 1000, an idle tap at 900 with delay 100 and a new delay of 250, the tap lands on
    // 750. Adding length before subtracting keeps the unsigned sum from wrapping below zero.
    idleIndex =
        static_cast<uint32_t>((static_cast<uint64_t>(idleIndex) + line->length + idleDelay - delay) % line->length);
    if (delay > line->delay) {
        // The samples from the moved tap up to the active tap were played already: the added
        // delay plays silence rather than repeating them.
        const uint32_t count = delay - line->delay;
        for (uint32_t k = 0, i = idleIndex; k < count; ++k, i = ringAdd(i, 1, line->length))
            line->samples[i] = 0;
    }
    idleDelay = delay;
    line->fade_direction = fromA ? 1 : -1;
    line->delay = delay;
    return 0;
}

uint32_t lineGetDelay(delay_line_t* line)
{
    return line ? line->delay : 0;
}

uint32_t lineGetRequestedDelay(delay_line_t* line)
{
    return line ? line->requested_delay : 0;
}

void lineClear(delay_line_t* line)
{
    if (line)
        memset(line->samples, 0, line->length * sizeof(int16_t));
}

// The delay becomes 0, not the initial delay given at creation; a running fade and a waiting
// request are dropped.
void lineReset(delay_line_t* line)
{
    if (!line)
        return;
    lineClear(line);
    line->tap_a = line->tap_b = line->write_index = 0;
    line->delay_a = line->delay_b = line->delay = line->requested_delay = 0;
    line->fade_position = 0;
    line->fade_direction = 0;
}

void lineDestroy(delay_line_t* line)
{
    if (!line)
        return;
    delete[] line->samples;
    delete line;
}

} // namespace

int delay_line_create(delay_line_t** out, uint32_t length, uint32_t max_block, uint32_t initial_delay,
                      uint32_t fade_length)
{
    if (!out)
        return -1;
    *out = nullptr;
    // length is compared with max_block first, because the unsigned subtraction after it would
    // wrap if max_block were larger.
    if (length == 0 || max_block == 0 || fade_length == 0 || length < max_block || length - max_block < initial_delay)
        return -1;
    auto* line = new (std::nothrow) delay_line_t{};
    if (!line)
        return -1;
    line->samples = new (std::nothrow) int16_t[length]();
    if (!line->samples) {
        delete line;
        return -1;
    }
    line->write = lineWrite;
    line->read = lineRead;
    line->set_delay = lineSetDelay;
    line->get_delay = lineGetDelay;
    line->get_requested_delay = lineGetRequestedDelay;
    line->clear = lineClear;
    line->reset = lineReset;
    line->destroy = lineDestroy;
    line->length = length;
    line->max_block = max_block;
    // Leaves room for one block, so that a full block written at the longest delay does not
    // overwrite samples the tap has yet to read.
    line->max_delay = length - max_block;
    // With length 1000 and delay 100 the taps start at 900 and read 100 zeros before the first
    // written sample at index 0. The modulo turns delay 0 into index 0 instead of length.
    line->tap_a = line->tap_b = (length - initial_delay) % length;
    line->delay_a = line->delay_b = line->delay = line->requested_delay = initial_delay;
    line->fade_length = fade_length;
    *out = line;
    return 0;
}
