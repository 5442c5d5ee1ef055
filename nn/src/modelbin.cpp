/*
 * Turns weight data from a DataReader into f32 Mats, read strictly in sequence. Type 1 is raw
 * floats; type 0 begins with a flag word that selects f32, fp16 or a 256-entry codebook. Every
 * size is checked against dr_.remaining() before any buffer is allocated, so a corrupt count fails
 * with a log line instead of a large allocation. The 2-D and 3-D loads read a flat vector and
 * reshape it.
 */
#include "log.h"
#include "modelbin.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ncnn {

namespace {

constexpr uint32_t kFlagFp16 = 0x01306B47;
constexpr uint32_t kFlagInt8 = 0x000D4B38;
constexpr uint32_t kFlagRawScaled = 0x0002C056;

// Expands an IEEE half. 0x3C00 has exponent 15 and mantissa 0, giving 0x400 * 2^(15-25) = 1.0.
// Exponent 0 gives subnormals as mantissa * 2^-24. The sign bit is ORed in afterwards, which also
// signs zeros, infinities and NaNs.
float half_to_float(uint16_t h)
{
    const uint32_t sign = (uint32_t)(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    float value;
    if (exponent == 0)
        value = std::ldexp((float)mantissa, -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp((float)(mantissa | 0x400), (int)exponent - 25);
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits |= sign;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Rounds up to a multiple of 4, the padding each packed weight section carries.
size_t align4(size_t n)
{
    return (n + 3) & ~(size_t)3;
}

} // namespace

bool ModelBin::read_exact(void* buf, size_t size, const char* what)
{
    const size_t n = dr_.read(buf, size);
    if (n != size) {
        NN_LOGE("ModelBin read %s failed %zd\n", what, (ssize_t)n);
        return false;
    }
    return true;
}

Mat ModelBin::read_f32(int w)
{
    const size_t count = (size_t)w;
    if (count * 4 > dr_.remaining()) {
        NN_LOGE("ModelBin read weight_data failed %zd\n", (ssize_t)0);
        return Mat();
    }
    Mat m(w);
    if (m.empty() || !read_exact(m.data, count * 4, "weight_data"))
        return Mat();
    return m;
}

Mat ModelBin::load(int w, int type)
{
    if (w <= 0) {
        NN_LOGE("ModelBin invalid weight count %d\n", w);
        return Mat();
    }
    const size_t count = (size_t)w;
    if (type == 1)
        return read_f32(w);
    if (type != 0) {
        NN_LOGE("ModelBin load type %d not implemented\n", type);
        return Mat();
    }

    uint32_t flag = 0;
    if (!read_exact(&flag, 4, "flag_struct"))
        return Mat();

    if (flag == kFlagFp16) {
        // Halves are padded to 4 bytes: 3 weights take 6 bytes but read 8, and the trailing half
        // is read and dropped.
        const size_t bytes = align4(count * 2);
        if (bytes > dr_.remaining()) {
            NN_LOGE("ModelBin read float16_weights failed %zd\n", (ssize_t)0);
            return Mat();
        }
        std::vector<uint16_t> halves(bytes / 2);
        if (!read_exact(halves.data(), bytes, "float16_weights"))
            return Mat();
        Mat m(w);
        if (m.empty())
            return m;
        float* p = m;
        for (size_t i = 0; i < count; i++)
            p[i] = half_to_float(halves[i]);
        return m;
    }
    if (flag == kFlagInt8) {
        // Only int8-quantized layers could use these, and this runtime computes in f32.
        NN_LOGE("ModelBin int8 weights are not supported\n");
        return Mat();
    }
    // A zero or raw-scaled flag is followed by plain f32 data, the same as type 1.
    if (flag == 0 || flag == kFlagRawScaled)
        return read_f32(w);

    // Any other flag: a 256-entry f32 codebook followed by one byte index per weight.
    if (1024 + align4(count) > dr_.remaining()) {
        NN_LOGE("ModelBin read index_array failed %zd\n", (ssize_t)0);
        return Mat();
    }
    float table[256];
    if (!read_exact(table, sizeof(table), "quantization_value"))
        return Mat();
    std::vector<unsigned char> index(align4(count));
    if (!read_exact(index.data(), index.size(), "index_array"))
        return Mat();
    Mat m(w);
    if (m.empty())
        return m;
    float* p = m;
    // An unsigned char index is at most 255, so each lookup stays inside table.
    for (size_t i = 0; i < count; i++)
        p[i] = table[index[i]];
    return m;
}

Mat ModelBin::load(int w, int h, int type)
{
    // Bad extents go through load(0, type) for its log line and empty result, without reading
    // anything. The product must fit an int for the flat load.
    if (w <= 0 || h <= 0 || (int64_t)w * h > INT32_MAX)
        return load(0, type);
    Mat m = load(w * h, type);
    return m.empty() ? m : m.reshape(w, h);
}

Mat ModelBin::load(int w, int h, int c, int type)
{
    if (w <= 0 || h <= 0 || c <= 0 || (int64_t)w * h * c > INT32_MAX)
        return load(0, type);
    Mat m = load(w * h * c, type);
    return m.empty() ? m : m.reshape(w, h, c);
}

} // namespace ncnn
