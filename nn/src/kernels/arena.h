#pragma once
// A reserved range of address space handing out page-granular blocks, backed by transparent huge
// pages where the kernel allows them: a fresh process faults 2 MiB at a time instead of 4 KiB, and
// released blocks stay mapped, so the next user touches no fresh pages. Address-ordered first fit
// with coalescing keeps the written part close to the live peak.
#include <cstddef>
#include <map>
#include <mutex>

namespace ncnn {

inline size_t round_up(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

class Arena {
public:
    // `reserve` bytes of address space handed out in multiples of `grain` (a power of two, at least
    // 64); released memory beyond offset `keep` goes back to the system.
    Arena(size_t reserve, size_t keep, size_t grain = 4096);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    bool owns(const void* p) const { return base_ && p >= base_ && p < base_ + reserve_; }
    // Aligned to the grain; null when the range is full or could not be reserved.
    void* take(size_t size);
    // `size` as passed to take.
    void give(void* p, size_t size);
    // From the arena when the block is at least `min_size` and there is room, else from the heap;
    // 64-byte aligned, null when out of memory.
    void* allocate(size_t size, size_t min_size);
    // A block from allocate, wherever it came from; `size` as passed to allocate.
    void deallocate(void* p, size_t size);
    // Free bytes below the highest block ever handed out, still mapped for reuse.
    size_t cached();

private:
    unsigned char* base_ = nullptr;
    size_t reserve_ = 0, keep_ = 0, grain_ = 4096;
    std::mutex mutex_;
    // Free ranges by offset, never adjacent (coalesced on release).
    std::map<size_t, size_t> free_;
    size_t high_ = 0;
};

} // namespace ncnn
