#include "kernel_util.h"

#include <cfloat>

namespace ncnn {
namespace kernels {

namespace {

// Independent lanes: one running sum would wait on the adder's latency for every element, and
// the compiler may not reorder a float sum itself.
constexpr int kLanes = 32;

NN_KERNEL_CLONES float plane_sum(const float* p, size_t n)
{
    float acc[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; j++)
            acc[j] += p[i + j];
    for (int j = 0; i < n; i++, j++)
        acc[j] += p[i];
    for (int w = kLanes / 2; w > 0; w /= 2)
        for (int j = 0; j < w; j++)
            acc[j] += acc[j + w];
    return acc[0];
}

// max(acc, v) written as v > acc ? v : acc skips NaN, as the plain loop it replaces did.
NN_KERNEL_CLONES float plane_max(const float* p, size_t n)
{
    float acc[kLanes];
    for (float& a : acc)
        a = -FLT_MAX;
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; j++)
            acc[j] = p[i + j] > acc[j] ? p[i + j] : acc[j];
    for (int j = 0; i < n; i++, j++)
        acc[j] = p[i] > acc[j] ? p[i] : acc[j];
    for (int w = kLanes / 2; w > 0; w /= 2)
        for (int j = 0; j < w; j++)
            acc[j] = acc[j + w] > acc[j] ? acc[j + w] : acc[j];
    return acc[0];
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
