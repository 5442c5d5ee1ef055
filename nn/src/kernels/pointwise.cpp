#include "pointwise.h"

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

struct Build {
    int (*rows)();
    void (*pack)(const float*, int, int, float*);
    void (*product)(int, int, int, const float*, const float*, int, float*, int, const float*, BlockDone, void*, int,
                    int);
};

Build pick()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return {pointwise_rows_avx512, pointwise_pack_avx512, pointwise_product_avx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return {pointwise_rows_avx2, pointwise_pack_avx2, pointwise_product_avx2};
    return {pointwise_rows_baseline, pointwise_pack_baseline, pointwise_product_baseline};
}

const Build& impl()
{
    static const Build picked = pick();
    return picked;
}

} // namespace

size_t pointwise_packed_floats(int M, int K)
{
    const int rows = impl().rows();
    return (size_t)((M + rows - 1) / rows * rows) * (size_t)K;
}

int pointwise_rows()
{
    return impl().rows();
}

void pointwise_pack(const float* weight, int M, int K, float* packed)
{
    impl().pack(weight, M, K, packed);
}

void pointwise_product(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, int ldc,
                       const float* bias, BlockDone done, void* context, int m0, int m1)
{
    impl().product(M, N, K, packed, B, ldb, C, ldc, bias, done, context, m0, m1);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
