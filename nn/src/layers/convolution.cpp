// Convolution (6), ConvolutionDepthWise (42), Deconvolution (8), DeconvolutionDepthWise (51).
// Shapes, padding and cropping here; the multiply-accumulate is in kernels::convolution/deconvolution.
#include <climits>
#include <cstdint>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Checks layer parameters and computes shapes for plain, grouped and transposed 2-D convolution,
// then passes the arithmetic to kernels::convolution and kernels::deconvolution. ConvParams::load
// runs in load_param and derives the input channel count from the weight size. load_model then
// loads the weights and, for ungrouped convolution, packs them. forward resolves padding, sizes
// the output and calls the kernel. The pad values kSameUpper and kSameLower are markers, not
// widths: when all four pads hold the same one, padding is computed from the actual input size.
// Deconvolution crops its full kernel output by the pads or to a requested size.
constexpr int kSameUpper = -233;
constexpr int kSameLower = -234;

// Parameters common to the four layers.
struct ConvParams {
    int num_output = 0;
    int kernel_w = 0, kernel_h = 0;
    int dilation_w = 1, dilation_h = 1;
    int stride_w = 1, stride_h = 1;
    int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
    int bias_term = 0;
    int weight_data_size = 0;
    int group = 1;
    int inch = 0;
    FusedActivation act;

    // Reads and checks the parameters, logging and returning -1 at the first bad one; on success
    // inch holds the input channel count. Callers pass the pad ids. Each unset extent falls back
    // to its partner: kernel_h to kernel_w, pad_right and pad_top to pad_left, and pad_bottom to
    // pad_top. Setting only pad_left to a SAME marker therefore spreads it to all four sides.
    int load(const ParamDict& pd, const char* name, bool grouped, int pad_right_id, int pad_top_id, int pad_bottom_id)
    {
        num_output = pd.get(0, 0);
        kernel_w = pd.get(1, 0);
        kernel_h = pd.get(11, kernel_w);
        dilation_w = pd.get(2, 1);
        dilation_h = pd.get(12, dilation_w);
        stride_w = pd.get(3, 1);
        stride_h = pd.get(13, stride_w);
        pad_left = pd.get(4, 0);
        pad_right = pd.get(pad_right_id, pad_left);
        pad_top = pd.get(pad_top_id, pad_left);
        pad_bottom = pd.get(pad_bottom_id, pad_top);
        bias_term = pd.get(5, 0);
        weight_data_size = pd.get(6, 0);
        // Ungrouped layers ignore any group parameter and always use 1.
        group = grouped ? pd.get(7, 1) : 1;
        if (act.load(pd) != 0) {
            NN_LOGE("unsupported activation %d\n", act.type);
            return -1;
        }
        if (!in_range(name, "num_output", num_output, 1, kMaxExtent)
            || !in_range(name, "kernel_w", kernel_w, 1, kMaxKernel)
            || !in_range(name, "kernel_h", kernel_h, 1, kMaxKernel)
            || !in_range(name, "dilation_w", dilation_w, 1, kMaxDilation)
            || !in_range(name, "dilation_h", dilation_h, 1, kMaxDilation)
            || !in_range(name, "stride_w", stride_w, 1, kMaxStride)
            || !in_range(name, "stride_h", stride_h, 1, kMaxStride) || !in_range(name, "group", group, 1, kMaxExtent))
            return -1;
        // Output channels must split evenly across groups; for example, num_output 32 with group 3
        // is rejected.
        if (num_output % group != 0) {
            NN_LOGE("%s num_output %d not a multiple of group %d\n", name, num_output, group);
            return -1;
        }
        // A SAME marker is accepted only when all four pads carry the same one. A mix such as
        // pad_left SAME with pad_top 1 falls to the range check below and fails there, because the
        // markers are negative.
        const bool all_same = (pad_left == kSameUpper || pad_left == kSameLower) && pad_right == pad_left
                              && pad_top == pad_left && pad_bottom == pad_left;
        if (!all_same
            && (!in_range(name, "pad_left", pad_left, 0, kMaxPad) || !in_range(name, "pad_right", pad_right, 0, kMaxPad)
                || !in_range(name, "pad_top", pad_top, 0, kMaxPad)
                || !in_range(name, "pad_bottom", pad_bottom, 0, kMaxPad)))
            return -1;
        // Each factor is at most weight_data_size, so the products below stay in range.
        const int64_t kernel_area = (int64_t)kernel_w * kernel_h;
        // If the kernel area alone exceeds the weight count, INT64_MAX makes the size check below
        // fail.
        const int64_t per_input = kernel_area <= weight_data_size ? kernel_area * num_output : INT64_MAX;
        if (weight_data_size <= 0 || per_input > weight_data_size || weight_data_size % per_input != 0) {
            NN_LOGE("weight_data_size %d does not fit num_output %d and kernel %dx%d\n",
                         weight_data_size, num_output, kernel_w, kernel_h);
            return -1;
        }
        // The weights hold inch/group input channels for each output channel. For example, 3x3
        // with num_output 32 and 864 weights gives per_input 288 and 864/288 = 3, so group 1
        // yields inch 3. A depthwise layer with num_output 32, group 32 and 288 weights yields 1 *
        // 32 = 32.
        inch = (int)(weight_data_size / per_input) * group;
        return 0;
    }

