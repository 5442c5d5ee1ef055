#pragma once
// The product behind a group-1 1x1 convolution: C[M][N] = act(bias + A * B) with the weights A
// packed once, at load, in panels of output channels, and B read in place (row-major, K rows).
#include "kernels.h"
#include "sgemm.h"

#include <cstddef>

namespace ncnn {
namespace kernels {
namespace detail {

// Floats the packed weights of an M x K matrix take: M rounded up to whole panels.
size_t pointwise_packed_floats(int M, int K);
// Output channels per panel of the build the CPU runs; a row range starts on a multiple of it.
int pointwise_rows();
// Columns of one whole tile of that build: narrower pieces run at a fraction of its speed.
int pointwise_tile_columns();
void pointwise_pack(const float* weight, int M, int K, float* packed);
// Whether the product applies act itself: none, ReLU, leaky ReLU, clip and the rising hard-swish.
bool pointwise_fuses(const Activation& act);
// Rows [m0, m1) of C only (m1 < 0: to M), m0 a multiple of pointwise_rows(); C points at row 0.
// bias and act may be null. An act that pointwise_fuses is applied to each tile in registers
// before its one store, bit for bit as activate() would; any other is left to the caller. Each
// finished block of rows goes to `done` (when given) while in cache.
// Single-threaded: callers share out rows or columns.
// With taps > 1, B holds K / taps rows, ldb apart, and row k of the product is row k / taps of B
// from column k % taps on: a convolution along one row, read without unfolding its input.
void pointwise_product(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, int ldc,
                       const float* bias, const Activation* act, BlockDone done, void* context, int m0 = 0,
                       int m1 = -1, int taps = 1);
// Whether pointwise_narrow suits a product over N columns: fewer than a tile fills its lanes with.
bool pointwise_narrow_suits(int N);
// As pointwise_product, for such a product: the same bits, from vectors along the output channels.
void pointwise_narrow(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, int ldc,
                      const float* bias, const Activation* act, BlockDone done, void* context, int m0 = 0,
                      int m1 = -1, int taps = 1);
// Part of the depth, rows [k0, k1) of B (B points at row k0): C = A[:, k0 .. k1) * B, or with
// `carry` C += that, each sum going on in the same order as one full product would take it.
void pointwise_depth(int M, int N, int K, int k0, int k1, const float* packed, const float* B, int ldb, float* C,
                     int ldc, bool carry);

// One build per instruction set; the functions above use the best the CPU runs. Packing and
// product must come from the same build, whose panel layout they share.
#define NN_POINTWISE_BUILD(isa)                                                                              \
    int pointwise_rows_##isa();                                                                               \
    int pointwise_tile_columns_##isa();                                                                       \
    void pointwise_pack_##isa(const float* weight, int M, int K, float* packed);                             \
    void pointwise_product_##isa(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, \
                                 int ldc, const float* bias, const Activation* act, BlockDone done,          \
                                 void* context, int m0, int m1, int taps);                                   \
    void pointwise_depth_##isa(int M, int N, int K, int k0, int k1, const float* packed, const float* B, int ldb, \
                               float* C, int ldc, bool carry);                                              \
    bool pointwise_narrow_suits_##isa(int N);                                                                \
    void pointwise_narrow_##isa(int M, int N, int K, const float* packed, const float* B, int ldb, float* C,  \
                                int ldc, const float* bias, const Activation* act, BlockDone done,           \
                                void* context, int m0, int m1, int taps);
NN_POINTWISE_BUILD(avx512)
NN_POINTWISE_BUILD(avx2)
NN_POINTWISE_BUILD(baseline)
#undef NN_POINTWISE_BUILD

} // namespace detail
} // namespace kernels
} // namespace ncnn
