/*
 * Declares the tensor that carries every blob between layers. It is sized by its constructors or
 * create(), indexed through channel(), depth() and row(), and read raw through the cast operators
 * and operator[]. Image input enters through from_pixels and then substract_mean_normalize, and a
 * buffer that must not be shared comes from clone().
 */
#pragma once
#include <cstddef>

#include "allocator.h"

namespace ncnn {

// Planar tensor of up to four dims (w, h, d, c); channel q starts at data + q * cstep elements,
// cstep rounded up so every channel starts on a 16-byte boundary. Copies share the buffer.
class Mat {
public:
    Mat();
    explicit Mat(int w, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(int w, int h, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(int w, int h, int c, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(int w, int h, int d, int c, size_t elemsize = 4u, Allocator* allocator = 0);
    // Wrap external memory without taking ownership.
    Mat(int w, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
    // The caller keeps the memory alive as long as any copy of this Mat exists, since none of them
    // owns it.
    Mat(int w, int h, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(int w, int h, int c, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(int w, int h, int d, int c, void* data, size_t elemsize = 4u, Allocator* allocator = 0);
    Mat(const Mat& m);
    Mat(Mat&& m) noexcept;
    ~Mat();
    Mat& operator=(const Mat& m);
    Mat& operator=(Mat&& m) noexcept;

    void create(int w, size_t elemsize = 4u, Allocator* allocator = 0);
    void create(int w, int h, size_t elemsize = 4u, Allocator* allocator = 0);
    void create(int w, int h, int c, size_t elemsize = 4u, Allocator* allocator = 0);
    void create(int w, int h, int d, int c, size_t elemsize = 4u, Allocator* allocator = 0);
    void create_like(const Mat& m, Allocator* allocator = 0);
    void release();

    // The extractor clones a blob that others may still see before a layer writes into it in
    // place.
    Mat clone(Allocator* allocator = 0) const;
    void fill(float v);
    Mat reshape(int w, Allocator* allocator = 0) const;
    Mat reshape(int w, int h, Allocator* allocator = 0) const;
    Mat reshape(int w, int h, int c, Allocator* allocator = 0) const;
    Mat reshape(int w, int h, int d, int c, Allocator* allocator = 0) const;

    // An empty slot is what the extractor treats as not yet computed.
    bool empty() const;
    size_t total() const;
    int elembits() const;

    Mat channel(int q);
    const Mat channel(int q) const;
    Mat depth(int z);
    const Mat depth(int z) const;
    float* row(int y);
    const float* row(int y) const;
    template <typename T>
    T* row(int y)
    {
        // The offset is w * y * elemsize bytes from data, with no cstep: w = 100 floats and y = 3
        // land 1200 bytes in, inside the first channel; other channels go through channel(q)
        // first.
        return (T*)((unsigned char*)data + (size_t)w * y * elemsize);
    }
    template <typename T>
    const T* row(int y) const
    {
        return (const T*)((unsigned char*)data + (size_t)w * y * elemsize);
    }

    template <typename T>
    operator T*()
    {
        return (T*)data;
    }
    template <typename T>
    operator const T*() const
    {
        return (const T*)data;
    }
    float& operator[](size_t i)
    {
        // Flat float index over the whole buffer, padding included: element 0 of channel 1 is at
        // index cstep, not w * h.
        return ((float*)data)[i];
    }
    const float& operator[](size_t i) const
    {
        return ((const float*)data)[i];
    }

    enum PixelType {
        PIXEL_CONVERT_SHIFT = 16,
        PIXEL_FORMAT_MASK = 0x0000ffff,
        PIXEL_CONVERT_MASK = 0xffff0000,

        PIXEL_RGB = 1,
        PIXEL_BGR = 2,
        PIXEL_GRAY = 3,
        PIXEL_RGBA = 4,
        PIXEL_BGRA = 5,

        // The low 16 bits name the source format and the high 16 the target: PIXEL_RGB2BGR is 1 |
        // 2 << 16 = 0x20001.
        PIXEL_RGB2BGR = PIXEL_RGB | (PIXEL_BGR << PIXEL_CONVERT_SHIFT),
        PIXEL_BGR2RGB = PIXEL_BGR | (PIXEL_RGB << PIXEL_CONVERT_SHIFT),
    };
    // Bytes to float (0..255, unscaled), one channel per pixel component.
    static Mat from_pixels(const unsigned char* pixels, int type, int w, int h, Allocator* allocator = 0);
    static Mat from_pixels(const unsigned char* pixels, int type, int w, int h, int stride,
                           Allocator* allocator = 0);
    // Per channel q: x = (x - mean[q]) * norm[q]; a null array skips that step.
    void substract_mean_normalize(const float* mean_vals, const float* norm_vals);

    void* data;
    // Null for external memory.
    int* refcount;
    size_t elemsize;
    int elempack;
    Allocator* allocator;
    int dims;
    int w;
    int h;
    int d;
    int c;
    size_t cstep;
};

} // namespace ncnn
