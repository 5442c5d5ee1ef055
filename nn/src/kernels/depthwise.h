#pragma once
#include "activation_ops.h"
#include "kernel_util.h"
#include "kernels.h"

namespace ncnn {
namespace kernels {
namespace detail {

// One kh x kw kernel per channel (group == in.c == out.c).
void convolution_depthwise(const ConstPlanes& in, const Padding& padding, const Planes& out, const float* weight,
                           const float* bias, const ConvGeometry& geometry, const Activation& act,
                           int num_threads);

// Where a band's input rows come from, for the row-block kernels: input row r of the band (0 the
// first row of its first output row) at rows[r], from the plane's first column on. Vectors at
// x < left, and from right_begin on, have taps on the left or right border: they read the row's
// edge strip at edges[r] instead, padded columns [0, right_col) and then [right_begin, ...).
struct BandRows {
    const float* const* rows;
    const float* const* edges;
    int left, right_begin, right_col;
};

// The rows the vector at output column x reads, from column *col on: the edge strips at either
// border, else the input.
inline const float* const* vector_rows(const BandRows& in, const float* const* rows, const float* const* edges,
                                       int x, int* col)
{
    if (x < in.left) {
        *col = x;
        return edges;
    }
    if (x >= in.right_begin) {
        *col = x - in.right_begin + in.right_col;
        return edges;
    }
    *col = x - in.left;
    return rows;
}

// The vector helpers are inlined into their callers, so no call crosses the ABI GCC warns about.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// A block's sums: R output rows in P chains each, the first starting from the bias.
template <int R, int P, typename V>
NN_INLINE void init_sums(V (&acc)[R][P], const V& b)
{
#pragma GCC unroll 16
    for (int r = 0; r < R; r++)
#pragma GCC unroll 4
        for (int p = 0; p < P; p++)
            acc[r][p] = p == 0 ? b : V{};
}

// Adds up each row's chains and stores the activated vector at column x of its output row.
template <int R, int P, typename V, typename Act>
NN_INLINE void store_sums(const V (&acc)[R][P], float* dst, int outw, int x, const Act& act)
{
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        V sum = acc[r][0];
#pragma GCC unroll 4
        for (int p = 1; p < P; p++)
            sum += acc[r][p];
        store_vector(dst + (size_t)r * outw + x, act(sum));
    }
}

// Calls fn with the op applied as each vector is stored: a hard-swish from hs (alpha, beta and
// lower bound, alpha > 0), or none when hs is null.
template <typename V, typename Fn>
NN_INLINE void with_stored_activation(const float* hs, const Fn& fn)
{
    if (hs)
        fn(AfterZeroBias<V, HardSwishOp<V>>{{splat<V>(hs[0]), splat<V>(hs[1]), splat<V>(hs[2])}});
    else
        fn(Unactivated{});
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Output row y of the band (outw >= L) covered by whole vectors of L floats, the last overlapping
// the one before: block(src, col, x) for each, src and col from vector_rows.
template <int L, typename Block>
NN_INLINE void walk_vectors(const BandRows& in, int y, int stride_h, int outw, const Block& block)
{
    const float* const* rows = in.rows + y * stride_h;
    const float* const* edges = in.edges + y * stride_h;
    const auto at = [&](int x) NN_INLINE_LAMBDA {
        int col;
        const float* const* src = vector_rows(in, rows, edges, x, &col);
        block(src, col, x);
    };
    int x = 0;
    for (; x + L <= outw; x += L)
        at(x);
    if (x < outw)
        at(outw - L);
}

// A row-block kernel: `rows` output rows of outw >= its vector width, whole vectors across, the
// last overlapping the one before. odd: at stride 2 across, where each input row's odd columns
// start. hs: alpha, beta and lower bound of a hard-swish applied as each vector is stored, or null.
using RowBlockFn = void (*)(const BandRows& in, int odd, float* dst, int outw, int rows, const float* k, float b,
                            const float* hs, int lanes);

// AVX-512 builds of the kernels at stride 1 across, 3 x 3 and 5 x 5, one row or two down (in this
// order), for CPUs that run it.
RowBlockFn depthwise_rows_avx512(int kernel, int stride_h);

void deconvolution_depthwise(const ConstPlanes& in, const Planes& out, const float* weight,
                             const float* bias, const ConvGeometry& geometry, const Activation& act,
                             int num_threads);

} // namespace detail
} // namespace kernels
} // namespace ncnn
