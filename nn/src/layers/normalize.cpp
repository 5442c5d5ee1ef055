// Softmax (32), LayerNorm (76), BatchNorm (2): in-place normalisations.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// The elements along one dim of a Mat, as (outer, length, inner) index runs.
struct AxisRuns {
    // length is how many elements lie along the dim, stride is the float step between them, and
    // starts holds the offset of each run's first element.
    size_t length, stride;
    std::vector<size_t> starts;
};

AxisRuns axis_runs(const Mat& m, int dim)
{
    AxisRuns r;
    const int size[4] = {m.w, m.h, m.d, m.c};
    const size_t stride[4] = {1, (size_t)m.w, (size_t)m.w * m.h, m.cstep};
    r.length = (size_t)size[dim];
    r.stride = stride[dim];
    // Every index except the chosen dim's is enumerated, and that one is pinned at 0. For w 4, h
    // 3, d and c 1 and dim 1, this gives four runs of three values, 4 apart.
    for (int q = 0; q < (dim == 3 ? 1 : m.c); q++)
        for (int z = 0; z < (dim == 2 ? 1 : m.d); z++)
            for (int y = 0; y < (dim == 1 ? 1 : m.h); y++)
                for (int x = 0; x < (dim == 0 ? 1 : m.w); x++)
                    r.starts.push_back(mat_offset(m, x, y, z, q));
    return r;
}

// Softmax in place along one axis: rows along w go to kernels::softmax in blocks, and any other
// axis is done element by element over runs from axis_runs.
class Softmax : public Layer {
public:
    Softmax()
    {
        one_blob_only = true;
        support_inplace = true;
    }

    int load_param(const ParamDict& pd) override
    {
        axis_ = pd.get(0, 0);
        // A nonzero axis is accepted only when parameter 1 is nonzero as well.
        if (axis_ != 0 && pd.get(1, 0) == 0) {
            NN_LOGE("param is too old, please regenerate!\n");
            return -1;
        }
        return 0;
    }

    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        const int dim = axis_to_dim(blob.dims, axis_);
        // An axis that axis_to_dim cannot map for this rank fails with -1.
        if (dim < 0)
            return -1;
        float* data = (float*)blob.data;
        if (dim == 0) {
            // Rows along w: the vectorised kernel on runs of rows within a channel, the rows of all
            // channels dealt out evenly; one team only when there is enough work.
            const long long per_channel = (long long)blob.h * blob.d, rows = per_channel * blob.c;
            const size_t w = (size_t)blob.w;
            const int team = team_size(opt, (size_t)rows, (size_t)rows * w, 16384);
            const int parts = (int)std::min<long long>(team, rows);
#pragma omp parallel for num_threads(team)
            for (int t = 0; t < parts; t++) {
                // Rows are split evenly among the parts: 10 rows in 4 parts give [0,2), [2,5),
                // [5,7) and [7,10). A part is then cut at channel boundaries because channels are
                // cstep apart: with 4 rows per channel, [2,5) becomes 2 rows in channel 0 and 1
                // row in channel 1.
                for (long long r = rows * t / parts, end = rows * (t + 1) / parts; r < end;) {
                    const long long q = r / per_channel, first = r % per_channel;
                    const long long count = std::min(end - r, per_channel - first);
                    kernels::softmax(data + blob.cstep * q + w * first, (size_t)count, w);
                    r += count;
                }
            }
            return 0;
        }
        const AxisRuns r = axis_runs(blob, dim);
        const int runs = (int)r.starts.size();
#pragma omp parallel for num_threads(opt.num_threads) if (runs > 64)
        for (int i = 0; i < runs; i++) {
            float* p = data + r.starts[i];
            // Subtracting the maximum keeps exp from overflowing; for finite input the largest
            // element contributes exp(0) = 1, so sum is at least 1.
            float m = -FLT_MAX;
            for (size_t k = 0; k < r.length; k++)
                m = std::fmax(m, p[k * r.stride]);
            float sum = 0.f;
            for (size_t k = 0; k < r.length; k++) {
                const float e = std::exp(p[k * r.stride] - m);
                p[k * r.stride] = e;
                sum += e;
            }
            for (size_t k = 0; k < r.length; k++)
                p[k * r.stride] /= sum;
        }
        return 0;
    }

private:
    int axis_ = 0;
};

// Normalises groups of contiguous values in place and, when affine is set, applies per-position
// gamma and beta loaded from the model.
class LayerNorm : public Layer {
public:
    LayerNorm()
    {
        one_blob_only = true;
        support_inplace = true;
    }

    int load_param(const ParamDict& pd) override
    {
        affine_size_ = pd.get(0, 0);
        eps_ = pd.get(1, 0.001f);
        affine_ = pd.get(2, 1);
        // affine_size must be positive only when affine is on; forward then checks it against the
        // group size.
        if (affine_ && !in_range("LayerNorm", "affine_size", affine_size_, 1, kMaxExtent))
            return -1;
        return 0;
    }

