// Pooling (21): max or average; global, adaptive, or windowed with ncnn's pad modes.
#include <algorithm>
#include <cfloat>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Max (type 0) or average (type 1) pooling of a 3-D blob, channel by channel. Global mode reduces
// each channel to one value, and adaptive mode splits it into a fixed grid of bins. Otherwise
// windows are placed by kernel, stride and pads, with pad_mode choosing how the pads are found.
class Pooling : public Layer {
public:
    Pooling() { one_blob_only = true; }

    int load_param(const ParamDict& pd) override
    {
        type_ = pd.get(0, 0);
        kernel_w_ = pd.get(1, 0);
        // Unset height, stride and pad parameters inherit their width or left counterparts, and
        // pad_bottom inherits from pad_top.
        kernel_h_ = pd.get(11, kernel_w_);
        stride_w_ = pd.get(2, 1);
        stride_h_ = pd.get(12, stride_w_);
        pad_left_ = pd.get(3, 0);
        pad_right_ = pd.get(14, pad_left_);
        pad_top_ = pd.get(13, pad_left_);
        pad_bottom_ = pd.get(15, pad_top_);
        global_ = pd.get(4, 0);
        pad_mode_ = pd.get(5, 0);
        count_include_pad_ = pd.get(6, 0);
        adaptive_ = pd.get(7, 0);
        out_w_ = pd.get(8, 0);
        out_h_ = pd.get(18, out_w_);
        if (type_ != 0 && type_ != 1)
            return -1;
        // Global pooling needs no kernel, stride or pads, so their checks are skipped.
        if (global_)
            return 0;
        // An out_w or out_h of -233 keeps that output extent equal to the input's.
        if (adaptive_)
            return in_range_or("Pooling", "out_w", out_w_, 1, kMaxExtent, {-233})
                           && in_range_or("Pooling", "out_h", out_h_, 1, kMaxExtent, {-233})
                       ? 0
                       : -1;
        if (!in_range("Pooling", "kernel_w", kernel_w_, 1, kMaxKernel)
            || !in_range("Pooling", "kernel_h", kernel_h_, 1, kMaxKernel)
            || !in_range("Pooling", "stride_w", stride_w_, 1, kMaxStride)
            || !in_range("Pooling", "stride_h", stride_h_, 1, kMaxStride)
            || !in_range("Pooling", "pad_left", pad_left_, 0, kMaxPad)
            || !in_range("Pooling", "pad_right", pad_right_, 0, kMaxPad)
            || !in_range("Pooling", "pad_top", pad_top_, 0, kMaxPad)
            || !in_range("Pooling", "pad_bottom", pad_bottom_, 0, kMaxPad)
            || !in_range("Pooling", "pad_mode", pad_mode_, 0, 3))
            return -1;
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        // Only 3-D inputs are accepted.
        if (bottom.dims != 3)
            return -100;
        const int w = bottom.w, h = bottom.h, channels = bottom.c;
        if (global_) {
            top.create(channels);
            if (top.empty())
                return -100;
            kernels::global_pool({(const float*)bottom.data, w, h, channels, bottom.cstep}, (float*)top.data,
                                 type_ == 1, opt.num_threads);
            return 0;
        }
        if (adaptive_)
            return forward_adaptive(bottom, top, opt);

        int pl = pad_left_, pr = pad_right_, pt = pad_top_, pb = pad_bottom_;
        int tail_w = 0, tail_h = 0;
        // pad_mode 0 adds a tail on the right and bottom so a last partial window still counts: w
        // 10, no pads, kernel 3 and stride 2 give tail 1 and 5 outputs instead of 4. pad_mode 1
        // uses the pads as given, while 2 and 3 replace them with SAME padding.
        if (pad_mode_ == 0) {
            const int rw = (w + pl + pr - kernel_w_) % stride_w_;
            const int rh = (h + pt + pb - kernel_h_) % stride_h_;
            if (w + pl + pr >= kernel_w_ && rw != 0)
                tail_w = stride_w_ - rw;
            if (h + pt + pb >= kernel_h_ && rh != 0)
                tail_h = stride_h_ - rh;
        } else if (pad_mode_ >= 2) {
            same(w, kernel_w_, stride_w_, pad_mode_ == 3, pl, pr);
            same(h, kernel_h_, stride_h_, pad_mode_ == 3, pt, pb);
        }
        const int pw = w + pl + pr + tail_w, ph = h + pt + pb + tail_h;
        if (pw < kernel_w_ || ph < kernel_h_) {
            NN_LOGE("pooling input %dx%d smaller than the kernel\n", w, h);
            return -100;
        }
        const int outw = (pw - kernel_w_) / stride_w_ + 1;
        const int outh = (ph - kernel_h_) / stride_h_ + 1;
        top.create(outw, outh, channels);
        if (top.empty())
            return -100;
        // Average divisor excludes the explicit pads and the tail; SAME padding counts as data.
        const int lo_x = pad_mode_ >= 2 ? 0 : pl, hi_x = pad_mode_ >= 2 ? pw : pl + w;
        const int lo_y = pad_mode_ >= 2 ? 0 : pt, hi_y = pad_mode_ >= 2 ? ph : pt + h;
        const kernels::PoolWindow win{kernel_w_, kernel_h_, stride_w_, stride_h_, pl, pt,
                                      lo_x, hi_x, lo_y, hi_y, count_include_pad_ != 0};
        kernels::pool_windows({(const float*)bottom.data, w, h, channels, bottom.cstep},
                              {(float*)top.data, outw, outh, channels, top.cstep}, win, type_ == 1, opt.num_threads);
        return 0;
    }

private:
    static void same(int size, int k, int stride, bool lower, int& before, int& after)
    {
        // total is how far the last window reaches past the input: size 10, kernel 3 and stride 2
        // give 3 + 8 - 10 = 1, placed after the input for pad_mode 2 and before it for pad_mode 3.
        const int total = k + (size - 1) / stride * stride - size;
        before = after = 0;
        if (total > 0) {
            before = lower ? total - total / 2 : total / 2;
            after = total - before;
        }
    }

