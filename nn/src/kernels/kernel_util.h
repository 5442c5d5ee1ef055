#pragma once
// Helpers shared by the kernel sources.
#include "kernels.h"

#include <algorithm>
#include <cstddef>

// Hot loops are built for AVX-512, AVX2 and baseline x86-64; the loader picks one per CPU.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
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

// Adds bias to n floats and applies the activation, in one pass.
void bias_activate(float* data, size_t n, float bias, const Activation& act);

// Dilated kernel extent along one axis.
inline int extent(int kernel, int dilation)
{
    return dilation * (kernel - 1) + 1;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
