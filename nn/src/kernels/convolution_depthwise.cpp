#include "activation_ops.h"
#include "depthwise.h"
#include "kernel_util.h"
#include "lane_reduce.h"

#include <climits>

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

// Fixed kernel size and horizontal stride: the taps unroll and the loop over x vectorises.
// The vertical stride only moves the row pointer, so it stays a run-time value. From 5 x 5 up each
// kernel row sums on its own, so the multiply-adds form K short chains instead of one K * K long;
// at 3 x 3 the one chain is shorter than the extra adds would cost.
template <int K, int S>
NN_INLINE void conv_rows_fixed(const float* src, int inw, float* __restrict dst, int outw, int rows,
                               int stride_h, const float* k, float bias)
{
    float kr[K * K];
    for (int i = 0; i < K * K; i++)
        kr[i] = k[i];
    for (int oy = 0; oy < rows; oy++) {
        const float* r = src + (size_t)oy * stride_h * inw;
        float* o = dst + (size_t)oy * outw;
        for (int x = 0; x < outw; x++) {
            float s = bias;
            if constexpr (K >= 5) {
                float part[K];
                for (int ky = 0; ky < K; ky++) {
                    float t = kr[ky * K] * r[(size_t)ky * inw + x * S];
                    for (int kx = 1; kx < K; kx++)
                        t += kr[ky * K + kx] * r[(size_t)ky * inw + x * S + kx];
                    part[ky] = t;
                }
                for (int ky = 0; ky < K; ky++)
                    s += part[ky];
            } else {
                for (int ky = 0; ky < K; ky++)
                    for (int kx = 0; kx < K; kx++)
                        s += kr[ky * K + kx] * r[(size_t)ky * inw + x * S + kx];
            }
            o[x] = s;
        }
    }
}

#define NN_DEPTHWISE_FIXED(name, K, S)                                                                       \
    NN_KERNEL_CLONES void name(const float* src, int inw, float* dst, int outw, int rows, int stride_h,     \
                               const float* k, float b)                                                     \
    {                                                                                                        \
        conv_rows_fixed<K, S>(src, inw, dst, outw, rows, stride_h, k, b);                                    \
    }
NN_DEPTHWISE_FIXED(conv3_s1, 3, 1)
NN_DEPTHWISE_FIXED(conv3_s2, 3, 2)
NN_DEPTHWISE_FIXED(conv5_s1, 5, 1)
NN_DEPTHWISE_FIXED(conv5_s2, 5, 2)
#undef NN_DEPTHWISE_FIXED

// Any geometry: one kernel tap at a time over a whole output row.
NN_KERNEL_CLONES void conv_rows_general(const float* src, int inw, float* dst, int outw, int rows,
                                        const float* k, float bias, const ConvGeometry& g)
{
    for (int oy = 0; oy < rows; oy++) {
        float* o = dst + (size_t)oy * outw;
        std::fill(o, o + outw, bias);
        for (int ky = 0; ky < g.kernel_h; ky++) {
            const float* r = src + (size_t)(oy * g.stride_h + ky * g.dilation_h) * inw;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float kv = k[ky * g.kernel_w + kx];
                const float* ip = r + kx * g.dilation_w;
                if (g.stride_w == 1) {
                    for (int x = 0; x < outw; x++)
                        o[x] += kv * ip[x];
                } else {
                    for (int x = 0; x < outw; x++)
                        o[x] += kv * ip[x * g.stride_w];
                }
            }
        }
    }
}

// Fixed K and strides SW across, S down: R output rows at a time, so each input vector loaded
// feeds every one of the R rows its kernel rows cover, with the weights in registers where they fit.
// Each row is covered by whole vectors of L floats, the last one overlapping the one before when
// the width is not a multiple of L: it writes the same values again, so no tail and no scratch
// output. L is the register width of the instruction set the CPU runs (kernel_lanes): a wider vector
// than the registers makes the compiler split every operation and spill the halves. The vectors
// are lane_reduce.h's, whose helpers, like these, are all inlined.

