#include "blas_gemm.h"

#include <cblas.h>

#include <mutex>

namespace ncnn {
namespace kernels {
namespace detail {

namespace {
std::once_flag blas_threads_once;
}

void sgemm_serial(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float beta, float* C, int ldc)
{
    // Once per process: changing the count per call races inside OpenBLAS.
    std::call_once(blas_threads_once, [] { openblas_set_num_threads(1); });
    cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans,
                M, N, K, 1.f, A, lda, B, ldb, beta, C, ldc);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
