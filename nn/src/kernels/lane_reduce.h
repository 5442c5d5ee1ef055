#pragma once
// Sums and maxima over a run of floats, in independent lanes: one running value would wait on
// the adder's latency for every element, and the compiler may not reorder a float sum itself.
// Lane j takes elements j, j + Lanes, ...; then halves are folded, lane j taking lane j + half.
// Written on vector types so the lanes stay in registers (an array of lanes went through the stack
// for the tail and the folds, which stalled short rows). Inlined into each caller, so every
// instruction-set clone vectorises them its own way.
#include "kernel_util.h"

#include <cfloat>
#include <cstddef>
#include <utility>

namespace ncnn {
namespace kernels {
namespace detail {

// Every helper taking or returning a vector is inlined, so no call crosses the ABI the baseline
// clone warns about. GCC warns at the end of the including file, so the warning stays off there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <int Lanes>
struct LaneType {
    typedef float type __attribute__((vector_size(Lanes * sizeof(float))));
};
template <int Lanes>
using LaneVector = typename LaneType<Lanes>::type;

template <int Lanes, size_t... I>
NN_INLINE LaneVector<Lanes / 2> lower_half(LaneVector<Lanes> v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, I...);
}

template <int Lanes, size_t... I>
NN_INLINE LaneVector<Lanes / 2> upper_half(LaneVector<Lanes> v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, (I + Lanes / 2)...);
}

// acc[j] = op(acc[j], acc[j + half]) until one lane is left.
template <int Lanes, typename Op>
NN_INLINE float fold(LaneVector<Lanes> acc, Op op)
{
    if constexpr (Lanes == 1) {
        return acc[0];
    } else {
        const auto half = std::make_index_sequence<Lanes / 2>();
        return fold<Lanes / 2>(op(lower_half<Lanes>(acc, half), upper_half<Lanes>(acc, half)), op);
    }
}

// The last partial chunk padded with `fill`, which leaves a lane as it was.
template <int Lanes>
NN_INLINE LaneVector<Lanes> tail_chunk(const float* p, size_t count, float fill)
{
    LaneVector<Lanes> v;
    for (int j = 0; j < Lanes; j++)
        v[j] = (size_t)j < count ? p[j] : fill;
    return v;
}

struct Add {
    template <typename V>
    NN_INLINE V operator()(V a, V b) const
    {
        return a + b;
    }
};

// max(acc, v) written as v > acc ? v : acc skips NaN.
struct Max {
    template <typename V>
    NN_INLINE V operator()(V acc, V v) const
    {
        return v > acc ? v : acc;
    }
};

// Adding +0 leaves a lane as it was: a lane starts at +0 and so never holds -0.
template <int Lanes>
NN_INLINE float lane_sum(const float* p, size_t n)
{
    using V = LaneVector<Lanes>;
    V acc = {};
    size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        acc += load_vector<V>(p + i);
    if (i < n)
        acc += tail_chunk<Lanes>(p + i, n - i, 0.f);
    return fold<Lanes>(acc, Add());
}

// -FLT_MAX fills the tail, so it never wins.
template <int Lanes>
NN_INLINE float lane_max(const float* p, size_t n)
{
    using V = LaneVector<Lanes>;
    const Max take;
    V acc = V{} - FLT_MAX;
    size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        acc = take(acc, load_vector<V>(p + i));
    if (i < n)
        acc = take(acc, tail_chunk<Lanes>(p + i, n - i, -FLT_MAX));
    return fold<Lanes>(acc, take);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
