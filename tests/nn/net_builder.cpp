/*
 * Builds an ncnn param stream and weight buffer in memory, writes them to files in a per-process
 * temporary directory and loads them into an ncnn::Net, and moves floats between plain vectors and
 * Mats. NetBuilder::layer appends each layer record to params_ while counting layers and tracking
 * the highest blob index. param_bytes puts the header in front of those records only when it is
 * called, so any number of layers can come first. typed and raw append to weights_ independently
 * of the layers. run_layer chains all of this: one type-16 layer per input feeding the layer under
 * test, load, then extraction of each top in order.
 */
#include "net_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace nntest {

Param I(int id, int value)
{
    // A scalar int is a single word with the array flag cleared.
    return {id, {value}, false};
}

Param F(int id, float value)
{
    int32_t w;
    // Copies the float's bit pattern rather than converting its value, which would turn 0.5f into
    // 0; the loader then reads the word back as the same float.
    std::memcpy(&w, &value, 4);
    return {id, {w}, false};
}

Param Is(int id, const std::vector<int>& values)
{
    // Each int narrows to int32_t and the entry is marked as an array.
    return {id, std::vector<int32_t>(values.begin(), values.end()), true};
}

Param Fs(int id, const std::vector<float>& values)
{
    Param p{id, {}, true};
    for (float v : values) {
        int32_t w;
        // Same bit copy as F, once for each element.
        std::memcpy(&w, &v, 4);
        p.words.push_back(w);
    }
    return p;
}

void append_i32(Bytes& out, int32_t v)
{
    // Writes the four bytes in host memory order, so the files take the byte order of the machine
    // running the tests.
    const unsigned char* p = (const unsigned char*)&v;
    out.insert(out.end(), p, p + 4);
}

void append_f32(Bytes& out, float v)
{
    int32_t w;
    std::memcpy(&w, &v, 4);
    append_i32(out, w);
}

NetBuilder& NetBuilder::layer(int type, const std::vector<int>& bottoms, const std::vector<int>& tops,
                              const std::vector<Param>& params)
{
    // A layer record is type, bottom count, top count, the blob indices, the params, then the end
    // word.
    append_i32(params_, type);
    append_i32(params_, (int)bottoms.size());
    append_i32(params_, (int)tops.size());
    for (int b : bottoms) {
        append_i32(params_, b);
        // max_blob_ starts at -1, so a builder with no layers defaults to 0 blobs; for example,
        // blobs 0 to 6 give a default count of 7.
        max_blob_ = std::max(max_blob_, b);
    }
    for (int t : tops) {
        append_i32(params_, t);
        max_blob_ = std::max(max_blob_, t);
    }
    for (const Param& p : params) {
        if (p.array) {
            // Arrays write -23300 minus the id, then the element count, then the elements; scalars
            // write the id and their one word. For example, Is(3, {1}) gives -23303, 1, 1.
            append_i32(params_, -23300 - p.id);
            append_i32(params_, (int)p.words.size());
        } else {
            append_i32(params_, p.id);
        }
        for (int32_t w : p.words)
            append_i32(params_, w);
    }
    // -233 closes this layer's param list.
    append_i32(params_, -233);
    layer_count_++;
    return *this;
}

NetBuilder& NetBuilder::typed(const std::vector<float>& values)
{
    // Writes a leading 0 word, then the values through raw.
    append_i32(weights_, 0);
    return raw(values);
}

NetBuilder& NetBuilder::raw(const std::vector<float>& values)
{
    for (float v : values)
        append_f32(weights_, v);
    return *this;
}

Bytes NetBuilder::param_bytes(int blob_count) const
{
    Bytes out;
    // An explicit blob_count of 0 or more overrides max_blob_ + 1.
    append_i32(out, 7767517);
    append_i32(out, layer_count_);
    append_i32(out, blob_count >= 0 ? blob_count : max_blob_ + 1);
    out.insert(out.end(), params_.begin(), params_.end());
    return out;
}

namespace {

// This process's directory of net files, removed with everything in it when the process ends.
struct TempDirectory {
    // The process id in the name keeps test processes that run at the same time from sharing
    // files.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("nn-tests-" + std::to_string(getpid()));
    TempDirectory() { std::filesystem::create_directories(path); }
    ~TempDirectory()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during static destruction.
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

std::string write_temp_file(const std::string& name, const Bytes& bytes)
{
    // Created on the first call and destroyed at exit, which deletes every file written here.
    static const TempDirectory temp;
    const std::filesystem::path& dir = temp.path;
    // Tests in one process may run on several threads; give every file its own name.
    static int counter = 0;
    // The relaxed atomic increment gives each call its own prefix, starting with "0-".
    const std::string path = (dir / (std::to_string(__atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED)) + "-" + name)).string();
    FILE* fp = std::fopen(path.c_str(), "wb");
    // If fopen fails, no file is written but the path is still returned; empty bytes give an empty
    // file.
    if (fp) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    }
    return path;
}

