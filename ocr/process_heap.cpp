#include "process_heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kHugePage = 2 * kMiB;
// Address space only: pages are backed when first written.
constexpr size_t kHeapReserve = 128 * kMiB;
// glibc's upper limit; blocks below it come from the heap instead of a mapping of their own.
constexpr size_t kLargestHeapBlock = 32 * kMiB;

} // namespace

void prepareProcessHeap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // One arena: a window's worker thread allocates from the prepared heap too. Small blocks
    // still come from each thread's own cache without a lock.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
    // Above the reserve, or freeing the block below would hand the grown heap straight back.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapReserve));
    // Growing the heap once by the whole reserve puts it in one range that can be marked.
    mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    // volatile: the compiler would otherwise drop an allocation that is only freed.
    void* volatile grow = std::malloc(kMiB);
    const uintptr_t after = reinterpret_cast<uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(kMiB));
    const uintptr_t from = (before + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = after & ~(kHugePage - 1);
    if (before != static_cast<uintptr_t>(-1) && to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(grow);
#endif
}
