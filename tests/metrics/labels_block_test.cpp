/*
 * Feeds hand-written byte strings to the readers of the binary metrics format and checks both what
 * they decode and how they refuse damaged input. Label blocks go through Parse, which folds the
 * parser's exception and output arguments into one Outcome; other tests build a whole metrics
 * block or a run of histogram records and query the object that parsed it. The refusal test also
 * checks the log through a shared capture, which it installs first and detaches at its end.
 */
#include "metrics/zur_labels_block.h"

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "metrics/zur_histogram.h"

namespace {

using zur::metrics::LabelsBlock;
using zur::metrics::MetricsBlock;
using Encoded = LabelsBlock::EncodedLabel;

// An empty error means the parser returned. After a throw, end keeps its 0 because the assignment
// never happens, while set and labels hold whatever the parser had stored by then.
struct Outcome {
    std::string error;
    uint64_t end = 0;
    uint64_t set = 0;
    std::vector<Encoded> labels;
};

Outcome Parse(const std::string& bytes, uint64_t start = 0)
{
    Outcome o;
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    try {
        // Both start and the returned end count from begin: a three-byte block placed at offset 2
        // ends at 5.
        o.end = LabelsBlock::parse_labels_block(begin, begin + bytes.size(), start, o.set, o.labels, "test");
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

TEST(LabelsBlock, RefusesEveryShortOrUnknownBlock)
{
    struct Row {
        std::string bytes;
        uint64_t start;
        const char* error;
        const char* log;
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes that would otherwise cut the literals short. A row with a
    // null log expects the common prefix followed by its error text. The first row shows that a
    // start equal to the size, 3 of 3, is already refused.
    const Row rows[] = {
        {"\x00\x00L"s, 3, "start_offset exceeds data size",
         "[zur labels block] parse_labels_block: start_offset (3) exceeds data size (3)"},
        {"\x00\x00"s, 0, "insufficient data for header", nullptr},
        {"\x00\x00Q"s, 0, "invalid encoding type",
         "[zur labels block] parse_labels_block: invalid encoding type 'Q'"},
        {"\x00\x02L\x01"s, 0, "insufficient data for 'L' encoding", nullptr},
        {"\x00\x01I"s, 0, "insufficient data for 'I' encoding length", nullptr},
        {"\x00\x01I\x03"
         "ab"s,
         0, "insufficient data for 'I' encoding string", nullptr},
        {"\x00\x01M"s, 0, "insufficient data for 'M' encoding sub-type", nullptr},
        {"\x00\x01MX"s, 0, "invalid sub-encoding type",
         "[zur labels block] parse_labels_block: invalid sub-encoding type 'X'"},
        {"\x00\x01ML"s, 0, "insufficient data for 'M/L' encoding id", nullptr},
        {"\x00\x01MI"s, 0, "insufficient data for 'M/I' encoding length", nullptr},
        {"\x00\x01MI\x02x"s, 0, "insufficient data for 'M/I' encoding string", nullptr},
    };
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    for (const Row& row : rows) {
        // Clearing for each row makes the count below apply to this refusal alone: one message,
        // neither missing nor repeated.
        zur::test::CapturedLog::clear();
        EXPECT_EQ(Parse(row.bytes, row.start).error, row.error);
        const std::string log =
            row.log ? row.log : std::string("[zur labels block] parse_labels_block: ") + row.error;
        EXPECT_EQ(zur::test::CapturedLog::count(log), 1u) << log;
    }
    uint64_t set = 0;
    std::vector<Encoded> out;
    try {
        LabelsBlock::parse_labels_block(nullptr, nullptr, 0, set, out, "test");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid data pointers in parse_labels_block");
    }
    zur_set_log_func(nullptr, 0);
}

TEST(LabelsBlock, DecodesEachEncoding)
{
    using namespace std::string_literals;
    Outcome empty = Parse("xx\x04\x00L"s, 2); // ends exactly at the bound
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.end, 5u);
    EXPECT_EQ(empty.set, 4u);
    EXPECT_TRUE(empty.labels.empty());

    // An 'I' block stores each label as a length byte and its text. The literal is split because a
    // hex escape takes in the hex digits that follow, so \x01 joined to a would be the single byte
    // 0x1a. Three header bytes, two for "a" and three for "bc" put the end at 8.
    Outcome inl = Parse("\x01\x02I\x01"
                        "a\x02"
                        "bc"s);
    EXPECT_EQ(inl.end, 8u);
    ASSERT_EQ(inl.labels.size(), 2u);
    EXPECT_EQ(inl.labels[1].value, "bc");
    EXPECT_EQ(inl.labels[1].kind, Encoded::label_value);

    Outcome mixed = Parse("\x00\x02ML\x07I\x01x"s);
    ASSERT_EQ(mixed.labels.size(), 2u);
    EXPECT_EQ(mixed.labels[0].kind, Encoded::label_value_id);
    EXPECT_EQ(mixed.labels[0].id, 7u);
    EXPECT_EQ(mixed.labels[1].kind, Encoded::label_value);
    EXPECT_EQ(mixed.labels[1].value, "x");
    EXPECT_EQ(mixed.end, 8u);

    const std::vector<std::string> values{"a", "", "c"};
    // The kind stays at its default, which decodes as an id: a zero-based position in the table,
    // so 2 gives "c".
    Encoded ref;
    ref.id = 2;
    EXPECT_EQ(ref.decode_value(values), "c");
    auto failure = [&](std::vector<Encoded> labels, const std::vector<std::string>& table) {
        try {
            LabelsBlock::decode_label_values(labels, table);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Id 1 lies inside the table but points to an empty text, and is refused just like an id past
    // the end. The index in the message is the label's position in the list.
    Encoded empty_text;
    empty_text.id = 1;
    EXPECT_EQ(failure({ref, empty_text}, values),
              "Failed to decode label value at index 1: invalid label id format");
    EXPECT_EQ(failure({ref}, {}), "Failed to decode label value at index 0: invalid label id format");
    Encoded odd;
    odd.kind = 5;
    EXPECT_EQ(failure({odd}, values), "Failed to decode label value at index 0: unknown label key type");
}

TEST(MetricsBlock, LabelsKeysAndTypes)
{
    using namespace std::string_literals;
    // Two sets, then values, names and constant labels.
    const std::string bytes = "CNTX\0\0\0\0"s + "LBLN\x02\x04host\x04portlbln"s + "LBLV\x01\x00\x01xlblv"s +
                              "CNTI\x01\x00\x01mcnti"s + "CLBL\x02\x00\x04host\x01hclbl"s + "CNTD"s;
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
    const MetricsBlock block(begin, begin + bytes.size());
    EXPECT_EQ(block.label_names(0), (std::vector<std::string>{"host", "port"}));
    EXPECT_TRUE(block.label_names(9).empty());
    // Names and values pair by position, and the metric's own host=a wins over the constant
    // host=h. Without values only the constant label is left, and port does not appear.
    EXPECT_EQ(block.get_labels(0, {"a", "1"}),
              (std::unordered_map<std::string, std::string>{{"host", "a"}, {"port", "1"}}));
    EXPECT_EQ(block.get_labels(0, {}), (std::unordered_map<std::string, std::string>{{"host", "h"}}));
    EXPECT_FALSE(block.has_names_for(0, 3));
    // An unknown set has no names, which is enough for zero values; set 0 has two names and cannot
    // serve three values.
    EXPECT_TRUE(block.has_names_for(7, 0));
    EXPECT_EQ(MetricsBlock::unique_key({}), 0u);
    EXPECT_NE(MetricsBlock::unique_key({"a", "b"}), MetricsBlock::unique_key({"b", "a"}));
    EXPECT_NO_THROW(MetricsBlock::verify_metric_type('C'));
    EXPECT_NO_THROW(MetricsBlock::verify_metric_type('G'));
    EXPECT_THROW(MetricsBlock::verify_metric_type('H'), std::runtime_error);
}

TEST(NativeHistogram, DerivativeNames)
{
    using zur::metrics::NativeHistogram;
    for (const char* name : {"a_sum", "a_count", "a_bucket", "x_count_sum"})
        EXPECT_TRUE(NativeHistogram::is_derivative_metric(name)) << name;
    // A suffix counts only after a non-empty base, so a bare "_sum" is an ordinary name and
    // extract_base_name returns it whole.
    for (const char* name : {"_sum", "_count", "_bucket", "latency", "sum", ""})
        EXPECT_FALSE(NativeHistogram::is_derivative_metric(name)) << name;
    EXPECT_EQ(NativeHistogram::extract_base_name("rpc_latency_bucket"), "rpc_latency");
    EXPECT_EQ(NativeHistogram::extract_base_name("x_count_sum"), "x_count");
    EXPECT_EQ(NativeHistogram::extract_base_name("_sum"), "_sum");
    EXPECT_EQ(NativeHistogram::extract_base_name("sum"), "sum");
}

TEST(Histograms, RecordsBetweenForeignBytes)
{
    using namespace std::string_literals;
    // Numbers are copied in the machine's own byte order. A record takes 54 bytes plus its name,
    // so "lat" gives 57 and "io" 56. Its label block refers to id 0, which the parse call resolves
    // to "rd".
    auto record = [](const std::string& name, uint64_t ts) {
        std::string r =
            "HIST" + std::string(reinterpret_cast<const char*>(&ts), 8) + char(name.size()) + name + '\x01';
        const double bound = 1.5, sum = 2.0;
        const uint64_t count = 3, total = 4;
        r.append(reinterpret_cast<const char*>(&bound), 8).append(reinterpret_cast<const char*>(&count), 8);
        r.append(reinterpret_cast<const char*>(&sum), 8).append(reinterpret_cast<const char*>(&total), 8);
        return r + "\x00\x01L\x00"s + "hist";
    };
    const std::string area = "ab" + record("lat", 5) + "zz" + record("io", 6) + "q";
    const auto* begin = reinterpret_cast<const uint8_t*>(area.data());
    zur::metrics::Histograms table;
    const uint8_t* after = table.parse(begin, begin + area.size(), {"rd"});
    // The result points just past the last record, so the trailing q is left over. A range without
    // any record returns its end instead.
    EXPECT_EQ(after, begin + area.size() - 1);
    ASSERT_EQ(table.histograms.size(), 2u);
    EXPECT_EQ(table.histograms.at(0).name, "lat");
    EXPECT_EQ(table.histograms.at(1).name, "io");
    EXPECT_EQ(table.histograms.at(1).timestamp, 6u);
    EXPECT_EQ(table.histograms.at(1).label_values, std::vector<std::string>{"rd"});
    EXPECT_EQ(table.histograms.at(0).buckets[0].count, 3u);
    EXPECT_EQ(table.next_id(), 2u);
    zur::metrics::Histograms none;
    EXPECT_EQ(none.parse(begin, begin + 2, {}), begin + 2);
    EXPECT_EQ(none.parse(begin, begin, {}), begin);
    EXPECT_TRUE(none.empty());
    // Cut anywhere inside the second record: the first stays.
    for (size_t cut = area.size() - 2; cut > area.size() - 40; --cut) {
        // The area has 118 bytes and the second record covers 61 to 116. The cuts run from 116
        // down to 79, so the record's opening tag is present each time and its end is missing. A
        // fresh table per cut keeps the count of 1 meaningful.
        zur::metrics::Histograms part;
        EXPECT_THROW(part.parse(begin, begin + cut, {"rd"}), std::runtime_error) << cut;
        EXPECT_EQ(part.histograms.size(), 1u);
    }
}

} // namespace
