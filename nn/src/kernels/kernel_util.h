#pragma once
// Helpers shared by the kernel sources.
#include "kernels.h"
#include "workspace.h"

#include <algorithm>
#include <cstddef>

// Hot loops are built for AVX-512, AVX2 and baseline x86-64; the loader picks one per CPU.
// Defining NN_KERNEL_CLONES empty builds one variant only, to test it on any machine.
#ifdef NN_KERNEL_CLONES
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define NN_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define NN_KERNEL_CLONES
#endif
#define NN_INLINE inline __attribute__((always_inline))

namespace ncnn {
namespace kernels {
namespace detail {

inline int thread_count(int num_threads)
{
    return std::max(num_threads, 1);
}

// Below about this many multiply-adds, starting a team costs more than a second thread saves.
inline int thread_count(int num_threads, double work)
{
    return work < 3e4 ? 1 : thread_count(num_threads);
}

// Adds bias to n floats and applies the activation, in one pass.
void bias_activate(float* data, size_t n, float bias, const Activation& act);

// Per-thread scratch that only grows and is never cleared: repeated calls reuse warm pages
// instead of faulting in a fresh buffer each time. Slots let one thread hold several buffers:
// 0 and 1 for a kernel's own, 2 for the pointwise product, which other kernels call.
inline float* thread_scratch(int slot, size_t n)
{
    thread_local Workspace buffers[3];
    return buffers[slot].get(n);
}

// Dilated kernel extent along one axis.
inline int extent(int kernel, int dilation)
{
    return dilation * (kernel - 1) + 1;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
