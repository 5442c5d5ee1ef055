#pragma once
// Compute kernels behind the heavy layers. Layers prepare shapes, padding and cropping;
// the kernels only multiply and accumulate, and apply the fused activation.
#include <cstddef>

namespace ncnn {
namespace kernels {

// c planes of h rows of w floats; plane i starts at data + i * cstep (cstep >= w * h).
struct Planes {
    float* data;
    int w, h, c;
    size_t cstep;
};
struct ConstPlanes {
    const float* data;
    int w, h, c;
    size_t cstep;
};

// Fused activation: type 0 none, 1 ReLU, 2 leaky ReLU [slope], 3 clip [min, max],
// 4 sigmoid, 5 mish, 6 hard-swish [alpha, beta], and 7 swish (no file names it; the Swish layer uses it).
// Every type is defined for NaN (gives NaN) and for +-inf (gives the limit).
struct Activation {
    int type = 0;
    const float* params = nullptr;
    int nparams = 0;
};

// In place on n contiguous floats; single-threaded (callers parallelise over planes).
void activate(float* data, size_t n, const Activation& act);

// The mean (average) or the maximum of each of in.c planes into out[0 .. in.c). The maximum
// skips NaN; the mean does not.
void global_pool(const ConstPlanes& in, float* out, bool average, int num_threads);

// A pooling window: out[oy][ox] reads the window at (ox * stride_w - pad_left, oy * stride_h - pad_top),
// clipped to the plane. The average divides by the window's overlap with [lo_x, hi_x) x [lo_y, hi_y),
// counted in padded-plane coordinates (where the window starts at ox * stride_w), or by the whole
// window when count_pads.
struct PoolWindow {
    int kernel_w, kernel_h, stride_w, stride_h;
    int pad_left, pad_top;
    int lo_x, hi_x, lo_y, hi_y;
    bool count_pads;
};

// Maximum or average over each window of each of in.c planes; the caller sizes out. Taps add in
// row order, each row left to right, from 0 (the maximum from -FLT_MAX, skipping NaN); a window
// with nothing to divide by gives 0.
void pool_windows(const ConstPlanes& in, const Planes& out, const PoolWindow& window, bool average,
                  int num_threads);

// In place on `rows` contiguous rows of n floats, each e^(x - max) / sum. NaN or +inf anywhere in a
// row makes the whole row NaN. Single-threaded (callers parallelise over rows).
void softmax(float* data, size_t rows, size_t n);

// In place on n contiguous floats: (x - mean) / sqrt(variance + eps), then * gamma[i] + beta[i]
// when gamma is given (beta with it). Single-threaded (callers parallelise over groups).
void layer_norm(float* data, size_t n, const float* gamma, const float* beta, float eps);

struct ConvGeometry {
    int kernel_w, kernel_h;
    int stride_w, stride_h;
    int dilation_w, dilation_h;
};

// out[p] = act(bias[p] + sum over the group's input channels of in * weight).
// `in` is already padded; the caller sizes `out` (w = (in.w - ext_w) / stride_w + 1, ...).
// group 1: weight [out.c][in.c][kh][kw]. Otherwise grouped (depthwise when group == in.c == out.c):
// weight [group][out.c/group][in.c/group][kh][kw]. bias may be null.
void convolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                 const ConvGeometry& geometry, int group, const Activation& act, int num_threads);

// A border read on the fly around an unpadded input, so no padded copy is made. All sides >= 0
// (the layer resolves its SAME codes first).
struct Padding {
    int left = 0, right = 0, top = 0, bottom = 0;
    float value = 0.f;
};

// As above, with `in` unpadded: the caller sizes `out` from in.w + left + right, in.h + top + bottom.
// Both convolution entry points leave `out` untouched when its size does not fit the input.
// A group-1 convolution may pass its weights packed by pack_pointwise_weights as well, or instead
// (weight may then be null); grouped ones ignore `packed`. A 3x3 one that winograd_weights_suit
// may also pass `winograd`, its weights transformed once by winograd_transform_weights; without
// that or weight it takes the plain product.
void convolution(const ConstPlanes& in, const Padding& padding, const Planes& out, const float* weight,
                 const float* bias, const ConvGeometry& geometry, int group, const Activation& act,
                 int num_threads, const float* packed = nullptr, const float* winograd = nullptr);

// Weights [outc][depth] of a group-1 convolution (depth = inc * kh * kw) packed once for this CPU's
// product, so no call packs them again, into pointwise_packed_floats(outc, depth) floats.
size_t pointwise_packed_floats(int outc, int depth);
void pack_pointwise_weights(const float* weight, int outc, int depth, float* packed);

// The Winograd weights of a 3x3 convolution that winograd_weights_suit, transformed once and
// laid out for this CPU's product, in winograd_transformed_floats(outc, inc) floats.
bool winograd_weights_suit(int inc, int outc, const ConvGeometry& geometry, int group);
size_t winograd_transformed_floats(int outc, int inc);
void winograd_transform_weights(const float* weight, int outc, int inc, float* transformed);

// Transposed convolution to the full-size output, before any cropping:
// out.w = (in.w - 1) * stride_w + dilation_w * (kw - 1) + 1 (+ output padding, which stays bias only),
// out[p][y*sh + ky*dh][x*sw + kx*dw] += in[q][y][x] * weight[p][q][ky][kx], starting from bias[p],
// then act over the whole output. group 1: weight [out.c][in.c][kh][kw];
// grouped: weight [group][out.c/group][in.c/group][kh][kw]. bias may be null.
// `out` stays untouched when it is smaller than the full size.
void deconvolution(const ConstPlanes& in, const Planes& out, const float* weight, const float* bias,
                   const ConvGeometry& geometry, int group, const Activation& act, int num_threads);

// Row-major C[M][N] = A[M][K] * B[K][N], with leading dimensions lda, ldb, ldc (in floats).
// transA reads A as stored [K][M], transB reads B as stored [N][K]. C is overwritten.
void gemm(int M, int N, int K, const float* A, int lda, bool transA, const float* B, int ldb,
          bool transB, float* C, int ldc, int num_threads);

// Fully connected layer weights [N][K] packed once for this CPU's matrix product, so no call
// packs them again: N * K floats, in 64-byte aligned storage.
void pack_inner_product_weights(const float* weight, int N, int K, float* packed);

// out[t][n] = act(bias[n] + sum over k of in[t][k] * weight[n][k]) for T rows of K inputs, with
// leading dimensions ldin and ldout; weight as packed by pack_inner_product_weights. bias may be null.
void inner_product(const float* in, int T, int K, int ldin, const float* packed, int N, const float* bias,
                   const Activation& act, float* out, int ldout, int num_threads);

} // namespace kernels
} // namespace ncnn
