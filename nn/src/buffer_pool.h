#pragma once
#include <cstddef>

namespace ncnn {

// 64-byte aligned blob memory. Large buffers come from an arena on transparent huge pages and stay
// mapped for reuse after release: fresh pages cost a page fault each, which made up most of a
// detection pass and of a cold start before this.
void* buffer_alloc(size_t size);
void buffer_free(void* data);

// Bytes held for reuse right now (for benchmarks).
size_t buffer_pool_cached_bytes();

} // namespace ncnn
