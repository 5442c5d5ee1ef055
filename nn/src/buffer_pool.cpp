#include "buffer_pool.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace ncnn {

namespace {

constexpr size_t kAlign = 64;
// The capacity is stored in front of the data, one alignment unit wide.
constexpr size_t kHeader = kAlign;
// Below this, malloc's own free lists are as good; above it, buffers are kept.
constexpr size_t kPoolMinSize = 64 * 1024;
// Cap on memory held for reuse, so an idle process does not keep every pass's peak forever.
constexpr size_t kPoolMaxBytes = 256u * 1024 * 1024;

struct Block {
    void* base;
    size_t capacity;
};

class Pool {
public:
    void* take(size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Best fit: the smallest block that holds the request, and not one so large that a small blob
        // would keep it from a later large one.
        size_t best = blocks_.size();
        for (size_t i = 0; i < blocks_.size(); i++) {
            const size_t c = blocks_[i].capacity;
            if (c >= size && c / 2 <= size && (best == blocks_.size() || c < blocks_[best].capacity))
                best = i;
        }
        if (best == blocks_.size())
            return nullptr;
        void* base = blocks_[best].base;
        cached_ -= blocks_[best].capacity;
        blocks_[best] = blocks_.back();
        blocks_.pop_back();
        return base;
    }

    // False when the pool is full; the caller frees the block.
    bool give(void* base, size_t capacity)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cached_ + capacity > kPoolMaxBytes)
            return false;
        blocks_.push_back({base, capacity});
        cached_ += capacity;
        return true;
    }

    size_t cached()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return cached_;
    }

private:
    std::mutex mutex_;
    std::vector<Block> blocks_;
    size_t cached_ = 0;
};

// Never destroyed, so Mats released during static destruction still find it.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

size_t round_up(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

} // namespace

void* buffer_alloc(size_t size)
{
    const size_t capacity = round_up(size, kAlign);
    void* base = capacity >= kPoolMinSize ? pool().take(capacity) : nullptr;
    if (!base) {
        if (capacity > SIZE_MAX - kHeader)
            return nullptr;
        base = std::aligned_alloc(kAlign, kHeader + capacity);
        if (!base)
            return nullptr;
        *(size_t*)base = capacity;
    }
    return (unsigned char*)base + kHeader;
}

void buffer_free(void* data)
{
    if (!data)
        return;
    void* base = (unsigned char*)data - kHeader;
    const size_t capacity = *(const size_t*)base;
    if (capacity >= kPoolMinSize && pool().give(base, capacity))
        return;
    std::free(base);
}

size_t buffer_pool_cached_bytes()
{
    return pool().cached();
}

} // namespace ncnn
