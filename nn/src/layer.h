#pragma once
#include <vector>

#include "modelbin.h"
#include "ncnn/mat.h"
#include "ncnn/option.h"
#include "paramdict.h"

namespace ncnn {

// A layer is immutable once loaded, so one instance serves every extractor at once.
class Layer {
public:
    virtual ~Layer() = default;

    // bottom_count and top_count are set before load_param, so layers can refuse a wrong wiring.
    virtual int load_param(const ParamDict&) { return 0; }
    virtual int load_model(ModelBin&) { return 0; }

    // Multi-blob form; the default forwards to the single-blob forms.
    virtual int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const;
    virtual int forward(const Mat& bottom, Mat& top, const Option& opt) const;
    virtual int forward_inplace(Mat& blob, const Option& opt) const;

    // One bottom, one top.
    bool one_blob_only = false;
    // forward_inplace is implemented; the net may hand over the bottom buffer.
    bool support_inplace = false;

    int typeindex = -1;
    int bottom_count = 0;
    int top_count = 0;
};

} // namespace ncnn
