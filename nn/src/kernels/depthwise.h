#pragma once
#include "kernels.h"

namespace ncnn {
namespace kernels {
namespace detail {

// One kh x kw kernel per channel (group == in.c == out.c).
void convolution_depthwise(const ConstPlanes& in, const Padding& padding, const Planes& out, const float* weight,
                           const float* bias, const ConvGeometry& geometry, const Activation& act,
                           int num_threads);

void deconvolution_depthwise(const ConstPlanes& in, const Planes& out, const float* weight,
                             const float* bias, const ConvGeometry& geometry, const Activation& act,
                             int num_threads);

} // namespace detail
} // namespace kernels
} // namespace ncnn
