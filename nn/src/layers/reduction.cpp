// Reduction (25): sum, mean, max, norms and friends over all or some axes.
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

class Reduction : public Layer {
public:
    Reduction() { one_blob_only = true; }

    // Params 0 to 4 set the operation, the reduce-all flag, the scale, the axis list and keepdims.
    // Any operation code outside 0..10 is rejected with -1.
    int load_param(const ParamDict& pd) override
    {
        op_ = pd.get(0, 0);
        reduce_all_ = pd.get(1, 1);
        coeff_ = pd.get(2, 1.f);
        axes_ = int_array(pd, 3);
        keepdims_ = pd.get(4, 0);
        // An axis list is accepted only when param 5 is set to a nonzero value.
        if (!axes_.empty() && pd.get(5, 0) == 0) {
            NN_LOGE("param is too old, please regenerate!\n");
            return -1;
        }
        if (op_ < 0 || op_ > 10)
            return -1;
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option&) const override
    {
        const int dims = bottom.dims;
        bool reduce[4] = {false, false, false, false};
        // A 1-D input always reduces its one axis, whatever the axis list holds. Repeated axes in
        // the list just mark the same dimension again.
        if (reduce_all_ || dims == 1) {
            for (int a = 0; a < dims; a++)
                reduce[axis_to_dim(dims, a)] = true;
        } else {
            for (int a : axes_) {
                const int dim = axis_to_dim(dims, a);
                if (dim < 0)
                    return -1;
                reduce[dim] = true;
            }
        }
        const Shape in = Shape::of(bottom);
        Shape kept = in;
        // count is how many inputs fold into each result, and kept is the input shape with each
        // reduced size set to 1: reducing h of w4 h3 gives count 3 and kept w4 h1.
        size_t count = 1;
        for (int i = 0; i < 4; i++)
            if (reduce[i]) {
                count *= (size_t)in.s[i];
                kept.s[i] = 1;
            }
        Shape out;
        if (keepdims_) {
            out = kept;
        } else {
            // Remaining sizes packed from the inside.
            int sizes[4], n = 0;
            // Axes run from the last, innermost first, so a w5 h4 c3 input reduced over h collects
            // sizes 5 then 3, which slot[2] places on w and h.
            for (int a = dims - 1; a >= 0; a--) {
                const int dim = axis_to_dim(dims, a);
                if (!reduce[dim])
                    sizes[n++] = in.s[dim];
            }
            out.dims = n == 0 ? 1 : n;
            static const int slot[5][4] = {{0}, {0}, {0, 1}, {0, 1, 3}, {0, 1, 2, 3}};
            for (int i = 0; i < n; i++)
                out.s[slot[n][i]] = sizes[i];
        }
        top = create_mat(out);
        if (top.empty())
            return -100;
        // There is one double accumulator per element of kept, each started from init().
        std::vector<double> acc(kept.count(), init());
        for (int q = 0; q < in.s[3]; q++)
            for (int z = 0; z < in.s[2]; z++)
                for (int y = 0; y < in.s[1]; y++) {
                    const float* row = (const float*)bottom.data + mat_offset(bottom, 0, y, z, q);
                    // base is the row's start in kept with each reduced coordinate pinned to 0, so
                    // all elements along a reduced dimension fold into one accumulator: with kept
                    // w4 h1, every y gives base 0.
                    const size_t base = (((size_t)(reduce[3] ? 0 : q) * kept.s[2] + (reduce[2] ? 0 : z)) * kept.s[1]
                                         + (reduce[1] ? 0 : y))
                                        * kept.s[0];
                    for (int x = 0; x < in.s[0]; x++) {
                        double& a = acc[base + (reduce[0] ? 0 : x)];
                        a = step(a, row[x]);
                    }
                }
        // Results in logical order fill the output's logical order.
        float* o = (float*)top.data;
        // The output holds kept.count() elements in the same logical order, so index i goes to
        // channel i / plane at the channel stride.
        const size_t plane = (size_t)top.w * top.h * top.d;
        for (size_t i = 0; i < acc.size(); i++)
            o[(i / plane) * top.cstep + i % plane] = finish(acc[i], count);
        return 0;
    }

private:
    double init() const
    {
        return op_ == 4 ? -FLT_MAX : op_ == 5 ? FLT_MAX : op_ == 6 ? 1.0 : 0.0;
    }

    double step(double a, float x) const
    {
        switch (op_) {
        case 1:
        case 7: return a + std::fabs(x);
        case 2:
        case 8: return a + (double)x * x;
        case 4: return a > x ? a : x;
        case 5: return a < x ? a : x;
        case 6: return a * x;
        case 10: return a + std::exp((double)x);
        default: return a + x;
        }
    }

    // Operation 3 divides by count, so a sum of 10 over 4 elements with coeff 1 gives 2.5.
    // Operation 8 takes the square root and treats a sum below FLT_MIN as 0. Operations 9 and 10
    // take the log of the sum.
    float finish(double a, size_t count) const
    {
        switch (op_) {
        case 3: return (float)(a * (coeff_ / count));
        case 8: return (float)((a < FLT_MIN ? 0.0 : std::sqrt(a)) * coeff_);
        case 9:
        case 10: return (float)(std::log(a) * coeff_);
        default: return (float)(a * coeff_);
        }
    }

    int op_ = 0, reduce_all_ = 1, keepdims_ = 0;
    float coeff_ = 1.f;
    std::vector<int> axes_;
};

} // namespace

std::unique_ptr<Layer> create_reduction()
{
    return std::make_unique<Reduction>();
}

} // namespace ncnn
