/*
 * Checks how the storage resolves set names, builds sets from files or schemas, caches them, and
 * applies settings, labels, index patterns and lookups. The fixture provides one folder for set
 * files, a counters schema and an events schema; a test writes files, asks the storage for sets,
 * then looks at the returned pointers, the storage's own maps and the captured log. Most settings
 * are environment variables read by the constructor, so a test sets them before it creates the
 * storage and unsets them right after. The log capture, the environment and the clock offset are
 * process-wide, so what one test changes has to be put back or reset before the next.
 */
#include "sets/zur_counter_set_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/fresh_process.h"
#include "common/zur_timestamp.h"
#include "device/device_fixture.h"
#include "sets/sets_test_support.h"

namespace {

using zur::data::CounterSetStorage;
using zur::data::DataSetFileManager;
using zur::data::SchemaId;
using zur::prometheus::DataSetName;
using zur::prometheus::DataSetType;
using zur::test::CapturedLog;
using zur::test::CountersSchemaBuilder;
using zur::test::ErrorOf;
using zur::test::SchemaBuilder;

// Fills the id with consecutive bytes from the seed, so two different seeds differ at every
// position: IdOf(1) holds 1 to 16 and IdOf(2) holds 2 to 17.
SchemaId IdOf(uint8_t seed)
{
    uint8_t bytes[16];
    // The cast wraps modulo 256 for seeds above 240; the seeds used here stay far below that.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return SchemaId(bytes);
}

// Copies the C strings so that a comparison is by content, not by pointer. A null array gives an
// empty list, because the loop condition tests the pointer before it reads the count.
std::vector<std::string> Tokens(const zur_string_array_t* array)
{
    std::vector<std::string> tokens;
    for (uint64_t i = 0; array && i < array->count; ++i)
        tokens.push_back(array->strings[i]);
    return tokens;
}

// Gives each test a clean set of variables, a debug-level log capture and two schemas. Tests
// create their own storage, because the constructor has to see the variables that the test has
// set.
class CounterSetStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Values inherited from the shell would change the labels, lookups and index modes
        // expected below, so they go before a test body creates a storage.
        for (const char* name : {"ZUR_LABELS_LOOKUP_FILE", "PROMETHEUS_IGNORE_LABELS", "ZUR_DATA_LABELS",
                                 "ZUR_FSET_INDEX_TYPE_EXACT_MATCH", "PROMETHEUS_EMPTY_DATA_FIELD"})
            unsetenv(name);
        // Debug level is needed because the tests also count informational lines, such as those
        // about caching and auto-detection.
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        events_.add("port_counters",
                    {{"node_guid", "uint64_t"}, {"port_num", "uint8_t"}, {"xmit", "uint64_t"}});
        events_.add("plain", {{"a", "uint32_t"}});
        // The index numbers run against the declaration order: node_guid comes first but gets 2,
        // port_num gets 1. An index list that starts with port_num therefore proves sorting by
        // index number, not by position.
        zur_type_definition_t* type = events_.schema()->types[0];
        type->fields[0]->index = 2;
        type->fields[1]->index = 1;
    }
    // Detaches the capture, since the log function outlives the fixture.
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    // The three kinds of set can share one folder because the file extension tells them apart. A
    // storage that skips this call has no folders from the fixture.
    void useFolders(CounterSetStorage& storage) const
    {
        storage.fileManager.csetDir = dir_.path();
        storage.fileManager.fsetDir = dir_.path();
        storage.fileManager.xcsetDir = dir_.path();
    }

    zur::test::SetFileDir dir_;
    // Three counters, which is the total that the default counter set is expected to split between
    // values and labels.
    CountersSchemaBuilder counters_{
        {{"port_num", ZUR_DATA_TYPE_UINT64, 8, 1}, {"node_guid"}, {"port_xmit_data"}}};
    SchemaBuilder events_;
};