int NetBuilder::load(ncnn::Net& net) const
{
    // If the param file fails to load, its code is returned and no weight file is written.
    int ret = net.load_param_bin(write_temp_file("net.param.bin", param_bytes()).c_str());
    if (ret != 0)
        return ret;
    return net.load_model(write_temp_file("net.bin", weights_).c_str());
}

namespace {

void fill(ncnn::Mat& m, const std::vector<float>& v)
{
    // Channels start cstep floats apart, which can be more than w*h*d, so values go in one plane
    // at a time. Positions past the end of v get 0.
    const size_t plane = (size_t)m.w * m.h * m.d;
    for (int q = 0; q < m.c; q++)
        for (size_t i = 0; i < plane; i++) {
            const size_t k = q * plane + i;
            ((float*)m.data)[q * m.cstep + i] = k < v.size() ? v[k] : 0.f;
        }
}

} // namespace

ncnn::Mat mat1(int w, const std::vector<float>& v)
{
    ncnn::Mat m(w);
    fill(m, v);
    return m;
}

ncnn::Mat mat2(int w, int h, const std::vector<float>& v)
{
    ncnn::Mat m(w, h);
    fill(m, v);
    return m;
}

ncnn::Mat mat3(int w, int h, int c, const std::vector<float>& v)
{
    ncnn::Mat m(w, h, c);
    fill(m, v);
    return m;
}

ncnn::Mat mat4(int w, int h, int d, int c, const std::vector<float>& v)
{
    ncnn::Mat m(w, h, d, c);
    fill(m, v);
    return m;
}

std::vector<float> values(const ncnn::Mat& m)
{
    std::vector<float> out;
    if (m.empty())
        return out;
    // Reverses fill: it drops the gap between channels, so the result has c*w*h*d values in
    // logical order. An empty Mat gives an empty vector.
    const size_t plane = (size_t)m.w * m.h * m.d;
    for (int q = 0; q < m.c; q++)
        for (size_t i = 0; i < plane; i++)
            out.push_back(((const float*)m.data)[q * m.cstep + i]);
    return out;
}

std::string shape(const ncnn::Mat& m)
{
    return std::to_string(m.dims) + ":" + std::to_string(m.w) + "," + std::to_string(m.h) + "," + std::to_string(m.d)
           + "," + std::to_string(m.c);
}

std::vector<float> ramp(size_t n, float scale, float offset)
{
    std::vector<float> v(n);
    // For example, ramp(4, 0.5f, 1.f) gives 1, 1.5, 2, 2.5.
    for (size_t i = 0; i < n; i++)
        v[i] = offset + scale * (float)i;
    return v;
}

LayerRun run_layer(int type, const std::vector<Param>& params, const std::vector<ncnn::Mat>& inputs, int top_count,
                   const Bytes& weights, int num_threads)
{
    NetBuilder b;
    const int n = (int)inputs.size();
    std::vector<int> bottoms, tops;
    // Input i becomes blob i; the tops follow as blobs n to n+top_count-1.
    for (int i = 0; i < n; i++) {
        b.layer(16, {}, {i});
        bottoms.push_back(i);
    }
    for (int i = 0; i < top_count; i++)
        tops.push_back(n + i);
    b.layer(type, bottoms, tops, params);

    LayerRun run;
    ncnn::Net net;
    // Set before loading so that the net is loaded with this thread count.
    net.opt.num_threads = num_threads;
    // On a load failure, tops stays empty and ret holds the loader's code.
    run.ret = net.load_param_bin(write_temp_file("layer.param.bin", b.param_bytes()).c_str());
    if (run.ret == 0)
        run.ret = net.load_model(write_temp_file("layer.bin", weights).c_str());
    if (run.ret != 0)
        return run;
    ncnn::Extractor ex = net.create_extractor();
    for (int i = 0; i < n; i++)
        ex.input(i, inputs[i]);
    run.tops.resize(top_count);
    // Stops at the first failed top; the tops after it stay empty Mats.
    for (int i = 0; i < top_count && run.ret == 0; i++)
        run.ret = ex.extract(n + i, run.tops[i]);
    return run;
}

} // namespace nntest
