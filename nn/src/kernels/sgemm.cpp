/*
 * Routes the serial product, the add-to-C product, weight packing and the packed product to one
 * instruction-set build, chosen once through a function-local static on the first call to any of
 * them. The three pointers of a build are taken together, so a packed copy and the product that
 * reads it always share a layout. packing_workspace only maps a slot number onto per-thread
 * storage.
 */
#include "sgemm.h"

#include "instruction_set.h"
#include "workspace.h"

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

using Sgemm = void (*)(int, int, int, const float*, int, bool, const float*, int, bool, float*, int, bool);
using PackBt = void (*)(int, int, const float*, int, float*);
using PackedBt = void (*)(int, int, int, const float*, int, const float*, const float*, float*, int, int, int,
                          BlockDone, void*);

struct Build {
    Sgemm sgemm;
    PackBt pack_bt;
    PackedBt packed_bt;
};

// Baseline, and any enumerator the switch does not list, leave it and reach the baseline build
// below.
Build pick()
{
    switch (best_instruction_set()) {
    case InstructionSet::Avx512:
        return {sgemm_avx512, sgemm_pack_bt_avx512, sgemm_packed_bt_avx512};
    case InstructionSet::Avx2:
        return {sgemm_avx2, sgemm_pack_bt_avx2, sgemm_packed_bt_avx2};
    case InstructionSet::Baseline:
        break;
    }
    return {sgemm_baseline, sgemm_pack_bt_baseline, sgemm_packed_bt_baseline};
}

// Picked on first use, so calls from other static initialisers are safe too. Packing and the
// packed product always come from the same build, whose layout they share.
const Build& impl()
{
    static const Build picked = pick();
    return picked;
}

} // namespace

float* packing_workspace(int slot, size_t n)
{
    // Any slot other than 0 gets the second packing slot, so slot 1 and slot 5 share storage.
    return thread_workspace(slot == 0 ? kPackingSlot0 : kPackingSlot1, n);
}

void sgemm_serial(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                  int ldb, bool transB, float* C, int ldc)
{
    // The last argument, false, makes the build overwrite C; sgemm_serial_add passes true to add
    // to it.
    impl().sgemm(M, N, K, A, lda, transA, B, ldb, transB, C, ldc, false);
}

void sgemm_serial_add(int M, int N, int K, const float* A, int lda, bool transA, const float* B,
                      int ldb, bool transB, float* C, int ldc)
{
    impl().sgemm(M, N, K, A, lda, transA, B, ldb, transB, C, ldc, true);
}

void sgemm_pack_bt(int N, int K, const float* B, int ldb, float* packed)
{
    impl().pack_bt(N, K, B, ldb, packed);
}

void sgemm_packed_bt(int M, int N, int K, const float* A, int lda, const float* packed, const float* bias, float* C,
                     int ldc, int n0, int n1, BlockDone done, void* context)
{
    impl().packed_bt(M, N, K, A, lda, packed, bias, C, ldc, n0, n1, done, context);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
