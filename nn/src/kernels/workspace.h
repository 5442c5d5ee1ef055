#pragma once
// Scratch memory the kernels keep per thread: it only grows, so steady-state calls touch no fresh
// pages, and large buffers sit on transparent huge pages so that growing one faults a few 2 MiB
// pages instead of hundreds of small ones.
#include <cstddef>

namespace ncnn {
namespace kernels {
namespace detail {

class Workspace {
public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();

    // At least n floats, 64-byte aligned; the contents are not kept when it grows. Null when out of memory.
    float* get(size_t n);

private:
    void release();
    void* data_ = nullptr;
    size_t bytes_ = 0;
};

} // namespace detail
} // namespace kernels
} // namespace ncnn
