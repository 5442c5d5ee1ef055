// Layers that route or cut blobs: Input, Noop, Split, Concat, Slice, Crop, Eltwise.
#include <climits>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

class Input : public Layer {
public:
    // Only a layer with no bottom blobs loads.
    int load_param(const ParamDict&) override { return bottom_count == 0 ? 0 : -1; }
};

class Noop : public Layer {
public:
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option&) const override
    {
        // Top i gets bottom i and bottoms beyond the number of tops are dropped; load_param
        // rejects more tops than bottoms, so every top is filled.
        for (size_t i = 0; i < tops.size() && i < bottoms.size(); i++)
            tops[i] = bottoms[i];
        return 0;
    }
    int load_param(const ParamDict&) override { return top_count <= bottom_count ? 0 : -1; }
};

class Split : public Layer {
public:
    // Split needs exactly one bottom and at least one top, and forward gives every top that same
    // bottom.
    int load_param(const ParamDict&) override { return bottom_count == 1 && top_count >= 1 ? 0 : -1; }
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option&) const override
    {
        for (Mat& t : tops)
            t = bottoms[0];
        return 0;
    }
};

class Concat : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        axis_ = pd.get(0, 0);
        return bottom_count >= 1 && top_count == 1 ? 0 : -1;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const int dims = bottoms[0].dims;
        // A 1-D input always joins along w, ignoring axis_. A negative result from axis_to_dim
        // rejects the axis.
        const int dim = dims == 1 ? 0 : axis_to_dim(dims, axis_);
        if (dim < 0)
            return -1;
        Shape out = Shape::of(bottoms[0]);
        // The size along dim starts at 0 and grows by each input's size, while every other size
        // must match the first input's.
        out.s[dim] = 0;
        for (const Mat& b : bottoms) {
            const Shape s = Shape::of(b);
            if (b.dims != dims)
                return -1;
            for (int i = 0; i < 4; i++)
                if (i != dim && s.s[i] != out.s[i] && !(i == dim))
                    return -1;
            // Many inputs along one axis could add past an int.
            if (s.s[dim] > INT_MAX - out.s[dim]) {
                NN_LOGE("Concat output too large\n");
                return -100;
            }
            out.s[dim] += s.s[dim];
        }
        Mat top = create_mat(out);
        if (top.empty())
            return -100;
        // Each input is copied whole at a running offset along dim: widths 3 and 5 joined on w
        // land at 0 and 3 in an output of width 8.
        int offset = 0;
        for (const Mat& b : bottoms) {
            const Shape s = Shape::of(b);
            const int zero[4] = {0, 0, 0, 0};
            int dst[4] = {0, 0, 0, 0};
            dst[dim] = offset;
            copy_box(b, zero, top, dst, s.s, opt);
            offset += s.s[dim];
        }
        tops[0] = top;
        return 0;
    }

private:
    int axis_ = 0;
};

class Slice : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        slices_ = int_array(pd, 0);
        axis_ = pd.get(1, 0);
        indices_ = int_array(pd, 2);
        if (bottom_count != 1 || top_count < 1)
            return -1;
        // Without indices each top needs a size from the slice list. With indices, top_count - 1
        // cut points are enough because the last top runs to the end.
        if (indices_.empty() && (int)slices_.size() < top_count) {
            NN_LOGE("Slice needs %d slices\n", top_count);
            return -1;
        }
        if (!indices_.empty() && (int)indices_.size() < top_count - 1) {
            NN_LOGE("Slice needs %d indices\n", top_count - 1);
            return -1;
        }
        for (size_t i = 0; i < indices_.size(); i++)
            if (!in_range("Slice", "index", indices_[i], -kMaxExtent, kMaxExtent))
                return -1;
        // Slice sizes must lie in 1..kMaxExtent unless they are -233, which forward resolves to an
        // even share of what remains.
        if (indices_.empty())
            for (size_t i = 0; i < slices_.size(); i++)
                if (!in_range_or("Slice", "slice", slices_[i], 1, kMaxExtent, {-233}))
                    return -1;
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const Mat& b = bottoms[0];
        const int dim = b.dims == 1 ? 0 : axis_to_dim(b.dims, axis_);
        if (dim < 0)
            return -1;
        const Shape in = Shape::of(b);
        const int len = in.s[dim];
        int start = 0;
        const int n = (int)tops.size();
        for (int i = 0; i < n; i++) {
            int size;
            // In index mode a negative cut point counts from the end, each is clamped to
            // start..len, and the last top ends at len: len 10, three tops and indices {3, -2}
            // give sizes 3, 5 and 2.
            if (!indices_.empty()) {
                int end = len;
                if (i < n - 1) {
                    end = indices_[i];
                    if (end < 0)
                        end += len;
                    end = end < start ? start : end > len ? len : end;
                }
                size = end - start;
            } else {
                size = slices_[i];
                // -233 shares what is left among the remaining tops, with later tops taking the
                // remainder: len 10 and three tops give 10/3 = 3, then 7/2 = 3, then 4.
                if (size == -233)
                    size = (len - start) / (n - i);
                if (size < 0 || size > len - start)
                    return -1;
            }
            // A zero size, such as a cut point clamped onto start, fails the forward, and tops
            // already filled stay assigned.
            if (size <= 0)
                return -1;
            Shape out = in;
            out.s[dim] = size;
            Mat top = create_mat(out);
            if (top.empty())
                return -100;
            int src[4] = {0, 0, 0, 0};
            const int zero[4] = {0, 0, 0, 0};
            // The top is read from offset start along dim and 0 elsewhere, and start then moves
            // past it for the next top.
            src[dim] = start;
            copy_box(b, src, top, zero, out.s, opt);
            tops[i] = top;
            start += size;
        }
        return 0;
    }