// Cache keys have the form "name:schema id". The names ab and abc share a prefix, so a deletion
// that compared only the start of a key would also remove abc.
TEST_F(CounterSetStorageTest, CounterSetsAreCachedByNameAndSchema)
{
    CounterSetStorage storage;
    useFolders(storage);
    dir_.write("ab.cset", "xmit\n");
    dir_.write("abc.cset", "node\n");
    const DataSetName ab("ab"), abc("abc");
    auto first = storage.getCounterSet(IdOf(1), counters_.schema(), ab);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(storage.getCounterSet(IdOf(1), counters_.schema(), ab), first);
    EXPECT_EQ(storage.getCounterSet(IdOf(1), nullptr, ab), first); // a hit needs no schema
    // The same file under another schema is a separate entry, since field offsets belong to the
    // schema.
    auto other = storage.getCounterSet(IdOf(2), counters_.schema(), ab);
    EXPECT_NE(other, first);
    auto third = storage.getCounterSet(IdOf(1), counters_.schema(), abc);
    EXPECT_EQ(first->name_, "ab");

    EXPECT_EQ(storage.csetCache.count("ab:" + IdOf(1).str()), 1u);
    // Building a named set also leaves an index set under the reserved name %index%, keyed by
    // schema alone.
    EXPECT_EQ(storage.indexCsetCache.count("%index%:" + IdOf(1).str()), 1u);
    // The line is written when a set is stored, so the two hits above add nothing to the count.
    EXPECT_EQ(CapturedLog::count("counter set ab:" + IdOf(1).str() + " has been cached"), 1u);

    // Deleting ab removes it for every schema, but not abc.
    EXPECT_TRUE(storage.deleteDataSet(ab, DataSetType::cset));
    // The entry for the second schema is checked through the log, because the return value only
    // tells that something was removed.
    EXPECT_EQ(CapturedLog::count("Removing cset ab:" + IdOf(2).str() +
                                 " from the CounterSetStorage (matched file name: ab)"),
              1u);
    // Nothing is left under this name, so the second deletion reports false.
    EXPECT_FALSE(storage.deleteDataSet(ab, DataSetType::cset));
    EXPECT_EQ(storage.getCounterSet(IdOf(1), counters_.schema(), abc), third);
    // The set is built anew. The comparison is meaningful because `first` still holds the old
    // object, so its address cannot have been reused.
    EXPECT_NE(storage.getCounterSet(IdOf(1), counters_.schema(), ab), first);
    // Index sets outlive the deletion of ab: one for IdOf(1) and one for IdOf(2).
    EXPECT_EQ(storage.indexCsetCache.size(), 2u);
    // A set type that names none of the caches deletes nothing.
    EXPECT_FALSE(storage.deleteDataSet(ab, DataSetType::unknown));
}

TEST_F(CounterSetStorageTest, DefaultSetsNeverTouchTheFileSystem)
{
    CounterSetStorage storage; // no folders: any file look-up would throw
    const DataSetName name("default");
    auto cset = storage.getCounterSet(IdOf(1), counters_.schema(), name);
    ASSERT_NE(cset, nullptr);
    // The split between the two lists depends on the label rules, so only the sum is checked.
    EXPECT_EQ(cset->counters_.size() + cset->label_counters_.size(), 3u);
    const SchemaId id(events_.schema()->md5_digest);
    auto fset = storage.getFieldSet(id, 0, events_.schema(), name);
    ASSERT_NE(fset, nullptr);
    EXPECT_EQ(fset->type_name_, "port_counters");
    EXPECT_EQ(storage.getFieldSet(id, 0, events_.schema(), name), fset);
    // Field-set keys carry a third part, the type index, because one events schema holds several
    // types. Here type 0 is port_counters and type 1 is plain.
    EXPECT_EQ(storage.fsetCache.count("default:" + id.str() + ":0"), 1u);
    EXPECT_EQ(storage.indexFsetCache.count("%index%:" + id.str() + ":0"), 1u);
}

