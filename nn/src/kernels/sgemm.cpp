#include "sgemm.h"

#include "workspace.h"

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

using Sgemm = void (*)(int, int, int, const float*, int, bool, const float*, int, bool, float*, int, bool);

Sgemm pick()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return sgemm_avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return sgemm_avx2;
    return sgemm_baseline;
}

// Picked on first use, so calls from other static initialisers are safe too.
Sgemm impl()
{
    static const Sgemm picked = pick();
    return picked;
}

} // namespace

float* packing_workspace(int slot, size_t n)
{
    thread_local Workspace buffers[2];
    return buffers[slot].get(n);
}

void sgemm_serial(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float* C, int ldc)
{
    impl()(M, N, K, A, lda, transA, B, ldb, transB, C, ldc, false);
}

void sgemm_serial_add(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                      int ldb, bool transB, float* C, int ldc)
{
    impl()(M, N, K, A, lda, transA, B, ldb, transB, C, ldc, true);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
