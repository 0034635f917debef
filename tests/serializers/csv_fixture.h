#pragma once

// Counter sets shared by the CSV writer tests: a set with counters a and b,
// a text holding a comma, a quote and a line feed, a lookup counter printed
// raw, a lookup counter whose text holds a comma and a value at its
// not-available mark; a second set with b and c; and a set whose value
// filter drops every row.

#include <cstdlib>
#include <map>
#include <limits>
#include <memory>
#include <string>

#include "exporters/zur_cache_context.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus_fixture.h"
#include "serializers/zur_render_options.h"
#include "sets/zur_counter_value.h"
#include "sets/zur_data_filter.h"
#include "sets/zur_lookup.h"

namespace zur::test {

constexpr uint64_t kCsvTime = 1700000000123456ULL;
inline const char* const kNastyText = "x,\"y\"\nz";
inline const char* const kCommaSource = "host,1";

// A metadata storage that answers every block with `row`.
class RowStorage : public zur::data::MetadataStorage {
public:
    std::map<std::string, std::string> row;
    std::map<std::string, std::string> getMetadata(const std::string&, const zur::data::CounterSet&,
                                                   const zur_counters_data_t*) const override
    {
        return row;
    }
};

class DropEveryRow : public zur::data::DataFilter {
public:
    bool match(unsigned long, const void*) const override { return true; }
};

struct CsvSets {
    zur::data::CounterSet first;
    zur::data::CounterSet second;
    zur::data::CounterSet filtered;
    Block block;

    CsvSets()
    {
        auto lookup = std::make_shared<zur::data::Lookup>();
        lookup->insert(1, "up,ok");
        zur::data::Counter state = MakeCounter("state", 56, ZUR_BUILTIN_UINT32);
        state.lookup_ = lookup;
        zur::data::Counter mode = MakeCounter("mode", 60, ZUR_BUILTIN_UINT32);
        mode.lookup_ = lookup;
        first = MakeSet("first",
                        {MakeCounter("a", 16, ZUR_BUILTIN_UINT64), MakeCounter("b", 24, ZUR_BUILTIN_UINT64),
                         MakeCounter("text", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 16), state, mode,
                         MakeCounter("na", 64, ZUR_BUILTIN_UINT64)});
        second = MakeSet(
            "second", {MakeCounter("b", 24, ZUR_BUILTIN_UINT64), MakeCounter("c", 32, ZUR_BUILTIN_UINT64)});
        filtered = MakeSet("second", second.counters_);
        filtered.value_filter_ = std::make_shared<DropEveryRow>();
        block.put<uint64_t>(16, 5).put<uint64_t>(24, 7).put<uint64_t>(32, 9);
        block.text(40, kNastyText, std::strlen(kNastyText) + 1);
        block.put<uint32_t>(56, 1).put<uint32_t>(60, 1).put<uint64_t>(64,
                                                                      std::numeric_limits<uint64_t>::max());
    }
};

// One source with 20 adapters that have the same five counters, so their
// captions (port_rcv_data, ...) collide, and one counter of a caption of
// its own (load). `shown` maps every name the outputs must show to the
// value's text: the full names of the adapters' counters and load.
struct ManyAdapters {
    static constexpr int kAdapters = 20;
    static constexpr const char* kCaptions[] = {"port_rcv_data", "port_xmit_data", "port_rcv_packets",
                                                "port_xmit_packets", "symbol_error"};
    zur::data::CounterSet set;
    Block block;
    std::map<std::string, std::string> shown;

    ManyAdapters()
    {
        std::vector<zur::data::Counter> counters;
        size_t offset = 16;
        for (int a = 0; a < kAdapters; ++a)
            for (const char* caption : kCaptions) {
                const std::string name = "brx5_" + std::to_string(a) + ":1:" + caption;
                zur::data::Counter c(name, "", "", offset, 1, ZUR_BUILTIN_UINT16, ZUR_COUNTING_ABSOLUTE);
                const uint16_t value = static_cast<uint16_t>(1000 + counters.size());
                block.put<uint16_t>(offset, value);
                shown[name] = std::to_string(value);
                counters.push_back(std::move(c));
                offset += 2;
            }
        counters.push_back(MakeCounter("load", offset, ZUR_BUILTIN_UINT16));
        block.put<uint16_t>(offset, 7);
        shown["load"] = "7";
        set = MakeSet("hca", std::move(counters));
    }
};

// One item of a dictionary event; value points at the text, double or
// signed 64-bit integer the kind names.
inline CacheContext::CachedEvent::Item EventItem(python_event_type_t kind, const std::string& name = "",
                                                 const void* value = nullptr, uint32_t length = 0)
{
    CacheContext::CachedEvent::Item item;
    item.kind = kind;
    item.name = name;
    item.value = value;
    item.length = length;
    return item;
}

// Render options of the tests: timestamps and the source id column, the
// state counter raw, not-available values as "N/A" in quotes.
inline zur::data::RenderOptions CsvOptions()
{
    zur::data::RenderOptions options;
    options.printTimestamps = true;
    options.useSourceIdAsLabel = true;
    options.valueFormat = 0x18 | zur::data::kFormatMaxAsNa | zur::data::kFormatQuotedNa;
    options.rawValueFields = {"state"};
    return options;
}

} // namespace zur::test
