// Layers that change a blob's shape: Reshape, Flatten, Squeeze, ExpandDims, Permute.
#include <climits>
#include <cstdio>

#include <omp.h>

#include "log.h"
#include "common.h"
#include "layers.h"

namespace ncnn {

namespace {

// Same elements in logical order under a new shape; shares the buffer when the layout allows.
int reshape_to(const Mat& in, const Shape& out, Mat& top)
{
    if (out.count() != Shape::of(in).count())
        return -1;
    switch (out.dims) {
    case 1: top = in.reshape(out.s[0]); break;
    case 2: top = in.reshape(out.s[0], out.s[1]); break;
    case 3: top = in.reshape(out.s[0], out.s[1], out.s[3]); break;
    case 4: top = in.reshape(out.s[0], out.s[1], out.s[2], out.s[3]); break;
    default: return -1;
    }
    return top.empty() ? -100 : 0;
}

class ShapeLayer : public Layer {
public:
    ShapeLayer() { one_blob_only = true; }
};

class Reshape : public ShapeLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        // Param order in a shape is w, h, d, c.
        dim_[0] = pd.get(0, -233);
        dim_[1] = pd.get(1, -233);
        dim_[2] = pd.get(11, -233);
        dim_[3] = pd.get(2, -233);
        if (pd.has(6) || pd.get(12, 233) != 233 || pd.get(13, 233) != 233) {
            NN_LOGE("Reshape expressions and batch axes are not supported\n");
            return -1;
        }
        static const char* const names[4] = {"w", "h", "d", "c"};
        for (int i = 0; i < 4; i++)
            if (!in_range_or("Reshape", names[i], dim_[i], 1, kMaxExtent, {-233, -1, 0}))
                return -1;
        // Each unset size lowers the rank on its own, so d without c gives a 2-D shape.
        rank_ = 4;
        if (dim_[2] == -233)
            rank_ = 3;
        if (dim_[3] == -233)
            rank_ = 2;
        if (dim_[1] == -233)
            rank_ = 1;
        if (dim_[0] == -233)
            rank_ = 0;
        if (rank_ == 0) {
            NN_LOGE("Reshape without a shape\n");
            return -1;
        }
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option&) const override
    {
        const Shape in = Shape::of(bottom);
        Shape out;
        out.dims = rank_;
        // The sizes a shape of this rank uses, in w, h, d, c terms.
        static const int used[5][4] = {{0}, {0}, {0, 1}, {0, 1, 3}, {0, 1, 2, 3}};
        const int n = rank_;
        int infer = -1;
        size_t known = 1;
        for (int i = 0; i < n; i++) {
            const int dim = used[n][i];
            int v = dim_[dim];
            if (v == 0)
                v = in.s[dim];
            if (v == -1) {
                if (infer >= 0)
                    return -1;
                infer = dim;
                continue;
            }
            if (v <= 0)
                return -1;
            out.s[dim] = v;
            if (__builtin_mul_overflow(known, (size_t)v, &known))
                return -1;
        }
        if (infer >= 0) {
            if (known == 0 || in.count() % known != 0 || in.count() / known > INT_MAX)
                return -1;
            out.s[infer] = (int)(in.count() / known);
        }
        if (out.count() != in.count()) {
            NN_LOGE("Reshape of %zu elements to %zu\n", in.count(), out.count());
            return -1;
        }
        return reshape_to(bottom, out, top);
    }

private:
    int dim_[4] = {};
    int rank_ = 0;
};

class Flatten : public ShapeLayer {
public:
    int forward(const Mat& bottom, Mat& top, const Option&) const override
    {
        Shape out;
        out.dims = 1;
        const size_t count = Shape::of(bottom).count();
        if (count > INT_MAX)
            return -100;
        out.s[0] = (int)count;
        return reshape_to(bottom, out, top);
    }
};

// Keeps the listed sizes, in order, as a shape of matching rank.
Shape pack_shape(const std::vector<int>& sizes)
{
    Shape s;
    s.dims = (int)sizes.size();
    if (s.dims == 0) {
        s.dims = 1;
        return s;
    }
    // sizes are outer to inner.
    static const int slot[5][4] = {{0}, {0}, {1, 0}, {3, 1, 0}, {3, 2, 1, 0}};
    for (int i = 0; i < s.dims; i++)
        s.s[slot[s.dims][i]] = sizes[i];
    return s;
}

// Sizes outer to inner.
std::vector<int> outer_sizes(const Mat& m)
{
    const Shape s = Shape::of(m);
    std::vector<int> v;
    for (int axis = 0; axis < m.dims; axis++)
        v.push_back(s.s[axis_to_dim(m.dims, axis)]);
    return v;
}

class Squeeze : public ShapeLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        flag_[0] = pd.get(0, 0);
        flag_[1] = pd.get(1, 0);
        flag_[2] = pd.get(11, 0);
        flag_[3] = pd.get(2, 0);
        axes_ = int_array(pd, 3);
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option&) const override
    {
        const int dims = bottom.dims;
        const std::vector<int> sizes = outer_sizes(bottom);
        std::vector<bool> drop(dims, false);
        if (!axes_.empty()) {
            for (int a : axes_) {
                const int axis = a < 0 ? a + dims : a;
                if (axis < 0 || axis >= dims)
                    return -1;
                drop[axis] = sizes[axis] == 1;
            }
        } else {
            for (int axis = 0; axis < dims; axis++)
                drop[axis] = flag_[axis_to_dim(dims, axis)] && sizes[axis] == 1;
        }
        std::vector<int> kept;
        for (int axis = 0; axis < dims; axis++)
            if (!drop[axis])
                kept.push_back(sizes[axis]);
        return reshape_to(bottom, pack_shape(kept), top);
    }

