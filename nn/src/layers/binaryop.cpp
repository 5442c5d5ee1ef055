// BinaryOp (40): element-wise with a scalar, or two blobs with ncnn's broadcasting.
#include <cmath>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Lifts a lower-rank operand to the other's rank, aligned with the outer axes (not numpy's trailing rule).
Shape lift(const Mat& x, const Mat& y)
{
    Shape s = Shape::of(x);
    const int r = y.dims;
    if (x.dims >= r)
        return s;
    Shape o;
    o.dims = r;
    if (x.dims == 1) {
        const bool outer = r == 2 ? x.w == y.h : x.w == y.c;
        if (outer)
            o.s[r == 2 ? 1 : 3] = x.w;
        else
            o.s[0] = x.w;
    } else if (r == 3 && x.dims == 2) {
        o.s[1] = x.w;
        o.s[3] = x.h;
    } else if (r == 4 && x.dims == 2) {
        o.s[2] = x.w;
        o.s[3] = x.h;
    } else if (r == 4 && x.dims == 3) {
        o.s[1] = x.w;
        o.s[2] = x.h;
        o.s[3] = x.c;
    }
    return o;
}

// Element offset of (x, y, z, q) in m viewed under a lifted shape: the data is contiguous per the
// lifted sizes inside a channel, and channels are cstep apart when the lifted c is the Mat's c.
struct View {
    const float* data;
    Shape shape;
    size_t cstep;
    size_t plane_stride() const { return (size_t)shape.s[0] * shape.s[1]; }
};

View make_view(const Mat& m, const Shape& lifted)
{
    View v{(const float*)m.data, lifted, m.cstep};
    // A lifted operand whose c came from an inner axis of m is dense, so channels are plane-sized.
    if (lifted.s[3] != m.c || m.dims < 3)
        v.cstep = (size_t)lifted.s[0] * lifted.s[1] * lifted.s[2];
    return v;
}

template <typename Op>
void binary(const View& a, const View& b, Mat& out, const Option& opt, Op op)
{
    const int W = out.w, H = out.h, D = out.d, C = out.c;
    const int wa = a.shape.s[0], wb = b.shape.s[0];
    // One value of b per channel against a whole channel of a (a squeeze-excite scale): the
    // channel is one run.
    const bool a_whole = wa == W && a.shape.s[1] == H && a.shape.s[2] == D;
    const bool b_per_channel = wb == 1 && b.shape.s[1] == 1 && b.shape.s[2] == 1;
    const size_t plane = (size_t)W * H * D;
    // Rows of every channel in one run, so a 2-D blob is shared out too.
    const int rows = C * D * H;
    const bool per_channel = a_whole && b_per_channel;
    const int threads = team_size(opt, per_channel ? C : rows, plane * C, 16384);
    if (per_channel) {
#pragma omp parallel for num_threads(threads)
        for (int q = 0; q < C; q++) {
            const float* pa = a.data + (q < a.shape.s[3] ? q : a.shape.s[3] - 1) * a.cstep;
            const float vb = b.data[(q < b.shape.s[3] ? q : b.shape.s[3] - 1) * b.cstep];
            float* o = (float*)out.data + out.cstep * q;
            for (size_t i = 0; i < plane; i++)
                o[i] = op(pa[i], vb);
        }
        return;
    }
#pragma omp parallel for num_threads(threads)
    for (int r = 0; r < rows; r++) {
        const int q = r / (D * H), z = r / H % D, y = r % H;
        const int qa = q < a.shape.s[3] ? q : a.shape.s[3] - 1;
        const int qb = q < b.shape.s[3] ? q : b.shape.s[3] - 1;
        const int za = z < a.shape.s[2] ? z : a.shape.s[2] - 1;
        const int zb = z < b.shape.s[2] ? z : b.shape.s[2] - 1;
        const int ya = y < a.shape.s[1] ? y : a.shape.s[1] - 1;
        const int yb = y < b.shape.s[1] ? y : b.shape.s[1] - 1;
        const float* pa = a.data + qa * a.cstep + (size_t)za * a.plane_stride() + (size_t)ya * wa;
        const float* pb = b.data + qb * b.cstep + (size_t)zb * b.plane_stride() + (size_t)yb * wb;
        float* o = (float*)out.data + out.cstep * q + ((size_t)z * H + y) * W;
        if (wa == W && wb == W) {
            for (int x = 0; x < W; x++)
                o[x] = op(pa[x], pb[x]);
        } else if (wa == W && wb == 1) {
            const float vb = pb[0];
            for (int x = 0; x < W; x++)
                o[x] = op(pa[x], vb);
        } else if (wa == 1 && wb == W) {
            const float va = pa[0];
            for (int x = 0; x < W; x++)
                o[x] = op(va, pb[x]);
        } else {
            for (int x = 0; x < W; x++)
                o[x] = op(pa[x < wa ? x : wa - 1], pb[x < wb ? x : wb - 1]);
        }
    }
}

