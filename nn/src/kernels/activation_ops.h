#pragma once
// The elementwise activations as operations on one value x, the sum with its bias already added.
// V is float in the shared kernel's loops (activate.cpp) and a vector of floats in the products
// that activate their sums in registers before storing them. One definition for both, so that
// every path gives the same bits, NaN, infinities and signed zeros included.
#include "kernel_util.h"

#include <cmath>
#include <type_traits>

namespace ncnn {
namespace kernels {
namespace detail {

// Always inlined, so no vector crosses a call in the ABI that GCC warns about in the baseline build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// f in every lane, -0 included (V{} + f would give +0).
template <typename V>
NN_INLINE V splat(float f)
{
    if constexpr (std::is_same_v<V, float>) {
        return f;
    } else {
        V v;
        for (int i = 0; i < (int)(sizeof(V) / sizeof(float)); i++)
            v[i] = f;
        return v;
    }
}

// The comparisons and their operand order are those of std::max and std::min, which keep NaN.
template <typename V>
struct ReluOp {
    NN_INLINE V operator()(const V& x) const
    {
        const V zero = splat<V>(0.f);
        return x < zero ? zero : x;
    }
};

template <typename V>
struct LeakyReluOp {
    V slope;
    NN_INLINE V operator()(const V& x) const { return x > splat<V>(0.f) ? x : x * slope; }
};

template <typename V>
struct ClipOp {
    V lo, hi;
    NN_INLINE V operator()(const V& x) const
    {
        const V y = x < lo ? lo : x;
        return y > hi ? hi : y;
    }
};

// With alpha > 0 the three pieces are x * clamp(alpha x + beta, 0, 1). Below `lower` (-beta / alpha)
// the factor is 0, and x stops there so that -inf * 0 does not make NaN.
template <typename V>
struct HardSwishOp {
    V alpha, beta, lower;
    NN_INLINE V operator()(const V& x) const
    {
        const V zero = splat<V>(0.f), one = splat<V>(1.f);
        V s = alpha * x + beta;
        s = s < zero ? zero : s;
        s = one < s ? one : s;
        return (x < lower ? lower : x) * s;
    }
};

// The shared kernel activates x + bias, and the products have their bias in the sum already. They
// add a zero in its place: it turns a -0 sum into +0 as the shared kernel does.
template <typename V, typename Op>
struct AfterZeroBias {
    Op op;
    NN_INLINE V operator()(const V& x) const { return op(x + splat<V>(0.f)); }
};

// A product's sums stored as they are.
struct Unactivated {
    template <typename V>
    NN_INLINE V operator()(const V& x) const
    {
        return x;
    }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// What the shared kernel does for an Activation, with the parameters' defaults resolved.
struct ActivationChoice {
    enum Kind { None, Relu, LeakyRelu, Clip, Sigmoid, Mish, HardSwish, HardSwishGeneral, Swish };
    Kind kind = None;
    float p[3] = {}; // LeakyRelu: slope; Clip: lo, hi; HardSwish: alpha, beta, lower; HardSwishGeneral: alpha, beta
};

inline float activation_param(const Activation& act, int i, float fallback)
{
    return act.params && i < act.nparams ? act.params[i] : fallback;
}

inline ActivationChoice choose_activation(const Activation& act)
{
    ActivationChoice c;
    switch (act.type) {
    case 1:
        c.kind = ActivationChoice::Relu;
        break;
    case 2:
        // A zero slope through the product would turn -inf into NaN.
        c.p[0] = activation_param(act, 0, 0.f);
        c.kind = c.p[0] == 0.f ? ActivationChoice::Relu : ActivationChoice::LeakyRelu;
        break;
    case 3:
        c.kind = ActivationChoice::Clip;
        c.p[0] = activation_param(act, 0, -INFINITY);
        c.p[1] = activation_param(act, 1, INFINITY);
        break;
    case 4:
        c.kind = ActivationChoice::Sigmoid;
        break;
    case 5:
        c.kind = ActivationChoice::Mish;
        break;
    case 6:
        c.p[0] = activation_param(act, 0, 0.2f);
        c.p[1] = activation_param(act, 1, 0.5f);
        if (c.p[0] > 0.f) {
            c.kind = ActivationChoice::HardSwish;
            c.p[2] = -c.p[1] / c.p[0];
        } else {
            c.kind = ActivationChoice::HardSwishGeneral;
        }
        break;
    case 7:
        c.kind = ActivationChoice::Swish;
        break;
    default:
        break;
    }
    return c;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
