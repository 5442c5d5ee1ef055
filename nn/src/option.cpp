/*
 * Counts physical cores once per process by reading each logical CPU's topology from sysfs, and
 * uses the count as Option's default num_threads.
 */
#include "ncnn/option.h"

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace ncnn {

namespace {

// Reads the first integer in the file; a missing file or non-numeric content returns false.
bool read_int(const std::string& path, int& value)
{
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    const bool ok = std::fscanf(fp, "%d", &value) == 1;
    std::fclose(fp);
    return ok;
}

} // namespace

int get_physical_cpu_count()
{
    // The static is initialised once, on the first call, and later calls return the cached count.
    static const int count = [] {
        // Distinct (package, core) pairs; hyper-threads share one.
        std::set<std::pair<int, int>> cores;
        const unsigned logical = std::thread::hardware_concurrency();
        for (unsigned i = 0; i < logical; i++) {
            const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
            int package = 0, core = 0;
            if (!read_int(base + "core_id", core))
                continue;
            read_int(base + "physical_package_id", package);
            // Example: 4 logical CPUs on 2 cores with two threads each give the pairs (0,0),
            // (0,1), (0,0), (0,1), which count as 2.
            cores.insert({package, core});
        }
        // Without readable topology, falls back to the logical count, or to 1 when that count is
        // reported as 0.
        if (!cores.empty())
            return (int)cores.size();
        return logical > 0 ? (int)logical : 1;
    }();
    return count;
}

Option::Option() : lightmode(true), num_threads(get_physical_cpu_count()), flush_denormals(3)
{
}

} // namespace ncnn
