#include "sgemm.h"
#include "kernel_util.h"

namespace ncnn {
namespace kernels {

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