// Sums per output row: one chain of K * K multiply-adds waits on each add's latency, so with the
// weights read beside the input (AVX2 and SSE) every row alternates between two sums. AVX-512's
// registers hold the weights and six rows' sums (its stride-2 blocks), with no room for more.
constexpr int sums_per_row(int lanes)
{
    return lanes == 16 ? 1 : 2;
}

// Output vectors [x, x + L) of R rows; kernel row j reads rows[j] from column col on.
// At stride 2 across each input row holds its even columns, then from `odd` on its odd ones.
template <int K, int SW, int S, int R, typename V, typename Act>
NN_INLINE void dw_block(const float* const* rows, int col, int odd, float* dst, int outw, int x, const V* wv,
                        const V& b, const Act& act)
{
    constexpr int P = sums_per_row(sizeof(V) / sizeof(float));
    V acc[R][P];
    init_sums(acc, b);
#pragma GCC unroll 16
    for (int j = 0; j < (R - 1) * S + K; j++) {
        const float* row = rows[j] + col;
#pragma GCC unroll 8
        for (int kx = 0; kx < K; kx++) {
            const V v = load_vector<V>(row + (kx % SW) * odd + kx / SW);
#pragma GCC unroll 16
            for (int r = 0; r < R; r++) {
                const int ky = j - r * S;
                if (ky >= 0 && ky < K)
                    acc[r][(ky * K + kx) % P] += wv[ky * K + kx] * v;
            }
        }
    }
    store_sums(acc, dst, outw, x, act);
}

// R rows from output row y of the band across the whole width (outw >= L).
template <int K, int SW, int S, int R, typename V, typename Act>
NN_INLINE void dw_rows(const BandRows& in, int y, int odd, float* dst, int outw, const V* wv, const V& b,
                       const Act& act)
{
    dst += (size_t)y * outw;
    walk_vectors<sizeof(V) / sizeof(float)>(in, y, S, outw, [&](const float* const* src, int col, int x)
                                                               NN_INLINE_LAMBDA {
        dw_block<K, SW, S, R>(src, col, odd, dst, outw, x, wv, b, act);
    });
}

// Rows per block, measured best among 2 to 8: at 5 x 5 with 16 lanes the 25 weights and 6 sums
// fill the 32 vector registers of AVX-512; with the 16 registers of AVX2 and SSE the weights are
// read from memory beside the input, and more than 4 sums spilled (measured when each row had one sum).
constexpr int block_rows(int k, int lanes)
{
    return k == 5 && lanes == 16 ? 6 : 4;
}

template <int K, int SW, int S, int L, typename Act>
NN_INLINE void dw_plane(const BandRows& in, int odd, float* dst, int outw, int rows, const float* k, float bias,
                        const Act& act)
{
    using V = LaneVector<L>;
    constexpr int R = block_rows(K, L);
    V wv[K * K];
    for (int i = 0; i < K * K; i++)
        wv[i] = V{} + k[i];
    const V b = V{} + bias;
    int y = 0;
    for (; y + R <= rows; y += R)
        dw_rows<K, SW, S, R>(in, y, odd, dst, outw, wv, b, act);
    with_count<R - 1>(rows - y, [&](auto n) NN_INLINE_LAMBDA {
        dw_rows<K, SW, S, decltype(n)::value>(in, y, odd, dst, outw, wv, b, act);
    });
}

// lanes: 16, 8 or 4, from kernel_lanes.
template <int K, int SW, int S>
NN_INLINE void dw_plane_lanes(int lanes, const BandRows& in, int odd, float* dst, int outw, int rows, const float* k,
                              float bias, const float* hs)
{
    with_lanes(lanes, [&](auto l) NN_INLINE_LAMBDA {
        constexpr int L = decltype(l)::value;
        // 16 lanes at stride 1 across run depthwise_avx512.cpp's blocks instead, so none is built here.
        if constexpr (L != 16 || SW != 1)
            with_stored_activation<LaneVector<L>>(hs, [&](const auto& act) NN_INLINE_LAMBDA {
                dw_plane<K, SW, S, L>(in, odd, dst, outw, rows, k, bias, act);
            });
    });
}

