// The label settings are read once per process: this program runs with
// empty label values allowed and metadata labels beside the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "prometheus_fixture.h"
#include "serializers/zur_prometheus_serializer.h"

namespace {
using zur::data::Counter;

using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;

// Initialised before main and so before a test can construct a serializer, which matters because
// the values are read only once. The unsetenv removes a setting inherited from the calling shell.
const bool kEnvironment = [] {
    setenv("PROMETHEUS_ALLOW_EMPTY_LABEL_VALUES", "yes", 1);
    setenv("ZUR_METADATA_LABELS_ONLY", "0", 1);
    unsetenv("PROMETHEUS_USE_TYPENAME_AS_LABEL");
    return true;
}();

class Row : public zur::data::MetadataStorage {
public:
    std::map<std::string, std::string> getMetadata(const std::string&, const zur::data::CounterSet&,
                                                   const zur_counters_data_t*) const override
    {
        // One ordinary label, one with an empty value and one named source, to show that metadata
        // can supply that label when the source name passed in is empty.
        return {{"rack", "r1"}, {"slot", ""}, {"source", "meta"}};
    }
};

TEST(PrometheusLabelSettings, EmptyValuesAllowedAndMetadataBesideOtherLabels)
{
    ASSERT_TRUE(kEnvironment);
    // Eight characters at offset 40, which the block leaves zero, so the label's text is empty.
    Counter empty = MakeCounter("ifname", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8);
    empty.label_name_ = "ifname";
    auto set = MakeSet("t", {MakeCounter("v", 16, ZUR_BUILTIN_UINT64)}, {empty});
    Block block;
    block.put<uint64_t>(16, 1);
    Row metadata;
    std::ostringstream out;
    PrometheusSerializer s(true, false, true, false, &metadata, out, false);
    s.serializeCounterSet("", zur::prometheus::Tag(), set, block.data(), 0);
    // Metadata labels come first, then the tag, then the label counter. The three empty values
    // slot, tag and ifname are all written.
    EXPECT_EQ(out.str(),
              "# TYPE v gauge\nv{rack=\"r1\",slot=\"\",source=\"meta\",tag=\"\",ifname=\"\"}  1\n");
    EXPECT_TRUE(zur::test::PromtoolAccepts(out.str()));
}

TEST(PrometheusLabelSettings, SkipEmptyLabelsPassesOverEmptyLabelCounters)
{
    Counter none = MakeCounter("nothing", 0, 0);
    none.label_name_ = "nothing";
    Counter text = MakeCounter("ifname", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8);
    text.label_name_ = "ifname";
    Counter port = MakeCounter("port", 32, ZUR_BUILTIN_UINT32);
    auto set = MakeSet("t", {MakeCounter("v", 16, ZUR_BUILTIN_UINT64)}, {none, text, port});
    Block block;
    // Port is explicitly 0: its text "0" is not empty, so the label has to survive skipping, while
    // the counter of type 0 and the zeroed text go away.
    block.put<uint64_t>(16, 1).put<uint32_t>(32, 0);
    struct Row {
        const char* skip;
        const char* expected;
    };
    for (const Row& row :
         {Row{"0", "# TYPE v gauge\nv{source=\"s\",nothing=\"\",ifname=\"\",port=\"0\"}  1\n"},
          Row{"1", "# TYPE v gauge\nv{source=\"s\",port=\"0\"}  1\n"}}) {
        // Set only around the constructor. The expected output still holds although the variable
        // is gone when the counters are written, so each serializer keeps the choice it was built
        // with.
        setenv("SKIP_EMPTY_LABELS", row.skip, 1);
        std::ostringstream out;
        PrometheusSerializer s(false, false, false, false, nullptr, out, false);
        unsetenv("SKIP_EMPTY_LABELS");
        s.serializeCounterSet("s", zur::prometheus::Tag(), set, block.data(), 0);
        EXPECT_EQ(out.str(), row.expected) << row.skip;
        EXPECT_TRUE(zur::test::PromtoolAccepts(out.str()));
    }
}

} // namespace
