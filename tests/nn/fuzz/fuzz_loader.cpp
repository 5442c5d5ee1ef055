// libFuzzer target for the binary param and weight readers.
// Input layout: u16 length of the param part, the param bytes, then the weight bytes.
// Built with NN_FUZZ_FORWARD, it also runs every loaded net on a small input (much slower); that build
// also lowers the blob bound (NN_MAX_BLOB_BYTES), so no pass can grow large or slow.
#include <cstddef>
#include <cstdint>

#include "datareader.h"
#include "log.h"
#include "net_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t param_size = (size_t)data[0] | ((size_t)data[1] << 8);
    data += 2;
    size -= 2;
    if (param_size > size)
        param_size = size;

    ncnn::g_log_muted = true;
    ncnn::Net net;
    net.opt.num_threads = 1;
    ncnn::MemoryReader param(data, param_size);
    if (ncnn::NetPrivate::load_param(net, param) != 0)
        return 0;
    ncnn::MemoryReader weights(data + param_size, size - param_size);
    ncnn::NetPrivate::load_model(net, weights);

#ifdef NN_FUZZ_FORWARD
    for (int out_blob : net.output_indexes()) {
        ncnn::Extractor run = net.create_extractor();
        for (int in : net.input_indexes())
            run.input(in, ncnn::Mat(5, 4, 3));
        ncnn::Mat result;
        run.extract(out_blob, result);
    }
#endif

    // A failed load must leave an empty net on which extraction fails cleanly.
    ncnn::Extractor ex = net.create_extractor();
    ncnn::Mat out;
    if (net.output_indexes().empty())
        ex.extract(0, out);
    return 0;
}
