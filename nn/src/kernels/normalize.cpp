#include "kernel_util.h"
#include "lane_reduce.h"

#include <cmath>

namespace ncnn {
namespace kernels {

namespace {

// Squared distances from the mean, lane by lane as lane_sum adds; the tail is padded with the
// mean, so it adds nothing.
NN_INLINE float squared_deviations(const float* p, size_t n, float mean)
{
    using V = detail::LaneVector<16>;
    V acc = {};
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const V d = detail::load_vector<V>(p + i) - mean;
        acc += d * d;
    }
    if (i < n) {
        const V d = detail::tail_chunk<16>(p + i, n - i, mean) - mean;
        acc += d * d;
    }
    return detail::fold<16>(acc, detail::Add());
}

NN_KERNEL_CLONES void normalize_group(float* p, size_t n, const float* gamma, const float* beta, float eps)
{
    const float mean = detail::lane_sum<16>(p, n) / n;
    const float var = squared_deviations(p, n, mean) / n;
    const float a = 1.f / std::sqrt(var + eps);
    const float b = -mean * a;
    if (gamma) {
        for (size_t i = 0; i < n; i++)
            p[i] = (p[i] * a + b) * gamma[i] + beta[i];
    } else {
        for (size_t i = 0; i < n; i++)
            p[i] = p[i] * a + b;
    }
}

} // namespace

void layer_norm(float* data, size_t n, const float* gamma, const float* beta, float eps)
{
    normalize_group(data, n, gamma, beta, eps);
}

} // namespace kernels
} // namespace ncnn
