/*
 * Passes a value between the two threads by permuting three slot numbers inside one atomic word.
 * Each side exchanges its own slot for the ready one with a compare-and-exchange, so the three
 * numbers stay distinct and neither side touches the slot the other is using. The release half of
 * the exchange makes the value visible before its slot number.
 */
#include "media/audio_client/base/value_exchange.h"

namespace {

constexpr uint32_t kInitialControl = 0 | (1 << 2) | (2 << 4);
// One step above the six slot bits. The word thus changes with each swap, even when the slots
// return to an earlier arrangement.
constexpr uint32_t kCounterStep = 64;

uint32_t readSlot(uint32_t control)
{
    return control & 3;
}
uint32_t writeSlot(uint32_t control)
{
    return (control >> 2) & 3;
}
uint32_t readySlot(uint32_t control)
{
    return (control >> 4) & 3;
}
uint32_t compose(uint32_t counter, uint32_t read, uint32_t write, uint32_t ready)
{
    return (counter & ~63u) | read | (write << 2) | (ready << 4);
}

// Swaps the reader's slot with the ready one when the word changed since the reader's last look:
// true when it did.
bool swapInNewest(value_exchange* exchange)
{
    uint32_t current = exchange->control.load(std::memory_order_acquire);
    while (current != exchange->last_seen) {
        // From control 36 a publish gives 64 + 0 + 8 + 16 = 88 (read 0, write 2, ready 1); this
        // swap then gives 128 + 1 + 8 + 0 = 137 (read 1, write 2, ready 0).
        uint32_t next = compose(current + kCounterStep, readySlot(current), writeSlot(current), readSlot(current));
        if (exchange->control.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
            // Remembering its own result keeps the reader from taking its swap for a new value.
            exchange->last_seen = next;
            return true;
        }
    }
    return false;
}

} // namespace

void value_exchange_init(value_exchange* exchange)
{
    for (auto& slot : exchange->values)
        slot.store(0.0, std::memory_order_relaxed);
    exchange->control.store(kInitialControl, std::memory_order_release);
    exchange->last_seen = kInitialControl;
}

void value_exchange_publish(value_exchange* exchange, double value)
{
    uint32_t current = exchange->control.load(std::memory_order_acquire);
    exchange->values[writeSlot(current)].store(value, std::memory_order_relaxed);
    for (;;) {
        uint32_t next = compose(current + kCounterStep, readSlot(current), readySlot(current), writeSlot(current));
        if (exchange->control.compare_exchange_weak(current, next, std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
            return;
        // Only the reader changed the word: the write slot is still ours, and holds the value.
    }
}

double value_exchange_read(value_exchange* exchange)
{
    swapInNewest(exchange);
    return exchange->values[readSlot(exchange->control.load(std::memory_order_acquire))].load(
        std::memory_order_relaxed);
}

double value_exchange_take(value_exchange* exchange)
{
    if (!swapInNewest(exchange))
        return 0.0;
    return exchange->values[readSlot(exchange->last_seen)].load(std::memory_order_relaxed);
}
