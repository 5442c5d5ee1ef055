#pragma once
#include <string>

#include "datareader.h"
#include "ncnn/mat.h"

namespace ncnn {

// One layer's params, ids 0..31. The binary form does not tag int versus float:
// the reading layer decides by the default it passes.
class ParamDict {
public:
    static constexpr int kMaxParams = 32;

    int get(int id, int def) const;
    float get(int id, float def) const;
    // Arrays are 1-D Mats of 4-byte words; empty when unset.
    Mat get(int id, const Mat& def) const;
    std::string get(int id, const std::string& def) const;
    bool has(int id) const;

    // Reads entries up to the end marker; 0 or -1 (message on stderr).
    int load(DataReader& dr);
    void clear();

private:
    enum Kind { Unset, Word, Array, String };
    struct Entry {
        Kind kind = Unset;
        union {
            int i;
            float f;
        } word{};
        Mat array;
        std::string text;
    };
    Entry entries_[kMaxParams];
};

} // namespace ncnn
