// In-place element-wise layers: ReLU, Clip, Sigmoid, HardSigmoid, HardSwish, Swish, UnaryOp.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Applies a per-element function to a float blob in place, with each layer walking the data
// through for_each_span. KernelActivation subclasses only set an activation type and up to two
// parameters, which forward_inplace copies into a kernels::Activation for kernels::activate.
// HardSigmoid and UnaryOp compute their functions here. Parameters are read in load_param or fixed
// in the constructor, and HardSigmoid also precomputes its clamping bounds there, so
// forward_inplace only reads stored state. The create_ functions build each layer.
class ElementwiseLayer : public Layer {
public:
    ElementwiseLayer()
    {
        one_blob_only = true;
        support_inplace = true;
    }
};

// Layers that map to one of the kernels' fused activations.
class KernelActivation : public ElementwiseLayer {
public:
    // The activation is rebuilt on each call from the fields that load_param or the constructor
    // set.
    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        kernels::Activation act;
        act.type = type_;
        act.params = params_;
        act.nparams = nparams_;
        for_each_span(blob, opt, [&](float* p, size_t n) { kernels::activate(p, n, act); });
        return 0;
    }

protected:
    int type_ = 0;
    float params_[2] = {0.f, 0.f};
    int nparams_ = 0;
};

class ReLU : public KernelActivation {
public:
    int load_param(const ParamDict& pd) override
    {
        const float slope = pd.get(0, 0.f);
        // A zero slope selects type 1 and any other slope type 2, with the slope as the single
        // parameter.
        type_ = slope == 0.f ? 1 : 2;
        params_[0] = slope;
        nparams_ = 1;
        return 0;
    }
};

class Clip : public KernelActivation {
public:
    int load_param(const ParamDict& pd) override
    {
        type_ = 3;
        // Unset bounds default to the float extremes, so leaving one out leaves that side
        // unclipped.
        params_[0] = pd.get(0, -FLT_MAX);
        params_[1] = pd.get(1, FLT_MAX);
        nparams_ = 2;
        return 0;
    }
};

class Sigmoid : public KernelActivation {
public:
    // Sigmoid takes no parameters, so its type is fixed at construction, as is Swish's below.
    Sigmoid() { type_ = 4; }
};

class HardSwish : public KernelActivation {
public:
    int load_param(const ParamDict& pd) override
    {
        type_ = 6;
        params_[0] = pd.get(0, 0.2f);
        params_[1] = pd.get(1, 0.5f);
        nparams_ = 2;
        if (params_[0] == 0.f) {
            NN_LOGE("HardSwish alpha must not be 0\n");
            return -1;
        }
        return 0;
    }
};

class HardSigmoid : public ElementwiseLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        alpha_ = pd.get(0, 0.2f);
        beta_ = pd.get(1, 0.5f);
        if (alpha_ == 0.f) {
            NN_LOGE("HardSigmoid alpha must not be 0\n");
            return -1;
        }
        // Inputs outside [lower, upper] become 0 or 1 without computing x * alpha + beta; for
        // example, alpha 0.2 and beta 0.5 give -2.5 and 2.5. These bounds divide by alpha, so an
        // alpha of 0 is rejected above.
        lower_ = -beta_ / alpha_;
        upper_ = lower_ + 1.f / alpha_;
        return 0;
    }

    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        // Copied into locals so the lambda captures plain values rather than this.
        const float alpha = alpha_, beta = beta_, lower = lower_, upper = upper_;
        for_each_span(blob, opt, [=](float* p, size_t n) {
            for (size_t i = 0; i < n; i++) {
                const float x = p[i];
                p[i] = x < lower ? 0.f : x > upper ? 1.f : x * alpha + beta;
            }
        });
        return 0;
    }

private:
    float alpha_ = 0.2f, beta_ = 0.5f, lower_ = 0.f, upper_ = 0.f;
};

class Swish : public KernelActivation {
public:
    Swish() { type_ = 7; }
};

