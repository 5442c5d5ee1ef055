#include "kernel_util.h"

#include <cmath>

namespace ncnn {
namespace kernels {

namespace {

float param(const Activation& act, int i, float fallback)
{
    return act.params && i < act.nparams ? act.params[i] : fallback;
}

// One loop per activation type so each inner loop is branch-free and vectorisable.
template <typename Op>
void apply(float* data, size_t n, float bias, Op op)
{
    for (size_t i = 0; i < n; i++)
        data[i] = op(data[i] + bias);
}

void activate_with_bias(float* data, size_t n, float bias, const Activation& act)
{
    switch (act.type) {
    case 1:
        apply(data, n, bias, [](float x) { return std::max(x, 0.f); });
        break;
    case 2: {
        const float slope = param(act, 0, 0.f);
        apply(data, n, bias, [slope](float x) { return x > 0.f ? x : x * slope; });
        break;
    }
    case 3: {
        const float lo = param(act, 0, -INFINITY);
        const float hi = param(act, 1, INFINITY);
        apply(data, n, bias, [lo, hi](float x) {
            x = x < lo ? lo : x;
            return x > hi ? hi : x;
        });
        break;
    }
    case 4:
        apply(data, n, bias, [](float x) {
            x = std::min(std::max(x, -88.3762626647949f), 88.3762626647949f);
            return 1.f / (1.f + std::exp(-x));
        });
        break;
    case 5:
        apply(data, n, bias, [](float x) { return x * std::tanh(std::log(std::exp(x) + 1.f)); });
        break;
    case 6: {
        const float alpha = param(act, 0, 0.2f);
        const float beta = param(act, 1, 0.5f);
        const float lower = -beta / alpha;
        const float upper = lower + 1.f / alpha;
        apply(data, n, bias, [=](float x) {
            if (x < lower)
                return 0.f;
            if (x > upper)
                return x;
            return x * (alpha * x + beta);
        });
        break;
    }
    default:
        if (bias != 0.f)
            apply(data, n, bias, [](float x) { return x; });
        break;
    }
}

} // namespace

void activate(float* data, size_t n, const Activation& act)
{
    activate_with_bias(data, n, 0.f, act);
}

namespace detail {
void bias_activate(float* data, size_t n, float bias, const Activation& act)
{
    activate_with_bias(data, n, bias, act);
}
} // namespace detail

} // namespace kernels
} // namespace ncnn
