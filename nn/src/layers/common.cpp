#include "common.h"

#include <cstring>

#include "log.h"

namespace ncnn {

bool in_range(const char* layer, const char* name, int value, int lo, int hi)
{
    if (value >= lo && value <= hi)
        return true;
    NN_LOGE("%s %s %d out of range [%d, %d]\n", layer, name, value, lo, hi);
    return false;
}

bool in_range_or(const char* layer, const char* name, int value, int lo, int hi, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (value == c)
            return true;
    return in_range(layer, name, value, lo, hi);
}

int axis_to_dim(int dims, int axis)
{
    if (axis < 0)
        axis += dims;
    if (axis < 0 || axis >= dims)
        return -1;
    static const int order[5][4] = {{0}, {0}, {1, 0}, {3, 1, 0}, {3, 2, 1, 0}};
    return order[dims][axis];
}

Mat create_mat(const Shape& shape)
{
    Mat m;
    for (int i = 0; i < 4; i++)
        if (shape.s[i] <= 0)
            return m;
    switch (shape.dims) {
    case 1: m.create(shape.s[0]); break;
    case 2: m.create(shape.s[0], shape.s[1]); break;
    case 3: m.create(shape.s[0], shape.s[1], shape.s[3]); break;
    case 4: m.create(shape.s[0], shape.s[1], shape.s[2], shape.s[3]); break;
    default: break;
    }
    return m;
}

int FusedActivation::load(const ParamDict& pd)
{
    type = pd.get(9, 0);
    params = pd.get(10, Mat());
    if (type < 0 || type > 6)
        return -1;
    // Types with params read them by position; a short array must not be read past.
    const int needed = type == 2 ? 1 : (type == 3 || type == 6) ? 2 : 0;
    if (params.w < needed)
        return -1;
    return 0;
}

kernels::Activation FusedActivation::get() const
{
    kernels::Activation act;
    act.type = type;
    act.params = params.empty() ? nullptr : (const float*)params.data;
    act.nparams = params.empty() ? 0 : params.w;
    return act;
}

} // namespace ncnn

namespace ncnn {

void copy_box(const Mat& src, const int so[4], Mat& dst, const int dof[4], const int size[4], const Option& opt)
{
    const size_t total = (size_t)size[0] * size[1] * size[2] * size[3];
    // A copy per row or per plane cost more than the floats on recognition's late planes of 19: a
    // box of whole rows is one run per plane, one of whole planes laid out alike one run in all.
    const bool whole_rows = size[0] == src.w && size[0] == dst.w && so[0] == 0 && dof[0] == 0;
    const bool whole_planes = whole_rows && size[1] == src.h && size[1] == dst.h && size[2] == src.d
                              && size[2] == dst.d && so[1] == 0 && dof[1] == 0 && so[2] == 0 && dof[2] == 0
                              && src.cstep == dst.cstep;
    if (whole_planes && total < 65536) {
        const size_t plane = (size_t)size[0] * size[1] * size[2];
        std::memcpy((float*)dst.data + dof[3] * dst.cstep, (const float*)src.data + so[3] * src.cstep,
                    sizeof(float) * ((size_t)(size[3] - 1) * src.cstep + plane));
        return;
    }
    const int planes = size[3] * size[2];
    const int rows = whole_rows ? 1 : size[1];
    const size_t run = whole_rows ? (size_t)size[0] * size[1] : (size_t)size[0];
    // A second thread only pays for itself on a large copy: the copied rows are often still in the
    // cache of whichever core wrote them.
#pragma omp parallel for num_threads(team_size(opt, planes, total, 65536))
    for (int i = 0; i < planes; i++) {
        const int q = i / size[2], z = i % size[2];
        for (int y = 0; y < rows; y++) {
            const float* s = (const float*)src.data + mat_offset(src, so[0], so[1] + y, so[2] + z, so[3] + q);
            float* d = (float*)dst.data + mat_offset(dst, dof[0], dof[1] + y, dof[2] + z, dof[3] + q);
            std::memcpy(d, s, sizeof(float) * run);
        }
    }
}

std::vector<int> int_array(const ParamDict& pd, int id)
{
    const Mat m = pd.get(id, Mat());
    if (m.empty())
        return {};
    const int* p = (const int*)m.data;
    return std::vector<int>(p, p + m.w);
}

int load_weight_bias(ModelBin& mb, int weight_data_size, int bias_term, int num_output, Mat& weight, Mat& bias)
{
    weight = mb.load(weight_data_size, 0);
    if (weight.empty())
        return -1;
    if (bias_term) {
        bias = mb.load(num_output, 1);
        if (bias.empty())
            return -1;
    }
    return 0;
}

} // namespace ncnn
