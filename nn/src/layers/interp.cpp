// Interp (50): nearest or bilinear resize, by scale factors, a fixed size or a reference blob's size.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <omp.h>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Resizes blobs by nearest-neighbour or bilinear sampling. load_param checks the mode, the scales
// and the blob counts. forward takes the output size from a second blob's width and height, then
// from the scale factors, then from the fixed size. Bilinear sampling precomputes a Tap for each
// output coordinate with linear_taps. It resizes source rows horizontally into two per-thread
// buffers and blends them vertically, reusing a buffered row when neighbouring output rows read
// it. 1-D inputs become filled planes, 2-D inputs are resized along width only, and 4-D inputs are
// rejected.
struct Tap {
    int index;
    float weight; // of index + 1
};

// Bilinear source positions for each output coordinate, ncnn's half-pixel or align-corner mapping.
std::vector<Tap> linear_taps(int in, int out, bool align_corner)
{
    // Half-pixel mapping sends output x to (x + 0.5) * in/out - 0.5, and align-corner mapping to x
    // * (in-1)/(out-1). Taps are clamped so index and index + 1 both stay inside the input. For in
    // 4 and out 8 with half-pixel, x 0 gives -0.25, clamped to index 0 with weight 0; x 7 gives
    // 3.25, clamped to index 2 with weight 1. With in 1 every tap becomes index 0 with weight 0.
    std::vector<Tap> taps(out);
    const double scale = align_corner ? (out > 1 ? (double)(in - 1) / (out - 1) : 0.0) : (double)in / out;
    for (int x = 0; x < out; x++) {
        const double fx = align_corner ? x * scale : (x + 0.5) * scale - 0.5;
        int sx = (int)std::floor(fx);
        float f = (float)(fx - sx);
        if (sx < 0) {
            sx = 0;
            f = 0.f;
        }
        if (sx >= in - 1) {
            sx = in - 2;
            f = 1.f;
        }
        if (in == 1) {
            sx = 0;
            f = 0.f;
        }
        taps[x] = {sx, f};
    }
    return taps;
}

