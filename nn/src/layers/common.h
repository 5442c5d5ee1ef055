#pragma once
// Helpers shared by the layer implementations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kernels/kernels.h"
#include "layer.h"

namespace ncnn {

// Sizes in ncnn's innermost-first order: s[0] w, s[1] h, s[2] d, s[3] c.
struct Shape {
    int dims = 0;
    int s[4] = {1, 1, 1, 1};

    static Shape of(const Mat& m)
    {
        Shape sh;
        sh.dims = m.dims;
        sh.s[0] = m.w;
        sh.s[1] = m.h;
        sh.s[2] = m.d;
        sh.s[3] = m.c;
        return sh;
    }
    // Saturates, so a product of hostile sizes cannot wrap around to a small count.
    size_t count() const
    {
        size_t n = 1;
        for (int v : s)
            if (v < 0 || __builtin_mul_overflow(n, (size_t)v, &n))
                return SIZE_MAX;
        return n;
    }
};

// Bounds on the shape params a layer reads. Our converted networks use kernels up to 5, strides and
// pads up to 2 and sizes of a few thousand; with these bounds no size sum or product in the layers
// can overflow an int.
constexpr int kMaxKernel = 64;
constexpr int kMaxStride = 64;
constexpr int kMaxDilation = 64;
constexpr int kMaxPad = 256;
// Channels, groups and any size or offset along one axis.
constexpr int kMaxExtent = 1 << 24;
constexpr float kMaxScale = 1024.f;

// False, with "<layer> <name> <value> out of range [lo, hi]" on stderr, when value is outside [lo, hi].
bool in_range(const char* layer, const char* name, int value, int lo, int hi);
// The same for a size that may also be one of the special codes (-233, -1, ...): those pass.
bool in_range_or(const char* layer, const char* name, int value, int lo, int hi, std::initializer_list<int> codes);

// Which of w/h/d/c (0..3) an ncnn axis names, counting from the outermost dim; -1 if out of range.
// Negative axes count from the end.
int axis_to_dim(int dims, int axis);

// Allocates a Mat of the given rank and sizes; empty on failure or a non-positive size.
Mat create_mat(const Shape& shape);

// Element (x, y, z, q) of a Mat of any rank.
inline size_t mat_offset(const Mat& m, int x, int y, int z, int q)
{
    return q * m.cstep + ((size_t)z * m.h + y) * m.w + x;
}

// Reads the fused activation params 9 and 10.
struct FusedActivation {
    int type = 0;
    Mat params;
    int load(const ParamDict& pd);
    kernels::Activation get() const;
};

// Threads for a light layer's loop of `pieces` over `work` cheap elements: the whole team, or
// the calling thread alone when there is one piece, or fewer than `min_work` elements (a team
// costs a few microseconds, more than such a pass). Never a part of the team: see
// kernels::detail::thread_count.
inline int team_size(const Option& opt, size_t pieces, size_t work = 1, size_t min_work = 0)
{
    return pieces < 2 || work < min_work ? 1 : opt.num_threads;
}

// Calls fn(ptr, n) over all elements of m. fn works element by element, so the few floats of
// alignment between planes may go along (nothing reads them as data): planes whose gaps are at
// most a quarter of their size are one span from the first element to the last, split evenly
// however many channels there are. A call per plane cost more than the work on recognition's
// late planes of 19 floats. A team costs more than a small blob's whole pass, so those run on
// the calling thread.
template <typename Fn>
void for_each_span(Mat& m, const Option& opt, Fn fn)
{
    const size_t plane = (size_t)m.w * m.h * m.d;
    if (m.c <= 0 || plane == 0)
        return;
    if (m.c > 1 && (m.cstep - plane) * 4 > plane) {
#pragma omp parallel for num_threads(team_size(opt, m.c, plane * m.c, 16384))
        for (int q = 0; q < m.c; q++)
            fn((float*)m.data + m.cstep * q, plane);
        return;
    }
    const size_t total = (size_t)(m.c - 1) * m.cstep + plane;
    if (total < 16384) {
        fn((float*)m.data, total);
        return;
    }
    const int chunks = std::max(1, std::min(opt.num_threads, (int)std::min<size_t>(total / 8192, 1 << 16)));
    // Rounded up, so the chunks cover every element.
    const size_t step = ((total + chunks - 1) / chunks + 15) / 16 * 16;
#pragma omp parallel for num_threads(team_size(opt, chunks))
    for (int i = 0; i < chunks; i++) {
        const size_t begin = step * i;
        if (begin < total)
            fn((float*)m.data + begin, std::min(step, total - begin));
    }
}

} // namespace ncnn

namespace ncnn {

// Copies a box of size[4] elements (w, h, d, c order) from src at src_off to dst at dst_off.
void copy_box(const Mat& src, const int src_off[4], Mat& dst, const int dst_off[4], const int size[4],
              const Option& opt);

// Reads an int array param as a vector.
std::vector<int> int_array(const ParamDict& pd, int id);

// The weights, then num_output biases if bias_term is set: the layout of the convolution and
// fully-connected layers.
int load_weight_bias(ModelBin& mb, int weight_data_size, int bias_term, int num_output, Mat& weight, Mat& bias);

} // namespace ncnn