TEST_F(CounterSetStorageTest, Errors)
{
    CounterSetStorage storage;
    useFolders(storage);
    const SchemaId id(events_.schema()->md5_digest);
    const std::string idText = events_.schema()->schema_id_str;
    // A dangling link has a name in the folder but cannot be opened. That brings out the parse
    // error instead of the not-found error.
    std::filesystem::create_symlink(dir_.path() + "/nowhere", dir_.path() + "/broken.fset");
    // The call is stored as a lambda so that it throws inside ErrorOf, where the message can be
    // caught. The events schema has types 0 and 1, so type index 2 is the first one out of range.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"null schema on a miss", [&] { storage.getCounterSet(IdOf(9), nullptr, DataSetName("x")); },
         "Unable to load cset: schema is null"},
        {"missing cset", [&] { storage.getCounterSet(IdOf(9), counters_.schema(), DataSetName("ports")); },
         "Unable to load .cset named 'ports': file not found"},
        {"type index past the types",
         [&] { storage.getFieldSet(id, 2, events_.schema(), DataSetName("default")); },
         "Unable to get type definition for schema " + idText + " type_index 2"},
        {"unreadable fset", [&] { storage.getFieldSet(id, 0, events_.schema(), DataSetName("broken")); },
         "Unable to load fset: file broken is not a valid fset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.call), c.text);
    }
    // The table compares message texts only, so the exception classes are checked separately;
    // callers can tell the failures apart by class.
    EXPECT_THROW(storage.getCounterSet(IdOf(9), nullptr, DataSetName("x")),
                 CounterSetStorage::InternalErrorException);
    EXPECT_THROW(storage.getCounterSet(IdOf(9), counters_.schema(), DataSetName("ports")),
                 DataSetFileManager::FileNotFoundException);
    EXPECT_THROW(storage.getFieldSet(id, 0, events_.schema(), DataSetName("broken")),
                 CounterSetStorage::FileParseException);
    // None of the failed field-set requests above left an entry behind, so a later request starts
    // from a miss again.
    EXPECT_TRUE(storage.fsetCache.empty());

    // The table has already provoked the same message, so the log is emptied to make the count
    // below belong to one call.
    CapturedLog::clear();
    // The index getters report the same failures by returning null, where the getters for named
    // sets throw.
    EXPECT_EQ(storage.getIndexFset(id, 2, events_.schema()), nullptr);
    EXPECT_EQ(CapturedLog::count("Unable to get type definition for schema " + idText + " type_index 2"), 1u);
    EXPECT_EQ(storage.getIndexCounterSet(IdOf(7), nullptr), nullptr);
}

TEST_F(CounterSetStorageTest, OneObserverReportPerSetFileRead)
{
    CounterSetStorage storage;
    useFolders(storage);
    std::vector<std::string> reports;
    // Records one text per report in call order, so that the final comparison checks number, kind,
    // outcome and order at once.
    storage.setFileReadObserver([&](CounterSetStorage::SetFileKind kind, bool success, uint64_t) {
        reports.push_back(std::string(kind == CounterSetStorage::SetFileKind::cset ? "cset" : "fset") +
                          (success ? " ok" : " failed"));
    });
    dir_.write("ports.cset", "port\n");
    dir_.write("ports.fset", "[port_counters]\nxmit\n");
    std::filesystem::create_symlink(dir_.path() + "/nowhere", dir_.path() + "/broken.fset");
    const SchemaId id(events_.schema()->md5_digest);
    storage.getCounterSet(IdOf(1), counters_.schema(), DataSetName("ports"));
    storage.getCounterSet(IdOf(1), counters_.schema(), DataSetName("ports")); // cached
    // The default set comes from the schema, so there is no file to report.
    storage.getCounterSet(IdOf(1), counters_.schema(), DataSetName("default"));
    storage.getFieldSet(id, 0, events_.schema(), DataSetName("ports"));
    // The broken link is found by name and then fails to open, which counts as a failed read. The
    // missing name on the next line fails before any read and is not reported.
    EXPECT_ANY_THROW(storage.getFieldSet(id, 0, events_.schema(), DataSetName("broken")));
    EXPECT_ANY_THROW(storage.getFieldSet(id, 0, events_.schema(), DataSetName("missing")));
    // Six requests give three reports: the cached, the default and the missing one are absent.
    EXPECT_EQ(reports, (std::vector<std::string>{"cset ok", "fset ok", "fset failed"}));
}

