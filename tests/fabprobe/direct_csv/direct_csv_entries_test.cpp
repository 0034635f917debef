// The entries' argument checks and the rules that turn the two records
// into the options of a rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "common/captured_log.h"

namespace {

using namespace zur::direct_csv;
using direct_csv_test::InChild;

using Strings = std::vector<std::string>;

// The iteration order of an unordered_set is unspecified, so its items are copied and sorted
// before being compared with a literal list.
Strings Sorted(const std::unordered_set<std::string>& set)
{
    Strings out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// Both records may be null. The entry alone then decides the column lists: Cset gets index
// patterns and no join fields, Xcset gets join fields and no index patterns.
TEST(DirectCsvEntriesTest, DefaultsWithoutRecords)
{
    const SerializerOptions o = buildSerializerOptions(DirectCsvEntry::Cset, nullptr, nullptr);
    EXPECT_FALSE(o.useTagAsLabel);
    EXPECT_TRUE(o.addStringCountersAsLabels);
    EXPECT_FALSE(o.timestampMicroseconds);
    EXPECT_FALSE(o.withMetadata);
    EXPECT_TRUE(o.lookupFilePath.empty());
    EXPECT_TRUE(o.incrementalUpdates);
    // Incremental updates are on without a record, so a tracker is attached even though the
    // scraper id is empty.
    EXPECT_NE(o.scrapeTracker, nullptr);
    EXPECT_TRUE(o.scraperId.empty());
    EXPECT_TRUE(o.queryString.empty());
    EXPECT_FALSE(o.rawValues);
    EXPECT_EQ(o.indexPatterns, (Strings{"^node_guid$", "^port_guid$", "^port_num$"}));
    EXPECT_TRUE(o.joinFields.empty());
    EXPECT_TRUE(o.metadataKeyFields.empty());
    EXPECT_TRUE(o.emptyDataField.empty());

    const SerializerOptions x = buildSerializerOptions(DirectCsvEntry::Xcset, nullptr, nullptr);
    EXPECT_TRUE(x.indexPatterns.empty());
    EXPECT_EQ(x.joinFields, (Strings{"node_guid", "port_guid", "port_num"}));
}

TEST(DirectCsvEntriesTest, RecordTexts)
{
    // The braces zero the record, so each text or number not assigned below is null or 0.
    export_api_direct_csv_options_t options{};
    // The value 2 shows that the flag reads as true for a nonzero number other than 1.
    options.use_tag_as_label = 2;
    options.timestamp_microseconds = 1;
    options.lookup_file_path = "/tmp/lookups";
    options.incremental_updates = 0;
    // Empty pieces between commas are dropped, so this text yields the single pattern ^lid$.
    options.index_patterns = ",,^lid$,";
    // Join names are trimmed, lowercased and freed of repeats, and only the left side of a pair is
    // kept. The first item becomes node_guid, the second port_num, and the third is dropped as a
    // repeat of the first.
    options.xcset_join_fields = " Node_GUID ,port_num=port,node_guid";
    options.metadata_key_fields = "port_guid,port_number=port_num";
    export_api_direct_csv_query_t query{};
    query.query_string = "lid=1";
    query.scraper_id = "10.0.0.1:4000";
    query.is_metrics_target = 1;
    query.raw_values = 1;
    // These names are split at commas and empty pieces are dropped, but blanks stay: the last name
    // is " c" with its leading space.
    query.raw_value_fields = "a,,b, c";

    const SerializerOptions o = buildSerializerOptions(DirectCsvEntry::Cset, &options, &query);
    EXPECT_TRUE(o.useTagAsLabel);
    // Without a record this option is true; with this record it is false, so passing a record is
    // not the same as passing none.
    EXPECT_FALSE(o.addStringCountersAsLabels);
    EXPECT_TRUE(o.timestampMicroseconds);
    EXPECT_EQ(o.lookupFilePath, "/tmp/lookups");
    EXPECT_FALSE(o.incrementalUpdates);
    // The record turns incremental updates off, and the tracker is then left null.
    EXPECT_EQ(o.scrapeTracker, nullptr);
    EXPECT_EQ(o.scraperId, "10.0.0.1:4000");
    EXPECT_EQ(o.queryString, "lid=1");
    EXPECT_TRUE(o.isMetricsTarget);
    EXPECT_TRUE(o.rawValues);
    EXPECT_EQ(Sorted(o.rawValueFields), (Strings{" c", "a", "b"}));
    EXPECT_EQ(o.indexPatterns, (Strings{"^lid$"}));
    EXPECT_TRUE(o.joinFields.empty());

    const SerializerOptions x = buildSerializerOptions(DirectCsvEntry::Xcset, &options, &query);
    EXPECT_TRUE(x.indexPatterns.empty());
    EXPECT_EQ(x.joinFields, (Strings{"node_guid", "port_num"}));
    EXPECT_EQ(Sorted(x.joinFieldSet), (Strings{"node_guid", "port_num"}));
    // Unlike join fields, metadata keys keep both sides of a pair: port_number=port_num adds two
    // names, in the order written.
    EXPECT_EQ(x.metadataKeyFields, (Strings{"port_guid", "port_number", "port_num"}));

    options.xcset_join_fields = "port_guid,port_number=port_num";
    EXPECT_EQ(buildSerializerOptions(DirectCsvEntry::Xcset, &options, &query).joinFields,
              (Strings{"port_guid", "port_number"}));
    // Blanks around names are trimmed, and the empty text after the second '=' and the blank item
    // are both dropped, which leaves a, b and c.
    options.metadata_key_fields = " a = b = , ,c";
    EXPECT_EQ(buildSerializerOptions(DirectCsvEntry::Xcset, &options, &query).metadataKeyFields,
              (Strings{"a", "b", "c"}));
}

TEST(DirectCsvEntriesTest, SettingsBehindEmptyRecordTexts)
{
    // A fresh process: two of these settings are read once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child, so the variables it sets do not reach the other tests. Empty
    // record texts give way to the environment, and the join name LID still comes out in lower
    // case. The exit code carries the verdict, while the text on stderr helps to read a mismatch.
    EXPECT_EXIT(
        {
            setenv("PROMETHEUS_INDEXES", "^lid$", 1);
            setenv("PROMETHEUS_XCSET_JOIN_FIELDS", "LID", 1);
            setenv("ZUR_PROMETHEUS_EMPTY_DATA_FIELD", "-", 1);
            export_api_direct_csv_options_t options{};
            options.index_patterns = "";
            options.xcset_join_fields = "";
            const SerializerOptions o = buildSerializerOptions(DirectCsvEntry::Fset, &options, nullptr);
            const SerializerOptions x = buildSerializerOptions(DirectCsvEntry::Xcset, &options, nullptr);
            const std::string got = o.indexPatterns.at(0) + " " + x.joinFields.at(0) + " " + o.emptyDataField;
            std::fprintf(stderr, "%s\n", got.c_str());
            std::exit(got == "^lid$ lid -" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Rendering callback with a recognizable result: 7 differs from both error codes below, so a call
// that slips past a check shows up in the returned value.
int Recording(std::ostream&, const export_api_context_t*, const char*, const SerializerOptions&)
{
    return 7;
}

// The context is null from the start, yet a missing path or stream gives -22 rather than -19,
// which pins the order: arguments first, context second, callback last.
TEST(DirectCsvEntriesTest, ChecksBeforeTheDriver)
{
    std::ostringstream out;
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const DirectCsvEntry entries[] = {DirectCsvEntry::Cset, DirectCsvEntry::Fset, DirectCsvEntry::Xcset};
    for (DirectCsvEntry e : entries) {
        EXPECT_EQ(runDirectCsvEntry(e, &out, nullptr, nullptr, nullptr, Recording), -22);
        EXPECT_EQ(runDirectCsvEntry(e, nullptr, "x", nullptr, nullptr, Recording), -22);
    }
    // Rejected arguments are reported by the return code alone; only the missing context writes a
    // log line.
    EXPECT_TRUE(zur::test::CapturedLog::snapshot().empty());
    for (DirectCsvEntry e : entries)
        EXPECT_EQ(runDirectCsvEntry(e, &out, "x", nullptr, nullptr, Recording), -19);
    const std::string prefix = "[FabProbe Export DirectCSV] export_api_direct_csv_serialize_";
    // One line per call, in the order of the loop. The Cset entry is named "file" in its message,
    // while the other two carry their own names.
    EXPECT_EQ(zur::test::CapturedLog::snapshot(),
              (Strings{prefix + "file: global_context_api_export is NULL",
                       prefix + "fset: global_context_api_export is NULL",
                       prefix + "xcset: global_context_api_export is NULL"}));
    // With a context the driver's code passes through, under the lock.
    export_api_context_t context{};
    // A global now points at a local variable, so it has to be reset before the test returns.
    global_context_api_export = &context;
    // Static storage lets both lambdas below write and read it without a capture.
    static bool locked;
    auto probe = [](std::ostream&, const export_api_context_t* c, const char*, const SerializerOptions&) {
        // Asked from another thread: this one holds it.
        locked = std::async(std::launch::async, [] {
                     // Calling try_lock on a std::mutex the same thread already owns is undefined,
                     // hence the helper thread; get() waits for its answer while the callback is
                     // still running.
                     const bool free = zur_api_data_write_lock.try_lock();
                     // A lock that was obtained has to be given back, or later users of the mutex
                     // would block.
                     if (free) zur_api_data_write_lock.unlock();
                     return !free;
                 }).get();
        // A null context would give -1, so the expected 7 also proves that the context reached the
        // callback.
        return c ? 7 : -1;
    };
    EXPECT_EQ(runDirectCsvEntry(DirectCsvEntry::Fset, &out, "x", nullptr, nullptr, probe), 7);
    EXPECT_TRUE(locked);
    global_context_api_export = nullptr;
}

} // namespace

namespace {

TEST(DirectCsvHeaderRenameTest, RenamesAndMetadataValues)
{
    const std::string got = direct_csv_test::InChild([] {
        // The first title for a name wins, so port_rcv_data becomes Rx and not Other. The item
        // without a colon is skipped and logged.
        setenv("PROMETHEUS_CSV_HEADER_RENAME", "port_rcv_data:Rx,port_rcv_data:Other,bad", 1);
        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        // The lookup is case sensitive: Port_Rcv_Data has no entry and comes back unchanged, as
        // does bad.
        std::string out = zur::direct_csv::HeaderRename::displayName("port_rcv_data") + " " +
                          zur::direct_csv::HeaderRename::displayName("Port_Rcv_Data") + " " +
                          zur::direct_csv::HeaderRename::displayName("bad");
        // Appending the log shows that three lookups produce one complaint about the malformed
        // item, not one each.
        for (const std::string& line : zur::test::CapturedLog::snapshot())
            out += "\n" + line;
        return out;
    });
    EXPECT_EQ(got, "Rx Port_Rcv_Data bad\n"
                   "HEADER_RENAME expects to get a list of key,vals delimited by':', got: 'bad'");
    EXPECT_TRUE(zur::direct_csv::metadataFieldNames(nullptr, "counters").empty());
    // Values follow the order of the names, not of the map, and a name without a value takes the
    // filler: a gives "-", b gives "2".
    EXPECT_EQ(zur::direct_csv::metadataValuesOrdered({"a", "b"}, {{"b", "2"}}, "-"), (Strings{"-", "2"}));
}

} // namespace
