#pragma once
// Writes small binary param and weight files for tests and loads them into a Net.
#include <ncnn/net.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nntest {

// One param entry: an int, a float, or an array of either.
struct Param {
    int id;
    std::vector<int32_t> words;
    bool array;
};
Param I(int id, int value);
Param F(int id, float value);
Param Is(int id, const std::vector<int>& values);
Param Fs(int id, const std::vector<float>& values);

using Bytes = std::vector<unsigned char>;

class NetBuilder {
public:
    NetBuilder& layer(int type, const std::vector<int>& bottoms, const std::vector<int>& tops,
                      const std::vector<Param>& params = {});
    // A weight buffer with the f32 flag word, or raw without one.
    NetBuilder& typed(const std::vector<float>& values);
    NetBuilder& raw(const std::vector<float>& values);

    // blob_count defaults to the highest blob index + 1.
    Bytes param_bytes(int blob_count = -1) const;
    const Bytes& weight_bytes() const { return weights_; }
    // Loads both files into net; the first non-zero return, or 0.
    int load(ncnn::Net& net) const;

private:
    Bytes params_;
    Bytes weights_;
    int layer_count_ = 0;
    int max_blob_ = -1;
};

// A file in a per-process temporary directory; returns its path.
std::string write_temp_file(const std::string& name, const Bytes& bytes);

void append_i32(Bytes& out, int32_t v);
void append_f32(Bytes& out, float v);

// Mats from values in logical order (c, d, h, w) and back.
ncnn::Mat mat1(int w, const std::vector<float>& v);
ncnn::Mat mat2(int w, int h, const std::vector<float>& v);
ncnn::Mat mat3(int w, int h, int c, const std::vector<float>& v);
ncnn::Mat mat4(int w, int h, int d, int c, const std::vector<float>& v);
std::vector<float> values(const ncnn::Mat& m);
// "dims:w,h,d,c"
std::string shape(const ncnn::Mat& m);
// 0, 1, 2, ... scaled, for inputs where only distinctness matters.
std::vector<float> ramp(size_t n, float scale = 1.f, float offset = 0.f);

struct LayerRun {
    int ret = 0;
    std::vector<ncnn::Mat> tops;
};
// One layer fed by one Input layer per input: inputs are blobs 0..n-1, tops follow.
LayerRun run_layer(int type, const std::vector<Param>& params, const std::vector<ncnn::Mat>& inputs,
                   int top_count = 1, const Bytes& weights = {}, int num_threads = 2);

} // namespace nntest
