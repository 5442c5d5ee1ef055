#include "kernel_util.h"
#include "lane_reduce.h"

namespace ncnn {
namespace kernels {

namespace {

NN_KERNEL_CLONES float plane_sum(const float* p, size_t n)
{
    return detail::lane_sum<32>(p, n);
}

NN_KERNEL_CLONES float plane_max(const float* p, size_t n)
{
    return detail::lane_max<32>(p, n);
}

} // namespace

void global_pool(const ConstPlanes& in, float* out, bool average, int num_threads)
{
    const size_t size = (size_t)in.w * in.h;
    const double work = 0.1 * (double)size * in.c;
#pragma omp parallel for num_threads(detail::thread_count(num_threads, work)) schedule(static)
    for (int q = 0; q < in.c; q++) {
        const float* p = in.data + (size_t)q * in.cstep;
        out[q] = average ? plane_sum(p, size) / (float)size : plane_max(p, size);
    }
}

} // namespace kernels
} // namespace ncnn
