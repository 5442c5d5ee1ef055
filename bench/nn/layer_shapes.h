#pragma once
// The timed layers of the PP-OCRv4 networks, as the converted files run them (blob shapes printed
// from real passes). Sizes are given relative to the network input so one table serves every
// input size; a layer's input is ceil(network input / div), as stride-2 layers with a border round up.
#include <vector>

namespace bench {

struct LayerShape {
    // "conv", "dw", "deconv"; "gemm" the InnerProduct layer on tokens rows, "fc" on one row (squeeze-excite);
    // "gpool" global average pooling of inc planes;
    // "softmax" over rows of tokens (inc heads, tokens x tokens each); "swish" on inc planes;
    // "swish_rows" on a 2-D blob of inc columns by tokens rows.
    const char* kind;
    int inc, outc;
    int kernel_w, kernel_h, stride_w, stride_h;
    int div_w, div_h; // input of the layer = ceil(network input / div)
    int repeat;
};

inline int scaled(int size, int div)
{
    return (size + div - 1) / div;
}

// Detection network (input H x W).
inline std::vector<LayerShape> detection_layers()
{
    return {
        {"conv", 3, 16, 3, 3, 2, 2, 1, 1, 1},
        {"dw", 16, 16, 3, 3, 1, 1, 2, 2, 1},
        {"conv", 16, 32, 1, 1, 1, 1, 2, 2, 1},
        {"dw", 32, 32, 3, 3, 2, 2, 2, 2, 1},
        {"conv", 32, 48, 1, 1, 1, 1, 4, 4, 1},
        {"dw", 48, 48, 3, 3, 1, 1, 4, 4, 1},
        {"conv", 48, 48, 1, 1, 1, 1, 4, 4, 1},
        {"dw", 48, 48, 3, 3, 2, 2, 4, 4, 1},
        {"conv", 48, 96, 1, 1, 1, 1, 8, 8, 1},
        {"dw", 96, 96, 3, 3, 1, 1, 8, 8, 1},
        {"conv", 96, 96, 1, 1, 1, 1, 8, 8, 1},
        {"dw", 96, 96, 3, 3, 2, 2, 8, 8, 1},
        {"conv", 96, 192, 1, 1, 1, 1, 16, 16, 1},
        {"dw", 192, 192, 5, 5, 1, 1, 16, 16, 4},
        {"conv", 192, 192, 1, 1, 1, 1, 16, 16, 4},
        {"dw", 192, 192, 5, 5, 2, 2, 16, 16, 1},
        {"conv", 192, 384, 1, 1, 1, 1, 32, 32, 1},
        {"dw", 384, 384, 5, 5, 1, 1, 32, 32, 3},
        {"conv", 384, 384, 1, 1, 1, 1, 32, 32, 3},
        {"conv", 48, 12, 1, 1, 1, 1, 4, 4, 1},
        {"conv", 96, 18, 1, 1, 1, 1, 8, 8, 1},
        {"conv", 192, 42, 1, 1, 1, 1, 16, 16, 1},
        {"conv", 384, 360, 1, 1, 1, 1, 32, 32, 1},
        {"conv", 360, 96, 1, 1, 1, 1, 32, 32, 1},
        {"conv", 42, 96, 1, 1, 1, 1, 16, 16, 1},
        {"conv", 18, 96, 1, 1, 1, 1, 8, 8, 1},
        {"conv", 12, 96, 1, 1, 1, 1, 4, 4, 1},
        {"conv", 96, 24, 3, 3, 1, 1, 32, 32, 1},
        {"conv", 96, 24, 3, 3, 1, 1, 16, 16, 1},
        {"conv", 96, 24, 3, 3, 1, 1, 8, 8, 1},
        {"conv", 96, 24, 3, 3, 1, 1, 4, 4, 2},
        {"deconv", 24, 24, 2, 2, 2, 2, 4, 4, 1},
        {"deconv", 24, 1, 2, 2, 2, 2, 2, 2, 1},
        // squeeze-and-excite pooling of the backbone and of both feature pyramids
        {"gpool", 192, 192, 0, 0, 0, 0, 32, 32, 1},
        {"gpool", 384, 384, 0, 0, 0, 0, 32, 32, 1},
        {"gpool", 96, 96, 0, 0, 0, 0, 32, 32, 1},
        {"gpool", 96, 96, 0, 0, 0, 0, 16, 16, 1},
        {"gpool", 96, 96, 0, 0, 0, 0, 8, 8, 1},
        {"gpool", 96, 96, 0, 0, 0, 0, 4, 4, 1},
        {"gpool", 24, 24, 0, 0, 0, 0, 32, 32, 1},
        {"gpool", 24, 24, 0, 0, 0, 0, 16, 16, 1},
        {"gpool", 24, 24, 0, 0, 0, 0, 8, 8, 1},
        {"gpool", 24, 24, 0, 0, 0, 0, 4, 4, 1},
    };
}

// The recognition network scales its 32 x W input to 48 x (W * 3 / 2) before the first layer.
struct NetInput {
    int w, h;
};
inline NetInput recognition_input(int line_width)
{
    return {line_width * 3 / 2, 48};
}

// Recognition network, relative to its scaled input; the SVTR products and attention use
// M = ceil(input width / 8) tokens.
inline std::vector<LayerShape> recognition_layers()
{
    return {
        {"conv", 3, 16, 3, 3, 2, 2, 1, 1, 1},
        {"dw", 16, 16, 3, 3, 1, 1, 2, 2, 1},
        {"conv", 16, 32, 1, 1, 1, 1, 2, 2, 1},
        {"dw", 32, 32, 3, 3, 1, 1, 2, 2, 1},
        {"conv", 32, 64, 1, 1, 1, 1, 2, 2, 1},
        {"dw", 64, 64, 3, 3, 1, 1, 2, 2, 1},
        {"conv", 64, 64, 1, 1, 1, 1, 2, 2, 1},
        {"dw", 64, 64, 3, 3, 1, 2, 2, 2, 1},
        {"conv", 64, 128, 1, 1, 1, 1, 2, 4, 1},
        {"dw", 128, 128, 3, 3, 1, 1, 2, 4, 1},
        {"conv", 128, 128, 1, 1, 1, 1, 2, 4, 1},
        {"dw", 128, 128, 3, 3, 2, 1, 2, 4, 1},
        {"conv", 128, 240, 1, 1, 1, 1, 4, 4, 1},
        {"dw", 240, 240, 5, 5, 1, 1, 4, 4, 4},
        {"conv", 240, 240, 1, 1, 1, 1, 4, 4, 4},
        {"dw", 240, 240, 5, 5, 1, 2, 4, 4, 1},
        {"gpool", 240, 240, 0, 0, 0, 0, 4, 8, 1},
        {"fc", 240, 60, 0, 0, 0, 0, 4, 8, 1},
        {"fc", 60, 240, 0, 0, 0, 0, 4, 8, 1},
        {"conv", 240, 480, 1, 1, 1, 1, 4, 8, 1},
        {"dw", 480, 480, 5, 5, 1, 1, 4, 8, 1},
        {"gpool", 480, 480, 0, 0, 0, 0, 4, 8, 1},
        {"fc", 480, 120, 0, 0, 0, 0, 4, 8, 1},
        {"fc", 120, 480, 0, 0, 0, 0, 4, 8, 1},
        {"conv", 480, 480, 1, 1, 1, 1, 4, 8, 1},
        {"dw", 480, 480, 5, 5, 1, 2, 4, 8, 1},
        {"conv", 480, 480, 1, 1, 1, 1, 4, 16, 1},
        {"dw", 480, 480, 5, 5, 1, 1, 4, 16, 1},
        {"conv", 480, 480, 1, 1, 1, 1, 4, 16, 1},
        {"conv", 480, 60, 3, 1, 1, 1, 8, 48, 1},
        {"swish", 60, 60, 0, 0, 0, 0, 8, 48, 2},
        {"conv", 60, 120, 1, 1, 1, 1, 8, 48, 1},
        {"swish", 120, 120, 0, 0, 0, 0, 8, 48, 2},
        // SVTR blocks: gemm "inc" = K, "outc" = N, M = tokens
        {"gemm", 120, 360, 0, 0, 0, 0, 8, 48, 2},
        {"softmax", 8, 8, 0, 0, 0, 0, 8, 48, 2},
        {"gemm", 120, 120, 0, 0, 0, 0, 8, 48, 2},
        {"gemm", 120, 240, 0, 0, 0, 0, 8, 48, 2},
        {"swish_rows", 240, 240, 0, 0, 0, 0, 8, 48, 2},
        {"gemm", 240, 120, 0, 0, 0, 0, 8, 48, 2},
        {"conv", 120, 480, 1, 1, 1, 1, 8, 48, 1},
        {"swish", 480, 480, 0, 0, 0, 0, 8, 48, 1},
        {"conv", 960, 60, 3, 1, 1, 1, 8, 48, 1},
        {"conv", 60, 120, 1, 1, 1, 1, 8, 48, 1},
        {"gemm", 120, 6625, 0, 0, 0, 0, 8, 48, 1},
    };
}

} // namespace bench