TEST_F(CounterSetStorageTest, TheMissLineAtMostOnceInTenSeconds)
{
    CounterSetStorage storage;
    const int64_t offset = zur_timestamp_get_offset();
    // The offset is in microseconds, so this moves the clock one hour ahead.
    zur_timestamp_set_offset(offset + 3600000000LL); // past any earlier line of this process
    CapturedLog::clear();
    // Five schemas mean five misses within the same window, yet one line: the limit does not start
    // afresh for each schema.
    for (uint8_t seed = 10; seed < 15; ++seed)
        storage.getCounterSet(IdOf(seed), counters_.schema(), DataSetName("default"));
    EXPECT_EQ(CapturedLog::count_prefix("cannot find cset 'default' schema "), 1u);
    // Nine seconds after the first line, still inside the window. The schema is new, so this is a
    // real miss that stays silent.
    zur_timestamp_set_offset(offset + 3600000000LL + 9000000);
    storage.getCounterSet(IdOf(20), counters_.schema(), DataSetName("default"));
    EXPECT_EQ(CapturedLog::count_prefix("cannot find cset 'default' schema "), 1u);
    // One microsecond more than ten seconds after the first line, so the next miss is logged
    // again, with its own schema id.
    zur_timestamp_set_offset(offset + 3600000000LL + 10000001);
    storage.getCounterSet(IdOf(21), counters_.schema(), DataSetName("default"));
    EXPECT_EQ(
        CapturedLog::count("cannot find cset 'default' schema " + IdOf(21).str() + " in cache, creating it"),
        1u);
    // The clock offset is shared by the process. The checks above are EXPECTs, which do not leave
    // the test on failure, so this line is still reached.
    zur_timestamp_set_offset(offset);
}

TEST_F(CounterSetStorageTest, IndexPatterns)
{
    CounterSetStorage storage;
    EXPECT_TRUE(storage.setCsetIndexPattern("port_num, node_guid"));
    // Two names give three tokens: the comma and the blank after it each end one. The text itself
    // is kept unchanged beside the tokens.
    EXPECT_EQ(Tokens(storage.csetIndexTokens), (std::vector<std::string>{"port_num", "", "node_guid"}));
    EXPECT_EQ(storage.csetIndexPattern, "port_num, node_guid");

    std::vector<std::string> entries;
    // The function appends one entry per type that has indexed fields: plain has none and adds
    // nothing, and the null schema on the next line leaves the list as it is. The fields stand in
    // index order, port_num (1) before node_guid (2).
    CounterSetStorage::constructFsetIndexPattern(events_.schema(), entries);
    CounterSetStorage::constructFsetIndexPattern(nullptr, entries);
    EXPECT_EQ(entries, std::vector<std::string>{"[^port_counters$]^port_num$,^node_guid$"});

    // Exact mode by default: configured type names as equal strings.
    EXPECT_TRUE(storage.fsetIndexPatterns.exactMatch);
    // In exact mode the section name is compared as plain text. The second section, with its
    // anchors, is a different string, so `other` does not show up in either result below.
    storage.setFsetIndexPattern("[python_dictionary]key1,key2[^python_dictionary$]other");
    EXPECT_EQ(storage.getPythonDictionaryIndexes(), (std::set<std::string>{"key1", "key2"}));
    EXPECT_EQ(storage.getIndexFields("python_dictionary", events_.schema()),
              (std::vector<std::string>{"key1", "key2"}));

    // Auto-detected from the schema, else "<dummy_field>".
    CapturedLog::clear();
    // No configured section fits port_counters, so the fields come from the schema's index
    // numbers.
    EXPECT_EQ(storage.getIndexFields("port_counters", events_.schema()),
              (std::vector<std::string>{"^port_num$", "^node_guid$"}));
    EXPECT_EQ(CapturedLog::count(std::string("auto detected fset index pattern for schema ") +
                                 events_.schema()->schema_id_str +
                                 " type port_counters: [^port_counters$]^port_num$,^node_guid$"),
              1u);
    // This type has no configured section and no indexed field, so the placeholder is returned and
    // the list is not empty.
    EXPECT_EQ(storage.getIndexFields("plain", events_.schema()), std::vector<std::string>{"<dummy_field>"});
    EXPECT_EQ(CapturedLog::count(std::string("no auto detected fset index pattern for schema ") +
                                 events_.schema()->schema_id_str + " type plain"),
              1u);
    const SchemaId id(events_.schema()->md5_digest);
    auto index = storage.getIndexFset(id, 0, events_.schema());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(storage.getIndexFset(id, 0, events_.schema()), index);
    // Type 1 is plain, whose single index field is the placeholder; it still gets an index set and
    // not null.
    EXPECT_NE(storage.getIndexFset(id, 1, events_.schema()), nullptr);
}

