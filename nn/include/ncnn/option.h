#pragma once

namespace ncnn {

class Option {
public:
    Option();

    // Release each intermediate blob once no later layer needs it.
    bool lightmode;
    // OpenMP threads used inside each layer.
    int num_threads;
};

// Number of physical cores, the default for Option::num_threads.
int get_physical_cpu_count();

} // namespace ncnn
