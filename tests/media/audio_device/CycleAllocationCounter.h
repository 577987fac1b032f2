#pragma once

// Counts the allocations made on a thread while it runs one of the device layer's IO callbacks:
// the test program replaces the global operator new with one that counts while the calling thread
// is marked (the fake back end's cycle hook marks and unmarks it), the test logger's own
// allocations excepted. The replacement is program-wide, so its source is compiled on its own,
// outside the program's batch.

#include <cstddef>
#include <cstdint>

namespace cycle_allocation_counter {

// Marks (or unmarks) the calling thread as running an IO callback.
void count_on_this_thread(bool counting);
// The allocations counted since the last reset, on every thread.
uint64_t allocations();
void reset();
// Allocates SIZE bytes, counted when the calling thread is marked (the replaced operator new).
void* counted(std::size_t size);

} // namespace cycle_allocation_counter
