#pragma once
// Sums and maxima over a run of floats, in independent lanes: one running value would wait on
// the adder's latency for every element, and the compiler may not reorder a float sum itself.
// Lane j takes elements j, j + Lanes, ...; then halves are folded, lane j taking lane j + half.
// Written on vector types so the lanes stay in registers (an array of lanes went through the stack
// for the tail and the folds, which stalled short rows). Inlined into each caller, so every
// instruction-set clone vectorises them its own way.
#include "kernel_util.h"

#include <algorithm>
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

struct Same {
    template <typename V>
    NN_INLINE V operator()(V v) const
    {
        return v;
    }
};

// Lanes 16 or 32 as 4-float pieces, which every clone keeps in registers: GCC lowers wider
// vectors through memory where the instruction set lacks them.
// Each chunk goes through map first; the tail is padded with `fill`, which map must turn into
// something op leaves a lane unchanged by.
template <int Lanes, typename Op, typename Map>
NN_INLINE float lane_reduce(const float* p, size_t n, float start, float fill, Op op, Map map)
{
    static_assert(Lanes == 16 || Lanes == 32, "16 or 32 lanes");
    using V = LaneVector<4>;
    constexpr int kPieces = Lanes / 4;
    V acc[kPieces];
    for (int k = 0; k < kPieces; k++)
        acc[k] = V{} + start;
    size_t i = 0;
    for (; i + Lanes <= n; i += Lanes)
        for (int k = 0; k < kPieces; k++)
            acc[k] = op(acc[k], map(load_vector<V>(p + i + 4 * k)));
    if (i < n)
        for (int k = 0; k < kPieces; k++) {
            const size_t first = 4 * k, rest = n - i;
            const size_t count = rest > first ? std::min<size_t>(rest - first, 4) : 0;
            acc[k] = op(acc[k], map(tail_chunk<4>(p + i + first, count, fill)));
        }
    // Lane j takes lane j + Lanes / 2, then j + Lanes / 4, ... as in the halving fold.
    for (int width = kPieces / 2; width > 0; width /= 2)
        for (int k = 0; k < width; k++)
            acc[k] = op(acc[k], acc[k + width]);
    return fold<4>(acc[0], op);
}

// Adding +0 leaves a lane as it was: a lane starts at +0 and so never holds -0.
template <int Lanes>
NN_INLINE float lane_sum(const float* p, size_t n)
{
    return lane_reduce<Lanes>(p, n, 0.f, 0.f, Add(), Same());
}

// -FLT_MAX starts every lane and fills the tail, so it never wins.
template <int Lanes>
NN_INLINE float lane_max(const float* p, size_t n)
{
    return lane_reduce<Lanes>(p, n, -FLT_MAX, -FLT_MAX, Max(), Same());
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