    // Dilated kernel span: kernel 3 with dilation 2 covers 2*2+1 = 5 input pixels.
    int ext_w() const { return dilation_w * (kernel_w - 1) + 1; }
    int ext_h() const { return dilation_h * (kernel_h - 1) + 1; }
    kernels::ConvGeometry geometry() const
    {
        return {kernel_w, kernel_h, stride_w, stride_h, dilation_w, dilation_h};
    }
};

// Splits the padding that makes the output ceil(size/stride) long. For size 5, ext 3 and stride 2:
// total = 3 + 4 - 5 = 2, so 1 goes before and 1 after, and the output is (7-3)/2+1 = 3. An odd
// total of 3 puts 1 before and 2 after for upper, and 2 before and 1 after for lower. A total of
// zero or less adds nothing.
void same_pad(int size, int ext, int stride, bool lower, int& before, int& after)
{
    const int total = ext + (size - 1) / stride * stride - size;
    before = after = 0;
    if (total > 0) {
        before = lower ? total - total / 2 : total / 2;
        after = total - before;
    }
}

// n floats, or empty when n does not fit a Mat's int width.
Mat float_buffer(size_t n)
{
    return Mat(n <= (size_t)INT_MAX ? (int)n : 0);
}

// Below this a separate output costs less than copying each channel out first.
constexpr size_t kInPlaceMinBytes = size_t(4) << 20;

class Convolution : public Layer {
public:
    // grouped selects the depthwise variant, the only one that reads the group parameter; name_
    // labels the log messages.
    explicit Convolution(bool grouped) : grouped_(grouped), name_(grouped ? "ConvolutionDepthWise" : "Convolution")
    {
        one_blob_only = true;
    }

