#pragma once
// x86 CPUs take a slow microcode path for every denormal operand or result: a swish over values
// near zero ran four times slower. A pass runs with them flushed, as Option::flush_denormals says.

namespace ncnn {

// While it lives, the calling thread and the threads of its team of `num_threads` run in `mode`:
// bit 0 reads denormal operands as zero, bit 1 flushes denormal results to zero. Each thread gets
// its own mode back at the end. Does nothing off x86.
class DenormalMode {
public:
    DenormalMode(int mode, int num_threads);
    ~DenormalMode();
    DenormalMode(const DenormalMode&) = delete;
    DenormalMode& operator=(const DenormalMode&) = delete;

private:
    int num_threads_;
    unsigned saved_ = 0;
};

} // namespace ncnn
