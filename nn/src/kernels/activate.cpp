#include "activation_ops.h"
#include "kernel_util.h"
#include "lane_reduce.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace ncnn {
namespace kernels {

namespace {

const float kSigmoidClamp = 88.3762626647949f;

// e^x, written so the compiler can vectorise it (libm's expf is scalar). Range reduction by ln 2
// and a degree-6 polynomial: about 2 ulp within [-88.38, 88.38]; outside it saturates at
// e^+-88.38, and NaN stays NaN. Corrupt weights do reach here, so 2^n is built from the bits of
// the rounded value with unsigned arithmetic: defined for every input, NaN included.
// This part takes xc already within the clamp, or NaN.
NN_INLINE float exp_poly_clamped(float xc)
{
    // Round to nearest by the 1.5 * 2^23 trick: vectorises without SSE4.1, and the low bits of
    // t then hold n.
    const float t = xc * 1.44269504088896341f + 12582912.f;
    const float n = t - 12582912.f;
    float r = xc - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.f;
    // 2^n through the exponent bits; n is within [-128, 128], so split it in two halves to stay
    // in range at both ends. For NaN the bits are garbage but p is NaN.
    uint32_t tb;
    std::memcpy(&tb, &t, 4);
    const int32_t ni = (int32_t)(tb - 0x4B400000u);
    const int32_t a = ni / 2, b = ni - ni / 2;
    const uint32_t ea = (uint32_t)(a + 127) << 23, eb = (uint32_t)(b + 127) << 23;
    float fa, fb;
    std::memcpy(&fa, &ea, 4);
    std::memcpy(&fb, &eb, 4);
    return p * fa * fb;
}

NN_INLINE float exp_poly(float x)
{
    // This operand order keeps NaN.
    return exp_poly_clamped(std::min(std::max(x, -kSigmoidClamp), kSigmoidClamp));
}

NN_KERNEL_CLONES void add_bias(float* d, size_t n, float bias)
{
    for (size_t i = 0; i < n; i++)
        d[i] += bias;
}

// The activations the products also apply in registers (activation_ops.h).
template <typename Op>
NN_INLINE void apply(float* d, size_t n, float bias, const Op& op)
{
    for (size_t i = 0; i < n; i++)
        d[i] = op(d[i] + bias);
}

NN_KERNEL_CLONES void relu(float* d, size_t n, float bias)
{
    apply(d, n, bias, detail::ReluOp<float>{});
}

NN_KERNEL_CLONES void leaky_relu(float* d, size_t n, float bias, float slope)
{
    apply(d, n, bias, detail::LeakyReluOp<float>{slope});
}

NN_KERNEL_CLONES void clip(float* d, size_t n, float bias, float lo, float hi)
{
    apply(d, n, bias, detail::ClipOp<float>{lo, hi});
}

NN_KERNEL_CLONES void sigmoid(float* d, size_t n, float bias)
{
    for (size_t i = 0; i < n; i++) {
        d[i] = 1.f / (1.f + exp_poly(-(d[i] + bias)));
    }
}

// x * tanh(ln(1 + e^x)) = x * u(u + 2) / (u(u + 2) + 2) with u = e^x; beyond 20 the factor is 1.
// Far below zero x stops at the clamp, so -inf gives a vanishing value, not -inf.
NN_KERNEL_CLONES void mish(float* d, size_t n, float bias)
{
    for (size_t i = 0; i < n; i++) {
        const float x = d[i] + bias;
        const float xl = std::max(x, -kSigmoidClamp);
        const float u = exp_poly_clamped(std::min(xl, 20.f));
        const float t = u * (u + 2.f);
        d[i] = x > 20.f ? x : xl * t / (t + 2.f);
    }
}

// x * sigmoid(x). Below the clamp x stops at it, so -inf gives a vanishing value, not -inf / inf.
NN_KERNEL_CLONES void swish(float* d, size_t n, float bias)
{
    for (size_t i = 0; i < n; i++) {
        const float x = std::max(d[i] + bias, -kSigmoidClamp);
        d[i] = x / (1.f + exp_poly(-x));
    }
}

NN_KERNEL_CLONES void hard_swish(float* d, size_t n, float bias, float alpha, float beta, float lower)
{
    apply(d, n, bias, detail::HardSwishOp<float>{alpha, beta, lower});
}

void hard_swish_general(float* d, size_t n, float bias, float alpha, float beta)
{
    const float lower = -beta / alpha;
    const float upper = lower + 1.f / alpha;
    for (size_t i = 0; i < n; i++) {
        const float x = d[i] + bias;
        d[i] = x < lower ? 0.f : x > upper ? x : x * (alpha * x + beta);
    }
}

NN_INLINE void exp_shifted(float* d, size_t n, float m)
{
    for (size_t i = 0; i < n; i++)
        d[i] = exp_poly(d[i] - m);
}

NN_INLINE void scale(float* d, size_t n, float s)
{
    for (size_t i = 0; i < n; i++)
        d[i] *= s;
}

// One call per row: long rows keep every pass in the cache.
NN_KERNEL_CLONES void softmax_row(float* data, size_t n)
{
    exp_shifted(data, n, detail::lane_max<16>(data, n));
    scale(data, n, 1.f / detail::lane_sum<16>(data, n));
}

// Short rows (recognition's 19 tokens at the narrowest) leave most of a vector's exponentials to
// the scalar tail, so the shift is taken per row and the exponential over all rows in one run.
// Each value and each row's sum come out as softmax_row's.
NN_KERNEL_CLONES void softmax_short_rows(float* data, size_t rows, size_t n)
{
    for (size_t r = 0; r < rows; r++) {
        float* p = data + r * n;
        const float m = detail::lane_max<16>(p, n);
        for (size_t i = 0; i < n; i++)
            p[i] -= m;
    }
    for (size_t i = 0; i < rows * n; i++)
        data[i] = exp_poly(data[i]);
    for (size_t r = 0; r < rows; r++) {
        float* p = data + r * n;
        scale(p, n, 1.f / detail::lane_sum<16>(p, n));
    }
}

} // namespace

void softmax(float* data, size_t rows, size_t n)
{
    if (n < 64 && rows > 1) {
        softmax_short_rows(data, rows, n);
        return;
    }
    for (size_t r = 0; r < rows; r++)
        softmax_row(data + r * n, n);
}

namespace detail {

void activate_rows(void* context, float* c, int ldc, int rows, int cols)
{
    const Activation& act = *static_cast<const Activation*>(context);
    for (int r = 0; r < rows; r++)
        bias_activate(c + (size_t)r * ldc, (size_t)cols, 0.f, act);
}

void bias_activate(float* data, size_t n, float bias, const Activation& act)
{
    const ActivationChoice c = choose_activation(act);
    switch (c.kind) {
    case ActivationChoice::Relu:
        relu(data, n, bias);
        break;
    case ActivationChoice::LeakyRelu:
        leaky_relu(data, n, bias, c.p[0]);
        break;
    case ActivationChoice::Clip:
        clip(data, n, bias, c.p[0], c.p[1]);
        break;
    case ActivationChoice::Sigmoid:
        sigmoid(data, n, bias);
        break;
    case ActivationChoice::Mish:
        mish(data, n, bias);
        break;
    case ActivationChoice::HardSwish:
        hard_swish(data, n, bias, c.p[0], c.p[1], c.p[2]);
        break;
    case ActivationChoice::HardSwishGeneral:
        hard_swish_general(data, n, bias, c.p[0], c.p[1]);
        break;
    case ActivationChoice::Swish:
        swish(data, n, bias);
        break;
    case ActivationChoice::None:
        if (bias != 0.f)
            add_bias(data, n, bias);
        break;
    }
}

} // namespace detail

void activate(float* data, size_t n, const Activation& act)
{
    detail::bias_activate(data, n, 0.f, act);
}

} // namespace kernels
} // namespace ncnn
