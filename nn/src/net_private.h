#pragma once
#include <memory>
#include <vector>

#include "datareader.h"
#include "layer.h"
#include "ncnn/net.h"

namespace ncnn {

class NetPrivate {
public:
    struct LayerSlot {
        std::unique_ptr<Layer> layer;
        std::vector<int> bottoms;
        std::vector<int> tops;
    };
    struct BlobInfo {
        int producer = -1;
        // How many bottom references name this blob; lightmode frees it after the last.
        int consumers = 0;
    };

    std::vector<LayerSlot> layers;
    std::vector<BlobInfo> blobs;
    std::vector<int> input_indexes;
    std::vector<int> output_indexes;

    void clear();

    // The readers behind the public load calls, from any byte source (the fuzzer reads memory).
    static int load_param(Net& net, DataReader& dr);
    static int load_model(Net& net, DataReader& dr);
};

} // namespace ncnn
