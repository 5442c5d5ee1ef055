/*
 * Reserves one huge-page-aligned range with mmap and hands out blocks from it by first fit over
 * `free_`, a map of free ranges ordered by offset; `give` merges a released block with its free
 * neighbours and returns whole pages beyond `keep_` to the system. `allocate` and `deallocate` put
 * the heap behind this, choosing by size and by `owns`. `take`, `give` and `cached` share `free_`
 * and `high_` under `mutex_`.
 */
#include "arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <sys/mman.h>

namespace ncnn {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = 2u * 1024 * 1024;

} // namespace

Arena::Arena(size_t reserve, size_t keep, size_t grain) : keep_(keep), grain_(grain)
{
    reserve = round_up(reserve, kHugePage);
    // Address space only: pages are backed when first written.
    void* p = mmap(nullptr, reserve + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED)
        return;
    // Trimmed to huge-page boundaries at both ends.
    const uintptr_t raw = (uintptr_t)p, aligned = round_up(raw, kHugePage);
    if (aligned > raw)
        munmap(p, aligned - raw);
    // What is left past the aligned end: if raw sits 4096 bytes past a boundary, the head trim is
    // 2 MiB - 4096 and this tail is 4096.
    if (kHugePage > aligned - raw)
        munmap((void*)(aligned + reserve), kHugePage - (aligned - raw));
    base_ = (unsigned char*)aligned;
    reserve_ = reserve;
#ifdef MADV_HUGEPAGE
    madvise(base_, reserve_, MADV_HUGEPAGE);
#endif
    free_[0] = reserve_;
}

void* Arena::take(size_t size)
{
    if (!base_ || size > reserve_)
        return nullptr;
    size = round_up(size, grain_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < size)
            continue;
        const size_t offset = it->first, length = it->second;
        free_.erase(it);
        if (length > size)
            free_[offset + size] = length - size;
        // `give` and `cached` use this to leave the never-touched part alone.
        high_ = std::max(high_, offset + size);
        return base_ + offset;
    }
    return nullptr;
}

void Arena::give(void* p, size_t size)
{
    size = round_up(size, grain_);
    size_t offset = (size_t)((unsigned char*)p - base_);
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = free_.lower_bound(offset);
    if (next != free_.end() && next->first == offset + size) {
        size += next->second;
        next = free_.erase(next);
    }
    // Checking both sides keeps free ranges from ever being adjacent.
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            offset = prev->first;
            size += prev->second;
            free_.erase(prev);
        }
    }
    free_[offset] = size;
    // Only whole pages go back; with a grain finer than a page the ends of the range may share
    // their pages with blocks still in use.
    const size_t from = round_up(std::max(offset, keep_), kPage), end = std::min(offset + size, high_) / kPage * kPage;
    if (end > from)
        madvise(base_ + from, end - from, MADV_DONTNEED);
}

void* Arena::allocate(size_t size, size_t min_size)
{
    void* p = size >= min_size ? take(size) : nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment.
    return p ? p : std::aligned_alloc(64, round_up(size, 64));
}

void Arena::deallocate(void* p, size_t size)
{
    if (owns(p))
        give(p, size);
    else
        std::free(p);
}

size_t Arena::cached()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t limit = std::min(high_, keep_);
    size_t n = 0;
    for (const auto& [offset, length] : free_)
        if (offset < limit)
            n += std::min(offset + length, limit) - offset;
    return n;
}

} // namespace ncnn
