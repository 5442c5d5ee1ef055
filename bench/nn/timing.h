#pragma once
// Timing shared by the benchmarks.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace bench {

// The median of v, the mean of the middle two when their count is even; -1 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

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
    return median(std::move(t));
}

// Minor page faults of the whole process so far.
inline long minor_faults()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

} // namespace bench
