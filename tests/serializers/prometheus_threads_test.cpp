// Serializers on several threads share the TYPE-line cache, the settings
// read once per process and the value printer's one-time setting; run
// under ThreadSanitizer by scripts/test-tsan.sh.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "prometheus_fixture.h"
#include "serializers/zur_prometheus_serializer.h"

namespace {

using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;

// The reference text is rendered on the main thread before the others start, and each thread must
// then reproduce it exactly. The sets and the block are only read, so sharing them needs no lock,
// while each rendering has its own stream and serializer.
TEST(PrometheusSerializerThreads, FourThreadsRenderTheSameCounterSets)
{
    std::vector<zur::data::CounterSet> sets;
    for (int i = 0; i < 20; ++i)
        sets.push_back(
            MakeSet("t" + std::to_string(i),
                    {MakeCounter("a" + std::to_string(i), 16, ZUR_BUILTIN_UINT64, ZUR_COUNTING_DELTA),
                     MakeCounter("b", 24, ZUR_BUILTIN_DOUBLE)},
                    {MakeCounter("port", 32, ZUR_BUILTIN_UINT32)}));
    Block block;
    block.put<uint64_t>(16, 5).put<double>(24, 0.25).put<uint32_t>(32, 2);
    auto render = [&] {
        std::ostringstream out;
        PrometheusSerializer s(false, true, true, false, nullptr, out, false);
        for (int round = 0; round < 50; ++round)
            for (const auto& set : sets)
                s.serializeCounterSet("node", zur::prometheus::Tag("t"), set, block.data(), 5000);
        return out.str();
    };
    const std::string expected = render();
    // Sized in advance so that each thread assigns to its own element and the vector never
    // reallocates.
    std::vector<std::string> outputs(4);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop variable changes while the threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { outputs[t] = render(); });
    // The outputs may be read only after all threads have been joined.
    for (auto& thread : threads)
        thread.join();
    for (const std::string& text : outputs)
        EXPECT_EQ(text, expected);
    EXPECT_TRUE(zur::test::PromtoolAccepts(expected));
}

} // namespace
