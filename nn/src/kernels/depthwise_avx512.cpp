// Depthwise row blocks at stride 1 across, built with the compile flags of AVX-512 (kernels.cmake).
// Each input row of a block is read as one vector and the K - 1 columns after it, and the vectors
// shifted by one to K - 1 columns are built from those two in registers: read as K overlapping
// vectors instead, all but the first split a cache line, and the loads held the multiply-adds back.
#include "activation_ops.h"
#include "depthwise.h"
#include "lane_reduce.h"

#include <immintrin.h>

#include <utility>

// GCC 12 warns falsely inside its own valignd intrinsic, whose unused source is left undefined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

using V = LaneVector<16>;

// Output rows per block: the weights are broadcast from memory at each use, so the registers hold
// the sums and one row's shifted vectors; four rows measured best on recognition's planes.
constexpr int kRows = 4;

template <int Shift>
NN_INLINE V shifted(const __m512i& lo, const __m512i& hi)
{
    return (V)_mm512_castsi512_ps(_mm512_alignr_epi32(hi, lo, Shift));
}

// Columns [0, 16 + K - 1) of row p as K vectors, vector i starting at column i.
template <int K, size_t... I>
NN_INLINE void row_vectors(const float* p, V* v, std::index_sequence<I...>)
{
    const __m512i lo = _mm512_castps_si512(_mm512_loadu_ps(p));
    // Only the K - 1 columns after the vector: no read goes past what the taps need.
    const __m512i hi = K == 5 ? _mm512_zextsi128_si512(_mm_loadu_si128((const __m128i*)(p + 16)))
                              : _mm512_zextsi128_si512(_mm_loadl_epi64((const __m128i*)(p + 16)));
    ((v[I] = I == 0 ? (V)_mm512_castsi512_ps(lo) : shifted<(int)I>(lo, hi)), ...);
}

// Sums per output row of a block of R rows: with one, a block's few chains of K * K dependent
// multiply-adds waited on each add's latency; eight or nine chains keep both units busy.
template <int R>
constexpr int sums_per_row()
{
    return R >= 4 ? 2 : R == 3 ? 3 : 4;
}

// Output vectors [x, x + 16) of R rows; kernel row j reads rows[j] from column col on.
template <int K, int S, int R, typename Act>
NN_INLINE void block(const float* const* rows, int col, float* dst, int outw, int x, const float* k, const V& b,
                     const Act& act)
{
    constexpr int P = sums_per_row<R>();
    V acc[R][P];
    init_sums(acc, b);
#pragma GCC unroll 16
    for (int j = 0; j < (R - 1) * S + K; j++) {
        V v[K];
        row_vectors<K>(rows[j] + col, v, std::make_index_sequence<K>());
#pragma GCC unroll 8
        for (int kx = 0; kx < K; kx++)
#pragma GCC unroll 8
            for (int r = 0; r < R; r++) {
                const int ky = j - r * S;
                if (ky >= 0 && ky < K)
                    acc[r][(ky * K + kx) % P] += k[ky * K + kx] * v[kx];
            }
    }
    store_sums(acc, dst, outw, x, act);
}

// R rows from output row y of the band across the whole width.
template <int K, int S, int R, typename Act>
NN_INLINE void block_rows(const BandRows& in, int y, float* dst, int outw, const float* k, const V& b,
                          const Act& act)
{
    dst += (size_t)y * outw;
    walk_vectors<16>(in, y, S, outw, [&](const float* const* src, int col, int x) NN_INLINE_LAMBDA {
        block<K, S, R>(src, col, dst, outw, x, k, b, act);
    });
}

template <int K, int S, typename Act>
void plane(const BandRows& in, float* dst, int outw, int rows, const float* k, float bias, const Act& act)
{
    const V b = splat<V>(bias);
    int y = 0;
    for (; y + kRows <= rows; y += kRows)
        block_rows<K, S, kRows>(in, y, dst, outw, k, b, act);
    with_count<kRows - 1>(rows - y, [&](auto n) NN_INLINE_LAMBDA {
        block_rows<K, S, decltype(n)::value>(in, y, dst, outw, k, b, act);
    });
}

template <int K, int S>
void rows_avx512(const BandRows& in, int, float* dst, int outw, int rows, const float* k, float b, const float* hs,
                 int)
{
    with_stored_activation<V>(hs, [&](const auto& act) NN_INLINE_LAMBDA { plane<K, S>(in, dst, outw, rows, k, b, act); });
}

} // namespace

RowBlockFn depthwise_rows_avx512(int kernel, int stride_h)
{
    if (kernel == 3)
        return stride_h == 1 ? rows_avx512<3, 1> : stride_h == 2 ? rows_avx512<3, 2> : nullptr;
    if (kernel == 5)
        return stride_h == 1 ? rows_avx512<5, 1> : stride_h == 2 ? rows_avx512<5, 2> : nullptr;
    return nullptr;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
