#pragma once

namespace ncnn {

class Option {
public:
    Option();

    // Release each intermediate blob once no later layer needs it.
    bool lightmode;
    // OpenMP threads used inside each layer.
    int num_threads;
    // During extract: 0 leaves denormal floats alone, 1 reads them as zero, 2 flushes results
    // to zero, 3 both (x86 only).
    int flush_denormals;
};

// Number of physical cores, the default for Option::num_threads.
int get_physical_cpu_count();

} // namespace ncnn
