// Large blocks after prepareProcessHeap come from a range marked for huge pages, from any thread.
#include "process_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

bool kernelOffersHugePages()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text((std::istreambuf_iterator<char>(mode)), std::istreambuf_iterator<char>());
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// The VmFlags line of the mapping that holds `address`, or "" when none does.
std::string mappingFlags(const void* address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = a >= from && a < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line + " ";
    }
    return {};
}

// A page image's worth, written so it is backed; the flags of its middle.
std::string flagsOfLargeBlock()
{
    constexpr size_t size = size_t(8) << 20;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block)
        return {};
    std::memset(block, 1, size);
    const std::string flags = mappingFlags(block + size / 2);
    std::free(block);
    return flags;
}

} // namespace

TEST(ProcessHeap, LargeBlocksOfEveryThreadAreOnHugePages)
{
    if (!kernelOffersHugePages())
        GTEST_SKIP() << "transparent huge pages are off";
    prepareProcessHeap();
    EXPECT_NE(flagsOfLargeBlock().find(" hg "), std::string::npos);
    std::string workerFlags;
    std::thread worker([&] { workerFlags = flagsOfLargeBlock(); });
    worker.join();
    EXPECT_NE(workerFlags.find(" hg "), std::string::npos);
}
