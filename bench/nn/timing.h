#pragma once
// Timing shared by the benchmarks.
#include <algorithm>
#include <chrono>
#include <vector>

#include <sys/resource.h>

namespace bench {

// The median wall time of `runs` calls, after one warm-up call for first-touch allocations and thread start.
template <typename F>
double median_ms(F&& run, int runs)
{
    run();
    std::vector<double> t;
    for (int i = 0; i < runs; i++) {
        const auto a = std::chrono::steady_clock::now();
        run();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Minor page faults of the whole process so far.
inline long minor_faults()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

} // namespace bench
