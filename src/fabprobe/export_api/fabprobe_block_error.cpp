/*
 * Estimates how often a codeword collects 16 or more symbol errors by fitting a model to the
 * observed histogram. Each candidate gives one symbol a chance of 1, 2 or 3 errors, convolves that
 * up to 544 symbols and is scored against the bins. A coarse grid of exponents finds a region, a
 * fine grid refines it, and the winner's tail is rescaled by its average misfit. Searches hand
 * over through zeroed buffers, where all zeros means that nothing was found.
 */
#include "fabprobe/export_api/fabprobe_block_error.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

constexpr unsigned kTerms = 20;

// D <- first 20 entries of D * D.
void SelfConvolve(double* d)
{
    // Must be zeroed and separate from d: convolve accumulates, and d is both of its inputs.
    double full[2 * kTerms - 1] = {};
    convolve(d, kTerms, d, kTerms, full);
    // Cutting at 20 loses no accuracy below it, since entry k of a product depends only on entries
    // 0 to k.
    memcpy(d, full, kTerms * sizeof(double));
}

bool AnyNonZero(const double* v, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (v[i] != 0.0) return true;
    return false;
}

struct Search {
    double dist[FABPROBE_BER_DIST];
    double diffs[FABPROBE_BER_DIFFS];
    unsigned exps[3];
    double score;
};

void Run(const int grid[3][3], const double* ratios, unsigned count, Search& s)
{
    convolve_errors(grid, ratios, count, 544, DBL_MAX, s.dist, &s.score, s.diffs, s.exps);
}

// Picks the fine result where it found anything and returns the scale.
double Choose(const Search& coarse, const Search& fine, const double** dist)
{
    *dist = AnyNonZero(fine.dist, FABPROBE_BER_DIST) ? fine.dist : coarse.dist;
    const double* diffs = AnyNonZero(fine.diffs, FABPROBE_BER_DIFFS) ? fine.diffs : coarse.diffs;
    double sum = 0.0;
    unsigned used = 0;
    // Each diff is log10(model / observed), so the result is a geometric mean ratio: diffs 0.3 and
    // 0.1 give 10^0.2, a model about 1.58 times too high. Zero marks an unused slot.
    for (unsigned i = 0; i < FABPROBE_BER_DIFFS; ++i) {
        if (diffs[i] == 0.0) continue;
        sum += diffs[i];
        ++used;
    }
    return used ? std::pow(10.0, sum / used) : 1.0;
}

void FineGrid(const unsigned exps[3], int grid[3][3])
{
    for (int k = 0; k < 3; ++k) {
        // Exponents are stored unsigned, so -3 arrives wrapped and the cast restores it; the row
        // then covers -6 to 0, as the end is exclusive.
        const int e = static_cast<int>(exps[k]);
        grid[k][0] = e - 3;
        grid[k][1] = e + 4;
        grid[k][2] = 1;
    }
}

} // namespace

void convolve(const double* a, unsigned na, const double* b, unsigned nb, double* out)
{
    for (unsigned i = 0; i < na; ++i)
        for (unsigned j = 0; j < nb; ++j)
            out[i + j] += a[i] * b[j];
}

double compute_variance(const double* values, unsigned n, int correction)
{
    if (n == 0) return 0.0;
    double mean = 0.0;
    for (unsigned i = 0; i < n; ++i)
        mean += values[i];
    mean /= n;
    double squares = 0.0;
    for (unsigned i = 0; i < n; ++i)
        squares += (values[i] - mean) * (values[i] - mean);
    return squares / (static_cast<double>(n) - correction);
}

