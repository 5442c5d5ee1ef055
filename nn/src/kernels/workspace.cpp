#include "workspace.h"

#include "arena.h"

#include <algorithm>

namespace ncnn {
namespace kernels {
namespace detail {

namespace {

// Below this malloc's heap serves as well.
constexpr size_t kArenaMinBytes = 64 * 1024;

// Shared by every thread's workspaces, apart from the blob arena so that these long-lived blocks
// do not split the room blobs need; one arena also spares each buffer its own huge-page rounding.
// Never destroyed: thread_local workspaces release into it at thread exit.
Arena& arena()
{
    static Arena* a = new Arena(size_t(256) << 20, size_t(256) << 20);
    return *a;
}

} // namespace

Workspace::~Workspace()
{
    release();
}

void Workspace::release()
{
    arena().deallocate(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

float* Workspace::get(size_t n)
{
    // A cache line past the end for vector tails.
    size_t need = round_up(n * sizeof(float) + 64, 64);
    if (need <= bytes_)
        return (float*)data_;
    const size_t old = bytes_;
    release();
    // Grown by at least a quarter at a time, so the few steps a workspace takes leave few holes behind.
    if (need >= kArenaMinBytes)
        need = round_up(std::max(need, old + old / 4), 64 * 1024);
    data_ = arena().allocate(need, kArenaMinBytes);
    if (!data_)
        return nullptr;
    bytes_ = need;
    return (float*)data_;
}

float* thread_workspace(WorkspaceSlot slot, size_t n)
{
    thread_local Workspace buffers[kWorkspaceSlots];
    return buffers[slot].get(n);
}

} // namespace detail
} // namespace kernels
} // namespace ncnn
