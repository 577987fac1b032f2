#pragma once

// Figures the benchmark programs share. percentile() picks the value at a fraction of the sorted
// values by the nearest rank (rounded), so every program's medians and tails are read alike.
//
// Plain functions without state; safe from any thread. Logs nothing.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kivo::bench {

// The value at fraction `p` (0 to 1) of the sorted values; 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace kivo::bench