TEST_F(CounterSetStorageTest, PythonDictionaryIndexesInPatternMode)
{
    // The mode is fixed when the storage is constructed, so the variable can be removed on the
    // next line but one without changing it.
    setenv("ZUR_FSET_INDEX_TYPE_EXACT_MATCH", "no", 1);
    CounterSetStorage patterns;
    unsetenv("ZUR_FSET_INDEX_TYPE_EXACT_MATCH");
    EXPECT_FALSE(patterns.fsetIndexPatterns.exactMatch);
    // Even in pattern mode the python dictionary indexes come from a section with the bare name.
    // An anchored section, which as a pattern would fit that name, gives none.
    patterns.setFsetIndexPattern("[^python_dictionary$]anchored");
    EXPECT_TRUE(patterns.getPythonDictionaryIndexes().empty());
    patterns.setFsetIndexPattern("[python_dictionary]plain");
    EXPECT_EQ(patterns.getPythonDictionaryIndexes(), std::set<std::string>{"plain"});
}

TEST_F(CounterSetStorageTest, DataLabels)
{
    // The part of a variable name after ZUR_DATA_LABELS_ picks the types that contain it, with
    // case: switch_data fits my_switch_data but not my_Switch_data, which falls back to the
    // defaults. Sections inside ZUR_DATA_LABELS ignore case, so [^gpu$] fits GPU. By default,
    // types other than counters also get Lid and Port.
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string type;
        std::set<std::string> labels;
        // Number of refused variables. A refused variable leaves the default labels in force.
        size_t errors;
    } cases[] = {
        {{}, "counters", {"port_guid", "node_guid", "GUID", "port_num", "guid"}, 0},
        {{}, "Counters", {"port_guid", "node_guid", "GUID", "port_num", "guid"}, 0},
        {{}, "port_info", {"port_guid", "node_guid", "GUID", "port_num", "guid", "Lid", "Port"}, 0},
        {{{"ZUR_DATA_LABELS_switch_data", "node_guid,,port_num"}},
         "my_switch_data",
         {"node_guid", "port_num"},
         0},
        {{{"ZUR_DATA_LABELS_switch_data", "x"}},
         "my_Switch_data",
         {"port_guid", "node_guid", "GUID", "port_num", "guid", "Lid", "Port"},
         0},
        {{{"ZUR_DATA_LABELS", "[^gpu$]uuid[cable]serial"}}, "GPU", {"uuid"}, 0},
        {{{"ZUR_DATA_LABELS", "[^gpu$]uuid[cable]serial"}}, "cable_info", {"serial"}, 0},
        {{{"ZUR_DATA_LABELS_", "only"}}, "zzz", {"only"}, 0},
        {{{"ZUR_DATA_LABELS_a", "b=c"}},
         "a",
         {"port_guid", "node_guid", "GUID", "port_num", "guid", "Lid", "Port"},
         1},
        {{{"ZUR_DATA_LABELS_a", ""}}, "a", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (const auto& [name, value] : c.env)
            setenv(name, value, 1);
        CapturedLog::clear();
        // The variables are read here, so they can be removed before the checks and do not leak
        // into the next row.
        CounterSetStorage storage;
        for (const auto& [name, value] : c.env)
            unsetenv(name);
        // The set keeps the same type name in every row, so differences between rows come from the
        // type argument and the variables.
        zur::data::CounterSet empty;
        empty.type_name_ = "counters";
        EXPECT_EQ(storage.getLabelNames(c.type, empty), c.labels);
        // A prefix is enough here, as the rest of the line quotes the variable; the full text is
        // checked after the loop.
        EXPECT_EQ(CapturedLog::count_prefix("Wrong format environment variable ZUR_DATA_LABELS '"), c.errors);
    }
    CapturedLog::clear();
    setenv("ZUR_DATA_LABELS_a", "b=c", 1);
    CounterSetStorage refused;
    unsetenv("ZUR_DATA_LABELS_a");
    // The value has an equals sign of its own, which is why it is refused. The message shows the
    // whole assignment, name and value.
    EXPECT_EQ(
        CapturedLog::count("Wrong format environment variable ZUR_DATA_LABELS 'ZUR_DATA_LABELS_a=b=c'."), 1u);
}

