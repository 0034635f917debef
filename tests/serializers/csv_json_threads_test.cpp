// Writers on several threads at once: the settings read once per process
// and the rate-limited warnings are shared.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "csv_fixture.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"

namespace {

TEST(CsvJsonThreads, WritersOnSeveralThreadsGiveTheSameText)
{
    const zur::test::CsvSets sets;
    const auto empty = zur::test::MakeSet("empty", {});
    auto render = [&sets, &empty] {
        std::ostringstream out;
        const zur::prometheus::Tag tag("nic");
        CsvSerializer csv(false, true, false, false, nullptr, out, false);
        zur::data::FastCSVSerializer fast(zur::data::RenderOptions(), nullptr, out);
        zur::data::FastJsonSerializer json(false, true, false, false, nullptr, out);
        for (PrometheusSerializer* w : std::initializer_list<PrometheusSerializer*>{&csv, &fast, &json}) {
            w->serializeCounterSet("h", tag, sets.first, sets.block.data(), 1);
            w->serializeCounterSet("h", tag, empty, sets.block.data(), 1);
            w->generateOutput();
        }
        return out.str();
    };
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&texts, &render, i] {
            for (int round = 0; round < 20; ++round)
                texts[i] = render();
        });
    for (std::thread& t : threads)
        t.join();
    for (const std::string& text : texts)
        EXPECT_EQ(text, texts[0]);
}

} // namespace
