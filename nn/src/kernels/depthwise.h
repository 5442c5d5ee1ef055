#pragma once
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
