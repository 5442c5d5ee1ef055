#include "buffer_pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace ncnn {

namespace {

constexpr size_t kAlign = 64;
// The capacity is stored in front of the data, one alignment unit wide.
constexpr size_t kHeader = kAlign;
// Below this, malloc's own free lists are as good; above it, buffers come from the arena.
constexpr size_t kArenaMinSize = 64 * 1024;
// Arena blocks are whole pages, so a free range is never smaller than one.
constexpr size_t kArenaGrain = 4096;
constexpr size_t kHugePage = 2u * 1024 * 1024;
// Address space only; pages are backed when first written.
constexpr size_t kArenaReserve = size_t(1) << 30;
// Freed memory above this offset is handed back, so an idle process does not keep a rare peak forever.
constexpr size_t kArenaKeepBytes = 256u * 1024 * 1024;

size_t round_up(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

// Large blob buffers live in one reserved range backed by transparent huge pages where the kernel
// allows them: a fresh process then faults 2 MiB at a time instead of 4 KiB, which dominated a cold
// run. Freed ranges stay mapped and are reused by the next pass without faulting. Address-ordered
// first fit with coalescing keeps the touched part close to the live peak.
class Arena {
public:
    Arena()
    {
        void* p = mmap(nullptr, kArenaReserve + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            return;
        // Trim to a huge-page boundary at both ends.
        const uintptr_t raw = (uintptr_t)p;
        const uintptr_t aligned = round_up(raw, kHugePage);
        if (aligned > raw)
            munmap(p, aligned - raw);
        const size_t tail = kHugePage - (aligned - raw);
        if (tail > 0)
            munmap((void*)(aligned + kArenaReserve), tail);
        base_ = (unsigned char*)aligned;
#ifdef MADV_HUGEPAGE
        madvise(base_, kArenaReserve, MADV_HUGEPAGE);
#endif
        free_[0] = kArenaReserve;
    }

    bool owns(const void* p) const
    {
        return base_ && p >= base_ && p < base_ + kArenaReserve;
    }

    void* take(size_t size)
    {
        if (!base_)
            return nullptr;
        size = round_up(size, kArenaGrain);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if (it->second < size)
                continue;
            const size_t offset = it->first, length = it->second;
            free_.erase(it);
            if (length > size)
                free_[offset + size] = length - size;
            high_ = std::max(high_, offset + size);
            return base_ + offset;
        }
        return nullptr;
    }

    void give(void* p, size_t size)
    {
        size = round_up(size, kArenaGrain);
        size_t offset = (size_t)((unsigned char*)p - base_);
        std::lock_guard<std::mutex> lock(mutex_);
        auto next = free_.lower_bound(offset);
        if (next != free_.end() && next->first == offset + size) {
            size += next->second;
            next = free_.erase(next);
        }
        if (next != free_.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                offset = prev->first;
                size += prev->second;
                free_.erase(prev);
            }
        }
        free_[offset] = size;
        if (offset + size > kArenaKeepBytes) {
            const size_t from = std::max(offset, kArenaKeepBytes);
            const size_t end = std::min(offset + size, kArenaReserve);
            if (end > from)
                madvise(base_ + from, end - from, MADV_DONTNEED);
        }
    }

    // Free bytes in the part that has been handed out (and so written) and is still kept.
    size_t cached()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t limit = std::min(high_, kArenaKeepBytes);
        size_t n = 0;
        for (const auto& [offset, length] : free_)
            if (offset < limit)
                n += std::min(offset + length, limit) - offset;
        return n;
    }

private:
    unsigned char* base_ = nullptr;
    std::mutex mutex_;
    // Free ranges by offset, never adjacent (coalesced on release).
    std::map<size_t, size_t> free_;
    // End of the highest range ever handed out.
    size_t high_ = 0;
};

// Never destroyed, so Mats released during static destruction still find it.
Arena& arena()
{
    static Arena* a = new Arena;
    return *a;
}

} // namespace

void* buffer_alloc(size_t size)
{
    if (size > SIZE_MAX - kHeader - kArenaGrain)
        return nullptr;
    const size_t capacity = round_up(size, kAlign);
    void* base = capacity >= kArenaMinSize ? arena().take(kHeader + capacity) : nullptr;
    if (!base) {
        base = std::aligned_alloc(kAlign, kHeader + capacity);
        if (!base)
            return nullptr;
    }
    *(size_t*)base = capacity;
    return (unsigned char*)base + kHeader;
}

void buffer_free(void* data)
{
    if (!data)
        return;
    void* base = (unsigned char*)data - kHeader;
    const size_t capacity = *(const size_t*)base;
    if (arena().owns(base))
        arena().give(base, kHeader + capacity);
    else
        std::free(base);
}

size_t buffer_pool_cached_bytes()
{
    return arena().cached();
}

} // namespace ncnn