// hs: alpha, beta and lower bound of a hard-swish applied as each vector is stored, or null.
#define NN_DEPTHWISE_ROWS(name, K, SW, S)                                                                    \
    NN_KERNEL_CLONES void name(const BandRows& in, int odd, float* dst, int outw, int rows, const float* k,  \
                               float b, const float* hs, int lanes)                                         \
    {                                                                                                        \
        dw_plane_lanes<K, SW, S>(lanes, in, odd, dst, outw, rows, k, b, hs);                                 \
    }
NN_DEPTHWISE_ROWS(rows3_s1, 3, 1, 1)
NN_DEPTHWISE_ROWS(rows3_s1x2, 3, 1, 2)
NN_DEPTHWISE_ROWS(rows5_s1, 5, 1, 1)
NN_DEPTHWISE_ROWS(rows5_s1x2, 5, 1, 2)
NN_DEPTHWISE_ROWS(rows3_s2x1, 3, 2, 1)
NN_DEPTHWISE_ROWS(rows3_s2, 3, 2, 2)
NN_DEPTHWISE_ROWS(rows5_s2x1, 5, 2, 1)
NN_DEPTHWISE_ROWS(rows5_s2, 5, 2, 2)
#undef NN_DEPTHWISE_ROWS

// The columns of an edge strip that lie inside the input row: count of them from src in the row to
// dst in the strip. The strip's other columns hold the pad value from the start.
struct StripColumns {
    int src, dst, count;
};

// n floats, n >= 16 in whole vectors, the last overlapping the one before; fewer one at a time.
NN_INLINE void copy_floats(const float* s, float* d, int n)
{
    if (n < 16) {
        for (int i = 0; i < n; i++)
            d[i] = s[i];
        return;
    }
    using V = LaneVector<16>;
    for (int i = 0; i + 16 <= n; i += 16)
        store_vector(d + i, load_vector<V>(s + i));
    store_vector(d + n - 16, load_vector<V>(s + n - 16));
}

// A band's edge strips, one per input row at pitch floats; rows outside the plane come from the pad
// row, so every row copies the same columns. A couple of vectors per row, where calls to copy
// would cost more than the columns.
NN_KERNEL_CLONES void build_edge_strips(const float* const* rows, int n, float* strip, int pitch,
                                        const StripColumns& left, const StripColumns& right)
{
    for (int r = 0; r < n; r++) {
        float* d = strip + (size_t)r * pitch;
        copy_floats(rows[r] + left.src, d + left.dst, left.count);
        copy_floats(rows[r] + right.src, d + right.dst, right.count);
    }
}

// Input row src of w floats, padded to pw columns with `left` pad values before it and pad values
// after it, split into its even columns, then its odd ones from odd = (pw + 1) / 2 on. Read from
// the input itself: building the padded row first and splitting it took longer than the blocks.
NN_KERNEL_CLONES void split_padded_row(const float* src, int w, int left, int pw, float value, float* __restrict dst)
{
    const int odd = (pw + 1) / 2, pairs = pw / 2;
    const auto at = [&](int c) { return c >= left && c < left + w ? src[c - left] : value; };
    // Pairs of columns (2i, 2i + 1) inside the row in one loop, then the few at the borders.
    const int i0 = std::min((left + 1) / 2, pairs), i1 = std::max(i0, std::min((left + w) / 2, pairs));
    const float* s = src + (2 * i0 - left);
    for (int i = 0; i < i1 - i0; i++) {
        dst[i0 + i] = s[2 * i];
        dst[odd + i0 + i] = s[2 * i + 1];
    }
    for (int i = 0; i < i0; i++) {
        dst[i] = at(2 * i);
        dst[odd + i] = at(2 * i + 1);
    }
    for (int i = i1; i < pairs; i++) {
        dst[i] = at(2 * i);
        dst[odd + i] = at(2 * i + 1);
    }
    if (pw % 2)
        dst[odd - 1] = at(pw - 1);
}

using RowsFn = void (*)(const float*, int, float*, int, int, int, const float*, float);

RowsFn fixed_kernel(const ConvGeometry& g)
{
    if (g.kernel_w != g.kernel_h || g.dilation_w != 1 || g.dilation_h != 1)
        return nullptr;
    if (g.kernel_w == 3)
        return g.stride_w == 1 ? conv3_s1 : g.stride_w == 2 ? conv3_s2 : nullptr;
    if (g.kernel_w == 5)
        return g.stride_w == 1 ? conv5_s1 : g.stride_w == 2 ? conv5_s2 : nullptr;
    return nullptr;
}

