#pragma once
// Which of the separately built kernel variants this CPU runs best.

namespace ncnn {
namespace kernels {
namespace detail {

enum class InstructionSet { Baseline, Avx2, Avx512 };

inline InstructionSet best_instruction_set()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return InstructionSet::Avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return InstructionSet::Avx2;
    return InstructionSet::Baseline;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
