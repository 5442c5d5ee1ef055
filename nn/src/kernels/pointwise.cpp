/*
 * Sends each pointwise product call to the AVX-512, AVX2 or baseline build of its kernels, chosen
 * once per process from what the CPU supports. pick fills a Build with one build's entry points,
 * impl caches it on first use, and each public function forwards to it. Weights packed through
 * pointwise_pack must be sized by pointwise_packed_floats, since both depend on the same build's
 * row count.
 */
#include "pointwise.h"

#include "activation_ops.h"
#include "instruction_set.h"

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

// One build's entry points. Every field comes from the same variant, so weights laid out by its
// pack are read back by its product, narrow and depth in the same layout.
struct Build {
    int (*rows)();
    int (*tile_columns)();
    void (*pack)(const float*, int, int, float*);
    void (*product)(int, int, int, const float*, const float*, int, float*, int, const float*, const Activation*,
                    BlockDone, void*, int, int, int);
    void (*depth)(int, int, int, int, int, const float*, const float*, int, float*, int, bool);
    bool (*narrow_suits)(int);
    void (*narrow)(int, int, int, const float*, const float*, int, float*, int, const float*, const Activation*,
                   BlockDone, void*, int, int, int);
};

// Tries the widest set first; the Baseline case breaks out so the baseline build is also what any
// other value gets.
Build pick()
{
    switch (best_instruction_set()) {
    case InstructionSet::Avx512:
        return {pointwise_rows_avx512, pointwise_tile_columns_avx512, pointwise_pack_avx512, pointwise_product_avx512,
                pointwise_depth_avx512, pointwise_narrow_suits_avx512, pointwise_narrow_avx512};
    case InstructionSet::Avx2:
        return {pointwise_rows_avx2, pointwise_tile_columns_avx2, pointwise_pack_avx2, pointwise_product_avx2,
                pointwise_depth_avx2, pointwise_narrow_suits_avx2, pointwise_narrow_avx2};
    case InstructionSet::Baseline:
        break;
    }
    return {pointwise_rows_baseline, pointwise_tile_columns_baseline, pointwise_pack_baseline, pointwise_product_baseline,
            pointwise_depth_baseline, pointwise_narrow_suits_baseline, pointwise_narrow_baseline};
}

// Picked on first use; packing and product always come from the same build.
const Build& impl()
{
    // A function-local static is initialised once, even across threads, so CPU detection and the
    // choice happen only on the first call.
    static const Build picked = pick();
    return picked;
}

} // namespace

size_t pointwise_packed_floats(int M, int K)
{
    const int rows = impl().rows();
    // M is rounded up to a whole number of row blocks; with 8 rows and M = 20 that gives 24 * K
    // floats.
    return (size_t)((M + rows - 1) / rows * rows) * (size_t)K;
}

int pointwise_rows()
{
    return impl().rows();
}

int pointwise_tile_columns()
{
    return impl().tile_columns();
}

void pointwise_pack(const float* weight, int M, int K, float* packed)
{
    impl().pack(weight, M, K, packed);
}

bool pointwise_fuses(const Activation& act)
{
    // Only these five activation kinds return true; any other kind returns false.
    switch (choose_activation(act).kind) {
    case ActivationChoice::None:
    case ActivationChoice::Relu:
    case ActivationChoice::LeakyRelu:
    case ActivationChoice::Clip:
    case ActivationChoice::HardSwish:
        return true;
    default:
        return false;
    }
}

void pointwise_product(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, int ldc,
                       const float* bias, const Activation* act, BlockDone done, void* context, int m0, int m1,
                       int taps)
{
    impl().product(M, N, K, packed, B, ldb, C, ldc, bias, act, done, context, m0, m1, taps);
}

bool pointwise_narrow_suits(int N)
{
    return impl().narrow_suits(N);
}

void pointwise_narrow(int M, int N, int K, const float* packed, const float* B, int ldb, float* C, int ldc,
                      const float* bias, const Activation* act, BlockDone done, void* context, int m0, int m1,
                      int taps)
{
    impl().narrow(M, N, K, packed, B, ldb, C, ldc, bias, act, done, context, m0, m1, taps);
}

void pointwise_depth(int M, int N, int K, int k0, int k1, const float* packed, const float* B, int ldb, float* C,
                     int ldc, bool carry)
{
    impl().depth(M, N, K, k0, k1, packed, B, ldb, C, ldc, carry);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