// Runs op over every element of the blob, span by span, writing each result back.
template <typename Op>
void apply_unary(Mat& blob, const Option& opt, Op op)
{
    for_each_span(blob, opt, [&](float* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            p[i] = op(p[i]);
    });
}

class UnaryOp : public ElementwiseLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        op_ = pd.get(0, 0);
        // Checked here so the switch in forward_inplace, which has no default, covers every stored
        // op.
        if (op_ < 0 || op_ > 27) {
            NN_LOGE("unsupported unary op %d\n", op_);
            return -1;
        }
        return 0;
    }

    int forward_inplace(Mat& b, const Option& o) const override
    {
        switch (op_) {
        case 0: apply_unary(b, o, [](float x) { return std::fabs(x); }); break;
        case 1: apply_unary(b, o, [](float x) { return -x; }); break;
        case 2: apply_unary(b, o, [](float x) { return std::floor(x); }); break;
        case 3: apply_unary(b, o, [](float x) { return std::ceil(x); }); break;
        case 4: apply_unary(b, o, [](float x) { return x * x; }); break;
        case 5: apply_unary(b, o, [](float x) { return std::sqrt(x); }); break;
        // As with the standard functions, 0 gives +inf and negative inputs give NaN.
        case 6: apply_unary(b, o, [](float x) { return 1.f / std::sqrt(x); }); break;
        case 7: apply_unary(b, o, [](float x) { return std::exp(x); }); break;
        case 8: apply_unary(b, o, [](float x) { return std::log(x); }); break;
        case 9: apply_unary(b, o, [](float x) { return std::sin(x); }); break;
        case 10: apply_unary(b, o, [](float x) { return std::cos(x); }); break;
        case 11: apply_unary(b, o, [](float x) { return std::tan(x); }); break;
        case 12: apply_unary(b, o, [](float x) { return std::asin(x); }); break;
        case 13: apply_unary(b, o, [](float x) { return std::acos(x); }); break;
        case 14: apply_unary(b, o, [](float x) { return std::atan(x); }); break;
        case 15: apply_unary(b, o, [](float x) { return 1.f / x; }); break;
        case 16: apply_unary(b, o, [](float x) { return std::tanh(x); }); break;
        case 17: apply_unary(b, o, [](float x) { return std::log10(x); }); break;
        // nearbyint rounds half to even in the default rounding mode.
        case 18: apply_unary(b, o, [](float x) { return std::nearbyint(x); }); break;
        case 19: apply_unary(b, o, [](float x) { return std::trunc(x); }); break;
        // NaN compares false both ways, so it maps to 0, as both signed zeros do.
        case 20: apply_unary(b, o, [](float x) { return x > 0.f ? 1.f : x < 0.f ? -1.f : 0.f; }); break;
        case 21: apply_unary(b, o, [](float x) { return std::expm1(x); }); break;
        case 22: apply_unary(b, o, [](float x) { return std::sinh(x); }); break;
        case 23: apply_unary(b, o, [](float x) { return std::asinh(x); }); break;
        case 24: apply_unary(b, o, [](float x) { return std::cosh(x); }); break;
        case 25: apply_unary(b, o, [](float x) { return std::acosh(x); }); break;
        case 26: apply_unary(b, o, [](float x) { return std::atanh(x); }); break;
        case 27: apply_unary(b, o, [](float x) { return std::log1p(x); }); break;
        }
        return 0;
    }

private:
    int op_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_relu()
{
    return std::make_unique<ReLU>();
}
std::unique_ptr<Layer> create_clip()
{
    return std::make_unique<Clip>();
}
std::unique_ptr<Layer> create_sigmoid()
{
    return std::make_unique<Sigmoid>();
}
std::unique_ptr<Layer> create_hardsigmoid()
{
    return std::make_unique<HardSigmoid>();
}
std::unique_ptr<Layer> create_hardswish()
{
    return std::make_unique<HardSwish>();
}
std::unique_ptr<Layer> create_swish()
{
    return std::make_unique<Swish>();
}
std::unique_ptr<Layer> create_unaryop()
{
    return std::make_unique<UnaryOp>();
}

} // namespace ncnn