    int load_model(ModelBin& mb) override
    {
        if (!affine_)
            return 0;
        // gamma is read before beta.
        gamma_ = mb.load(affine_size_, 1);
        beta_ = mb.load(affine_size_, 1);
        return gamma_.empty() || beta_.empty() ? -1 : 0;
    }

    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        // Group size: the whole vector, one row, one (c, d) plane or one channel, by rank and affine_size.
        const size_t row = (size_t)blob.w, plane = (size_t)blob.w * blob.h, chan = plane * blob.d;
        size_t group;
        // Example: for a 3-D input with w 8 and h 4, affine_size 8 normalises each row of 8
        // values, and affine_size 32 normalises each whole channel. A 2-D input always normalises
        // rows.
        if (blob.dims == 1)
            group = row;
        else if (blob.dims == 2 || (size_t)affine_size_ == row)
            group = row;
        else if (blob.dims == 4 && (size_t)affine_size_ == plane)
            group = plane;
        else
            group = chan;
        // Without affine, the group is not checked against affine_size.
        if (affine_ && group != (size_t)affine_size_) {
            NN_LOGE("LayerNorm affine_size %d does not match the input\n", affine_size_);
            return -100;
        }
        const size_t groups_per_channel = chan / group;
        const int total = (int)(groups_per_channel * blob.c);
        const float* gamma = affine_ ? (const float*)gamma_.data : nullptr;
        const float* beta = affine_ ? (const float*)beta_.data : nullptr;
        const float eps = eps_;
        // Vectorised, attention's 180 tokens of 120 take a few microseconds: less than a team costs.
#pragma omp parallel for num_threads(team_size(opt, total, group * total, 65536))
        for (int g = 0; g < total; g++) {
            // Group g lies in channel g / groups_per_channel, at its index within that channel
            // times the group size.
            float* p = (float*)blob.data + blob.cstep * (g / groups_per_channel) + group * (g % groups_per_channel);
            kernels::layer_norm(p, group, gamma, beta, eps);
        }
        return 0;
    }

private:
    int affine_size_ = 0, affine_ = 1;
    float eps_ = 0.001f;
    Mat gamma_, beta_;
};

// Per-channel batch normalisation folded into one multiply-add per element, y = b * x + a.
class BatchNorm : public Layer {
public:
    BatchNorm()
    {
        one_blob_only = true;
        support_inplace = true;
    }

    int load_param(const ParamDict& pd) override
    {
        channels_ = pd.get(0, 0);
        eps_ = pd.get(1, 0.f);
        return in_range("BatchNorm", "channels", channels_, 1, kMaxExtent) ? 0 : -1;
    }

    int load_model(ModelBin& mb) override
    {
        const Mat slope = mb.load(channels_, 1);
        // Slope, mean, variance and bias are read in that order, each only after the previous one
        // loaded.
        const Mat mean = slope.empty() ? Mat() : mb.load(channels_, 1);
        const Mat var = mean.empty() ? Mat() : mb.load(channels_, 1);
        const Mat bias = var.empty() ? Mat() : mb.load(channels_, 1);
        if (bias.empty())
            return -1;
        a_.create(channels_);
        b_.create(channels_);
        if (a_.empty() || b_.empty())
            return -1;
        // Folding: b = slope / sqrt(var + eps) and a = bias - slope * mean / sqrt(var + eps);
        // slope 2, mean 1, var 3 and eps 1 give b 1 and a = bias - 1.
        for (int i = 0; i < channels_; i++) {
            float sqrt_var = std::sqrt(((const float*)var.data)[i] + eps_);
            // A zero root is replaced by 0.0001 so the division stays finite.
            if (sqrt_var == 0.f)
                sqrt_var = 0.0001f;
            const float s = ((const float*)slope.data)[i];
            ((float*)b_.data)[i] = s / sqrt_var;
            ((float*)a_.data)[i] = ((const float*)bias.data)[i] - s * ((const float*)mean.data)[i] / sqrt_var;
        }
        return 0;
    }

    int forward_inplace(Mat& blob, const Option& opt) const override
    {
        if (a_.empty())
            return -100;
        const float* a = (const float*)a_.data;
        const float* b = (const float*)b_.data;
        // Per element for 1-D, per row for 2-D, per channel otherwise.
        const int n = blob.dims == 1 ? blob.w : blob.dims == 2 ? blob.h : blob.c;
        if (n != channels_)
            return -100;
        // size is the number of values sharing one scale, and step is the distance between the
        // starts of consecutive groups.
        const size_t size = blob.dims == 1 ? 1 : blob.dims == 2 ? (size_t)blob.w : (size_t)blob.w * blob.h * blob.d;
        const size_t step = blob.dims == 1 ? 1 : blob.dims == 2 ? (size_t)blob.w : blob.cstep;
        // Attention's per-head scales are too small to pay for a team.
#pragma omp parallel for num_threads(team_size(opt, n, n * size, 16384))
        for (int i = 0; i < n; i++) {
            float* p = (float*)blob.data + step * i;
            for (size_t k = 0; k < size; k++)
                p[k] = b[i] * p[k] + a[i];
        }
        return 0;
    }

private:
    int channels_ = 0;
    float eps_ = 0.f;
    Mat a_, b_;
};

} // namespace

std::unique_ptr<Layer> create_softmax()
{
    return std::make_unique<Softmax>();
}
std::unique_ptr<Layer> create_layernorm()
{
    return std::make_unique<LayerNorm>();
}
std::unique_ptr<Layer> create_batchnorm()
{
    return std::make_unique<BatchNorm>();
}

} // namespace ncnn
