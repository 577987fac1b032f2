#pragma once

// value_exchange: hands the newest 64-bit floating-point value from one writer thread to one
// reader thread without either ever waiting. Three slots rotate under one atomic control word
// (bits 0-1 the read slot, 2-3 the write slot, 4-5 the ready slot, 6 and up a change counter):
// the writer fills its slot and swaps it with the ready one; the reader swaps the ready slot in
// only when the word changed since its last look. A value published before the reader looked is
// replaced by the next publish. Exactly one thread publishes and one thread reads each exchange.

#include <atomic>
#include <cstdint>

struct value_exchange {
    std::atomic<double> values[3];
    std::atomic<uint32_t> control;
    uint32_t last_seen; // the reader's own
};

// Slots 0, read slot 0, write slot 1, ready slot 2 (control 36), nothing seen.
void value_exchange_init(value_exchange* exchange);
// Writer: makes the value the newest.
void value_exchange_publish(value_exchange* exchange, double value);
// Reader: the newest value published (0 before any).
double value_exchange_read(value_exchange* exchange);
// Reader: the newest value only when one was published since the last read or take, else 0.
double value_exchange_take(value_exchange* exchange);
