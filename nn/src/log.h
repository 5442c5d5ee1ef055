#pragma once
#include <cstdio>

namespace ncnn {

// Set once before use, by tools that feed the readers masses of bad input (the fuzzer).
extern bool g_log_muted;

} // namespace ncnn

// One message line to stderr.
#define NN_LOGE(...)                                                                                                   \
    do {                                                                                                               \
        if (!::ncnn::g_log_muted)                                                                                      \
            std::fprintf(stderr, __VA_ARGS__);                                                                         \
    } while (0)
