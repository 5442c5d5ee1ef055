#include "winograd.h"

#include "kernel_util.h"
#include "pointwise.h"

#include <vector>

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

// Weights to the 6x6 domain: U = G g G^T, stored [36][outc][inc].
void transform_weights(const float* weight, int outc, int inc, float* u)
{
    static const float G[6][3] = {{1.f / 4, 0.f, 0.f},           {-1.f / 6, -1.f / 6, -1.f / 6},
                                  {-1.f / 6, 1.f / 6, -1.f / 6}, {1.f / 24, 1.f / 12, 1.f / 6},
                                  {1.f / 24, -1.f / 12, 1.f / 6}, {0.f, 0.f, 1.f}};
    const size_t plane = (size_t)outc * inc;
    for (int p = 0; p < outc; p++) {
        for (int q = 0; q < inc; q++) {
            const float* k = weight + ((size_t)p * inc + q) * 9;
            float gk[6][3];
            for (int i = 0; i < 6; i++)
                for (int c = 0; c < 3; c++)
                    gk[i][c] = G[i][0] * k[c] + G[i][1] * k[3 + c] + G[i][2] * k[6 + c];
            for (int i = 0; i < 6; i++)
                for (int j = 0; j < 6; j++)
                    u[(i * 6 + j) * plane + (size_t)p * inc + q] =
                        gk[i][0] * G[j][0] + gk[i][1] * G[j][1] + gk[i][2] * G[j][2];
        }
    }
}

// B^T down six rows, one output row each; restrict parameters, which GCC keeps through inlining,
// let one loop store all six without run-time alias checks.
NN_INLINE void rows_step(const float* __restrict r0, const float* __restrict r1, const float* __restrict r2,
                         const float* __restrict r3, const float* __restrict r4, const float* __restrict r5,
                         float* __restrict t0, float* __restrict t1, float* __restrict t2, float* __restrict t3,
                         float* __restrict t4, float* __restrict t5, int n)
{
    for (int x = 0; x < n; x++) {
        const float a = r1[x] - r3[x], b = r4[x] - r2[x];
        t0[x] = 4.f * r0[x] - 5.f * r2[x] + r4[x];
        t1[x] = -4.f * (r1[x] + r2[x]) + r3[x] + r4[x];
        t2[x] = 4.f * (r1[x] - r2[x]) - r3[x] + r4[x];
        t3[x] = b - 2.f * a;
        t4[x] = b + 2.f * a;
        t5[x] = 4.f * r1[x] - 5.f * r3[x] + r5[x];
    }
}

// B^T across a tile's six columns, from the row split by x mod 4 (c0 .. c3): rows_step's arithmetic
// on c0 .. c3 of this tile and c0, c1 of the next. Written out, because rows_step handed the
// shifted rows as pointers of their own ran about 5 % slower.
NN_INLINE void columns_step(const float* __restrict c0, const float* __restrict c1, const float* __restrict c2,
                            const float* __restrict c3, float* __restrict o0, float* __restrict o1,
                            float* __restrict o2, float* __restrict o3, float* __restrict o4, float* __restrict o5,
                            int tiles)
{
    for (int t = 0; t < tiles; t++) {
        const float a = c1[t] - c3[t], b = c0[t + 1] - c2[t];
        o0[t] = 4.f * c0[t] - 5.f * c2[t] + c0[t + 1];
        o1[t] = -4.f * (c1[t] + c2[t]) + c3[t] + c0[t + 1];
        o2[t] = 4.f * (c1[t] - c2[t]) - c3[t] + c0[t + 1];
        o3[t] = b - 2.f * a;
        o4[t] = b + 2.f * a;
        o5[t] = 4.f * c1[t] - 5.f * c3[t] + c1[t + 1];
    }
}

