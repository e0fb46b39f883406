// Pitch of a rendered tone, measured the simple way: rising zero crossings
// of sample(f) for frames [from, to), interpolated linearly between the two
// samples around each, and the frequency from the first to the last.
#pragma once

#include <cstddef>

namespace mrv::test {

// 0 when fewer than two crossings were found.
template <class Sample> double zeroCrossingFrequency(std::size_t from, std::size_t to, double rate, Sample sample) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    double prev = sample(from);
    for (std::size_t f = from + 1; f < to; ++f) {
        const double x = sample(f);
        if (prev < 0.0 && x >= 0.0) {
            const double at = double(f - 1) + prev / (prev - x);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
        prev = x;
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

} // namespace mrv::test
