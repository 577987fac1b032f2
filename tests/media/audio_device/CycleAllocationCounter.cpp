/*
 * Puts the shown global forms of operator new and delete on top of malloc and free, so that
 * allocations can be tallied without changing their callers. The news all pass through counted(),
 * which consults a per-thread mark and adds to one atomic total shared by the threads. The deletes
 * ignore the mark, so a block may be freed on another thread or after unmarking.
 */
#include "tests/media/audio_device/CycleAllocationCounter.h"

#include "tests/media/audio_device/SndCoreAudioFixture.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace cycle_allocation_counter {
namespace {

thread_local bool counting = false;
std::atomic<uint64_t> allocations_in_cycles{0};

} // namespace

void* counted(std::size_t size)
{
    if (counting && !SndCoreAudioFixture::logging)
        allocations_in_cycles.fetch_add(1);
    // malloc(0) may return null, which would pass for exhausted memory, so a size of zero asks for
    // one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void count_on_this_thread(bool on)
{
    counting = on;
}

uint64_t allocations()
{
    return allocations_in_cycles.load();
}

void reset()
{
    allocations_in_cycles = 0;
}

} // namespace cycle_allocation_counter

void* operator new(std::size_t size)
{
    return cycle_allocation_counter::counted(size);
}

void* operator new[](std::size_t size)
{
    return cycle_allocation_counter::counted(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving this noexcept function would end the program, so failure becomes the
    // null that the nothrow form promises.
    try {
        return cycle_allocation_counter::counted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return cycle_allocation_counter::counted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
