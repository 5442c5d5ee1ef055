#include "kernel_util.h"
#include "lane_reduce.h"

#include <cmath>

namespace ncnn {
namespace kernels {

namespace {

// Squared distances from the mean, in lanes as lane_sum adds; the tail is padded with the mean,
// so it adds nothing.
struct SquaredDeviation {
    float mean;
    template <typename V>
    NN_INLINE V operator()(V v) const
    {
        const V d = v - mean;
        return d * d;
    }
};

NN_KERNEL_CLONES void normalize_group(float* p, size_t n, const float* gamma, const float* beta, float eps)
{
    const float mean = detail::lane_sum<16>(p, n) / n;
    const float var = detail::lane_reduce<16>(p, n, 0.f, mean, detail::Add(), SquaredDeviation{mean}) / n;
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
