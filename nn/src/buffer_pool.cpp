#include "buffer_pool.h"

#include "kernels/arena.h"

#include <cstdint>

namespace ncnn {

namespace {

constexpr size_t kAlign = 64;
// The capacity is stored in front of the data, one alignment unit wide.
constexpr size_t kHeader = kAlign;
// Below this, malloc's own free lists are as good; above it, buffers come from the arena.
constexpr size_t kArenaMinSize = 64 * 1024;
// Address space only; a request that does not fit falls back to malloc.
constexpr size_t kArenaReserve = size_t(1) << 30;
// Cap on memory held for reuse, so an idle process does not keep a rare peak forever.
constexpr size_t kArenaKeepBytes = 256u * 1024 * 1024;

// Never destroyed, so Mats released during static destruction still find it.
Arena& arena()
{
    static Arena* a = new Arena(kArenaReserve, kArenaKeepBytes);
    return *a;
}

} // namespace

void* buffer_alloc(size_t size)
{
    if (size > SIZE_MAX / 2)
        return nullptr;
    const size_t capacity = round_up(size, kAlign);
    void* base = arena().allocate(kHeader + capacity, kHeader + kArenaMinSize);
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
    arena().deallocate(base, kHeader + capacity);
}

size_t buffer_pool_cached_bytes()
{
    return arena().cached();
}

} // namespace ncnn
