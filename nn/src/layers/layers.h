/*
 * Declares one factory per layer type. Each factory hands the caller sole ownership of a fresh
 * Layer through std::unique_ptr. The matrix, normalisation, padding and pooling sources define
 * eight of these factories, each backed by an anonymous-namespace class.
 */
#pragma once
#include <memory>

#include "layer.h"

namespace ncnn {

// None of the factories take arguments; a layer gets its settings afterwards from load_param and,
// for layers with weights, from load_model.
std::unique_ptr<Layer> create_input();
std::unique_ptr<Layer> create_convolution();
std::unique_ptr<Layer> create_convolution_depthwise();
std::unique_ptr<Layer> create_deconvolution();
std::unique_ptr<Layer> create_deconvolution_depthwise();
std::unique_ptr<Layer> create_pooling();
std::unique_ptr<Layer> create_relu();
std::unique_ptr<Layer> create_clip();
std::unique_ptr<Layer> create_sigmoid();
std::unique_ptr<Layer> create_hardsigmoid();
std::unique_ptr<Layer> create_hardswish();
std::unique_ptr<Layer> create_swish();
std::unique_ptr<Layer> create_unaryop();
std::unique_ptr<Layer> create_binaryop();
std::unique_ptr<Layer> create_eltwise();
std::unique_ptr<Layer> create_concat();
std::unique_ptr<Layer> create_split();
std::unique_ptr<Layer> create_slice();
std::unique_ptr<Layer> create_crop();
std::unique_ptr<Layer> create_interp();
std::unique_ptr<Layer> create_reshape();
std::unique_ptr<Layer> create_flatten();
std::unique_ptr<Layer> create_squeeze();
std::unique_ptr<Layer> create_expanddims();
std::unique_ptr<Layer> create_permute();
std::unique_ptr<Layer> create_innerproduct();
std::unique_ptr<Layer> create_gemm();
std::unique_ptr<Layer> create_matmul();
std::unique_ptr<Layer> create_softmax();
std::unique_ptr<Layer> create_layernorm();
std::unique_ptr<Layer> create_batchnorm();
std::unique_ptr<Layer> create_padding();
std::unique_ptr<Layer> create_reduction();
std::unique_ptr<Layer> create_noop();

} // namespace ncnn