private:
    std::vector<int> slices_, indices_;
    int axis_ = 0;
};

class Crop : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        // Offsets, output sizes and trailing offsets are kept in w, h, d, c order, read from
        // params 0, 1, 13, 2; then 3, 4, 14, 5; then 6, 7, 15, 8.
        off_[0] = pd.get(0, 0);
        off_[1] = pd.get(1, 0);
        off_[2] = pd.get(13, 0);
        off_[3] = pd.get(2, 0);
        out_[0] = pd.get(3, 0);
        out_[1] = pd.get(4, 0);
        out_[2] = pd.get(14, 0);
        out_[3] = pd.get(5, 0);
        off2_[0] = pd.get(6, 0);
        off2_[1] = pd.get(7, 0);
        off2_[2] = pd.get(15, 0);
        off2_[3] = pd.get(8, 0);
        starts_ = int_array(pd, 9);
        ends_ = int_array(pd, 10);
        axes_ = int_array(pd, 11);
        if (pd.has(19) || pd.has(20) || pd.has(21)) {
            NN_LOGE("Crop expressions are not supported\n");
            return -1;
        }
        // Numpy mode applies when both starts and ends are given, and offset mode when any output
        // size or trailing offset is nonzero. Otherwise reference mode takes its sizes from a
        // second bottom.
        numpy_ = !starts_.empty() && !ends_.empty();
        bool offset_mode = false;
        for (int i = 0; i < 4; i++)
            offset_mode = offset_mode || out_[i] != 0 || off2_[i] != 0;
        reference_ = !numpy_ && !offset_mode;
        // Starts and ends must pair up, and an axis list, when given, needs one entry per pair.
        if (numpy_ && (starts_.size() != ends_.size() || (!axes_.empty() && axes_.size() != starts_.size())))
            return -1;
        if (reference_ && off_[0] == -233) {
            NN_LOGE("Crop with offsets from a blob is not supported\n");
            return -1;
        }
        // The numpy-style starts and ends may be clamped ONNX values near the int limits; forward
        // works on them in 64 bits.
        static const char* const offset_names[4] = {"woffset", "hoffset", "doffset", "coffset"};
        static const char* const out_names[4] = {"outw", "outh", "outd", "outc"};
        static const char* const offset2_names[4] = {"woffset2", "hoffset2", "doffset2", "coffset2"};
        // Offsets and trailing offsets must lie in 0..kMaxExtent, and output sizes likewise unless
        // they are -233.
        for (int i = 0; i < 4; i++)
            if (!in_range("Crop", offset_names[i], off_[i], 0, kMaxExtent)
                || !in_range_or("Crop", out_names[i], out_[i], 0, kMaxExtent, {-233})
                || !in_range("Crop", offset2_names[i], off2_[i], 0, kMaxExtent))
                return -1;
        // Reference mode needs two bottoms and the other modes take one.
        if (top_count != 1 || bottom_count != (reference_ ? 2 : 1))
            return -1;
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const Mat& b = bottoms[0];
        const Shape in = Shape::of(b);
        Shape out = in;
        int start[4] = {0, 0, 0, 0};
        const int dims = b.dims;
        if (numpy_) {
            for (size_t i = 0; i < starts_.size(); i++) {
                const int axis = axes_.empty() ? (int)i : axes_[i];
                const int dim = axis_to_dim(dims, axis);
                if (dim < 0)
                    return -1;
                const int S = in.s[dim];
                // -233 means start 0 or end at the full size S. A negative start counts back from
                // S, and an end of 0 or less is taken as S plus it: S 10, start -3 and end INT_MAX
                // give offset 7, end clamped to 10, size 3.
                const int st = starts_[i] == -233 ? 0 : starts_[i];
                const int en = ends_[i] == -233 ? S : ends_[i];
                const int offset = st >= 0 ? st : S + st;
                const long long e = en > 0 ? en : (long long)S + en;
                if (offset < 0 || offset > S) {
                    NN_LOGE("Crop region outside the input\n");
                    return -100;
                }
                const long long size = (e < S ? e : S) - offset;
                start[dim] = offset;
                // A region ending at or before its start gets size 0, which the bounds check below
                // rejects.
                out.s[dim] = size > 0 ? (int)size : 0;
            }
        } else {
            const Shape ref = reference_ ? Shape::of(bottoms[1]) : Shape();
            for (int dim = 0; dim < 4; dim++) {
                if (!dim_exists(dims, dim))
                    continue;
                // Only dimensions the input has are set; the others keep start 0 and the input's
                // size.
                start[dim] = off_[dim];
                if (reference_) {
                    out.s[dim] = ref.s[dim];
                } else {
                    // In offset mode the size is what lies between the two offsets, lowered to
                    // out_ unless that is -233: w 10 with offsets 2 and 1 and -233 gives 7.
                    long long size = (long long)in.s[dim] - off_[dim] - off2_[dim];
                    if (out_[dim] != -233 && out_[dim] < size)
                        size = out_[dim];
                    // Clamping at INT_MIN keeps a very negative size negative, so the bounds check
                    // rejects it.
                    out.s[dim] = size < INT_MIN ? INT_MIN : (int)size;
                }
            }
        }
        // Each of the four sizes must be positive and fit in the input from its start, summed in
        // 64 bits so start plus size cannot overflow.
        for (int i = 0; i < 4; i++)
            if (start[i] < 0 || out.s[i] <= 0 || (long long)start[i] + out.s[i] > in.s[i]) {
                NN_LOGE("Crop region outside the input\n");
                return -100;
            }
        // After the bounds check, an equal element count means every size equals the input's and
        // every start is 0, so the bottom is handed on without copy_box.
        if (out.count() == in.count()) {
            tops[0] = b;
            return 0;
        }
        Mat top = create_mat(out);
        if (top.empty())
            return -100;
        const int zero[4] = {0, 0, 0, 0};
        copy_box(b, start, top, zero, out.s, opt);
        tops[0] = top;
        return 0;
    }

