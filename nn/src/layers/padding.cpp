// Padding (43): constant, replicate or reflect borders on w, h and on c (3-D) or d (4-D).
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Pads a blob on up to three axes: left and right on w, top and bottom on h, front and behind on
// the outer axis. Type 0 fills with a constant or a per-channel value, type 1 replicates the edge,
// and type 2 reflects without repeating it.
class Padding : public Layer {
public:
    Padding() { one_blob_only = true; }

    int load_param(const ParamDict& pd) override
    {
        top_ = pd.get(0, 0);
        bottom_ = pd.get(1, 0);
        left_ = pd.get(2, 0);
        right_ = pd.get(3, 0);
        type_ = pd.get(4, 0);
        value_ = pd.get(5, 0.f);
        per_channel_ = pd.get(6, 0);
        front_ = pd.get(7, 0);
        behind_ = pd.get(8, 0);
        if (!in_range("Padding", "top", top_, 0, kMaxPad) || !in_range("Padding", "bottom", bottom_, 0, kMaxPad)
            || !in_range("Padding", "left", left_, 0, kMaxPad) || !in_range("Padding", "right", right_, 0, kMaxPad)
            || !in_range("Padding", "front", front_, 0, kMaxPad) || !in_range("Padding", "behind", behind_, 0, kMaxPad)
            || !in_range("Padding", "type", type_, 0, 2)
            || !in_range("Padding", "per_channel_pad_data_size", per_channel_, 0, kMaxExtent))
            return -1;
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        if (per_channel_ == 0)
            return 0;
        values_ = mb.load(per_channel_, 1);
        return values_.empty() ? -1 : 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        const int dims = bottom.dims;
        // Top and bottom apply only from 2-D on, and front and behind only from 3-D on; a 1-D
        // input pads only its width.
        const int t = dims >= 2 ? top_ : 0, b = dims >= 2 ? bottom_ : 0;
        const int f = dims >= 3 ? front_ : 0, e = dims >= 3 ? behind_ : 0;
        if (t == 0 && b == 0 && left_ == 0 && right_ == 0 && f == 0 && e == 0) {
            // With nothing to pad, the output shares the input Mat.
            top = bottom;
            return 0;
        }
        Shape in = Shape::of(bottom), out = in;
        out.s[0] += left_ + right_;
        out.s[1] += t + b;
        // The third padded axis: channels for 3-D, depth for 4-D.
        const int outer = dims == 4 ? 2 : 3;
        out.s[outer] += f + e;
        top = create_mat(out);
        if (top.empty())
            return -100;
        // Replicate always has a source, but reflect needs each pad smaller than its axis; a width
        // of 4 allows left up to 3. Constant padding skips this check.
        if (type_ != 0) {
            // Reflect needs a mirror partner for every pad cell.
            const bool ok = type_ == 1 || (left_ < in.s[0] && right_ < in.s[0] && t < in.s[1] && b < in.s[1]
                                           && f < in.s[outer] && e < in.s[outer]);
            if (!ok) {
                NN_LOGE("reflect padding wider than the input\n");
                return -100;
            }
        }
        const float* values = values_.empty() ? nullptr : (const float*)values_.data;
        const int nvalues = values_.empty() ? 0 : values_.w;
        // Each (channel, depth) plane of the output is one unit of parallel work.
        const int planes = out.s[3] * out.s[2];
#pragma omp parallel for num_threads(opt.num_threads)
        for (int i = 0; i < planes; i++) {
            const int q = i / out.s[2], z = i % out.s[2];
            int sq = q, sz = z;
            int* so = outer == 3 ? &sq : &sz;
            const int o = outer == 3 ? q : z;
            const bool outer_pad = !map(o - f, in.s[outer], *so);
            // Per-channel values are indexed by the output channel; channels past the loaded count
            // use value_.
            const float fill = values && q < nvalues ? values[q] : value_;
            for (int y = 0; y < out.s[1]; y++) {
                float* dst = (float*)top.data + mat_offset(top, 0, y, z, q);
                int sy;
                const bool row_pad = !map(y - t, in.s[1], sy);
                for (int x = 0; x < out.s[0]; x++) {
                    int sx;
                    const bool col_pad = !map(x - left_, in.s[0], sx);
                    // For replicate and reflect, map has already turned a border position into its
                    // source, so the copy covers both cases.
                    if (type_ == 0 && (outer_pad || row_pad || col_pad))
                        dst[x] = fill;
                    else
                        dst[x] = ((const float*)bottom.data)[mat_offset(bottom, sx, sy, sz, sq)];
                }
            }
        }
        return 0;
    }

private:
    // Source index for a position relative to the input start; false when it falls in the border.
    bool map(int pos, int size, int& src) const
    {
        // Examples with size 4: reflect maps -2 to 2 and 5 to 1, while replicate maps -2 to 0 and
        // 5 to 3.
        if (pos >= 0 && pos < size) {
            src = pos;
            return true;
        }
        if (type_ == 1)
            src = pos < 0 ? 0 : size - 1;
        else if (type_ == 2)
            src = pos < 0 ? -pos : 2 * (size - 1) - pos;
        else
            src = 0;
        // The clamp keeps src inside [0, size) whatever pos is.
        if (src < 0)
            src = 0;
        if (src >= size)
            src = size - 1;
        return false;
    }

    int top_ = 0, bottom_ = 0, left_ = 0, right_ = 0, type_ = 0, per_channel_ = 0, front_ = 0, behind_ = 0;
    float value_ = 0.f;
    Mat values_;
};

} // namespace

std::unique_ptr<Layer> create_padding()
{
    return std::make_unique<Padding>();
}

} // namespace ncnn