// Whole vectors per row, several rows at a time.
RowBlockFn row_block_kernel(const ConvGeometry& g, int outw, size_t in_plane, int lanes)
{
    if (g.kernel_w != g.kernel_h || g.dilation_w != 1 || g.dilation_h != 1 || outw < lanes)
        return nullptr;
    if (lanes == 16 && g.stride_w == 1) {
        if (const RowBlockFn avx512 = depthwise_rows_avx512(g.kernel_w, g.stride_h))
            return avx512;
    }
    // Stride 2 across splits each input row's columns first: planes beyond the caches (detection's
    // first 480 x 368) come from memory at the same speed either way, and the split pass costs.
    if (g.stride_w == 2 && in_plane > 65536)
        return nullptr;
    const int s = g.stride_w * 4 + g.stride_h;
    const int i = s == 5 ? 0 : s == 6 ? 1 : s == 9 ? 2 : s == 10 ? 3 : -1;
    if (i < 0 || (g.kernel_w != 3 && g.kernel_w != 5))
        return nullptr;
    const RowBlockFn k3[] = {rows3_s1, rows3_s1x2, rows3_s2x1, rows3_s2};
    const RowBlockFn k5[] = {rows5_s1, rows5_s1x2, rows5_s2x1, rows5_s2};
    return g.kernel_w == 3 ? k3[i] : k5[i];
}

} // namespace

// Input rows [r0, r0 + rows) of the padded plane, built into buf (pw = in.w + left + right wide);
// with `split` each row's even columns, then its odd ones.
static void pad_rows(const float* src, const ConstPlanes& in, const Padding& pad, int r0, int rows, float* buf,
                     bool split)
{
    const int pw = in.w + pad.left + pad.right;
    for (int r = 0; r < rows; r++) {
        float* d = buf + (size_t)r * pw;
        const int iy = r0 + r - pad.top;
        if (iy < 0 || iy >= in.h) {
            std::fill(d, d + pw, pad.value);
            continue;
        }
        const float* row = src + (size_t)iy * in.w;
        if (split) {
            split_padded_row(row, in.w, pad.left, pw, pad.value, d);
            continue;
        }
        std::fill(d, d + pad.left, pad.value);
        std::copy(row, row + in.w, d + pad.left);
        std::fill(d + pad.left + in.w, d + pw, pad.value);
    }
}

// A hard-swish that the row-block kernels apply as they store: alpha, beta and the lower bound.
static bool fused_hard_swish(const Activation& act, float hs[3])
{
    const ActivationChoice c = choose_activation(act);
    if (c.kind != ActivationChoice::HardSwish)
        return false;
    std::copy(c.p, c.p + 3, hs);
    return true;
}

// The edge strips of a band read in place: vectors left of the border read padded columns
// [0, left_w), those from right_begin on [right_begin, right_begin + right_w); each strip row holds
// both, left_w + right_w floats.
struct EdgeColumns {
    int left_w = 0, right_begin = INT_MAX, right_w = 0;
    StripColumns left{}, right{};
};

// Padded columns [c0, c0 + n) of a row of in_w after `left` pad columns, at strip column d0.
static StripColumns strip_columns(int in_w, int left, int c0, int n, int d0)
{
    const int a = std::clamp(left - c0, 0, n);
    const int e = std::clamp(left + in_w - c0, a, n);
    return e > a ? StripColumns{c0 + a - left, d0 + a, e - a} : StripColumns{0, d0, 0};
}

static EdgeColumns edge_columns(int in_w, int left, int outw, int kernel, int lanes)
{
    const int span = lanes + kernel - 1; // the columns one vector's taps cover
    EdgeColumns e;
    const auto vector_at = [&](int x) {
        if (x < left)
            e.left_w = x + span;
        else if (x - left + span > in_w && e.right_begin == INT_MAX)
            e.right_begin = x;
    };
    int x = 0;
    for (; x + lanes <= outw; x += lanes)
        vector_at(x);
    if (x < outw)
        vector_at(outw - lanes);
    if (e.right_begin != INT_MAX)
        e.right_w = outw + kernel - 1 - e.right_begin;
    e.left = strip_columns(in_w, left, 0, e.left_w, 0);
    e.right = strip_columns(in_w, left, e.right_begin == INT_MAX ? 0 : e.right_begin, e.right_w, e.left_w);
    return e;
}

