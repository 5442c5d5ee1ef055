#pragma once
// Helpers shared by the kernel sources.
#include "instruction_set.h"
#include "kernels.h"
#include "workspace.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

// Hot loops are built for AVX-512, AVX2 and baseline x86-64; the loader picks one per CPU.
// Defining NN_KERNEL_CLONES empty builds one variant only, to test it on any machine; so does a
// compiler without clones. NN_KERNEL_ONE_BUILD then says that the compile flags set the variant.
#ifdef NN_KERNEL_CLONES
#define NN_KERNEL_ONE_BUILD
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define NN_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define NN_KERNEL_CLONES
#define NN_KERNEL_ONE_BUILD
#endif
#define NN_INLINE inline __attribute__((always_inline))
// For a lambda that a hot loop calls: inlined into each clone like the NN_INLINE helpers.
#define NN_INLINE_LAMBDA __attribute__((always_inline))

namespace ncnn {
namespace kernels {
namespace detail {

#ifdef NN_KERNEL_ONE_BUILD
// A build of one instruction set has the one vector width of its compile flags.
#if defined(__AVX512F__)
constexpr int kBuildLanes = 16;
#elif defined(__AVX2__)
constexpr int kBuildLanes = 8;
#else
constexpr int kBuildLanes = 4;
#endif
#endif

// A region's team is one thread or all of them, never a part: libgomp ends the pool threads a
// smaller team leaves out and starts new ones for the next full team, and a new thread starts on
// whatever CPU the scheduler picks, now and then one a spinning teammate already holds. Work that
// has fewer pieces than threads leaves the rest of the team idle.
inline int thread_count(int num_threads)
{
    return std::max(num_threads, 1);
}

// Below about this many multiply-adds, starting a team costs more than a second thread saves.
inline int thread_count(int num_threads, double work)
{
    return work < 3e4 ? 1 : thread_count(num_threads);
}

// Floats per vector register where the kernels run: in the clone the CPU picks or, in a build of one
// instruction set, of its compile flags. A vector type wider than the registers makes the compiler
// split every operation and spill the halves.
inline int kernel_lanes()
{
#ifdef NN_KERNEL_ONE_BUILD
    return kBuildLanes;
#else
    switch (best_instruction_set()) {
    case InstructionSet::Avx512:
        return 16;
    case InstructionSet::Avx2:
        return 8;
    case InstructionSet::Baseline:
        break;
    }
    return 4;
#endif
}

// Calls fn(std::integral_constant<int, n>{}) for 0 < n <= N, nothing otherwise: the last rows of a
// blocked loop run as one block of their own count, known at compile time.
template <int N, typename Fn>
NN_INLINE void with_count(int n, const Fn& fn)
{
    if constexpr (N > 0) {
        if (n == N)
            fn(std::integral_constant<int, N>{});
        else
            with_count<N - 1>(n, fn);
    }
}

// Calls fn(std::integral_constant<int, L>{}) for L = lanes, one of kernel_lanes' values; in a build of
// one instruction set for its own width only, so no other width is compiled.
template <typename Fn>
NN_INLINE void with_lanes(int lanes, const Fn& fn)
{
#ifdef NN_KERNEL_ONE_BUILD
    (void)lanes;
    fn(std::integral_constant<int, kBuildLanes>{});
#else
    if (lanes == 16)
        fn(std::integral_constant<int, 16>{});
    else if (lanes == 8)
        fn(std::integral_constant<int, 8>{});
    else
        fn(std::integral_constant<int, 4>{});
#endif
}

// Adds bias to n floats and applies the activation, in one pass.
void bias_activate(float* data, size_t n, float bias, const Activation& act);

// Per-thread scratch that only grows and is never cleared: repeated calls reuse warm pages
// instead of faulting in a fresh buffer each time. A kernel has two slots of its own.
inline float* thread_scratch(int slot, size_t n)
{
    return thread_workspace(slot == 0 ? kKernelSlot0 : kKernelSlot1, n);
}

// Hands each finished block of a product to the activation (context: the Activation).
void activate_rows(void* context, float* c, int ldc, int rows, int cols);

// One vector of floats from or to memory of any alignment. Always inlined, so no call passes a
// vector across the ABI that GCC warns about in the baseline build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
template <typename V>
NN_INLINE V load_vector(const float* p)
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
NN_INLINE void store_vector(float* p, const V& v)
{
    __builtin_memcpy(p, &v, sizeof v);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Dilated kernel extent along one axis.
inline int extent(int kernel, int dilation)
{
    return dilation * (kernel - 1) + 1;
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
