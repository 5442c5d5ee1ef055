#include "denormals.h"

#include <omp.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define NN_HAVE_MXCSR 1
#endif

namespace ncnn {

#ifdef NN_HAVE_MXCSR

namespace {

const unsigned kDenormalsAreZero = 0x0040;
const unsigned kFlushToZero = 0x8000;

unsigned with_mode(unsigned csr, int mode)
{
    csr &= ~(kDenormalsAreZero | kFlushToZero);
    if (mode & 1)
        csr |= kDenormalsAreZero;
    if (mode & 2)
        csr |= kFlushToZero;
    return csr;
}

// A team thread's own mode from before the pass; the calling thread keeps its in the object.
thread_local bool t_saved = false;
thread_local unsigned t_csr = 0;

} // namespace

DenormalMode::DenormalMode(int mode, int num_threads) : num_threads_(num_threads)
{
    // The team's threads are the pool the layers' regions run on: a region of the same size
    // reaches the same threads. It runs first, since a thread it starts takes the calling
    // thread's mode as its own.
    if (num_threads_ >= 2) {
#pragma omp parallel num_threads(num_threads_)
        {
            if (omp_get_thread_num() != 0) {
                t_csr = _mm_getcsr();
                t_saved = true;
                _mm_setcsr(with_mode(t_csr, mode));
            }
        }
    }
    saved_ = _mm_getcsr();
    _mm_setcsr(with_mode(saved_, mode));
}

DenormalMode::~DenormalMode()
{
    if (num_threads_ >= 2) {
#pragma omp parallel num_threads(num_threads_)
        {
            if (omp_get_thread_num() != 0 && t_saved) {
                _mm_setcsr(t_csr);
                t_saved = false;
            }
        }
    }
    _mm_setcsr(saved_);
}

#else

DenormalMode::DenormalMode(int, int num_threads) : num_threads_(num_threads) {}
DenormalMode::~DenormalMode() = default;

#endif

} // namespace ncnn