void convolution_depthwise(const ConstPlanes& in, const Padding& pad, const Planes& out, const float* weight,
                           const float* bias, const ConvGeometry& g, const Activation& act,
                           int num_threads)
{
    const int kk = g.kernel_w * g.kernel_h;
    static const int lanes = kernel_lanes();
    const RowBlockFn blocked = row_block_kernel(g, out.w, (size_t)in.w * in.h, lanes);
    const RowsFn fixed = blocked ? nullptr : fixed_kernel(g);
    float hs[3];
    const bool fused = blocked && fused_hard_swish(act, hs);
    // Written over its input (same plane size): each channel is copied out whole first, so no
    // band reads rows another band has already overwritten.
    const bool in_place = in.data == out.data;
    // Stride 2 across reads each band with its columns split into even and odd.
    const bool split = blocked && g.stride_w == 2;
    // Stride 1 across reads the input where it lies: rows outside the plane from one row of pad
    // values, and the vectors whose taps cross the left or right border from strips of just
    // those columns. That measured faster than copying each band's padded rows first, in every
    // build, once AVX-512's 5 x 5 blocks no longer waited on their sums.
    const bool direct = blocked && g.stride_w == 1 && !in_place;
    const bool padded = !direct && (in_place || split || pad.left || pad.right || pad.top || pad.bottom);
    const int pw = in.w + pad.left + pad.right;
    const int odd = split ? (pw + 1) / 2 : 0;
    // Bands of rows keep the activation on data still in cache, and give the threads enough
    // pieces when there are few channels. Any other border is read from each band's padded
    // input rows, built in a small buffer instead of a padded copy of the whole blob. The
    // row-block kernels get bands of whole blocks.
    int band = in_place ? out.h : std::max(1, std::min(out.h, 8192 / std::max(out.w, 1)));
    const int rows_per_block = block_rows(g.kernel_h, lanes);
    if (blocked && band < out.h && band > rows_per_block)
        band -= band % rows_per_block;
    const int bands = (out.h + band - 1) / band;
    const int items = out.c * bands;
    const int ext_h = extent(g.kernel_h, g.dilation_h);
    const size_t band_rows = (size_t)(band - 1) * g.stride_h + ext_h;
    const EdgeColumns edge = direct ? edge_columns(in.w, pad.left, out.w, g.kernel_w, lanes) : EdgeColumns{};
    const int edge_pitch = edge.left_w + edge.right_w;
    const size_t buf_size = padded ? band_rows * pw : direct ? band_rows * edge_pitch + in.w : 0;
    // Stride-1 planes narrower than one vector would run all in a scalar tail, so a whole band
    // runs as one row over the input pitch.
    const bool flat = fixed && g.stride_w == 1 && g.stride_h == 1 && out.w < 16;
    // The row-block kernels take a pointer to each input row of the band and to its edge strip.
    const size_t pointers = blocked ? 2 * band_rows : 0;
    const size_t pointer_floats = (pointers * sizeof(float*) + 63) / 64 * 64 / sizeof(float);
    const size_t tmp_size = flat ? (size_t)band * pw : 0;
#pragma omp parallel num_threads(thread_count(num_threads, (double)kk * out.w * out.h * out.c))
    {
        float* buf = buf_size ? thread_scratch(0, buf_size) : nullptr;
        float* scratch1 = pointer_floats + tmp_size ? thread_scratch(1, pointer_floats + tmp_size) : nullptr;
        const float** row_at = (const float**)scratch1;
        const float** strip_at = row_at ? row_at + band_rows : nullptr;
        float* tmp = tmp_size ? scratch1 + pointer_floats : nullptr;
        // The strips' columns outside the row, and the pad row, hold the pad value throughout.
        float* pad_row = direct ? buf + band_rows * edge_pitch : nullptr;
        if (direct)
            std::fill(buf, buf + buf_size, pad.value);
#pragma omp for schedule(static)
        for (int item = 0; item < items; item++) {
            const int p = item / bands;
            const int y0 = (item % bands) * band;
            const int y1 = std::min(y0 + band, out.h);
            const int in_rows = (y1 - y0 - 1) * g.stride_h + ext_h;
            const float* src = in.data + (size_t)p * in.cstep;
            float* dst = out.data + (size_t)p * out.cstep + (size_t)y0 * out.w;
            const float* k = weight + (size_t)p * kk;
            const float b = bias ? bias[p] : 0.f;
            if (direct) {
                for (int r = 0; r < in_rows; r++) {
                    const int iy = y0 * g.stride_h - pad.top + r;
                    row_at[r] = iy >= 0 && iy < in.h ? src + (size_t)iy * in.w : pad_row;
                    strip_at[r] = buf + (size_t)r * edge_pitch;
                }
                if (edge_pitch)
                    build_edge_strips(row_at, in_rows, buf, edge_pitch, edge.left, edge.right);
                blocked({row_at, strip_at, pad.left, edge.right_begin, edge.left_w}, 0, dst, out.w, y1 - y0, k, b,
                        fused ? hs : nullptr, lanes);
                if (!fused)
                    activate(dst, (size_t)(y1 - y0) * out.w, act);
                continue;
            }
            if (padded) {
                pad_rows(src, in, pad, y0 * g.stride_h, in_rows, buf, split);
                src = buf;
            } else {
                src += (size_t)y0 * g.stride_h * in.w;
            }
            if (blocked) {
                for (int r = 0; r < in_rows; r++)
                    row_at[r] = src + (size_t)r * pw;
                blocked({row_at, row_at, 0, INT_MAX, 0}, odd, dst, out.w, y1 - y0, k, b, fused ? hs : nullptr, lanes);
            } else if (flat) {
                // The columns past out.w of each row are computed and dropped; the reads stay
                // within the band's input rows.
                const int rows = y1 - y0;
                fixed(src, pw, tmp, (rows - 1) * pw + out.w, 1, 1, k, b);
                for (int r = 0; r < rows; r++)
                    std::copy(tmp + (size_t)r * pw, tmp + (size_t)r * pw + out.w, dst + (size_t)r * out.w);
            } else if (fixed) {
                fixed(src, pw, dst, out.w, y1 - y0, g.stride_h, k, b);
            } else {
                conv_rows_general(src, pw, dst, out.w, y1 - y0, k, b, g);
            }
            if (!fused)
                activate(dst, (size_t)(y1 - y0) * out.w, act);
        }
    }
}