TEST_F(CounterSetStorageTest, IgnoredLabelsAreNeverReturned)
{
    setenv("PROMETHEUS_IGNORE_LABELS", "node_guid,port_num,", 1);
    CounterSetStorage storage;
    unsetenv("PROMETHEUS_IGNORE_LABELS");
    // The trailing comma yields an entry of its own, so two names become three entries.
    EXPECT_EQ(storage.ignoreLabels, (std::set<std::string>{"", "node_guid", "port_num"}));
    auto index = storage.getIndexCounterSet(IdOf(1), counters_.schema());
    ASSERT_NE(index, nullptr);
    // The five default labels without node_guid and port_num leave these three.
    EXPECT_EQ(storage.getLabelNames("", *index), (std::set<std::string>{"port_guid", "GUID", "guid"}));
    auto set = storage.getCounterSet(IdOf(1), counters_.schema(), DataSetName("default"));
    // The schema does have a node_guid field, so its absence here is the work of the ignore list.
    for (const auto& counter : set->label_counters_)
        EXPECT_NE(counter.name_, "node_guid");
}

// The setting is read once per process: the test runs in a process of its
// own.
TEST_F(CounterSetStorageTest, IgnoringSchemaIndexesIsReadOncePerProcess)
{
    // Other tests in this program may already have fixed the setting, so the body must run where
    // nothing has read it yet. Where InFreshProcess returns false there is nothing more to do.
    if (!zur::test::InFreshProcess()) return;
    setenv("ZUR_PROMETHEUS_IGNORE_SCHEMA_INDEXES", "true", 1);
    CounterSetStorage storage;
    CapturedLog::clear();
    // This first request reads the setting. The type has two indexed fields, yet the placeholder
    // is returned.
    EXPECT_EQ(storage.getIndexFields("port_counters", events_.schema()),
              std::vector<std::string>{"<dummy_field>"});
    unsetenv("ZUR_PROMETHEUS_IGNORE_SCHEMA_INDEXES");
    // The variable is gone but the answer is unchanged, because the first reading is kept.
    EXPECT_EQ(storage.getIndexFields("port_counters", events_.schema()),
              std::vector<std::string>{"<dummy_field>"});
    EXPECT_TRUE(CapturedLog::matching("auto detected").empty());
}

TEST_F(CounterSetStorageTest, DefaultInitializeReadsTheSettingsInOrder)
{
    // The two lines of the file are expected back as one string, with a comma after each line, the
    // last one included.
    const std::string indexes = dir_.write("indexes.txt", "[port_counters]a\n[plain]b");
    // Both index settings are given. The file is applied last and wins over
    // PROMETHEUS_FSET_INDEXES. There is no variable here for the field-set folder.
    const std::vector<std::pair<const char*, std::string>> env = {
        {"PROMETHEUS_CSET_DIR", dir_.path()},     {"PROMETHEUS_XCSET_DIR", "/x"},
        {"PROMETHEUS_INDEXES", "port_num"},       {"PROMETHEUS_FSET_INDEXES", "[port_counters]overridden"},
        {"PROMETHEUS_IGNORE_NAMES", "a,,b"},      {"PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", "no"},
        {"PROMETHEUS_FSET_INDEXES_FILE", indexes}};
    for (const auto& [name, value] : env)
        setenv(name, value.c_str(), 1);
    CounterSetStorage storage;
    // Stands for a value set by the program before initialization; with no variable for it, it
    // must survive.
    storage.fileManager.fsetDir = "/kept";
    CounterSetStorage::DefaultInitialize(storage, nullptr);
    EXPECT_EQ(storage.fileManager.csetDir, dir_.path());
    EXPECT_EQ(storage.fileManager.fsetDir, "/kept");
    EXPECT_EQ(storage.fileManager.xcsetDir, "/x");
    EXPECT_EQ(storage.csetIndexPattern, "port_num");
    // Two commas in a row do not create an entry here, unlike in the list of ignored labels.
    EXPECT_EQ(storage.ignoreNames, (std::set<std::string>{"a", "b"}));
    EXPECT_FALSE(storage.addStringCountersAsLabels);
    EXPECT_EQ(storage.fsetIndexPattern, "[port_counters]a,[plain]b,");
    // The parsed patterns are checked as well as the text, since a lookup uses the parsed form;
    // `overridden` must be gone from it.
    EXPECT_EQ(storage.fsetIndexPatterns.find("port_counters").patterns, std::vector<std::string>{"a"});

    // The other index setting is still in the environment, but an index file that cannot be read
    // does not fall back to it.
    setenv("PROMETHEUS_FSET_INDEXES_FILE", (dir_.path() + "/none.txt").c_str(), 1);
    CounterSetStorage::DefaultInitialize(storage, nullptr);
    EXPECT_EQ(storage.fsetIndexPattern, "");
    for (const auto& [name, value] : env)
        unsetenv(name);
    CounterSetStorage::DefaultInitialize(storage, nullptr);
    // This flag returns to its default when the variable is unset, while the list of names below
    // keeps its old value. Repeated initialization is thus not a full reset.
    EXPECT_TRUE(storage.addStringCountersAsLabels);
    EXPECT_EQ(storage.ignoreNames, (std::set<std::string>{"a", "b"})); // kept when unset
}

