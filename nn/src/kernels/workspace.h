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

// The calling thread's workspace in one of these slots: each user has its own, so that a kernel
// calling another keeps its buffers.
enum WorkspaceSlot {
    kKernelSlot0,        // a kernel's own buffers
    kKernelSlot1,
    kPointwiseSlot,      // the pointwise product, which other kernels call: its tail strip
    kPointwisePieceSlot, // and its copied-out piece of columns
    kPackingSlot0,       // the matrix product's packed operands
    kPackingSlot1,
    kWorkspaceSlots
};
float* thread_workspace(WorkspaceSlot slot, size_t n);

} // namespace detail
} // namespace kernels
} // namespace ncnn