class Interp : public Layer {
public:
    int load_param(const ParamDict& pd) override
    {
        resize_type_ = pd.get(0, 0);
        height_scale_ = pd.get(1, 1.f);
        width_scale_ = pd.get(2, 1.f);
        output_height_ = pd.get(3, 0);
        output_width_ = pd.get(4, 0);
        dynamic_ = pd.get(5, 0);
        align_corner_ = pd.get(6, 0);
        // Only 1 and 2 pass: forward takes the nearest path for 1 and the bilinear path for 2.
        if (resize_type_ != 1 && resize_type_ != 2) {
            NN_LOGE("unsupported resize type %d\n", resize_type_);
            return -1;
        }
        if (pd.has(9)) {
            NN_LOGE("Interp size expressions are not supported\n");
            return -1;
        }
        // When dynamic is set, the second input supplies the output size, so two inputs are
        // needed; otherwise one. There must be exactly one output either way.
        if (top_count != 1 || bottom_count != (dynamic_ ? 2 : 1))
            return -1;
        if (!in_range("Interp", "output_height", output_height_, 0, kMaxExtent)
            || !in_range("Interp", "output_width", output_width_, 0, kMaxExtent))
            return -1;
        // Written as a negation so NaN fails too.
        if (!(height_scale_ >= 0.f && height_scale_ <= kMaxScale && width_scale_ >= 0.f && width_scale_ <= kMaxScale)) {
            NN_LOGE("Interp scale %gx%g out of range [0, %g]\n", width_scale_, height_scale_, kMaxScale);
            return -1;
        }
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const override
    {
        const Mat& bottom = bottoms[0];
        const int dims = bottom.dims;
        // A 1-D blob counts as 1x1, so its scaled size follows the scale factors alone.
        const int w = dims == 1 ? 1 : bottom.w, h = dims == 1 ? 1 : bottom.h;
        int outw, outh;
        bool by_size = true;
        // The scaled sizes are truncated, so width 3 at scale 2.5 gives 7.
        if (dynamic_) {
            outw = bottoms[1].w;
            outh = bottoms[1].h;
        } else if (output_width_ == 0 || output_height_ == 0) {
            const double scaled_w = (double)w * width_scale_, scaled_h = (double)h * height_scale_;
            if (scaled_w > INT_MAX || scaled_h > INT_MAX) {
                NN_LOGE("Interp to %gx%g not possible\n", scaled_w, scaled_h);
                return -100;
            }
            outw = (int)scaled_w;
            outh = (int)scaled_h;
            by_size = false;
        } else {
            outw = output_width_;
            outh = output_height_;
        }
        // 2-D blobs keep their height and resize each row only.
        if (dims == 2)
            outh = bottom.h;
        // A small scale can truncate a size to 0, for example width 1 at scale 0.5, which is
        // rejected here.
        if (outw <= 0 || outh <= 0 || dims == 4) {
            NN_LOGE("Interp to %dx%d not possible\n", outw, outh);
            return -100;
        }

        Mat top;
        // Each element of a 1-D blob becomes its own outw x outh channel filled with that
        // element's value.
        if (dims == 1) {
            top.create(outw, outh, bottom.w);
            if (top.empty())
                return -100;
            for (int q = 0; q < bottom.w; q++) {
                Mat plane = top.channel(q);
                plane.fill(((const float*)bottom.data)[q]);
            }
            tops[0] = top;
            return 0;
        }
        // When the size is unchanged, the input blob itself is returned.
        if (outw == bottom.w && outh == bottom.h) {
            tops[0] = bottom;
            return 0;
        }
        const int channels = dims == 2 ? 1 : bottom.c;
        if (dims == 2)
            top.create(outw, outh);
        else
            top.create(outw, outh, channels);
        if (top.empty())
            return -100;

        if (resize_type_ == 1) {
            // When sized by dimensions the step is the size ratio; when sized by scale it is
            // 1/scale. Width 3 at scale 2.5 (outw 7) steps 0.4, so output x 6 reads column 2.
            // Clamping to w-1 keeps every index in range.
            const double ws = by_size ? (double)w / outw : 1.0 / width_scale_;
            const double hs = by_size ? (double)h / outh : 1.0 / height_scale_;
            std::vector<int> xs(outw), ys(outh);
            for (int x = 0; x < outw; x++)
                xs[x] = std::min((int)(x * ws), w - 1);
            for (int y = 0; y < outh; y++)
                ys[y] = dims == 2 ? y : std::min((int)(y * hs), h - 1);
#pragma omp parallel for num_threads(opt.num_threads)
            for (int q = 0; q < channels; q++) {
                const float* src = (const float*)bottom.data + bottom.cstep * q;
                float* dst = (float*)top.data + top.cstep * q;
                for (int y = 0; y < outh; y++) {
                    float* out = dst + (size_t)y * outw;
                    // Upscaling repeats source rows; copy the row already built.
                    if (y > 0 && ys[y] == ys[y - 1]) {
                        std::memcpy(out, out - outw, sizeof(float) * outw);
                        continue;
                    }
                    const float* row = src + (size_t)ys[y] * w;
                    for (int x = 0; x < outw; x++)
                        out[x] = row[xs[x]];
                }
            }
            tops[0] = top;
            return 0;
        }

        const std::vector<Tap> tx = linear_taps(w, outw, align_corner_ != 0);
        const std::vector<Tap> ty = dims == 2 ? std::vector<Tap>() : linear_taps(h, outh, align_corner_ != 0);
        std::vector<int> x0(outw), x1(outw);
        std::vector<float> wx0(outw), wx1(outw);
        for (int x = 0; x < outw; x++) {
            x0[x] = tx[x].index;
            // For a one-pixel-wide input both taps read column 0.
            x1[x] = w > 1 ? tx[x].index + 1 : tx[x].index;
            wx0[x] = 1.f - tx[x].weight;
            wx1[x] = tx[x].weight;
        }
        auto horizontal = [&](const float* row, float* out) {
            for (int x = 0; x < outw; x++)
                out[x] = row[x0[x]] * wx0[x] + row[x1[x]] * wx1[x];
        };
        // Rows of all planes are shared out in one run, as a net's input has fewer planes than
        // a machine has threads; each thread keeps the last two source rows it resized, which
        // neighbouring output rows share when scaling up.
        const long long rows = (long long)channels * outh;
        // Each thread takes its share of the rows, none when there are fewer rows than threads.
        const int threads = team_size(opt, (size_t)rows);
#pragma omp parallel num_threads(threads)
        {
            // Rows are numbered channel by channel (r = q * outh + y) and split into contiguous
            // ranges: 10 rows on 4 threads give [0,2), [2,5), [5,7) and [7,10). Keeping a range
            // contiguous keeps neighbouring rows on one thread, so its row cache gets reused.
            const int t = omp_get_thread_num(), n = omp_get_num_threads();
            const long long begin = rows * t / n, end = rows * (t + 1) / n;
            std::vector<float> buffers((size_t)outw * 2);
            float* resized[2] = {buffers.data(), buffers.data() + outw};
            int cached[2] = {-1, -1};
            int cached_plane = -1;
            // The resized source row sy of the plane, computed into the buffer not holding `keep`.
            auto resized_row = [&](const float* src, int sy, int keep) -> const float* {
                for (int i = 0; i < 2; i++)
                    if (cached[i] == sy)
                        return resized[i];
                // The new row goes into the buffer not holding keep, so fetching sy1 cannot evict
                // the sy0 row already returned. For example, with cached {1, 2}, sy0 2 and sy1 3,
                // row 2 is found and row 3 then replaces row 1.
                const int i = cached[0] == keep ? 1 : 0;
                horizontal(src + (size_t)sy * w, resized[i]);
                cached[i] = sy;
                return resized[i];
            };
            for (long long r = begin; r < end; r++) {
                const int q = (int)(r / outh), y = (int)(r % outh);
                const float* src = (const float*)bottom.data + bottom.cstep * q;
                float* out = (float*)top.data + top.cstep * q + (size_t)y * outw;
                if (dims == 2) {
                    horizontal(src + (size_t)y * w, out);
                    continue;
                }
                // Cached row numbers refer to one plane, so they are cleared when the thread moves
                // to another plane.
                if (q != cached_plane) {
                    cached[0] = cached[1] = -1;
                    cached_plane = q;
                }
                const Tap& v = ty[y];
                // A one-row input reads row 0 for both taps.
                const int sy0 = v.index, sy1 = h > 1 ? v.index + 1 : v.index;
                const float* r0 = resized_row(src, sy0, sy1);
                const float* r1 = resized_row(src, sy1, sy0);
                for (int x = 0; x < outw; x++)
                    out[x] = r0[x] * (1.f - v.weight) + r1[x] * v.weight;
            }
        }
        tops[0] = top;
        return 0;
    }

private:
    int resize_type_ = 0;
    float height_scale_ = 1.f, width_scale_ = 1.f;
    int output_height_ = 0, output_width_ = 0;
    int dynamic_ = 0, align_corner_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_interp()
{
    return std::make_unique<Interp>();
}

} // namespace ncnn