void convolve_errors(const int grid[3][3], const double* ratios, unsigned count, unsigned length,
                     double threshold, double* best_dist, double* best_score, double* best_diffs,
                     unsigned* best_exps)
{
    auto ratio = [&](unsigned j) { return j < count ? ratios[j] : 0.0; };
    // For rare errors P(1)/P(0) is about length * p1, so dividing by length gives the starting
    // guess that the powers of two then scale.
    const double a1 = ratio(0) / length;
    const double a2 = ratio(1) / length;
    const double a3 = ratio(2) / length;
    for (int e0 = grid[0][0]; e0 < grid[0][1]; e0 += grid[0][2]) {
        for (int e1 = grid[1][0]; e1 < grid[1][1]; e1 += grid[1][2]) {
            for (int e2 = grid[2][0]; e2 < grid[2][1]; e2 += grid[2][2]) {
                const double p1 = a1 * std::ldexp(1.0, e0);
                const double p2 = a2 * std::ldexp(1.0, e1);
                const double p3 = a3 * std::ldexp(1.0, e2);
                double d[FABPROBE_BER_DIST] = {((1.0 - p1) - p2) - p3, p1, p2, p3};
                // Five squarings give 32 symbols and four more give 512; convolving both gives
                // 544. This is fixed, whatever length is passed.
                for (int i = 0; i < 5; ++i)
                    SelfConvolve(d);
                double d32[kTerms];
                memcpy(d32, d, sizeof(d32));
                for (int i = 0; i < 4; ++i)
                    SelfConvolve(d);
                double d512[kTerms];
                memcpy(d512, d, sizeof(d512));
                memset(d, 0, sizeof(d));
                convolve(d32, kTerms, d512, kTerms, d);

                double diffs[FABPROBE_BER_DIFFS] = {};
                unsigned used = 0;
                double sum = 0.0;
                for (unsigned j = 0; j < FABPROBE_BER_DIFFS; ++j) {
                    const double r = ratio(j);
                    if (!(r > 0.0)) continue;
                    // Entry j + 1 pairs with ratio j because ratios leave out the zero-error bin.
                    // A non-positive model value counts as 0 to keep it out of the logarithm.
                    const double diff = d[j + 1] <= 0.0 ? 0.0 : std::log10(d[j + 1]) - std::log10(r);
                    diffs[used++] = diff;
                    sum += diff;
                }
                if (sum == 0.0) continue;
                // Variance ignores a constant offset: diffs of 0.3, 0.3, 0.3 score 0. Only the
                // shape is fitted here; Choose supplies the scale.
                const double score = compute_variance(diffs, used, 0);
                if (!(threshold > score)) continue;
                threshold = score;
                *best_score = score;
                memcpy(best_dist, d, sizeof(d));
                memcpy(best_diffs, diffs, sizeof(diffs));
                best_exps[0] = static_cast<unsigned>(e0);
                best_exps[1] = static_cast<unsigned>(e1);
                best_exps[2] = static_cast<unsigned>(e2);
            }
        }
    }
}

double estimate_block_error_rate(const uint64_t* bins, unsigned n)
{
    if (!bins || n == 0) return 1e-100;
    if (n > FABPROBE_BER_RATIOS + 1) n = FABPROBE_BER_RATIOS + 1;
    double r[FABPROBE_BER_RATIOS] = {};
    for (unsigned j = 0; j + 1 < n; ++j)
        r[j] = static_cast<double>(bins[j + 1]) / static_cast<double>(bins[0]);

    double tail = 0.0;
    for (unsigned k = 3; k < n; ++k)
        tail += static_cast<double>(bins[k]);
    // Without counts at 3 or more errors there is too little shape to fit, so fixed values are
    // returned: bins 1000, 20, 5 give r[1] = 0.005 and hence 1e-10.
    if (n <= 3 || tail == 0.0) {
        const uint64_t b1 = n > 1 ? bins[1] : 0;
        const uint64_t b2 = n > 2 ? bins[2] : 0;
        if (b1 + b2 == 0) return 1e-100;
        if (b2 != 0 && r[1] >= 0.001) return 1e-10;
        return 1e-100;
    }

    const unsigned count = n - 1;
    Search coarse{}, fine{};
    // Steps of 4 leave gaps that the fine grid's reach of 3 either side closes.
    const int coarse_grid[3][3] = {{-11, 12, 4}, {-12, 13, 4}, {-13, 14, 4}};
    Run(coarse_grid, r, count, coarse);
    int fine_grid[3][3];
    FineGrid(coarse.exps, fine_grid);
    Run(fine_grid, r, count, fine);
    const double* dist = nullptr;
    double f = Choose(coarse, fine, &dist);

    // Below 1 the model undershoots the bins on average, so the search is repeated without
    // exponent 12 in the second row.
    if (f < 1.0) {
        // Choose takes any non-zero entry as a find, so results of the first pass must not linger.
        memset(coarse.dist, 0, sizeof(coarse.dist));
        memset(coarse.diffs, 0, sizeof(coarse.diffs));
        const int again_grid[3][3] = {{-11, 11, 4}, {-12, 12, 4}, {-13, 13, 4}};
        Run(again_grid, r, count, coarse);
        memset(fine.dist, 0, sizeof(fine.dist));
        memset(fine.diffs, 0, sizeof(fine.diffs));
        FineGrid(coarse.exps, fine_grid);
        Run(fine_grid, r, count, fine);
        f = Choose(coarse, fine, &dist);
    }

    double sum = 0.0;
    for (unsigned k = 16; k < FABPROBE_BER_DIST; ++k)
        sum += dist[k];
    return sum / f;
}
