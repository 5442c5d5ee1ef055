#pragma once
#include "kernels.h"

namespace ncnn {
namespace kernels {
namespace detail {

// True when a plain 3x3 stride-1 convolution is large enough for the Winograd path to pay.
bool winograd_suits(const ConstPlanes& in, const Planes& out, const ConvGeometry& g, int group);

// 3x3 stride-1 convolution by Winograd F(4x4, 3x3): 36 matrix products on transformed tiles
// instead of one on the unfolded input, a quarter of the multiplications.
// `transformed` (from winograd_transform_weights) replaces weight when set.
void convolution_winograd(const ConstPlanes& in, const Padding& pad, const Planes& out, const float* weight,
                          const float* transformed, const float* bias, const Activation& act, int num_threads);

} // namespace detail
} // namespace kernels
} // namespace ncnn
