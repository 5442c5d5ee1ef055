#include "winograd.h"

#include "kernel_util.h"
#include "sgemm.h"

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

// Padded input row iy (in padded coordinates) over columns [0, width), border as pad.value.
void padded_row(const ConstPlanes& in, const float* plane, const Padding& pad, int iy, int width, float* dst)
{
    const int y = iy - pad.top;
    if (y < 0 || y >= in.h) {
        std::fill(dst, dst + width, pad.value);
        return;
    }
    const float* src = plane + (size_t)y * in.w;
    const int a = std::min(width, pad.left);
    const int b = std::min(width, pad.left + in.w);
    std::fill(dst, dst + a, pad.value);
    std::copy(src, src + (b - a), dst + a);
    std::fill(dst + b, dst + width, pad.value);
}

// One tile row of one channel: 6 input rows of 4 * (tiles + 1) floats to V[36][..][t].
// `tmp` holds 12 rows of 4 * (tiles + 1) floats.
NN_KERNEL_CLONES void transform_input_row(float* const* rows, int tiles, float* __restrict tmp,
                                          float* __restrict v, size_t pos_stride)
{
    const int n = tiles + 1;
    const int width = 4 * n;
    const float* r0 = rows[0];
    const float* r1 = rows[1];
    const float* r2 = rows[2];
    const float* r3 = rows[3];
    const float* r4 = rows[4];
    const float* r5 = rows[5];
    // B^T down the rows: contiguous in x.
    float* __restrict t0 = tmp;
    float* __restrict t1 = t0 + width;
    float* __restrict t2 = t1 + width;
    float* __restrict t3 = t2 + width;
    float* __restrict t4 = t3 + width;
    float* __restrict t5 = t4 + width;
    // One loop per output row: six stores in one loop defeat the vectoriser's alias checks.
    for (int x = 0; x < width; x++)
        t0[x] = 4.f * r0[x] - 5.f * r2[x] + r4[x];
    for (int x = 0; x < width; x++)
        t1[x] = -4.f * (r1[x] + r2[x]) + r3[x] + r4[x];
    for (int x = 0; x < width; x++)
        t2[x] = 4.f * (r1[x] - r2[x]) - r3[x] + r4[x];
    for (int x = 0; x < width; x++)
        t3[x] = -2.f * (r1[x] - r3[x]) - r2[x] + r4[x];
    for (int x = 0; x < width; x++)
        t4[x] = 2.f * (r1[x] - r3[x]) - r2[x] + r4[x];
    for (int x = 0; x < width; x++)
        t5[x] = 4.f * r1[x] - 5.f * r3[x] + r5[x];
    // Split each row by x mod 4, so the step across a tile's six columns reads plain arrays
    // instead of overlapping strides.
    float* __restrict phases = tmp + 6 * width;
    for (int i = 0; i < 6; i++) {
        const float* __restrict s = tmp + (size_t)i * width;
        float* __restrict p0 = phases + (size_t)i * width;
        float* __restrict p1 = p0 + n;
        float* __restrict p2 = p1 + n;
        float* __restrict p3 = p2 + n;
        for (int t = 0; t < n; t++) {
            p0[t] = s[4 * t];
            p1[t] = s[4 * t + 1];
            p2[t] = s[4 * t + 2];
            p3[t] = s[4 * t + 3];
        }
    }
    for (int i = 0; i < 6; i++) {
        const float* __restrict c0 = phases + (size_t)i * width;
        const float* __restrict c1 = c0 + n;
        const float* __restrict c2 = c1 + n;
        const float* __restrict c3 = c2 + n;
        float* __restrict o0 = v + (size_t)(i * 6) * pos_stride;
        float* __restrict o1 = o0 + pos_stride;
        float* __restrict o2 = o1 + pos_stride;
        float* __restrict o3 = o2 + pos_stride;
        float* __restrict o4 = o3 + pos_stride;
        float* __restrict o5 = o4 + pos_stride;
        for (int t = 0; t < tiles; t++)
            o0[t] = 4.f * c0[t] - 5.f * c2[t] + c0[t + 1];
        for (int t = 0; t < tiles; t++)
            o1[t] = -4.f * (c1[t] + c2[t]) + c3[t] + c0[t + 1];
        for (int t = 0; t < tiles; t++)
            o2[t] = 4.f * (c1[t] - c2[t]) - c3[t] + c0[t + 1];
        for (int t = 0; t < tiles; t++)
            o3[t] = -2.f * (c1[t] - c3[t]) - c2[t] + c0[t + 1];
        for (int t = 0; t < tiles; t++)
            o4[t] = 2.f * (c1[t] - c3[t]) - c2[t] + c0[t + 1];
        for (int t = 0; t < tiles; t++)
            o5[t] = 4.f * c1[t] - 5.f * c3[t] + c1[t + 1];
    }
}