// Each tile row of a block takes a whole number of vectors in V and M: the transforms then run
// whole vectors, their extra lanes computed from the scratch rows and never read, and the product
// mostly whole vectors too (it rounds up to them anyway).
inline int row_tiles(int cols)
{
    // The widest vector that wastes at most an eighth of the row.
    for (int align : {16, 8})
        if ((cols + align - 1) / align * align - cols <= cols / 8)
            return (cols + align - 1) / align * align;
    return (cols + 3) / 4 * 4;
}

// Layout of the input transform's scratch for blocks up to `cols` tiles wide: six rows of B^T
// down the input, then the same six split by x mod 4 into four arrays each, `phase` floats apart
// (the column step reads one past a row's tiles).
struct InputScratch {
    int phase, row;
    explicit InputScratch(int cols) : phase(row_tiles(cols) + 4), row(4 * phase) {}
    size_t floats() const { return (size_t)12 * row; }
};

// The columns of the first six scratch rows outside the block's real columns [a, b) see the pad
// value in every input row; nothing else writes them, so once per block does.
void fill_input_borders(float* tmp, const InputScratch& layout, int a, int b, int cols, float pad)
{
    float border[6];
    rows_step(&pad, &pad, &pad, &pad, &pad, &pad, border, border + 1, border + 2, border + 3, border + 4, border + 5,
              1);
    const int width = 4 * cols + 4;
    for (int i = 0; i < 6; i++) {
        float* t = tmp + (size_t)i * layout.row;
        std::fill(t, t + a, border[i]);
        std::fill(t + b, t + width, border[i]);
    }
}

// One tile row of one channel: 6 input rows to V[36][..][t], `count` (row_tiles of the row's
// tiles) entries per position. rows[r] holds the real columns [a, b) of padded
// row r from its element 0 (the input, or a row of pad values); fill_input_borders has set the
// others in `tmp`.
NN_KERNEL_CLONES void transform_input_row(const float* const* rows, int a, int b, const InputScratch& layout,
                                          float* __restrict tmp, float* __restrict v, size_t pos_stride, int count)
{
    const int phase = layout.phase, width = layout.row;
    const int real = b - a;
    // B^T down the rows: contiguous in x.
    float* __restrict t0 = tmp + a;
    float* __restrict t1 = t0 + width;
    float* __restrict t2 = t1 + width;
    float* __restrict t3 = t2 + width;
    float* __restrict t4 = t3 + width;
    float* __restrict t5 = t4 + width;
    rows_step(rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], t0, t1, t2, t3, t4, t5, real);
    // Split each row by x mod 4, so the step across a tile's six columns reads plain arrays
    // instead of overlapping strides.
    float* __restrict phases = tmp + 6 * width;
    for (int i = 0; i < 6; i++) {
        const float* __restrict s = tmp + (size_t)i * width;
        float* __restrict p0 = phases + (size_t)i * width;
        float* __restrict p1 = p0 + phase;
        float* __restrict p2 = p1 + phase;
        float* __restrict p3 = p2 + phase;
        for (int t = 0; t < count; t++) {
            p0[t] = s[4 * t];
            p1[t] = s[4 * t + 1];
            p2[t] = s[4 * t + 2];
            p3[t] = s[4 * t + 3];
        }
        p0[count] = s[4 * count];
        p1[count] = s[4 * count + 1];
    }
    for (int i = 0; i < 6; i++) {
        const float* __restrict c0 = phases + (size_t)i * width;
        const float* __restrict c1 = c0 + phase;
        const float* __restrict c2 = c1 + phase;
        const float* __restrict c3 = c2 + phase;
        float* __restrict o0 = v + (size_t)(i * 6) * pos_stride;
        float* __restrict o1 = o0 + pos_stride;
        float* __restrict o2 = o1 + pos_stride;
        float* __restrict o3 = o2 + pos_stride;
        float* __restrict o4 = o3 + pos_stride;
        float* __restrict o5 = o4 + pos_stride;
        columns_step(c0, c1, c2, c3, o0, o1, o2, o3, o4, o5, count);
    }
}

