/*
 * Maps ncnn type indices to layer names and factories through one static table, which create_layer
 * and layer_type_name both search with the same linear scan; an unknown index gives a null layer
 * or an empty name.
 */
#include "layer_registry.h"

#include "layers/layers.h"

namespace ncnn {

namespace {

struct LayerType {
    // The ncnn type index that find matches against.
    int index;
    const char* name;
    // Factory returning a new layer instance, before load_param and load_model.
    std::unique_ptr<Layer> (*create)();
};

// The supported layer types, by ncnn's type index. The model converter emits only these.
const LayerType kLayerTypes[] = {
    {2, "BatchNorm", create_batchnorm},
    {5, "Concat", create_concat},
    {6, "Convolution", create_convolution},
    {7, "Crop", create_crop},
    {8, "Deconvolution", create_deconvolution},
    {10, "Eltwise", create_eltwise},
    {14, "Flatten", create_flatten},
    {15, "InnerProduct", create_innerproduct},
    {16, "Input", create_input},
    {21, "Pooling", create_pooling},
    {25, "Reduction", create_reduction},
    {26, "ReLU", create_relu},
    {27, "Reshape", create_reshape},
    {30, "Sigmoid", create_sigmoid},
    {31, "Slice", create_slice},
    {32, "Softmax", create_softmax},
    {33, "Split", create_split},
    {40, "BinaryOp", create_binaryop},
    {41, "UnaryOp", create_unaryop},
    {42, "ConvolutionDepthWise", create_convolution_depthwise},
    {43, "Padding", create_padding},
    {44, "Squeeze", create_squeeze},
    {45, "ExpandDims", create_expanddims},
    {47, "Permute", create_permute},
    {50, "Interp", create_interp},
    {51, "DeconvolutionDepthWise", create_deconvolution_depthwise},
    {54, "Clip", create_clip},
    {65, "HardSigmoid", create_hardsigmoid},
    {67, "HardSwish", create_hardswish},
    {68, "Noop", create_noop},
    {73, "Swish", create_swish},
    {74, "Gemm", create_gemm},
    {76, "LayerNorm", create_layernorm},
    {87, "MatMul", create_matmul},
};

// Linear scan in table order, so the first entry with a matching index wins; null when none
// matches.
const LayerType* find(int typeindex)
{
    for (const LayerType& t : kLayerTypes)
        if (t.index == typeindex)
            return &t;
    return nullptr;
}

} // namespace

std::unique_ptr<Layer> create_layer(int typeindex)
{
    const LayerType* t = find(typeindex);
    // Each call builds a separate instance.
    return t ? t->create() : nullptr;
}

const char* layer_type_name(int typeindex)
{
    const LayerType* t = find(typeindex);
    // An unknown index gives the empty string, never null.
    return t ? t->name : "";
}

} // namespace ncnn
