#pragma once
#include <memory>

#include "layer.h"

namespace ncnn {

// The layer types this runtime implements, by ncnn type index; null for any other index.
std::unique_ptr<Layer> create_layer(int typeindex);
const char* layer_type_name(int typeindex);

} // namespace ncnn