// A^T over six rows of M into four, in one loop (restrict parameters, as above).
NN_INLINE void output_rows_step(const float* __restrict m0, const float* __restrict m1, const float* __restrict m2,
                                const float* __restrict m3, const float* __restrict m4, const float* __restrict m5,
                                float* __restrict s0, float* __restrict s1, float* __restrict s2,
                                float* __restrict s3, int tiles)
{
    for (int t = 0; t < tiles; t++) {
        const float a = m1[t] + m2[t], b = m1[t] - m2[t], c = m3[t] + m4[t], d = m3[t] - m4[t];
        s0[t] = m0[t] + a + c;
        s1[t] = b + 2.f * d;
        s2[t] = a + 4.f * c;
        s3[t] = b + 8.f * d + m5[t];
    }
}

// A^T across the six columns of tile t (s holds them `tiles` apart) into its four outputs.
NN_INLINE void output_columns(const float* s, int tiles, int t, float* o)
{
    const float m0 = s[t], m1 = s[tiles + t], m2 = s[2 * tiles + t];
    const float m3 = s[3 * tiles + t], m4 = s[4 * tiles + t], m5 = s[5 * tiles + t];
    const float a = m1 + m2, b = m1 - m2, c = m3 + m4, d = m3 - m4;
    o[0] = m0 + a + c;
    o[1] = b + 2.f * d;
    o[2] = a + 4.f * c;
    o[3] = b + 8.f * d + m5;
}

// One tile row of one output channel from M[36][..][t] to `rows` (<= 4) output rows of out_w
// floats, `stride` apart, each started from bias and activated while still in cache. The first
// step runs over all `tiles` (row_tiles) of the row in M.
NN_KERNEL_CLONES void transform_output_row(const float* m, size_t pos_stride, int tiles, float* tmp, float* out,
                                           size_t stride, int out_w, int rows, float bias, const Activation& act)
{
    // A^T over the tile rows i, for each column j: tmp[a][j][t].
    for (int j = 0; j < 6; j++) {
        const float* m0 = m + (size_t)j * pos_stride;
        const float* m1 = m0 + 6 * pos_stride;
        const float* m2 = m0 + 12 * pos_stride;
        const float* m3 = m0 + 18 * pos_stride;
        const float* m4 = m0 + 24 * pos_stride;
        const float* m5 = m0 + 30 * pos_stride;
        float* s0 = tmp + (size_t)j * tiles;
        float* s1 = s0 + 6 * tiles;
        float* s2 = s0 + 12 * tiles;
        float* s3 = s0 + 18 * tiles;
        output_rows_step(m0, m1, m2, m3, m4, m5, s0, s1, s2, s3, tiles);
    }
    // A^T across the columns j, straight into the output rows; a last partial tile goes through
    // a few floats on the stack.
    const int whole = out_w / 4, rest = out_w - 4 * whole;
    for (int r = 0; r < rows; r++) {
        const float* s = tmp + (size_t)r * 6 * tiles;
        float* o = out + (size_t)r * stride;
        for (int t = 0; t < whole; t++)
            output_columns(s, tiles, t, o + 4 * t);
        if (rest) {
            float last[4];
            output_columns(s, tiles, whole, last);
            std::copy(last, last + rest, o + 4 * whole);
        }
        bias_activate(o, out_w, bias, act);
    }
}

// V and M of one block within about this many bytes, which keeps them in a 1 MiB level-2
// cache beside the weights and input rows passing through; V holds at most this many input
// channels at a time. Against blocks of all channels in 2 MiB, they cut the level-3 traffic of
// writing V and reading it back, the input transform's main cost.
constexpr size_t kBlockBytes = size_t(768) << 10;
constexpr int kDepthPart = 32;

} // namespace

// U, then each of its 36 [outc][inc] blocks packed for the pointwise product: `scratch` takes the
// plain U.
void transform_pack_weights(const float* weight, int outc, int inc, float* scratch, float* packed)
{
    transform_weights(weight, outc, inc, scratch);
    const size_t plane = (size_t)outc * inc, block = pointwise_packed_floats(outc, inc);
    for (int pos = 0; pos < 36; pos++)
        pointwise_pack(scratch + pos * plane, outc, inc, packed + pos * block);
}