// One tile row of one output channel from M[36][..][t] to 4 output rows of 4 * tiles floats.
NN_KERNEL_CLONES void transform_output_row(const float* m, size_t pos_stride, int tiles, float* tmp, float* out,
                                           int width)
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
        for (int t = 0; t < tiles; t++)
            s0[t] = m0[t] + (m1[t] + m2[t]) + (m3[t] + m4[t]);
        for (int t = 0; t < tiles; t++)
            s1[t] = (m1[t] - m2[t]) + 2.f * (m3[t] - m4[t]);
        for (int t = 0; t < tiles; t++)
            s2[t] = (m1[t] + m2[t]) + 4.f * (m3[t] + m4[t]);
        for (int t = 0; t < tiles; t++)
            s3[t] = (m1[t] - m2[t]) + 8.f * (m3[t] - m4[t]) + m5[t];
    }
    // A^T across the columns j, into four output rows.
    for (int r = 0; r < 4; r++) {
        const float* s = tmp + (size_t)r * 6 * tiles;
        float* o = out + (size_t)r * width;
        for (int t = 0; t < tiles; t++) {
            const float m0 = s[t], m1 = s[tiles + t], m2 = s[2 * tiles + t];
            const float m3 = s[3 * tiles + t], m4 = s[4 * tiles + t], m5 = s[5 * tiles + t];
            const float a = m1 + m2, b = m1 - m2, c = m3 + m4, d = m3 - m4;
            o[4 * t] = m0 + a + c;
            o[4 * t + 1] = b + 2.f * d;
            o[4 * t + 2] = a + 4.f * c;
            o[4 * t + 3] = b + 8.f * d + m5;
        }
    }
}

} // namespace

bool winograd_suits(const ConstPlanes& in, const Planes& out, const ConvGeometry& g, int group)
{
    return group == 1 && g.kernel_w == 3 && g.kernel_h == 3 && g.stride_w == 1 && g.stride_h == 1
           && g.dilation_w == 1 && g.dilation_h == 1 && in.c >= 16 && out.c >= 8 && out.w >= 16 && out.h >= 8;
}

void convolution_winograd(const ConstPlanes& in, const Padding& pad, const Planes& out, const float* weight,
                          const float* bias, const Activation& act, int num_threads)
{
    const int inc = in.c, outc = out.c;
    const int tw = (out.w + 3) / 4, th = (out.h + 3) / 4;
    const int width = tw * 4 + 4;
    const int threads = thread_count(num_threads);

    float* u = thread_scratch(1, (size_t)36 * outc * inc);
    transform_weights(weight, outc, inc, u);

    // Each piece is a few tile rows, about 128 tiles, and every thread gets some.
    int rows = std::max(1, 128 / tw);
    rows = std::min(rows, std::max(1, (th + threads - 1) / threads));
    const int pieces = (th + rows - 1) / rows;
    const size_t max_tiles = (size_t)rows * tw;
    const size_t v_size = 36 * inc * max_tiles, m_size = 36 * (size_t)outc * max_tiles;
    const size_t work_size = 6 * (size_t)width + 12 * (size_t)width + 36 * (size_t)tw + 4 * (size_t)tw * 4;

#pragma omp parallel num_threads(threads)
    {
        float* buf = thread_scratch(0, v_size + m_size + work_size);
        float* v = buf;
        float* m = v + v_size;
        float* in_rows = m + m_size;
        float* tmp = in_rows + 6 * width;
        float* out_tmp = tmp + 12 * width;
        float* out_rows = out_tmp + 36 * tw;
#pragma omp for schedule(static)
        for (int piece = 0; piece < pieces; piece++) {
            const int tr0 = piece * rows;
            const int tr1 = std::min(th, tr0 + rows);
            const int tiles = (tr1 - tr0) * tw;
            // V[pos][q][t], t = tile index within the piece.
            for (int q = 0; q < inc; q++) {
                const float* plane = in.data + (size_t)q * in.cstep;
                for (int tr = tr0; tr < tr1; tr++) {
                    float* rp[6];
                    for (int r = 0; r < 6; r++) {
                        rp[r] = in_rows + (size_t)r * width;
                        padded_row(in, plane, pad, tr * 4 + r, width, rp[r]);
                    }
                    transform_input_row(rp, tw, tmp, v + (size_t)q * tiles + (size_t)(tr - tr0) * tw,
                                        (size_t)inc * tiles);
                }
            }
            for (int pos = 0; pos < 36; pos++)
                sgemm_serial(outc, tiles, inc, u + (size_t)pos * outc * inc, inc, false, v + (size_t)pos * inc * tiles,
                             tiles, false, m + (size_t)pos * outc * tiles, tiles);
            for (int p = 0; p < outc; p++) {
                float* dst = out.data + (size_t)p * out.cstep;
                const float b = bias ? bias[p] : 0.f;
                for (int tr = tr0; tr < tr1; tr++) {
                    transform_output_row(m + (size_t)p * tiles + (size_t)(tr - tr0) * tw, (size_t)outc * tiles, tw,
                                         out_tmp, out_rows, tw * 4);
                    const int y1 = std::min(out.h, tr * 4 + 4);
                    for (int y = tr * 4; y < y1; y++) {
                        float* o = dst + (size_t)y * out.w;
                        std::copy(out_rows + (size_t)(y - tr * 4) * tw * 4,
                                  out_rows + (size_t)(y - tr * 4) * tw * 4 + out.w, o);
                        bias_activate(o, out.w, b, act);
                    }
                }
            }
        }
    }
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