private:
    static bool dim_exists(int dims, int dim)
    {
        // w always exists, h from 2-D, c from 3-D and d only in 4-D.
        return dim == 0 || (dim == 1 && dims >= 2) || (dim == 3 && dims >= 3) || (dim == 2 && dims == 4);
    }

    int off_[4] = {}, out_[4] = {}, off2_[4] = {};
    std::vector<int> starts_, ends_, axes_;
    bool numpy_ = false, reference_ = false;
};

class Eltwise : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        // Operation 0 multiplies, 1 sums with optional per-input coefficients, and 2 takes the
        // maximum. Coefficients, when given, need one per bottom.
        op_ = pd.get(0, 0);
        coeffs_ = pd.get(1, Mat());
        if (op_ < 0 || op_ > 2 || bottom_count < 1 || top_count != 1)
            return -1;
        if (op_ == 1 && !coeffs_.empty() && coeffs_.w < bottom_count)
            return -1;
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const Mat& a = bottoms[0];
        // All bottoms must match the first in rank and in w, h, d and c.
        for (const Mat& b : bottoms)
            if (b.dims != a.dims || b.w != a.w || b.h != a.h || b.d != a.d || b.c != a.c) {
                NN_LOGE("Eltwise inputs differ in shape\n");
                return -1;
            }
        Mat top;
        top.create_like(a);
        if (top.empty())
            return -100;
        // plane is one channel's element count, and channels sit cstep apart in each Mat, so each
        // channel is walked separately.
        const size_t plane = (size_t)a.w * a.h * a.d;
        const float* coeffs = coeffs_.empty() ? nullptr : (const float*)coeffs_.data;
#pragma omp parallel for num_threads(opt.num_threads)
        // Channels run in parallel, and each iteration writes only its own channel of top.
        for (int q = 0; q < a.c; q++) {
            float* out = (float*)top.data + top.cstep * q;
            for (size_t b = 0; b < bottoms.size(); b++) {
                const float* in = (const float*)bottoms[b].data + bottoms[b].cstep * q;
                // k is this bottom's coefficient, used only when summing with coefficients given,
                // and 1 otherwise.
                const float k = op_ == 1 && coeffs ? coeffs[b] : 1.f;
                for (size_t i = 0; i < plane; i++) {
                    const float x = in[i];
                    // The first bottom seeds the output, scaled by k for a sum, and later bottoms
                    // fold in: summing 4 and 1 with coefficients 0.5 and 2 gives 2, then 4.
                    if (b == 0)
                        out[i] = op_ == 1 ? x * k : x;
                    else if (op_ == 0)
                        out[i] *= x;
                    else if (op_ == 1)
                        out[i] += x * k;
                    else
                        out[i] = out[i] > x ? out[i] : x;
                }
            }
        }
        tops[0] = top;
        return 0;
    }

private:
    int op_ = 0;
    Mat coeffs_;
};

} // namespace

// Each factory returns a new layer of its type.
std::unique_ptr<Layer> create_input()
{
    return std::make_unique<Input>();
}
std::unique_ptr<Layer> create_noop()
{
    return std::make_unique<Noop>();
}
std::unique_ptr<Layer> create_split()
{
    return std::make_unique<Split>();
}
std::unique_ptr<Layer> create_concat()
{
    return std::make_unique<Concat>();
}
std::unique_ptr<Layer> create_slice()
{
    return std::make_unique<Slice>();
}
std::unique_ptr<Layer> create_crop()
{
    return std::make_unique<Crop>();
}
std::unique_ptr<Layer> create_eltwise()
{
    return std::make_unique<Eltwise>();
}

} // namespace ncnn