NN_KERNEL_CLONES void deconv_plane(const float* src, int inw, int inh, float* dst, int outw, const float* k,
                                   const ConvGeometry& g)
{
    for (int y = 0; y < inh; y++) {
        const float* irow = src + (size_t)y * inw;
        for (int ky = 0; ky < g.kernel_h; ky++) {
            float* orow = dst + (size_t)(y * g.stride_h + ky * g.dilation_h) * outw;
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const float kv = k[ky * g.kernel_w + kx];
                float* op = orow + kx * g.dilation_w;
                if (g.stride_w == 1) {
                    for (int x = 0; x < inw; x++)
                        op[x] += kv * irow[x];
                } else {
                    for (int x = 0; x < inw; x++)
                        op[x * g.stride_w] += kv * irow[x];
                }
            }
        }
    }
}

void deconvolution_depthwise(const ConstPlanes& in, const Planes& out, const float* weight,
                             const float* bias, const ConvGeometry& g, const Activation& act,
                             int num_threads)
{
    const int kk = g.kernel_w * g.kernel_h;
    const size_t plane = (size_t)out.w * out.h;
#pragma omp parallel for num_threads(thread_count(num_threads)) schedule(static)
    for (int p = 0; p < out.c; p++) {
        float* dst = out.data + (size_t)p * out.cstep;
        std::fill(dst, dst + plane, bias ? bias[p] : 0.f);
        deconv_plane(in.data + (size_t)p * in.cstep, in.w, in.h, dst, out.w, weight + (size_t)p * kk, g);
        activate(dst, plane, act);
    }
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
