#pragma once
// Helpers shared by the kernel sources.
#include "kernels.h"

#include <algorithm>
#include <cstddef>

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