TEST_F(CounterSetStorageTest, AdapterLabels)
{
    {
        // The inner block ends this fixture root before the next one is created, so that two roots
        // do not exist at once.
        zur::test::FixtureRoot host; // no adapters
        CounterSetStorage storage;
        CapturedLog::clear();
        // Both methods return the storage, so they can be chained. Without adapters each adds no
        // labels, but only the NUMA one writes a log line.
        storage.WithPCIAddressLabel(true).WithNUMANodeLabel(true);
        EXPECT_TRUE(storage.perPortLabels.empty());
        EXPECT_EQ(
            CapturedLog::count("Unable to get mapping of HCA to NUMA node, NUMA labels will not be added"),
            1u);
        EXPECT_TRUE(CapturedLog::matching("Unable to get mapping of HCA to PCI address").empty());
    }
    zur::test::FixtureRoot host;
    host.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", "g");
    host.add_adapter("brx4_1", "0000:3b:00.1", "0002:c903:00f1:2350", "g");
    CounterSetStorage storage;
    // Passing false leaves the labels alone although adapters exist.
    storage.WithPCIAddressLabel(false);
    EXPECT_TRUE(storage.perPortLabels.empty());
    storage.WithPCIAddressLabel(true).WithNUMANodeLabel(true);
    // The outer key is the label name, the inner key the device name.
    EXPECT_EQ(storage.perPortLabels["pci"],
              (std::map<std::string, std::string>{{"brx4_0", "0000:3b:00.0"}, {"brx4_1", "0000:3b:00.1"}}));
    EXPECT_EQ(storage.perPortLabels["numa_node"].size(), 2u);
}

TEST_F(CounterSetStorageTest, LookupFileByNameOrPathAndAFailedLoadIsFinal)
{
    // This is the file name used when ZUR_LABELS_LOOKUP_FILE is not set. The line puts the text
    // Down under key 1 of the table port_state.
    dir_.write("ib_labels_lookup.xcset", "lookup:port_state:1:Down\n");
    dir_.write("ports.xcset", "port_state;lookup=port_state\n");
    {
        CounterSetStorage storage;
        useFolders(storage);
        // The first request for an extended set also loads the lookups, so the table can be
        // checked below without an explicit load.
        auto set = storage.getExtendedCounterSet(DataSetName("ports"));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(storage.getExtendedCounterSet(DataSetName("ports")), set);
        EXPECT_EQ(CapturedLog::count("got extended counter set ports from cache"), 1u);
        ASSERT_NE(storage.defaultLookups.get("port_state"), nullptr);
        EXPECT_EQ(storage.defaultLookups.get("port_state")->get(1), "Down");
        std::ostringstream text;
        storage.printLookup(text);
        EXPECT_NE(text.str().find("Down"), std::string::npos);
        EXPECT_TRUE(storage.deleteDataSet(DataSetName("ports"), DataSetType::xcset));
        // The deletion above has already emptied the entry, so the deletion by name finds nothing.
        EXPECT_FALSE(storage.deleteExtendedCounterSetByName(DataSetName("ports")));
    }
    {
        // A full path works without any folders set on the storage. The named file replaces the
        // default one, so port_state is unknown here.
        const std::string other = dir_.write("other.xcset", "lookup:speed:2:Fast\n");
        setenv("ZUR_LABELS_LOOKUP_FILE", other.c_str(), 1);
        CounterSetStorage storage;
        unsetenv("ZUR_LABELS_LOOKUP_FILE");
        storage.loadLookups();
        EXPECT_EQ(storage.defaultLookups.get("speed")->get(2), "Fast");
        EXPECT_EQ(storage.defaultLookups.get("port_state"), nullptr);
    }
    {
        // A lookup line without key and text cannot be parsed. The bare file name in the setting
        // is resolved through the extended-set folder.
        dir_.write("bad.xcset", "lookup:broken\n");
        setenv("ZUR_LABELS_LOOKUP_FILE", "bad.xcset", 1);
        CounterSetStorage storage;
        unsetenv("ZUR_LABELS_LOOKUP_FILE");
        useFolders(storage);
        CapturedLog::clear();
        storage.getExtendedCounterSet(DataSetName("ports"));
        EXPECT_EQ(CapturedLog::count_prefix("Failed to load lookups from bad.xcset: "), 1u);
        // The file is now valid, yet the next call does not read it: the failed attempt has
        // already set lookupsLoaded, so the tables stay empty for the life of this storage.
        dir_.write("bad.xcset", "lookup:port_state:1:Down\n");
        storage.loadLookups();
        EXPECT_TRUE(storage.defaultLookups.lookups.empty());
        EXPECT_TRUE(storage.lookupsLoaded);
        // A failed lookup load does not hide errors of the set itself.
        EXPECT_THROW(storage.getExtendedCounterSet(DataSetName("missing")),
                     DataSetFileManager::FileNotFoundException);
    }
    {
        setenv("ZUR_LABELS_LOOKUP_FILE", "", 1);
        CounterSetStorage storage;
        unsetenv("ZUR_LABELS_LOOKUP_FILE");
        useFolders(storage);
        storage.getExtendedCounterSet(DataSetName("ports"));
        // No load was attempted, so the flag is still false. After the failed load above it was
        // true: it records the attempt, not success.
        EXPECT_FALSE(storage.lookupsLoaded);
    }
}

