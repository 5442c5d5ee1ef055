#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ncnn {

// Sequential byte source for the param and weight readers.
class DataReader {
public:
    virtual ~DataReader() = default;
    // Bytes actually read; fewer than asked at the end of the data.
    virtual size_t read(void* buf, size_t size) = 0;
    // Bytes left, or SIZE_MAX when the source cannot tell; lets readers refuse sizes the data cannot hold.
    virtual size_t remaining() const = 0;
};

class FileReader : public DataReader {
public:
    explicit FileReader(FILE* fp);
    size_t read(void* buf, size_t size) override;
    size_t remaining() const override;

private:
    FILE* fp_;
    size_t left_;
};

class MemoryReader : public DataReader {
public:
    MemoryReader(const unsigned char* data, size_t size) : data_(data), left_(size) {}
    size_t read(void* buf, size_t size) override;
    size_t remaining() const override { return left_; }

private:
    const unsigned char* data_;
    size_t left_;
};

} // namespace ncnn
