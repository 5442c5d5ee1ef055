#pragma once
// Thin wrapper over the BLAS sgemm. Always single-threaded: the kernels split work with OpenMP
// themselves, so the BLAS library never starts threads of its own under ours.

namespace ncnn {
namespace kernels {
namespace detail {

// Row-major C = A * B + beta * C.
void sgemm_serial(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float beta, float* C, int ldc);

} // namespace detail
} // namespace kernels
} // namespace ncnn
