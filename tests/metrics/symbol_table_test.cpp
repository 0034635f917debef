#include "metrics/zur_symbol_table.h"

#include <gtest/gtest.h>

#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_filter.h"

namespace {

using zur::data::metrics::SymbolTable;

TEST(SymbolTable, IdsAreBoostStringHashes)
{
    SymbolTable table;
    EXPECT_EQ(table.get_or_add_symbol(""), 2220755840493918647u);
    EXPECT_EQ(table.get_or_add_symbol("host"), 875833490313036841u);
    EXPECT_EQ(table.reserved_key, 3426587064310034328u);
    EXPECT_EQ(table.reserved_key,
              zur::metrics::MetricsData::calculate_symbol_key("10fa4938-bda8-48d7-bb7f-3dc9288d9380"));
    EXPECT_EQ(zur::metrics::SingleValueMetricsData::calculate_symbol_key("host"), 875833490313036841u);
    EXPECT_EQ(table.get_symbol(875833490313036841u), "host");
}

TEST(SymbolTable, EveryCallIsOneReference)
{
    SymbolTable table;
    uint64_t id = 0;
    for (int i = 0; i < 3; ++i)
        id = table.get_or_add_symbol("port");
    EXPECT_EQ(table.ref_counts.at(id), 3u);
    table.decrement_ref_count(id);
    table.decrement_ref_count(id);
    EXPECT_EQ(table.get_symbol(id), "port");
    table.decrement_ref_count(id);
    EXPECT_EQ(table.symbols.count(id), 0u);
    EXPECT_EQ(table.ids.count("port"), 0u);
    EXPECT_EQ(table.ref_counts.count(id), 0u);
    try {
        table.get_symbol(id);
        FAIL() << "no error";
    } catch (const SymbolTable::SymbolNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Symbol not found for key: " + std::to_string(id));
    }
    table.decrement_ref_count(id); // unknown ids are ignored
    EXPECT_TRUE(table.symbols.empty());
}

TEST(ReverseIndex, KeepsBothDirectionsAndRefusesDuplicates)
{
    zur::data::ReverseIndex<unsigned long, unsigned int> index;
    index.addMapping(7, 10000);
    EXPECT_EQ(index.getValue(7), 10000u);
    EXPECT_EQ(index.getKey(10000), 7u);
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { index.addMapping(7, 1); }), "[ReverseIndex] Duplicate key or value detected.");
    EXPECT_EQ(message([&] { index.addMapping(8, 10000); }),
              "[ReverseIndex] Duplicate key or value detected.");
    EXPECT_EQ(index.forward.size(), 1u);
    EXPECT_EQ(index.reverse.size(), 1u);
    EXPECT_EQ(message([&] { index.getValue(9); }), "[ReverseIndex] Key not found.");
    EXPECT_EQ(message([&] { index.getKey(9); }), "[ReverseIndex] Value not found.");
}

TEST(MetricsFilter, ExactNamesThenPatternsByMode)
{
    using zur::metrics::MetricsFilter;
    struct Row {
        int32_t mode;
        const char* pattern;
        const char* name;
        bool passes;
    };
    const Row rows[] = {
        {MetricsFilter::Whole, "rx", "rx", true},
        {MetricsFilter::Whole, "rx", "rx_bytes", false},
        {MetricsFilter::Prefix, "rx_", "rx_bytes", true},
        {MetricsFilter::Prefix, "rx_bytes", "rx", false},
        {MetricsFilter::Suffix, "_total", "a_total", true},
        {MetricsFilter::Suffix, "_total", "total", false},
        {MetricsFilter::Substring, "err", "link_errors", true},
        {MetricsFilter::Substring, "err", "link", false},
        {4, "", "anything", false},
        {-1, "x", "x", false},
    };
    for (const Row& row : rows) {
        MetricsFilter filter;
        filter.addPattern(row.mode, row.pattern);
        EXPECT_FALSE(filter.exists(row.name)) << "patterns are off by default: " << row.pattern;
        filter.setUsePatterns(true);
        EXPECT_EQ(filter.exists(row.name), row.passes) << row.mode << " " << row.pattern << " " << row.name;
    }
    MetricsFilter filter;
    EXPECT_EQ(filter.size(), 0u);
    filter.addName("exact");
    EXPECT_TRUE(filter.exists("exact"));
    EXPECT_FALSE(filter.exists("exac"));
    EXPECT_EQ(filter.size(), 1u);
}

} // namespace
