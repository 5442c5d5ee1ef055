#pragma once
// Sums and maxima over a run of floats, in independent lanes: one running value would wait on
// the adder's latency for every element, and the compiler may not reorder a float sum itself.
// Inlined into each caller, so every instruction-set clone vectorises them its own way.
#include "kernel_util.h"

#include <cfloat>
#include <cstddef>

namespace ncnn {
namespace kernels {
namespace detail {

template <int Lanes>
NN_INLINE float lane_sum(const float* p, size_t n)
{
    float acc[Lanes] = {};
    size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (int j = 0; j < Lanes; j++)
            acc[j] += p[i + j];
    for (int j = 0; i < n; i++, j++)
        acc[j] += p[i];
    for (int w = Lanes / 2; w > 0; w /= 2)
        for (int j = 0; j < w; j++)
            acc[j] += acc[j + w];
    return acc[0];
}

// max(acc, v) written as v > acc ? v : acc skips NaN.
template <int Lanes>
NN_INLINE float lane_max(const float* p, size_t n)
{
    float acc[Lanes];
    for (float& a : acc)
        a = -FLT_MAX;
    size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (int j = 0; j < Lanes; j++)
            acc[j] = p[i + j] > acc[j] ? p[i + j] : acc[j];
    for (int j = 0; i < n; i++, j++)
        acc[j] = p[i] > acc[j] ? p[i] : acc[j];
    for (int w = Lanes / 2; w > 0; w /= 2)
        for (int j = 0; j < w; j++)
            acc[j] = acc[j + w] > acc[j] ? acc[j + w] : acc[j];
    return acc[0];
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
