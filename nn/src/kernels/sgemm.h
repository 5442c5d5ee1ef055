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

// One build of the product per instruction set; sgemm_serial picks the best the CPU runs.
void sgemm_avx512(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float* C, int ldc, bool accumulate = false);
void sgemm_avx2(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                int ldb, bool transB, float* C, int ldc, bool accumulate = false);
void sgemm_baseline(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                    int ldb, bool transB, float* C, int ldc, bool accumulate = false);

} // namespace detail
} // namespace kernels
} // namespace ncnn
