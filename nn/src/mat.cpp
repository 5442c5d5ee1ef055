/*
 * A reference-counted blob of up to four axes (w, h, d, c) whose channels each start on a 16-byte
 * boundary, cstep elements apart. create() allocates one buffer holding the padded channels, the
 * shared int refcount and a 64-byte over-read margin. Copies share that buffer and raise the
 * count, and release() frees the buffer when the count reaches zero. Views from channel(),
 * depth(), the external-data constructors and shared reshapes point into memory without a
 * refcount, so the owner must outlive them. Pixel import and mean/norm work on f32 channel planes.
 */
#include "ncnn/mat.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer_pool.h"
#include "log.h"

namespace ncnn {

namespace {

// No pass of a sound network comes near this; a larger blob is refused rather than allocated.
// The fuzzing build lowers it to stay inside libFuzzer's memory limit.
#ifndef NN_MAX_BLOB_BYTES
#define NN_MAX_BLOB_BYTES ((size_t)1 << 30)
#endif
constexpr size_t kMaxBlobBytes = NN_MAX_BLOB_BYTES;

// Kernels may read a vector past the end of a buffer.
constexpr size_t kOverRead = 64;

// Rounds sz up to a multiple of n, which must be a power of two for the mask to work:
// align_size(13, 16) is 16, and align_size(32, 16) stays 32.
size_t align_size(size_t sz, size_t n)
{
    return (sz + n - 1) & ~(n - 1);
}

// Elements per channel once each channel's bytes are padded to 16: w=3, h=3, d=1 with 4-byte
// elements gives 36 bytes, padded to 48, so cstep is 12.
size_t channel_step(int w, int h, int d, size_t elemsize)
{
    return align_size((size_t)w * h * d * elemsize, 16) / elemsize;
}

// Both assignments take every field of the source; they differ only in what they do with the refcount.
void take_fields(Mat& dst, const Mat& src)
{
    dst.data = src.data;
    dst.refcount = src.refcount;
    dst.elemsize = src.elemsize;
    dst.elempack = src.elempack;
    dst.allocator = src.allocator;
    dst.dims = src.dims;
    dst.w = src.w;
    dst.h = src.h;
    dst.d = src.d;
    dst.c = src.c;
    dst.cstep = src.cstep;
}

} // namespace

Mat::Mat()
    : data(0), refcount(0), elemsize(0), elempack(0), allocator(0), dims(0), w(0), h(0), d(0), c(0), cstep(0)
{
}

Mat::Mat(int _w, size_t _elemsize, Allocator* _allocator) : Mat()
{
    create(_w, _elemsize, _allocator);
}

Mat::Mat(int _w, int _h, size_t _elemsize, Allocator* _allocator) : Mat()
{
    create(_w, _h, _elemsize, _allocator);
}

Mat::Mat(int _w, int _h, int _c, size_t _elemsize, Allocator* _allocator) : Mat()
{
    create(_w, _h, _c, _elemsize, _allocator);
}

Mat::Mat(int _w, int _h, int _d, int _c, size_t _elemsize, Allocator* _allocator) : Mat()
{
    create(_w, _h, _d, _c, _elemsize, _allocator);
}

Mat::Mat(int _w, void* _data, size_t _elemsize, Allocator* _allocator) : Mat(_w, 1, 1, 1, _data, _elemsize, _allocator)
{
    dims = 1;
}

Mat::Mat(int _w, int _h, void* _data, size_t _elemsize, Allocator* _allocator) : Mat(_w, _h, 1, 1, _data, _elemsize, _allocator)
{
    dims = 2;
}

Mat::Mat(int _w, int _h, int _c, void* _data, size_t _elemsize, Allocator* _allocator)
    : Mat(_w, _h, 1, _c, _data, _elemsize, _allocator)
{
    dims = 3;
}

// Wraps caller memory with no refcount, so release() never frees it and the caller keeps it alive.
// The memory must already follow the padded channel layout that cstep assumes. The 1-, 2- and 3-D
// forms delegate here and then overwrite dims.
Mat::Mat(int _w, int _h, int _d, int _c, void* _data, size_t _elemsize, Allocator* _allocator) : Mat()
{
    data = _data;
    elemsize = _elemsize;
    elempack = 1;
    allocator = _allocator;
    dims = 4;
    w = _w;
    h = _h;
    d = _d;
    c = _c;
    cstep = channel_step(w, h, d, elemsize);
}

Mat::Mat(const Mat& m)
    : data(m.data), refcount(m.refcount), elemsize(m.elemsize), elempack(m.elempack), allocator(m.allocator),
      dims(m.dims), w(m.w), h(m.h), d(m.d), c(m.c), cstep(m.cstep)
{
    // Views carry a null refcount, so copying one shares the pointer without counting.
    if (refcount)
        __atomic_add_fetch(refcount, 1, __ATOMIC_RELAXED);
}

Mat::Mat(Mat&& m) noexcept
    : data(m.data), refcount(m.refcount), elemsize(m.elemsize), elempack(m.elempack), allocator(m.allocator),
      dims(m.dims), w(m.w), h(m.h), d(m.d), c(m.c), cstep(m.cstep)
{
    // Nulling the source's refcount before release() stops it from decrementing the count this
    // object now holds; release() then only clears its fields.
    m.data = 0;
    m.refcount = 0;
    m.release();
}

Mat::~Mat()
{
    release();
}

Mat& Mat::operator=(const Mat& m)
{
    if (this == &m)
        return *this;
    // Taking the new reference before release() keeps the count above zero when both objects
    // already share one buffer.
    if (m.refcount)
        __atomic_add_fetch(m.refcount, 1, __ATOMIC_RELAXED);
    release();
    take_fields(*this, m);
    return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept
{
    if (this == &m)
        return *this;
    release();
    take_fields(*this, m);
    m.data = 0;
    m.refcount = 0;
    m.release();
    return *this;
}

void Mat::release()
{
    // Only the holder that drops the count to zero frees the buffer. The acquire-release ordering
    // makes other holders' writes visible before the free.
    if (refcount && __atomic_sub_fetch(refcount, 1, __ATOMIC_ACQ_REL) == 0)
        buffer_free(data);
    data = 0;
    refcount = 0;
    elemsize = 0;
    elempack = 0;
    allocator = 0;
    dims = 0;
    w = h = d = c = 0;
    cstep = 0;
}

void Mat::create(int _w, size_t _elemsize, Allocator* _allocator)
{
    create(_w, 1, 1, 1, _elemsize, _allocator);
    dims = 1;
}

void Mat::create(int _w, int _h, size_t _elemsize, Allocator* _allocator)
{
    create(_w, _h, 1, 1, _elemsize, _allocator);
    dims = 2;
}

void Mat::create(int _w, int _h, int _c, size_t _elemsize, Allocator* _allocator)
{
    create(_w, _h, 1, _c, _elemsize, _allocator);
    dims = 3;
}

void Mat::create(int _w, int _h, int _d, int _c, size_t _elemsize, Allocator* _allocator)
{
    // A sole owner asking for the same shape and element size keeps its buffer, and the wrapper
    // create() calls then reset dims to 1, 2 or 3. A shared buffer is never reused, since another
    // holder would see the new contents.
    if (refcount && *refcount == 1 && w == _w && h == _h && d == _d && c == _c && elemsize == _elemsize) {
        dims = 4;
        return;
    }
    release();
    // Any non-positive extent or a zero element size leaves the Mat empty after release().
    if (_w <= 0 || _h <= 0 || _d <= 0 || _c <= 0 || _elemsize == 0)
        return;
    // Sizes from a corrupt model must not wrap around into a small allocation.
    size_t plane = 0, total = 0;
    // The +16 covers the padding channel_step can add, which is under 16 bytes per channel. Once
    // total fits under 2^48, the step * c * elemsize product below cannot wrap.
    if (__builtin_mul_overflow((size_t)_w * (size_t)_h, (size_t)_d, &plane)
        || __builtin_mul_overflow(plane + 16, (size_t)_c * _elemsize, &total) || total > ((size_t)1 << 48))
        return;
    const size_t step = channel_step(_w, _h, _d, _elemsize);
    const size_t bytes = align_size(step * _c * _elemsize, 4);
    if (bytes > kMaxBlobBytes) {
        NN_LOGE("Mat %dx%dx%dx%d of %zu bytes exceeds the blob bound of %zu bytes\n", _w, _h, _d, _c, bytes,
                kMaxBlobBytes);
        return;
    }
    // The refcount lives right after the data.
    void* p = buffer_alloc(bytes + kOverRead + sizeof(int));
    if (!p)
        return;
    data = p;
    // Because align_size keeps bytes a multiple of 4, the refcount is int-aligned, and the
    // kOverRead margin follows it. Example: a 3x3x1x2 f32 blob has cstep 12 and bytes 96, so it
    // asks for 96 + 64 + 4 = 164 bytes.
    refcount = (int*)((unsigned char*)p + bytes);
    *refcount = 1;
    elemsize = _elemsize;
    elempack = 1;
    allocator = _allocator;
    dims = 4;
    w = _w;
    h = _h;
    d = _d;
    c = _c;
    cstep = step;
}

void Mat::create_like(const Mat& m, Allocator* _allocator)
{
    // Repeats m's shape and element size but not its elempack; a dims value outside 1 to 4 leaves
    // this empty.
    switch (m.dims) {
    case 1: create(m.w, m.elemsize, _allocator); break;
    case 2: create(m.w, m.h, m.elemsize, _allocator); break;
    case 3: create(m.w, m.h, m.c, m.elemsize, _allocator); break;
    case 4: create(m.w, m.h, m.d, m.c, m.elemsize, _allocator); break;
    default: release(); break;
    }
}

Mat Mat::clone(Allocator* _allocator) const
{
    Mat m;
    if (empty())
        return m;
    m.create_like(*this, _allocator);
    if (m.empty())
        return m;
    // An equal cstep means identical layouts, so one copy moves every channel with its padding.
    // Otherwise each channel's plane is copied alone. Example: a channel() view of a 4-D Mat with
    // 3x3 planes has cstep 9, while the new Mat has 12.
    if (m.cstep == cstep) {
        std::memcpy(m.data, data, total() * elemsize);
    } else {
        const size_t plane = (size_t)w * h * d * elemsize;
        for (int q = 0; q < c; q++)
            std::memcpy((unsigned char*)m.data + q * m.cstep * elemsize,
                        (const unsigned char*)data + q * cstep * elemsize, plane);
    }
    return m;
}

void Mat::fill(float v)
{
    // Writes cstep * c floats, channel padding included, and assumes 4-byte elements.
    float* p = (float*)data;
    const size_t n = total();
    for (size_t i = 0; i < n; i++)
        p[i] = v;
}

namespace {

// Returns a Mat of the new shape over the same elements in the same order, or an empty Mat when
// the element counts differ or the source is empty.
Mat reshape_to(const Mat& src, int dims, int w, int h, int d, int c)
{
    Mat m;
    if ((size_t)w * h * d * c != (size_t)src.w * src.h * src.d * src.c || src.empty())
        return m;
    const size_t step = channel_step(w, h, d, src.elemsize);
    const size_t plane = (size_t)src.w * src.h * src.d;
    // Shares the buffer when the element stream has no channel padding to move.
    if ((src.c == 1 || src.cstep == plane) && (c == 1 || step == (size_t)w * h * d)) {
        m = src;
        m.dims = dims;
        m.w = w;
        m.h = h;
        m.d = d;
        m.c = c;
        // With one channel the padded step is used, but only while it stays inside the source's
        // bytes. A width-3 view from depth() holds 3 elements, and a padded cstep of 4 would run
        // past it, so cstep falls back to 3. With several channels the test above has already made
        // the step equal to the unpadded plane.
        m.cstep = c == 1 ? step : (size_t)w * h * d;
        if (c == 1 && m.cstep * m.elemsize > src.total() * src.elemsize)
            m.cstep = (size_t)w * h * d;
        return m;
    }
    // Otherwise the elements are copied into a fresh padded Mat, skipping channel padding on both
    // sides.
    m.create(w, h, d, c, src.elemsize);
    m.dims = dims;
    if (m.empty())
        return m;
    const size_t total = (size_t)w * h * d * c;
    const size_t out_plane = (size_t)w * h * d;
    const unsigned char* s = (const unsigned char*)src.data;
    unsigned char* o = (unsigned char*)m.data;
    const size_t es = src.elemsize;
    // In runs that end where a source or an output channel does.
    for (size_t i = 0; i < total;) {
        const size_t sq = i / plane, si = i % plane;
        const size_t oq = i / out_plane, oi = i % out_plane;
        // Example: a 3x2x2 source (plane 6) copied into one 4x3 channel (plane 12) moves 6
        // elements at i=0, then 6 more from source channel 1 at i=6.
        const size_t run = std::min(plane - si, out_plane - oi);
        std::memcpy(o + (oq * m.cstep + oi) * es, s + (sq * src.cstep + si) * es, run * es);
        i += run;
    }
    return m;
}

} // namespace

Mat Mat::reshape(int _w, Allocator*) const
{
    return reshape_to(*this, 1, _w, 1, 1, 1);
}

Mat Mat::reshape(int _w, int _h, Allocator*) const
{
    return reshape_to(*this, 2, _w, _h, 1, 1);
}

Mat Mat::reshape(int _w, int _h, int _c, Allocator*) const
{
    return reshape_to(*this, 3, _w, _h, 1, _c);
}

Mat Mat::reshape(int _w, int _h, int _d, int _c, Allocator*) const
{
    return reshape_to(*this, 4, _w, _h, _d, _c);
}

bool Mat::empty() const
{
    // total() counts padding, so a Mat that has data is empty only when c or cstep is zero.
    return data == 0 || total() == 0;
}

size_t Mat::total() const
{
    return cstep * c;
}

int Mat::elembits() const
{
    // Gives the bits per scalar inside a packed element; it is 0 for a released Mat, whose
    // elempack is 0.
    return elempack ? (int)(elemsize * 8 / elempack) : 0;
}

Mat Mat::channel(int q)
{
    // A 4-D channel is viewed as 3-D with its d planes as channels, as ncnn does.
    Mat m;
    // q must lie in [0, c); the view shares data without a refcount.
    m.data = (unsigned char*)data + cstep * q * elemsize;
    m.elemsize = elemsize;
    m.elempack = elempack;
    m.allocator = allocator;
    m.dims = dims > 1 ? dims - 1 : 1;
    m.w = w;
    m.h = dims >= 3 ? h : 1;
    m.d = 1;
    m.c = dims == 4 ? d : 1;
    // Inside one channel, the d planes of a 4-D Mat are contiguous, so w*h separates them. A 3-D
    // Mat's channel becomes one padded 2-D plane.
    m.cstep = (size_t)m.w * m.h;
    if (dims == 3)
        m.cstep = channel_step(w, h, 1, elemsize);
    return m;
}

const Mat Mat::channel(int q) const
{
    return const_cast<Mat*>(this)->channel(q);
}

Mat Mat::depth(int z)
{
    Mat m;
    // Offsets by z whole planes from data, without cstep, so the view is the z-th plane of channel
    // 0 only.
    m.data = (unsigned char*)data + (size_t)w * h * z * elemsize;
    m.elemsize = elemsize;
    m.elempack = elempack;
    m.allocator = allocator;
    m.dims = 2;
    m.w = w;
    m.h = h;
    m.d = 1;
    m.c = 1;
    m.cstep = (size_t)w * h;
    return m;
}

const Mat Mat::depth(int z) const
{
    return const_cast<Mat*>(this)->depth(z);
}

float* Mat::row(int y)
{
    // Rows are w elements apart with no padding, so y counts rows from the start of channel 0. The
    // pointer is typed float whatever elemsize is.
    return (float*)((unsigned char*)data + (size_t)w * y * elemsize);
}

const float* Mat::row(int y) const
{
    return (const float*)((const unsigned char*)data + (size_t)w * y * elemsize);
}

Mat Mat::from_pixels(const unsigned char* pixels, int type, int w, int h, Allocator* allocator)
{
    int channels = 0;
    // Only the format bits pick the channel count here, so a conversion type gets a packed stride
    // of w times its source channels. Example: 640-pixel RGB rows give 640 * 3 = 1920 bytes.
    switch (type & PIXEL_FORMAT_MASK) {
    case PIXEL_RGB:
    case PIXEL_BGR: channels = 3; break;
    case PIXEL_GRAY: channels = 1; break;
    case PIXEL_RGBA:
    case PIXEL_BGRA: channels = 4; break;
    default: NN_LOGE("unknown convert type %d\n", type); return Mat();
    }
    // Keeps w * channels within int.
    if (w > INT_MAX / channels)
        return Mat();
    return from_pixels(pixels, type, w, h, w * channels, allocator);
}

Mat Mat::from_pixels(const unsigned char* pixels, int type, int w, int h, int stride, Allocator* allocator)
{
    int channels = 0;
    bool reverse = false;
    // Unlike the overload above, the full type decides here: plain formats and the RGB/BGR swaps
    // are accepted, and other conversions are logged and refused.
    switch (type) {
    case PIXEL_RGB:
    case PIXEL_BGR: channels = 3; break;
    case PIXEL_GRAY: channels = 1; break;
    case PIXEL_RGBA:
    case PIXEL_BGRA: channels = 4; break;
    case PIXEL_RGB2BGR:
    case PIXEL_BGR2RGB:
        channels = 3;
        reverse = true;
        break;
    default:
        if ((type & PIXEL_CONVERT_MASK) != 0)
            NN_LOGE("unimplemented convert type %d\n", type);
        return Mat();
    }
    if (!pixels || w <= 0 || h <= 0)
        return Mat();
    Mat m(w, h, channels, (size_t)4u, allocator);
    if (m.empty())
        return m;
    // Produces planar f32 from interleaved bytes: channel q reads byte k of each pixel. The swap
    // types read the bytes in reverse, so for a 3-channel swap channel 0 takes byte 2.
    for (int q = 0; q < channels; q++) {
        const int k = reverse ? channels - 1 - q : q;
        float* out = (float*)m.data + m.cstep * q;
        for (int y = 0; y < h; y++) {
            const unsigned char* p = pixels + (size_t)stride * y;
            for (int x = 0; x < w; x++)
                *out++ = (float)p[x * channels + k];
        }
    }
    return m;
}

void Mat::substract_mean_normalize(const float* mean_vals, const float* norm_vals)
{
    // When given, mean_vals and norm_vals need at least c entries, one per channel.
    if (!data || (!mean_vals && !norm_vals))
        return;
    // Only the w*h*d elements of each channel change; the padding up to cstep is left alone.
    const size_t plane = (size_t)w * h * d;
    for (int q = 0; q < c; q++) {
        float* p = (float*)data + cstep * q;
        if (mean_vals && norm_vals) {
            const float n = norm_vals[q];
            // Folds (p - mean) * norm into one multiply-add. With mean 127.5 and norm 1/127.5, a
            // byte value of 255 becomes 1 and 0 becomes -1.
            const float b = -mean_vals[q] * n;
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] * n + b;
        } else if (mean_vals) {
            const float b = -mean_vals[q];
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] + b;
        } else {
            const float n = norm_vals[q];
            for (size_t i = 0; i < plane; i++)
                p[i] = p[i] * n;
        }
    }
}

} // namespace ncnn
