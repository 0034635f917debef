#pragma once

// Block error rate estimate from an RS-FEC histogram of corrected symbols
// per codeword: a fitted symbol-error model extrapolated to 16 or more
// errors. Pure and allocation-free; any thread may call it.

#include <cstdint>

#include "common/zur_export.h"

#define FABPROBE_BER_DIST 39
#define FABPROBE_BER_DIFFS 15
#define FABPROBE_BER_RATIOS 20

extern "C" {
// bins[0 .. n-1], n from 3 to 21.
ZUR_EXPORT double estimate_block_error_rate(const uint64_t* bins, unsigned n);
// grid rows {start, end, step}, one per exponent; outputs are written only
// when a candidate beats the threshold.
ZUR_EXPORT void convolve_errors(const int grid[3][3], const double* ratios, unsigned count, unsigned length,
                                double threshold, double* best_dist, double* best_score, double* best_diffs,
                                unsigned* best_exps);
// out[i + j] += a[i] * b[j]; out holds na + nb - 1 entries.
ZUR_EXPORT void convolve(const double* a, unsigned na, const double* b, unsigned nb, double* out);
ZUR_EXPORT double compute_variance(const double* values, unsigned n, int correction);
}
