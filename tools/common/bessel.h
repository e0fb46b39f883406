// The modified Bessel function of order zero by its power series, for the
// Kaiser windows of the table generators (double precision, |x| up to ~30).
#pragma once

namespace mrv_tools {

inline double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace mrv_tools
