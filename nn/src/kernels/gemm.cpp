#include "sgemm.h"
#include "kernel_util.h"
#include "lane_reduce.h"

#include <cstring>

namespace ncnn {
namespace kernels {

namespace {

using detail::LaneVector;
using detail::load_vector;
using detail::store_vector;

// Products of a shallow depth or a narrow result, as attention's per head (180 x 180 over a depth
// of 15, 180 x 15 over 180): the general product packs both operands and stores short sums, which
// took about three times the arithmetic. Here B is laid out once as K rows of whole vectors, and
// each block of rows of C sums down the whole depth in registers.
bool small_product_suits(int M, int N, int K)
{
    return (K <= 32 || N <= 32) && (size_t)K * N <= 16384 && M >= 4;
}

constexpr int kSmallRows = 8;

template <int L, int R>
NN_INLINE void small_block(int K, const float* A, int lda, const float* Bp, int np, int j, float* C, int ldc, int cols)
{
    using V = LaneVector<L>;
    V acc[R];
    for (int r = 0; r < R; r++)
        acc[r] = V{};
    for (int k = 0; k < K; k++) {
        const V b = load_vector<V>(Bp + (size_t)k * np + j);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++)
            acc[r] += A[(size_t)r * lda + k] * b;
    }
    for (int r = 0; r < R; r++) {
        if (cols == L)
            store_vector(C + (size_t)r * ldc + j, acc[r]);
        else
            std::memcpy(C + (size_t)r * ldc + j, &acc[r], sizeof(float) * cols);
    }
}

template <int L, int R>
NN_INLINE void small_rows(int N, int K, const float* A, int lda, const float* Bp, int np, float* C, int ldc)
{
    for (int j = 0; j < N; j += L)
        small_block<L, R>(K, A, lda, Bp, np, j, C, ldc, std::min(L, N - j));
}

template <int L>
NN_INLINE void small_product_lanes(int M, int N, int K, const float* A, int lda, const float* Bp, int np, float* C,
                                   int ldc)
{
    int i = 0;
    for (; i + kSmallRows <= M; i += kSmallRows)
        small_rows<L, kSmallRows>(N, K, A + (size_t)i * lda, lda, Bp, np, C + (size_t)i * ldc, ldc);
    detail::with_count<kSmallRows - 1>(M - i, [&](auto rows) NN_INLINE_LAMBDA {
        small_rows<L, decltype(rows)::value>(N, K, A + (size_t)i * lda, lda, Bp, np, C + (size_t)i * ldc, ldc);
    });
}

NN_KERNEL_CLONES void small_product(int M, int N, int K, const float* A, int lda, const float* Bp, int np, float* C,
                                    int ldc, int lanes)
{
    detail::with_lanes(lanes, [&](auto l) NN_INLINE_LAMBDA {
        small_product_lanes<decltype(l)::value>(M, N, K, A, lda, Bp, np, C, ldc);
    });
}

// C = A * B for a product that small_product_suits, A row-major; B [K][N], or [N][K] when transB.
void small_gemm(int M, int N, int K, const float* A, int lda, const float* B, int ldb, bool transB, float* C, int ldc)
{
    static const int lanes = detail::kernel_lanes();
    const int np = (N + lanes - 1) / lanes * lanes;
    float* Bp = detail::thread_scratch(1, (size_t)K * np);
    for (int k = 0; k < K; k++) {
        float* row = Bp + (size_t)k * np;
        if (transB)
            for (int j = 0; j < N; j++)
                row[j] = B[(size_t)j * ldb + k];
        else
            std::memcpy(row, B + (size_t)k * ldb, sizeof(float) * N);
        std::fill(row + N, row + np, 0.f);
    }
    small_product(M, N, K, A, lda, Bp, np, C, ldc, lanes);
}

} // namespace

void gemm(int M, int N, int K, const float* A, int lda, bool transA, const float* B, int ldb,
          bool transB, float* C, int ldc, int num_threads)
{
    if (M <= 0 || N <= 0)
        return;
    if (K <= 0) {
        for (int i = 0; i < M; i++)
            std::fill(C + (size_t)i * ldc, C + (size_t)i * ldc + N, 0.f);
        return;
    }
    const double flops = 2.0 * M * N * K;
    int parts = detail::thread_count(num_threads);
    // Below this a second thread costs more than it saves.
    if (flops < 2e5)
        parts = 1;
    if (parts == 1) {
        if (!transA && small_product_suits(M, N, K))
            small_gemm(M, N, K, A, lda, B, ldb, transB, C, ldc);
        else
            detail::sgemm_serial(M, N, K, A, lda, transA, B, ldb, transB, C, ldc);
        return;
    }
    // Split the larger output side; each part re-packs only the small shared operand.
    const bool split_rows = M >= N;
    const int extent = split_rows ? M : N;
    const int align = split_rows ? 4 : 16;
    int chunk = (extent + parts - 1) / parts;
    chunk = (chunk + align - 1) / align * align;
    const int nchunks = (extent + chunk - 1) / chunk;
#pragma omp parallel for num_threads(parts) schedule(static, 1)
    for (int t = 0; t < nchunks; t++) {
        const int begin = t * chunk;
        const int count = std::min(chunk, extent - begin);
        if (split_rows) {
            const float* a = transA ? A + begin : A + (size_t)begin * lda;
            detail::sgemm_serial(count, N, K, a, lda, transA, B, ldb, transB,
                                 C + (size_t)begin * ldc, ldc);
        } else {
            const float* b = transB ? B + (size_t)begin * ldb : B + begin;
            detail::sgemm_serial(M, count, K, A, lda, transA, b, ldb, transB, C + begin, ldc);
        }
    }
}

} // namespace kernels
} // namespace ncnn