private:
    int flag_[4] = {};
    std::vector<int> axes_;
};

class ExpandDims : public ShapeLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        axes_ = int_array(pd, 3);
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option&) const override
    {
        const std::vector<int> sizes = outer_sizes(bottom);
        const int rank = bottom.dims + (int)axes_.size();
        if (rank > 4)
            return -1;
        std::vector<bool> unit(rank, false);
        for (int a : axes_) {
            const int axis = a < 0 ? a + rank : a;
            if (axis < 0 || axis >= rank)
                return -1;
            unit[axis] = true;
        }
        std::vector<int> out;
        size_t next = 0;
        for (int i = 0; i < rank; i++) {
            if (unit[i])
                out.push_back(1);
            else if (next < sizes.size())
                out.push_back(sizes[next++]);
        }
        // Repeated axes leave fewer unit dims; put the missing ones outermost.
        while ((int)out.size() < rank && next < sizes.size())
            out.push_back(sizes[next++]);
        return reshape_to(bottom, pack_shape(out), top);
    }

private:
    std::vector<int> axes_;
};

class Permute : public ShapeLayer {
public:
    int load_param(const ParamDict& pd) override
    {
        order_ = pd.get(0, 0);
        return order_ >= 0 && order_ < 24 ? 0 : -1;
    }

    int forward(const Mat& bottom, Mat& top, const Option& opt) const override
    {
        const int dims = bottom.dims;
        if (dims == 1 || order_ == 0) {
            top = bottom;
            return 0;
        }
        // numpy-style perm over outer-to-inner axes for each order code.
        static const int perm2[2][2] = {{0, 1}, {1, 0}};
        static const int perm3[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        static const int perm4[24][4] = {
            {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1},
            {1, 0, 2, 3}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0},
            {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
            {3, 0, 1, 2}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};
        const int* perm = nullptr;
        if (dims == 2 && order_ < 2)
            perm = perm2[order_];
        else if (dims == 3 && order_ < 6)
            perm = perm3[order_];
        else if (dims == 4)
            perm = perm4[order_];
        if (!perm)
            return -1;

        const Shape in = Shape::of(bottom);
        Shape out;
        out.dims = dims;
        // Source stride of each output axis (outer to inner), in elements of the input Mat.
        size_t in_stride[4];
        for (int axis = 0; axis < dims; axis++) {
            const int dim = axis_to_dim(dims, axis);
            in_stride[axis] = dim == 0 ? 1 : dim == 1 ? (size_t)bottom.w : dim == 2 ? (size_t)bottom.w * bottom.h
                                                                                    : bottom.cstep;
        }
        size_t stride[4] = {0, 0, 0, 0};
        int size[4] = {1, 1, 1, 1};
        for (int axis = 0; axis < dims; axis++) {
            const int src_axis = perm[axis];
            out.s[axis_to_dim(dims, axis)] = in.s[axis_to_dim(dims, src_axis)];
            // Pad to four output axes, outermost first.
            size[4 - dims + axis] = in.s[axis_to_dim(dims, src_axis)];
            stride[4 - dims + axis] = in_stride[src_axis];
        }
        top = create_mat(out);
        if (top.empty())
            return -100;
        const float* src = (const float*)bottom.data;
        // Output axes 0..3 (padded, outer to inner) map to q, z, y, x of the output Mat when dims == 4.
        // Rows of all outer axes in one run, each thread a range of them whose indices it counts
        // on from the first: the divisions per row cost more than a short row's copy (attention's
        // rows of 15 floats).
        const int rows = size[0] * size[1] * size[2];
        const int threads = team_size(opt, rows, (size_t)rows * size[3], 32768);
#pragma omp parallel num_threads(threads)
        {
            const int t = omp_get_thread_num(), n = omp_get_num_threads();
            const int r0 = (int)((long long)rows * t / n), r1 = (int)((long long)rows * (t + 1) / n);
            int i0 = r0 / (size[1] * size[2]), i1 = r0 / size[2] % size[1], i2 = r0 % size[2];
            for (int r = r0; r < r1; r++) {
                float* __restrict dst = output_row(top, dims, r, i0, i1, i2, size);
                const float* __restrict s = src + i0 * stride[0] + i1 * stride[1] + i2 * stride[2];
                if (stride[3] == 1) {
                    for (int i3 = 0; i3 < size[3]; i3++)
                        dst[i3] = s[i3];
                } else {
                    for (int i3 = 0; i3 < size[3]; i3++)
                        dst[i3] = s[i3 * stride[3]];
                }
                if (++i2 == size[2]) {
                    i2 = 0;
                    if (++i1 == size[1]) {
                        i1 = 0;
                        i0++;
                    }
                }
            }
        }
        return 0;
    }

private:
    // Row r (indices i0, i1, i2 over the padded outer axes) of the output in logical order: for
    // 3-D and 4-D the channel changes every plane.
    static float* output_row(Mat& top, int dims, int r, int i0, int i1, int i2, const int size[4])
    {
        float* base = (float*)top.data;
        if (dims <= 2)
            return base + (size_t)r * size[3];
        if (dims == 3)
            return base + (size_t)i1 * top.cstep + (size_t)i2 * size[3];
        return base + (size_t)i0 * top.cstep + ((size_t)i1 * size[2] + i2) * size[3];
    }

    int order_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_reshape()
{
    return std::make_unique<Reshape>();
}
std::unique_ptr<Layer> create_flatten()
{
    return std::make_unique<Flatten>();
}
std::unique_ptr<Layer> create_squeeze()
{
    return std::make_unique<Squeeze>();
}
std::unique_ptr<Layer> create_expanddims()
{
    return std::make_unique<ExpandDims>();
}
std::unique_ptr<Layer> create_permute()
{
    return std::make_unique<Permute>();
}

} // namespace ncnn