    int load_param(const ParamDict& pd) override
    {
        // A nonzero value in either parameter selects a mode this layer does not implement, so
        // loading fails.
        if (pd.get(8, 0) != 0 || pd.get(19, 0) != 0) {
            NN_LOGE("int8 or dynamic-weight convolution is not supported\n");
            return -1;
        }
        if (p_.load(pd, name_, grouped_, 15, 14, 16) != 0)
            return -1;
        // Value written into the border cells that padding adds.
        pad_value_ = pd.get(18, 0.f);
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        if (load_weight_bias(mb, p_.weight_data_size, p_.bias_term, p_.num_output, weight_, bias_) != 0)
            return -1;
        // An ungrouped convolution is one matrix product (over its unfolded input unless 1x1): its
        // weights are packed for it once here, not on every call, and only the packed copy is kept.
        if (p_.group == 1) {
            // With group 1 this is inch times the kernel area, the length of one output channel's
            // weights.
            const int depth = p_.weight_data_size / p_.num_output;
            packed_ = float_buffer(kernels::pointwise_packed_floats(p_.num_output, depth));
            if (packed_.empty())
                return -1;
            kernels::pack_pointwise_weights(weight_, p_.num_output, depth, packed_);
            // A 3x3 stride-1 one may take the Winograd path instead, on its weights transformed once
            // here; outputs too small for it take the packed product.
            if (kernels::winograd_weights_suit(p_.inch, p_.num_output, p_.geometry(), p_.group)) {
                winograd_ = float_buffer(kernels::winograd_transformed_floats(p_.num_output, p_.inch));
                if (winograd_.empty())
                    return -1;
                kernels::winograd_transform_weights(weight_, p_.num_output, p_.inch, winograd_);
            }
            // Released only after both the packing and the Winograd transform have read it. After
            // that, forward relies on packed_ (and winograd_).
            weight_.release();
        }
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        // Returns -100 when load_model has left no weights, or when the input is not a 3-D blob
        // with exactly inch channels.
        if ((weight_.empty() && packed_.empty()) || bottom.dims != 3 || bottom.c != p_.inch) {
            NN_LOGE("convolution input of %d channels, expected %d\n", bottom.c, p_.inch);
            return -100;
        }
        int left = p_.pad_left, right = p_.pad_right, top_pad = p_.pad_top, bottom_pad = p_.pad_bottom;
        // Only pad_left is tested, because load accepted a marker only when all four pads share
        // it; pad_top's own marker then picks the vertical split.
        if (left == kSameUpper || left == kSameLower) {
            same_pad(bottom.w, p_.ext_w(), p_.stride_w, left == kSameLower, left, right);
            same_pad(bottom.h, p_.ext_h(), p_.stride_h, p_.pad_top == kSameLower, top_pad, bottom_pad);
        }
        // 64-bit: a caller's Mat wrapping external memory may be as wide as an int allows.
        const int64_t padded_w = (int64_t)bottom.w + left + right;
        const int64_t padded_h = (int64_t)bottom.h + top_pad + bottom_pad;
        if (padded_w < p_.ext_w() || padded_h < p_.ext_h() || padded_w > INT32_MAX || padded_h > INT32_MAX) {
            NN_LOGE("convolution input %dx%d does not fit the kernel\n", bottom.w, bottom.h);
            return -100;
        }
        // For width 224 with pads 1+1, kernel 3, dilation 1 and stride 2: (226 - 3) / 2 + 1 = 112.
        const int outw = (int)((padded_w - p_.ext_w()) / p_.stride_w + 1);
        const int outh = (int)((padded_h - p_.ext_h()) / p_.stride_h + 1);
        // A large depthwise input nobody else holds takes its own output, which keeps detection's
        // first full-resolution blobs from needing room for two at once.
        const bool in_place = grouped_ && p_.group == bottom.c && p_.num_output == bottom.c && p_.stride_w == 1
                              && p_.stride_h == 1 && outw == bottom.w && outh == bottom.h && bottom.refcount
                              && *bottom.refcount == 1 && bottom.elemsize == 4 && bottom.elempack == 1
                              && bottom.total() * 4 >= kInPlaceMinBytes;
        // top then shares bottom's buffer, and the kernel writes its results over the input.
        if (in_place)
            top = bottom;
        else
            top.create(outw, outh, p_.num_output);
        if (top.empty())
            return -100;
        // The kernel reads the border on the fly, so the input is never copied for padding.
        kernels::Padding padding;
        padding.left = left;
        padding.right = right;
        padding.top = top_pad;
        padding.bottom = bottom_pad;
        padding.value = pad_value_;
        // A null bias, packed or Winograd pointer tells the kernel that part is absent. Grouped
        // layers pass no packed weights and work from weight_.
        kernels::convolution({(const float*)bottom.data, bottom.w, bottom.h, bottom.c, bottom.cstep}, padding,
                             {(float*)top.data, top.w, top.h, top.c, top.cstep}, weight_,
                             bias_.empty() ? nullptr : (const float*)bias_.data, p_.geometry(), p_.group,
                             p_.act.get(), opt.num_threads, packed_.empty() ? nullptr : (const float*)packed_.data,
                             winograd_.empty() ? nullptr : (const float*)winograd_.data);
        return 0;
    }

private:
    bool grouped_;
    const char* name_;
    ConvParams p_;
    float pad_value_ = 0.f;
    Mat weight_, bias_;
    // Ungrouped: in place of weight_, and for a 3x3 stride-1 one also the Winograd transform.
    Mat packed_, winograd_;
};

class Deconvolution : public Layer {
public:
    explicit Deconvolution(bool grouped)
        : grouped_(grouped), name_(grouped ? "DeconvolutionDepthWise" : "Deconvolution")
    {
        one_blob_only = true;
    }

