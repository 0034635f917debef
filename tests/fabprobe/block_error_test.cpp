// The block error rate estimate, against an independent Python model.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_block_error.h"
#include "fabprobe/fabprobe_test_support.h"

namespace {

using fabprobe_test::Quote;

// These results are fixed constants, hence the exact comparison. With 50 in the second bin, 2000
// in the third gives 1e-10 while 500 or 0 gives 1e-100.
TEST(BlockErrorTest, HistogramsWithoutTailTakeTheShortCuts)
{
    struct Case {
        std::vector<uint64_t> bins;
        double expected;
    };
    const Case cases[] = {
        {{1000000, 0, 0, 0, 0}, 1e-100},    {{1000000, 50, 2000, 0, 0}, 1e-10},
        {{1000000, 50, 500, 0, 0}, 1e-100}, {{1000000, 50, 0, 0, 0}, 1e-100},
        {{1000000, 50, 2000}, 1e-10}, // three bins never search
    };
    for (const Case& c : cases)
        EXPECT_EQ(estimate_block_error_rate(c.bins.data(), static_cast<unsigned>(c.bins.size())), c.expected)
            << c.bins[2];
}

TEST(BlockErrorTest, ConvolveAddsAndVarianceIsThePopulationOne)
{
    const double ones[2] = {1, 1};
    // The 0.5 already in the output shows that convolve adds to it: 0.5 + 1*1 = 1.5. A caller that
    // wants a plain product must clear the buffer, which needs 2 + 2 - 1 = 3 places here.
    double out[3] = {0.5, 0, 0};
    convolve(ones, 2, ones, 2, out);
    EXPECT_DOUBLE_EQ(out[0], 1.5);
    EXPECT_DOUBLE_EQ(out[1], 2);
    EXPECT_DOUBLE_EQ(out[2], 1);

    const double values[3] = {1, 2, 3};
    // The last argument is subtracted from the divisor. The squared distances from the mean 2 sum
    // to 2, so 0 gives 2/3 and 1 gives 2/2. An empty input gives 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(compute_variance(values, 3, 0), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(compute_variance(values, 3, 1), 1.0);
    EXPECT_EQ(compute_variance(values, 0, 0), 0.0);
}

TEST(BlockErrorTest, ConvolveErrorsKeepsOutputsWhenNoCandidateQualifies)
{
    // No ratio above zero: every candidate's differences sum to zero.
    const double ratios[20] = {};
    const int grid[3][3] = {{-1, 1, 1}, {-1, 1, 1}, {-1, 1, 1}};
    // The 7, the 3 and the fives are markers: finding them unchanged after the call proves that
    // the outputs were not written.
    double dist[FABPROBE_BER_DIST] = {7};
    double diffs[FABPROBE_BER_DIFFS] = {};
    double score = 3;
    unsigned exps[3] = {5, 5, 5};
    convolve_errors(grid, ratios, 20, 544, 1e308, dist, &score, diffs, exps);
    EXPECT_EQ(dist[0], 7);
    EXPECT_EQ(score, 3);
    EXPECT_EQ(exps[0], 5u);
}

TEST(BlockErrorTest, TailedHistogramsMatchThePythonModel)
{
    const std::vector<std::vector<uint64_t>> histograms = {
        {1000000000, 40000, 800, 30, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {2000000000, 5000000, 60000, 900, 40, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {500000000, 100, 10, 5},
        {100000000000, 7000000, 200000, 9000, 500, 40, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::string command =
        "/usr/bin/python3 " + Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/block_error_reference.py");
    // One comma-separated argument per histogram; the model prints one rate for each, in the same
    // order, and the loop below reads them back in step.
    for (const auto& h : histograms) {
        std::string arg;
        for (uint64_t b : h)
            arg += (arg.empty() ? "" : ",") + std::to_string(b);
        command += " " + arg;
    }
    const fabprobe_test::Result r = fabprobe_test::Run(command);
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    for (const auto& h : histograms) {
        double expected = 0;
        ASSERT_TRUE(in >> expected) << r.output;
        const double got = estimate_block_error_rate(h.data(), static_cast<unsigned>(h.size()));
        EXPECT_GT(got, 0.0);
        // Compared as a ratio because the rates can be tiny: an absolute tolerance of 1e-9 would
        // accept nearly any value for a rate far below it.
        EXPECT_NEAR(got / expected, 1.0, 1e-9) << got << " vs " << expected;
    }
}

} // namespace
