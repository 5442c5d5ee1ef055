#pragma once
// Single-threaded matrix product for the kernels, which split work with OpenMP themselves.
#include <cstddef>

namespace ncnn {
namespace kernels {
namespace detail {

// Row-major C[M][N] = A * B; transA reads A as stored [K][M], transB reads B as stored [N][K].
void sgemm_serial(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float* C, int ldc);

// The same, adding to C instead of overwriting it.
void sgemm_serial_add(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                      int ldb, bool transB, float* C, int ldc);

// Per-thread, 64-byte aligned storage for the product's packed operands; it only grows, so
// steady-state products touch no fresh pages. Two slots, one per packed operand.
float* packing_workspace(int slot, size_t n);

// Depth of the blocks the packed operands below are laid out in.
constexpr int kPackedDepth = 256;

// Weights B[N][K] (row-major, as a transB product reads them) packed once, at load, for the
// product below: N * K floats in depth blocks of kPackedDepth. The packed copy must be 64-byte
// aligned (the product loads it with aligned vector loads).
void sgemm_pack_bt(int N, int K, const float* B, int ldb, float* packed);
// C[M][N] = bias + A[M][K] * B^T, B as packed by sgemm_pack_bt, A row-major. Only columns [n0, n1)
// of C when given: n0 a multiple of kPackedColumnStep, n1 one too or N; C still points at column 0.
// Columns start from bias[n] (zero when bias is null); each finished block of C is handed to
// `done` (when set) while it is still in cache.
constexpr int kPackedColumnStep = 48;
using BlockDone = void (*)(void* context, float* C, int ldc, int rows, int cols);
void sgemm_packed_bt(int M, int N, int K, const float* A, int lda, const float* packed, const float* bias, float* C,
                     int ldc, int n0 = 0, int n1 = -1, BlockDone done = nullptr, void* context = nullptr);

// One build of the product per instruction set; sgemm_serial picks the best the CPU runs.
void sgemm_avx512(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float* C, int ldc, bool accumulate = false);
void sgemm_avx2(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                int ldb, bool transB, float* C, int ldc, bool accumulate = false);
void sgemm_baseline(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                    int ldb, bool transB, float* C, int ldc, bool accumulate = false);
void sgemm_pack_bt_avx512(int N, int K, const float* B, int ldb, float* packed);
void sgemm_pack_bt_avx2(int N, int K, const float* B, int ldb, float* packed);
void sgemm_pack_bt_baseline(int N, int K, const float* B, int ldb, float* packed);
void sgemm_packed_bt_avx512(int M, int N, int K, const float* A, int lda, const float* packed, const float* bias,
                            float* C, int ldc, int n0 = 0, int n1 = -1, BlockDone done = nullptr,
                            void* context = nullptr);
void sgemm_packed_bt_avx2(int M, int N, int K, const float* A, int lda, const float* packed, const float* bias,
                          float* C, int ldc, int n0 = 0, int n1 = -1, BlockDone done = nullptr,
                          void* context = nullptr);
void sgemm_packed_bt_baseline(int M, int N, int K, const float* A, int lda, const float* packed, const float* bias,
                              float* C, int ldc, int n0 = 0, int n1 = -1, BlockDone done = nullptr,
                              void* context = nullptr);

} // namespace detail
} // namespace kernels
} // namespace ncnn