    int load_param(const ParamDict& pd) override
    {
        // A nonzero value selects weights supplied at run time, which this layer rejects.
        if (pd.get(28, 0) != 0) {
            NN_LOGE("dynamic-weight deconvolution is not supported\n");
            return -1;
        }
        if (p_.load(pd, name_, grouped_, 15, 14, 16) != 0)
            return -1;
        // Extra columns and rows added to the full output: the bottom value defaults to the right
        // one and output_h to output_w. An output size of 0 means no size is requested.
        output_pad_right_ = pd.get(18, 0);
        output_pad_bottom_ = pd.get(19, output_pad_right_);
        output_w_ = pd.get(20, 0);
        output_h_ = pd.get(21, output_w_);
        if (!in_range(name_, "output_pad_right", output_pad_right_, 0, kMaxPad)
            || !in_range(name_, "output_pad_bottom", output_pad_bottom_, 0, kMaxPad)
            || !in_range(name_, "output_w", output_w_, 0, kMaxExtent)
            || !in_range(name_, "output_h", output_h_, 0, kMaxExtent))
            return -1;
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        return load_weight_bias(mb, p_.weight_data_size, p_.bias_term, p_.num_output, weight_, bias_);
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        if (weight_.empty() || bottom.dims != 3 || bottom.c != p_.inch) {
            NN_LOGE("deconvolution input of %d channels, expected %d\n", bottom.c, p_.inch);
            return -100;
        }
        // Full transposed-convolution extent before cropping. For width 4, stride 2, kernel 3,
        // dilation 1 and no output pad: 3*2 + 3 = 9.
        const int64_t full_w64 = (int64_t)(bottom.w - 1) * p_.stride_w + p_.ext_w() + output_pad_right_;
        const int64_t full_h64 = (int64_t)(bottom.h - 1) * p_.stride_h + p_.ext_h() + output_pad_bottom_;
        if (full_w64 > INT32_MAX || full_h64 > INT32_MAX)
            return -100;
        const int full_w = (int)full_w64, full_h = (int)full_h64;

        // How the crop is chosen: explicit positive pads crop exactly. Otherwise a requested
        // output size is reached by a centred SAME crop. Otherwise the full output is kept, which
        // also happens when SAME is set without an output size.
        int left = 0, right = 0, top_cut = 0, bottom_cut = 0;
        const bool same = p_.pad_left == kSameUpper || p_.pad_left == kSameLower;
        if (!same && (p_.pad_left > 0 || p_.pad_right > 0 || p_.pad_top > 0 || p_.pad_bottom > 0)) {
            left = p_.pad_left;
            right = p_.pad_right;
            top_cut = p_.pad_top;
            bottom_cut = p_.pad_bottom;
        } else if (output_w_ > 0 && output_h_ > 0) {
            if (!same) {
                NN_LOGE("deconvolution output size needs SAME padding\n");
                return -100;
            }
            // For a full width of 9 and output_w 8, wcut is 1: SAME upper crops 0 left and 1
            // right, while SAME lower crops 1 left and 0 right. A requested size larger than the
            // full output fails.
            const int wcut = full_w - output_w_, hcut = full_h - output_h_;
            if (wcut < 0 || hcut < 0)
                return -100;
            const bool lower = p_.pad_left == kSameLower;
            left = lower ? wcut - wcut / 2 : wcut / 2;
            right = wcut - left;
            top_cut = lower ? hcut - hcut / 2 : hcut / 2;
            bottom_cut = hcut - top_cut;
        }
        // At least one row and one column must survive the crop.
        if (left + right >= full_w || top_cut + bottom_cut >= full_h)
            return -100;

        Mat full(full_w, full_h, p_.num_output);
        if (full.empty())
            return -100;
        // The kernel writes the uncropped result into full, with bias and fused activation
        // applied.
        kernels::deconvolution({(const float*)bottom.data, bottom.w, bottom.h, bottom.c, bottom.cstep},
                               {(float*)full.data, full.w, full.h, full.c, full.cstep}, weight_,
                               bias_.empty() ? nullptr : (const float*)bias_.data, p_.geometry(), p_.group,
                               p_.act.get(), opt.num_threads);
        // With no crop, full itself becomes the output and nothing is copied.
        if (left == 0 && right == 0 && top_cut == 0 && bottom_cut == 0) {
            top = full;
            return 0;
        }
        const int outw = full_w - left - right, outh = full_h - top_cut - bottom_cut;
        top.create(outw, outh, p_.num_output);
        if (top.empty())
            return -100;
#pragma omp parallel for num_threads(opt.num_threads)
        // Each channel copies the window that starts at row top_cut and column left; channels are
        // independent, so they run in parallel.
        for (int q = 0; q < top.c; q++) {
            const float* src = (const float*)full.data + full.cstep * q;
            float* dst = (float*)top.data + top.cstep * q;
            for (int y = 0; y < outh; y++)
                for (int x = 0; x < outw; x++)
                    dst[(size_t)y * outw + x] = src[(size_t)(y + top_cut) * full_w + x + left];
        }
        return 0;
    }

private:
    bool grouped_;
    const char* name_;
    ConvParams p_;
    int output_pad_right_ = 0, output_pad_bottom_ = 0;
    int output_w_ = 0, output_h_ = 0;
    Mat weight_, bias_;
};

} // namespace

std::unique_ptr<Layer> create_convolution()
{
    return std::make_unique<Convolution>(false);
}

std::unique_ptr<Layer> create_convolution_depthwise()
{
    return std::make_unique<Convolution>(true);
}

std::unique_ptr<Layer> create_deconvolution()
{
    return std::make_unique<Deconvolution>(false);
}

std::unique_ptr<Layer> create_deconvolution_depthwise()
{
    return std::make_unique<Deconvolution>(true);
}

} // namespace ncnn
