/*
 * Default forward paths: one bottom and one top go to the single-blob form, which clones the
 * bottom and runs forward_inplace on the copy.
 */
#include "layer.h"

namespace ncnn {

int Layer::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    if (!one_blob_only || bottoms.size() != 1 || tops.size() != 1)
        return -1;
    return forward(bottoms[0], tops[0], opt);
}

int Layer::forward(const Mat& bottom, Mat& top, const Option& opt) const
{
    if (!support_inplace)
        return -1;
    // The bottom stays untouched; an empty clone returns -100.
    top = bottom.clone();
    if (top.empty())
        return -100;
    return forward_inplace(top, opt);
}

int Layer::forward_inplace(Mat&, const Option&) const
{
    return -1;
}

} // namespace ncnn
