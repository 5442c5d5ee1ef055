/*
 * Byte sources for model loading: a FILE reader that measures what is left by seeking, and a
 * reader over a memory block.
 */
#include "datareader.h"

#include <cstring>

namespace ncnn {

// left_ stays SIZE_MAX when ftell or fseek fails, as on a pipe; the seek back restores the
// caller's position.
FileReader::FileReader(FILE* fp) : fp_(fp), left_(SIZE_MAX)
{
    const long pos = std::ftell(fp);
    if (pos >= 0 && std::fseek(fp, 0, SEEK_END) == 0) {
        const long end = std::ftell(fp);
        if (end >= pos)
            left_ = (size_t)(end - pos);
        std::fseek(fp, pos, SEEK_SET);
    }
}

size_t FileReader::read(void* buf, size_t size)
{
    const size_t n = std::fread(buf, 1, size, fp_);
    if (left_ != SIZE_MAX)
        left_ = n <= left_ ? left_ - n : 0;
    return n;
}

size_t FileReader::remaining() const
{
    return left_;
}

size_t MemoryReader::read(void* buf, size_t size)
{
    const size_t n = size < left_ ? size : left_;
    std::memcpy(buf, data_, n);
    data_ += n;
    left_ -= n;
    return n;
}

} // namespace ncnn