    int forward_adaptive(const Mat& bottom, Mat& top, const Option& opt) const
    {
        const int w = bottom.w, h = bottom.h;
        const int outw = out_w_ == -233 ? w : out_w_, outh = out_h_ == -233 ? h : out_h_;
        // When the bins equal the input, the output shares the input Mat.
        if (outw == w && outh == h) {
            top = bottom;
            return 0;
        }
        top.create(outw, outh, bottom.c);
        if (top.empty())
            return -100;
#pragma omp parallel for num_threads(opt.num_threads)
        for (int q = 0; q < bottom.c; q++) {
            const float* src = (const float*)bottom.data + bottom.cstep * q;
            float* dst = (float*)top.data + top.cstep * q;
            for (int i = 0; i < outh; i++) {
                const int y0 = (int)((long long)h * i / outh);
                // Bin i spans floor(h*i/outh) to ceil(h*(i+1)/outh), so bins may overlap: h 5 into
                // 3 bins gives [0,2), [1,4) and [3,5).
                const int y1 = (int)(((long long)h * (i + 1) + outh - 1) / outh);
                for (int j = 0; j < outw; j++) {
                    const int x0 = (int)((long long)w * j / outw);
                    const int x1 = (int)(((long long)w * (j + 1) + outw - 1) / outw);
                    float acc = type_ == 0 ? -FLT_MAX : 0.f;
                    // Rows are addressed as y * w + x, so each channel plane is read as contiguous
                    // rows of w.
                    for (int y = y0; y < y1; y++)
                        for (int x = x0; x < x1; x++)
                            acc = type_ == 0 ? std::max(acc, src[(size_t)y * w + x]) : acc + src[(size_t)y * w + x];
                    // Averages divide by the bin's own area, which can differ from bin to bin.
                    if (type_ == 1)
                        acc /= (float)((y1 - y0) * (x1 - x0));
                    dst[(size_t)i * outw + j] = acc;
                }
            }
        }
        return 0;
    }

    int type_ = 0;
    int kernel_w_ = 0, kernel_h_ = 0, stride_w_ = 1, stride_h_ = 1;
    int pad_left_ = 0, pad_right_ = 0, pad_top_ = 0, pad_bottom_ = 0;
    int global_ = 0, pad_mode_ = 0, count_include_pad_ = 0, adaptive_ = 0;
    int out_w_ = 0, out_h_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_pooling()
{
    return std::make_unique<Pooling>();
}

} // namespace ncnn