template <typename Op>
void scalar(Mat& m, float b, const Option& opt, Op op)
{
    for_each_span(m, opt, [&](float* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            p[i] = op(p[i], b);
    });
}

// Runs fn with the functor for op_type; false for an unknown op.
template <typename Fn>
bool with_op(int op, Fn fn)
{
    switch (op) {
    case 0: fn([](float a, float b) { return a + b; }); return true;
    case 1: fn([](float a, float b) { return a - b; }); return true;
    case 2: fn([](float a, float b) { return a * b; }); return true;
    case 3: fn([](float a, float b) { return a / b; }); return true;
    case 4: fn([](float a, float b) { return a > b ? a : b; }); return true;
    case 5: fn([](float a, float b) { return a < b ? a : b; }); return true;
    case 6: fn([](float a, float b) { return std::pow(a, b); }); return true;
    case 7: fn([](float a, float b) { return b - a; }); return true;
    case 8: fn([](float a, float b) { return b / a; }); return true;
    case 9: fn([](float a, float b) { return std::pow(b, a); }); return true;
    case 10: fn([](float a, float b) { return std::atan2(a, b); }); return true;
    case 11: fn([](float a, float b) { return std::atan2(b, a); }); return true;
    case 12: fn([](float a, float b) { return std::fmod(a, b); }); return true;
    case 13: fn([](float a, float b) { return std::fmod(b, a); }); return true;
    case 14:
        fn([](float a, float b) {
            const float hi = a > b ? a : b, lo = a > b ? b : a;
            return hi + std::log1p(std::exp(lo - hi));
        });
        return true;
    case 15: fn([](float a, float b) { return std::floor(a / b); }); return true;
    case 16: fn([](float a, float b) { return std::floor(b / a); }); return true;
    case 17: fn([](float a, float b) { return std::remainder(a, b); }); return true;
    case 18: fn([](float a, float b) { return std::remainder(b, a); }); return true;
    default: return false;
    }
}

class BinaryOp : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        op_ = pd.get(0, 0);
        with_scalar_ = pd.get(1, 0);
        b_ = pd.get(2, 0.f);
        if (op_ < 0 || op_ > 18) {
            NN_LOGE("unsupported binary op %d\n", op_);
            return -1;
        }
        if (top_count != 1 || bottom_count != (with_scalar_ ? 1 : 2))
            return -1;
        one_blob_only = with_scalar_ != 0;
        support_inplace = with_scalar_ != 0;
        return 0;
    }

    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        with_op(op_, [&](auto op) { scalar(blob, b_, opt, op); });
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        if (with_scalar_)
            return Layer::forward(bottoms, tops, opt);
        const Mat& A = bottoms[0];
        const Mat& B = bottoms[1];
        const Shape sa = lift(A, B), sb = lift(B, A);
        Shape so;
        so.dims = sa.dims > sb.dims ? sa.dims : sb.dims;
        for (int i = 0; i < 4; i++)
            so.s[i] = sa.s[i] > sb.s[i] ? sa.s[i] : sb.s[i];
        // An exclusively owned first operand of the output's shape takes the result in place.
        const bool reuse = A.refcount && *A.refcount == 1 && A.dims == so.dims && A.w == so.s[0] && A.h == so.s[1]
                           && A.d == so.s[2] && A.c == so.s[3];
        Mat top = reuse ? A : create_mat(so);
        if (top.empty())
            return -100;
        const View va = make_view(A, sa), vb = make_view(B, sb);
        with_op(op_, [&](auto op) { binary(va, vb, top, opt, op); });
        tops[0] = top;
        return 0;
    }

private:
    int op_ = 0;
    int with_scalar_ = 0;
    float b_ = 0.f;
};

} // namespace

std::unique_ptr<Layer> create_binaryop()
{
    return std::make_unique<BinaryOp>();
}

} // namespace ncnn
