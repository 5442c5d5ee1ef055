#pragma once
#include <cstdio>
#include <vector>

#include "mat.h"
#include "option.h"

namespace ncnn {

class Extractor;
class NetPrivate;
class ExtractorPrivate;

// A loaded network is read-only: any number of extractors may run on it at once.
class Net {
public:
    Net();
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Set before loading.
    Option opt;

    // 0 on success, -1 on failure (the net is left empty).
    int load_param_bin(const char* protopath);
    int load_param_bin(FILE* fp);
    int load_model(const char* modelpath);
    int load_model(FILE* fp);

    void clear();
    Extractor create_extractor() const;

    const std::vector<int>& input_indexes() const;
    const std::vector<int>& output_indexes() const;

private:
    friend class NetPrivate;
    friend class Extractor;
    NetPrivate* const d;
};

// Per-pass state: one slot per blob, filled on demand.
class Extractor {
public:
    ~Extractor();
    Extractor(const Extractor& other);
    Extractor& operator=(const Extractor& other);

    void set_light_mode(bool enable);

    // Stores a shallow reference; -1 when the index is out of range.
    int input(int blob_index, const Mat& in);
    // 0 on success; -1 for a bad index (out untouched), a layer's error code otherwise (out empty).
    int extract(int blob_index, Mat& feat, int type = 0);

private:
    friend class Net;
    explicit Extractor(const Net* net);
    ExtractorPrivate* d;
};

} // namespace ncnn