TEST_F(CounterSetStorageTest, ExtendedCounterSetByPathIsNotCached)
{
    // The set takes its name from the file name without folder and extension. The explicit path
    // type in the calls selects the overload that reads the file directly.
    const std::string path = dir_.write("byPath.xcset", "a\n");
    CounterSetStorage storage;
    auto first = storage.getExtendedCounterSet(std::filesystem::path(path));
    auto second = storage.getExtendedCounterSet(std::filesystem::path(path));
    // Both sets are still held, so different pointers mean that the file was parsed twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->name_, "byPath");
    EXPECT_TRUE(storage.xcsetCache.empty());
}

TEST(CounterSetStorageHandshake, TheConditionVariableMustExist)
{
    CounterSetStorage storage;
    // Puts the storage into a state that the constructor does not leave, to reach the check in
    // lookupLoadCv.
    storage.lookupLoadCondition.reset();
    try {
        storage.lookupLoadCv();
        // Reached only if no exception was thrown, which is a failure.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CounterSetStorage lookup load condition variable is not initialized");
    }
}

} // namespace

namespace {

TEST_F(CounterSetStorageTest, LookupFilePathByNameOrPath)
{
    const std::string found = dir_.write("labels.xcset", "lookup:port_state:1:Down\n");
    CounterSetStorage storage;
    useFolders(storage);
    // A bare name is reduced to its stem and searched in the extended-set folder, so labels.txt
    // also finds labels.xcset. A setting with folders is returned as it stands, even though
    // /no/such/folder does not exist. Missing and invalid names give a warning instead of an
    // exception.
    const struct {
        const char* setting;
        std::string path;
        const char* warning; // "" for none
    } rows[] = {
        {"", "", ""},
        {"labels.xcset", found, ""},
        {"labels.txt", found, ""}, // the stem among the extended counter sets
        {"/no/such/folder/x.xcset", "/no/such/folder/x.xcset", ""},
        {"missing.xcset", "",
         "Failed to get lookup file path: Unable to load .xcset named 'missing': file not found"},
        {"bad name$.xcset", "", "Failed to get lookup file path: Invalid file name 'bad name$'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        CapturedLog::clear();
        // The path is worked out anew on each call, so one storage can serve all rows.
        storage.lookupFile = row.setting;
        EXPECT_EQ(storage.getLookupFilePath(), row.path);
        const auto warnings = CapturedLog::matching("Failed to get lookup file path");
        // ASSERT, because the check below reads the first warning.
        ASSERT_EQ(warnings.size(), *row.warning ? 1u : 0u);
        if (*row.warning) {
            // Finding the text at position 0 means "starts with"; the message may go on after the
            // expected part.
            EXPECT_EQ(warnings[0].second.rfind(row.warning, 0), 0u) << warnings[0].second;
        }
    }
}

} // namespace