bool winograd_suits(const ConstPlanes& in, const Planes& out, const ConvGeometry& g, int group)
{
    return winograd_weights_suit(in.c, out.c, g, group) && out.w >= 16 && out.h >= 8;
}

void convolution_winograd(const ConstPlanes& in, const Padding& pad, const Planes& out, const float* weight,
                          const float* transformed, const float* bias, const Activation& act, int num_threads)
{
    const int inc = in.c, outc = out.c;
    const int tw = (out.w + 3) / 4, th = (out.h + 3) / 4;
    const int threads = thread_count(num_threads);
    const size_t u_size = (size_t)36 * outc * inc, u_block = pointwise_packed_floats(outc, inc);

    const float* u = transformed;
    if (!u) {
        float* packed = thread_scratch(1, 36 * u_block);
        float* plain = thread_scratch(0, u_size);
        if (!packed || !plain)
            return;
        transform_pack_weights(weight, outc, inc, plain, packed);
        u = packed;
    }

    // One piece of tile rows a thread, as even as whole rows allow: pieces of about 128 tiles
    // left the last threads with a short piece or none (120x92 has 23 tile rows).
    const int pieces = std::min(th, threads);
    // A piece runs in blocks of whole tile rows, or parts of one on wide planes, and a block in
    // parts of the input channels when its V for all of them would not leave room for M in
    // the cache: V then stays there from the input transform to the product, and M takes the
    // sums of each part in turn.
    const auto tiles_within = [&](int channels) {
        return std::max(8, (int)(kBlockBytes / (36 * sizeof(float) * (size_t)(channels + outc))));
    };
    const int piece_tiles = (th + pieces - 1) / pieces * row_tiles(tw);
    const int parts = piece_tiles <= tiles_within(inc) ? 1 : (inc + kDepthPart - 1) / kDepthPart;
    const int depth = (inc + parts - 1) / parts;
    const int block_target = tiles_within(depth);
    const int col_blocks = (tw + block_target - 1) / block_target;
    const int block_cols = (tw + col_blocks - 1) / col_blocks;
    const int block_rows = std::max(1, std::min((th + pieces - 1) / pieces, block_target / block_cols));
    const size_t max_tiles = (size_t)block_rows * row_tiles(block_cols);
    const int block_width = 4 * block_cols + 4;
    const InputScratch layout(block_cols);
    const size_t v_size = 36 * (size_t)depth * max_tiles, m_size = 36 * (size_t)outc * max_tiles;
    const size_t work_size = (size_t)block_width + layout.floats() + 36 * (size_t)row_tiles(block_cols);

#pragma omp parallel num_threads(threads)
    {
        float* buf = thread_scratch(0, v_size + m_size + work_size);
        float* v = buf;
        float* m = v + v_size;
        float* pad_row = m + m_size;
        float* tmp = pad_row + block_width;
        float* out_tmp = tmp + layout.floats();
        if (buf) {
            std::fill(pad_row, pad_row + block_width, pad.value);
            // The lanes past a row's columns are computed but never used; zeros keep them tame.
            std::fill(tmp, tmp + layout.floats(), 0.f);
        }
#pragma omp for schedule(static)
        for (int piece = 0; piece < pieces; piece++) {
            if (!buf)
                continue;
            const int piece_begin = (int)((long)piece * th / pieces);
            const int piece_end = (int)((long)(piece + 1) * th / pieces);
            // The piece's rows in even blocks, rather than full ones and a short last one.
            const int blocks = (piece_end - piece_begin + block_rows - 1) / block_rows;
            const int rows = (piece_end - piece_begin + blocks - 1) / blocks;
            for (int tr0 = piece_begin; tr0 < piece_end; tr0 += rows)
                for (int c0 = 0; c0 < tw; c0 += block_cols) {
                    const int tr1 = std::min(piece_end, tr0 + rows);
                    const int cols = std::min(block_cols, tw - c0);
                    const int stride = row_tiles(cols), tiles = (tr1 - tr0) * stride;
                    // Padded columns [x0, x0 + 4 * cols + 4) of the block; [a, b) of them are real.
                    const int x0 = 4 * c0;
                    const int a = std::max(0, std::min(4 * cols + 4, pad.left - x0));
                    const int b = std::max(a, std::min(4 * cols + 4, pad.left + in.w - x0));
                    const int first = b > a ? x0 + a - pad.left : 0;
                    fill_input_borders(tmp, layout, a, b, cols, pad.value);
                    // V[pos][q - k0][t] for the channels [k0, k1) of one part, t = tile index within the block.
                    const int y0 = std::max(0, tr0 * 4 - pad.top), y1 = std::min(in.h, tr1 * 4 + 2 - pad.top);
                    const size_t chunk = y1 > y0 ? (size_t)(y1 - y0) * in.w : 0;
                    for (int k0 = 0; k0 < inc; k0 += depth) {
                        const int k1 = std::min(inc, k0 + depth);
                        for (int q = k0; q < k1; q++) {
                            const float* plane = in.data + (size_t)q * in.cstep;
                            // The next channel's rows are a jump away, which the hardware prefetcher
                            // does not foresee; asking for them now hides the memory latency.
                            if (q + 1 < inc) {
                                const char* next = (const char*)(plane + in.cstep + (size_t)y0 * in.w);
                                for (size_t off = 0; off < chunk * sizeof(float); off += 64)
                                    __builtin_prefetch(next + off);
                            }
                            for (int tr = tr0; tr < tr1; tr++) {
                                const float* rp[6];
                                for (int r = 0; r < 6; r++) {
                                    const int y = tr * 4 + r - pad.top;
                                    rp[r] = y >= 0 && y < in.h ? plane + (size_t)y * in.w + first : pad_row;
                                }
                                transform_input_row(rp, a, b, layout, tmp,
                                                    v + (size_t)(q - k0) * tiles + (size_t)(tr - tr0) * stride,
                                                    (size_t)(k1 - k0) * tiles, stride);
                            }
                        }
                        // Bias and activation come after the output transform, not in these products.
                        for (int pos = 0; pos < 36; pos++)
                            pointwise_depth(outc, tiles, inc, k0, k1, u + pos * u_block,
                                            v + (size_t)pos * (k1 - k0) * tiles, tiles, m + (size_t)pos * outc * tiles,
                                            tiles, k0 > 0);
                    }
                    const int out_w = std::min(out.w - x0, 4 * cols);
                    for (int p = 0; p < outc; p++) {
                        float* dst = out.data + (size_t)p * out.cstep + x0;
                        const float bp = bias ? bias[p] : 0.f;
                        for (int tr = tr0; tr < tr1; tr++)
                            transform_output_row(m + (size_t)p * tiles + (size_t)(tr - tr0) * stride,
                                                 (size_t)outc * tiles, stride, out_tmp, dst + (size_t)tr * 4 * out.w,
                                                 (size_t)out.w, out_w, std::min(4, out.h - tr * 4), bp, act);
                    }
                }
        }
    }
}

} // namespace detail

bool winograd_weights_suit(int inc, int outc, const ConvGeometry& g, int group)
{
    return group == 1 && g.kernel_w == 3 && g.kernel_h == 3 && g.stride_w == 1 && g.stride_h == 1
           && g.dilation_w == 1 && g.dilation_h == 1 && inc >= 16 && outc >= 8;
}

size_t winograd_transformed_floats(int outc, int inc)
{
    return 36 * detail::pointwise_packed_floats(outc, inc);
}

void winograd_transform_weights(const float* weight, int outc, int inc, float* transformed)
{
    std::vector<float> u((size_t)36 * outc * inc);
    detail::transform_pack_weights(weight, outc, inc, u.data(), transformed);
}

} // namespace kernels
} // namespace ncnn
