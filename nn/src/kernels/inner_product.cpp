#include "kernel_util.h"
#include "sgemm.h"

namespace ncnn {
namespace kernels {

namespace {

// Multiply-adds below which a second thread costs more than it saves (measured on the
// squeeze-excite and attention layers: a 120x120 layer over 19 tokens is faster on one thread).
constexpr double kMinThreadedWork = 5e5;

// Share of the threads' time spent working when `units` equal pieces are dealt out to them.
double balance(int units, int threads)
{
    const int per_thread = (units + threads - 1) / threads;
    return (double)units / ((double)per_thread * threads);
}

} // namespace

void pack_inner_product_weights(const float* weight, int N, int K, float* packed)
{
    detail::sgemm_pack_bt(N, K, weight, K, packed);
}

void inner_product(const float* in, int T, int K, int ldin, const float* packed, int N, const float* bias,
                   const Activation& act, float* out, int ldout, int num_threads)
{
    if (T <= 0 || N <= 0 || K <= 0)
        return;
    const detail::BlockDone done = act.type != 0 ? detail::activate_rows : nullptr;
    void* context = const_cast<Activation*>(&act);
    const int threads = (double)T * K * N < kMinThreadedWork ? 1 : detail::thread_count(num_threads);
    // Threads share out the weight panels, so each reads only its part of the weights; when there
    // are too few panels to deal out evenly (a narrow layer over many tokens) they share out the
    // tokens instead, four at a time as the product takes them.
    const int steps = (N + detail::kPackedColumnStep - 1) / detail::kPackedColumnStep;
    const int token_units = (T + 3) / 4;
    const bool by_tokens = threads > 1 && balance(token_units, threads) > balance(steps, threads);
    const int units = by_tokens ? token_units : steps;
    const int parts = std::min(threads, units);
    if (parts <= 1) {
        detail::sgemm_packed_bt(T, N, K, in, ldin, packed, bias, out, ldout, 0, N, done, context);
        return;
    }
    // The whole team even when some of it has no part: see detail::thread_count.
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int part = 0; part < parts; part++) {
        const int u0 = units * part / parts, u1 = units * (part + 1) / parts;
        if (by_tokens) {
            const int t0 = u0 * 4, t1 = std::min(T, u1 * 4);
            detail::sgemm_packed_bt(t1 - t0, N, K, in + (size_t)t0 * ldin, ldin, packed, bias,
                                    out + (size_t)t0 * ldout, ldout, 0, N, done, context);
        } else {
            const int n0 = u0 * detail::kPackedColumnStep, n1 = std::min(N, u1 * detail::kPackedColumnStep);
            detail::sgemm_packed_bt(T, N, K, in, ldin, packed, bias, out, ldout, n0, n1, done, context);
        }
    }
}

} // namespace kernels
} // namespace ncnn
