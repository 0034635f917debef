// When each writer's text reaches the stream: the stream position after
// every call.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "csv_fixture.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"
#include "serializers/zur_json_serializer.h"

namespace {

using zur::test::CsvOptions;
using zur::test::CsvSets;

const zur::prometheus::Tag kTag("nic");

// Keeps a writer together with the stream it writes to. The stream lives on the heap so its
// address survives moves of the Writer inside the vector, and it is declared before the writer so
// that it is destroyed after it.
struct Writer {
    const char* name;
    std::unique_ptr<std::ostringstream> out;
    std::unique_ptr<PrometheusSerializer> writer;
    bool streamsRows;
};

std::vector<Writer> Writers()
{
    std::vector<Writer> writers;
    // The writer is made from *out before the pointer is moved; moving a unique_ptr leaves the
    // stream itself where it is, so the writer's target stays valid.
    auto add = [&writers](const char* name, bool streams, auto make) {
        auto out = std::make_unique<std::ostringstream>();
        std::unique_ptr<PrometheusSerializer> writer = make(*out);
        writers.push_back({name, std::move(out), std::move(writer), streams});
    };
    add("csv", false, [](std::ostream& o) {
        return std::make_unique<CsvSerializer>(false, true, false, false, nullptr, o, false);
    });
    add("fast csv", false, [](std::ostream& o) {
        return std::make_unique<zur::data::FastCSVSerializer>(CsvOptions(), nullptr, o);
    });
    add("fixed csv", true,
        [](std::ostream& o) { return std::make_unique<FixedCSVSerializer>(CsvOptions(), nullptr, o); });
    add("json", false, [](std::ostream& o) {
        return std::make_unique<JsonSerializer>(false, true, false, false, nullptr, o);
    });
    add("fast json", true, [](std::ostream& o) {
        return std::make_unique<zur::data::FastJsonSerializer>(false, true, false, false, nullptr, o);
    });
    return writers;
}

TEST(SerializerStreaming, CounterSetRowsGrowTheStreamOnlyWhereTheyStream)
{
    CsvSets sets;
    for (Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        std::streamoff last = 0;
        // The sets go first, second, first, so the rule is also checked when the set changes
        // between calls and when an earlier one returns.
        for (int i = 0; i < 3; ++i) {
            w.writer->serializeCounterSet("h", kTag, i == 1 ? sets.second : sets.first, sets.block.data(), 1);
            // An untouched string stream reports position 0 and a failed one -1, so a stream error
            // fails either check below.
            const std::streamoff now = w.out->tellp();
            if (w.streamsRows)
                EXPECT_GT(now, last);
            else
                EXPECT_EQ(now, 0);
            last = now;
        }
        // For writers that hold rows back, last is still 0 here, so any text at all passes. The
        // fast JSON writer has streamed its rows and must still add more.
        w.writer->generateOutput();
        // Every writer but the fixed CSV one has text left for the end.
        if (std::string(w.name) == "fixed csv")
            EXPECT_EQ(static_cast<std::streamoff>(w.out->tellp()), last);
        else
            EXPECT_GT(static_cast<std::streamoff>(w.out->tellp()), last);
    }
}

TEST(SerializerStreaming, CsvWritersWriteStoresStatisticsAndListsAtOnce)
{
    StatisticStorage storage;
    storage.counters.insert({zur::prometheus::Gauge, "g", "1", {}, 0});
    zur::metrics::SingleValueMetricsData store;
    // The series gets one point, value 5 at timestamp 1000, so the store is not empty when it is
    // written below.
    const uint64_t id = store.symbol_table.get_or_add_symbol("m");
    store.get_timeseries_impl<zur::data::metrics::UInt64Tag, 0>(id, 1).append(1000, 5);
    for (Writer& w : Writers()) {
        // Picks writers by the format they report, which skips the JSON ones; the std::string
        // makes this a comparison of text and not of pointers.
        if (std::string(w.writer->formatName()) != "csv") continue;
        SCOPED_TRACE(w.name);
        w.writer->serializeStatisticStorage(&storage);
        // No generateOutput() is called in this test, so growth has to come from the call itself.
        // Each position is the baseline for the next check.
        const std::streamoff statistics = w.out->tellp();
        EXPECT_GT(statistics, 0);
        w.writer->serializeStringList({"x"});
        const std::streamoff list = w.out->tellp();
        EXPECT_GT(list, statistics);
        if (std::string(w.name) == "fast csv") {
            w.writer->serializeMetricsData(store, zur::metrics::MetricsFilter(), "src");
            EXPECT_GT(static_cast<std::streamoff>(w.out->tellp()), list);
        }
    }
}

} // namespace
