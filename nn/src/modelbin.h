#pragma once
#include "datareader.h"
#include "ncnn/mat.h"

namespace ncnn {

// Sequential weight reader. type 0: flag word then f32, fp16 or codebook data; type 1: raw f32.
// An empty Mat means failure (message on stderr).
class ModelBin {
public:
    explicit ModelBin(DataReader& dr) : dr_(dr) {}

    Mat load(int w, int type);
    Mat load(int w, int h, int type);
    Mat load(int w, int h, int c, int type);

private:
    bool read_exact(void* buf, size_t size, const char* what);
    // w > 0 plain f32 values: all of type 1, and type 0 behind a zero or raw-scaled flag.
    Mat read_f32(int w);
    DataReader& dr_;
};

} // namespace ncnn
