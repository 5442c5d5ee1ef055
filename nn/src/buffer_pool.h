#pragma once
#include <cstddef>

namespace ncnn {

// 64-byte aligned blob memory. Large buffers are kept for reuse after release: fresh pages cost a
// page fault each, which made up most of a detection pass before this cache.
void* buffer_alloc(size_t size);
void buffer_free(void* data);

// Bytes held for reuse right now (for benchmarks).
size_t buffer_pool_cached_bytes();

} // namespace ncnn
