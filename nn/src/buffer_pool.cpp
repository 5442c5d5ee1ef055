#include "buffer_pool.h"

#include "kernels/arena.h"

#include <cstdint>

namespace ncnn {

namespace {

constexpr size_t kAlign = 64;
// The capacity is stored in front of the data, one alignment unit wide.
constexpr size_t kHeader = kAlign;
// Below this, buffers come from an arena of their own with a fine grain, so that small blobs
// neither take a page each nor split the room large ones need.
constexpr size_t kSmallMaxSize = 64 * 1024;
// Address space only; a request that does not fit falls back to malloc.
constexpr size_t kArenaReserve = size_t(1) << 30;
constexpr size_t kSmallArenaReserve = size_t(64) << 20;
// Cap on memory held for reuse, so an idle process does not keep a rare peak forever.
constexpr size_t kArenaKeepBytes = 256u * 1024 * 1024;

// Never destroyed, so Mats released during static destruction still find them.
Arena& arena()
{
    static Arena* a = new Arena(kArenaReserve, kArenaKeepBytes);
    return *a;
}

// Small blobs stay out of malloc's heap as well: its top is given back to the kernel whenever
// enough of it is free, and a pass then faults the same pages in again, a few each layer.
Arena& small_arena()
{
    static Arena* a = new Arena(kSmallArenaReserve, kSmallArenaReserve, kAlign);
    return *a;
}

Arena& arena_for(size_t size)
{
    return size < kSmallMaxSize ? small_arena() : arena();
}

} // namespace

void* buffer_alloc(size_t size)
{
    if (size > SIZE_MAX / 2)
        return nullptr;
    const size_t capacity = round_up(size, kAlign);
    void* base = arena_for(capacity).allocate(kHeader + capacity, 0);
    if (!base)
        return nullptr;
    *(size_t*)base = capacity;
    return (unsigned char*)base + kHeader;
}

void buffer_free(void* data)
{
    if (!data)
        return;
    void* base = (unsigned char*)data - kHeader;
    const size_t capacity = *(const size_t*)base;
    arena_for(capacity).deallocate(base, kHeader + capacity);
}

size_t buffer_pool_cached_bytes()
{
    return arena().cached() + small_arena().cached();
}

} // namespace ncnn
