// The record file of previous samples: written by the library and parsed by
// an independent reader, written by that reader's twin and read back by the
// library.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include "fabprobe/export_api/fabprobe_prev_data.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"

namespace {

using namespace fabprobe_test;
using nlohmann::json;

// Exercises the record file from both sides. What the library writes goes through the parse
// command of kTool, and files that kTool builds from a json layout go into the library's reader.
// Parse and Write wrap those two commands, and Map holds one library map for the length of a
// scope. The tests move from a plain write and round trip, through malformed input, to a write
// that fails part way. The tool is run from the source tree, so python3 and the sources must be
// present at run time.
const std::string kTool = kSourceDir + "/tests/fabprobe/record_file_tool.py";

// Gives a null json when the tool fails, so its error text is never parsed as json.
json Parse(const std::string& path)
{
    const Result r = Run("/usr/bin/python3 " + Quote(kTool) + " parse " + Quote(path));
    return r.status == 0 ? json::parse(r.output) : json();
}

// The return type is void because the ASSERT macros return from the function they stand in; a
// failure here ends this helper, not the calling test.
void Write(const std::string& path, const json& layout)
{
    ASSERT_EQ(
        Run("/usr/bin/python3 " + Quote(kTool) + " write " + Quote(path) + " " + Quote(layout.dump())).status,
        0);
}

// Ties the library's map to a scope, so an ASSERT that leaves a test early still hands it to
// destroy_prev_data. Do not copy a Map: both copies would hand over the same pointer.
struct Map {
    GuidToPrevDataMap* map = new GuidToPrevDataMap();
    ~Map() { destroy_prev_data(map); }
};

TEST(RecordFileTest, LibraryWritesWhatTheIndependentReaderParses)
{
    Folder folder;
    Map m;
    // Asking for port 3 yields a node with 44 slots, not 4. The slot index is the port number,
    // which is why port 3 is filled through pm_data[3].
    prev_data_t* node = get_prev_data_per_guid(m.map, 0xa1, 3);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->num_ports, 44);
    node->timestamp = 555;
    node->pm_data[3] = {11, 22, 33, 44};
    const std::string ports = folder.path() + "/pm.info";
    const std::string stamps = folder.path() + "/switch.info";
    create_record_file(m.map, 999, ports.c_str(), RECORD_PORT);
    create_record_file(m.map, 999, stamps.c_str(), RECORD_TIMESTAMP);

    const json p = Parse(ports);
    // With the single-record file below at 96 bytes, the two sizes give 76 bytes a record and 20
    // bytes ahead of them: 20 + 44 * 76 = 3364 and 20 + 76 = 96.
    EXPECT_EQ(p["size"], 3364);
    EXPECT_EQ(p["magic"], "ZURR");
    EXPECT_EQ(p["version"], 1);
    EXPECT_EQ(p["run_timestamp"], 999);
    EXPECT_TRUE(p["zero_fields"]);
    ASSERT_EQ(p["records"].size(), 44u);
    // Slots that were never filled are written as well, with zero counters but the node's own
    // timestamp 555.
    for (int i = 0; i < 44; ++i) {
        const json& r = p["records"][i];
        EXPECT_EQ(r["port"], i);
        EXPECT_EQ(r["guid"], "00000000000000a1");
        EXPECT_TRUE(r["guid_zero_padded"]);
        EXPECT_EQ(r["timestamp"], 555);
        EXPECT_EQ(r["sample"], i == 3 ? 11 : 0);
        EXPECT_EQ(r["pkts"], i == 3 ? 44 : 0);
    }
    const json s = Parse(stamps);
    EXPECT_EQ(s["size"], 96);
    ASSERT_EQ(s["records"].size(), 1u);
    // A timestamp file has one record for the node, and port -1 tells it apart from a port's
    // record.
    EXPECT_EQ(s["records"][0]["port"], -1);
    EXPECT_EQ(s["records"][0]["sample"], 0);

    // Round trip.
    Map back;
    uint64_t run = 0;
    read_output_file(back.map, &run, ports.c_str());
    EXPECT_EQ(run, 999u);
    ASSERT_EQ(back.map->size(), 1u);
    const prev_data_t* read = back.map->at(0xa1);
    EXPECT_EQ(read->timestamp, 555u);
    EXPECT_EQ(read->num_ports, 44);
    EXPECT_EQ(memcmp(read->pm_data, node->pm_data, 44 * sizeof(pm_prev_data_t)), 0);
}

TEST(RecordFileTest, LibraryReadsWhatTheIndependentWriterWrote)
{
    const json a1 = {{"guid", "00000000000000a1"}, {"timestamp", 7}, {"sample", 8}, {"port", 2}, {"wait", 9}};
    struct Case {
        const char* what;
        json layout;
        size_t nodes;
        int slots;           // of node a1, when present
        uint64_t run;        // the run timestamp after reading (1 = untouched)
        const char* printed; // a line the reading prints, or ""
    };
    // Slot counts show how a node grows past 44: port 44 gives 88, the doubled size, while port
    // 100 gives 101, because doubling would not reach it. A wrong version or magic rejects the
    // whole file, but a bad port or GUID drops just its own record.
    const Case cases[] = {
        {"version 2",
         {{"version", 2}, {"run_timestamp", 5}, {"records", {a1}}},
         0,
         0,
         1,
         "expected version: 1, got 2"},
        {"bad magic",
         {{"magic", "ZURX"}, {"run_timestamp", 5}, {"records", {a1}}},
         0,
         0,
         1,
         "expected magic: ZURR, got ZURX"},
        {"torn last record",
         {{"run_timestamp", 5}, {"records", {a1, {{"guid", "b2"}, {"port", 1}}}}, {"cut", 30}},
         1,
         44,
         5,
         ""},
        {"port 100", {{"records", {{{"guid", "a1"}, {"port", 100}}}}}, 1, 101, 0, ""},
        {"port 44", {{"records", {{{"guid", "a1"}, {"port", 44}}}}}, 1, 88, 0, ""},
        {"port 70000", {{"records", {{{"guid", "a1"}, {"port", 70000}}}}}, 0, 0, 0, "invalid port: 70000"},
        {"port -5", {{"records", {{{"guid", "a1"}, {"port", -5}}}}}, 0, 0, 0, "invalid port: -5"},
        {"timestamp record", {{"records", {{{"guid", "a1"}, {"port", -1}, {"timestamp", 3}}}}}, 1, 44, 0, ""},
        {"GUID text without a NUL",
         {{"records",
           {{{"guid", {{"hex", "3030303030303030303030303030613178787878787878787878787878787878"}}},
             {"port", 1}}}}},
         1,
         44,
         0,
         ""},
        {"bad GUID", {{"records", {{{"guid", "zz"}, {"port", 1}}}}}, 0, 0, 0, "invalid GUID: zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder.path() + "/in.info";
        Write(path, c.layout);
        Map m;
        // Starting from 1 separates a rejected header, which leaves the 1, from an accepted file
        // whose layout names no run_timestamp, which reads as 0.
        uint64_t run = 1;
        const std::string out = Printed([&] { read_output_file(m.map, &run, path.c_str()); });
        EXPECT_EQ(m.map->size(), c.nodes);
        EXPECT_EQ(run, c.run);
        if (*c.printed) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        // at() throws on a missing key, so the slot count is looked up only when the node is
        // there.
        if (c.nodes == 0 || !m.map->count(0xa1)) continue;
        EXPECT_EQ(m.map->at(0xa1)->num_ports, c.slots);
    }
    // The values of a complete record land in the port's slot.
    Folder folder;
    const std::string path = folder.path() + "/in.info";
    Write(path, {{"records", {a1}}});
    Map m;
    uint64_t run = 0;
    read_output_file(m.map, &run, path.c_str());
    const prev_data_t* node = m.map->at(0xa1);
    EXPECT_EQ(node->timestamp, 7u);
    EXPECT_EQ(node->pm_data[2].timestamp, 8u);
    EXPECT_EQ(node->pm_data[2].xmit_wait, 9u);
    // A missing file is no error and leaves everything alone.
    Map none;
    run = 4;
    EXPECT_EQ(Printed([&] { read_output_file(none.map, &run, (folder.path() + "/absent").c_str()); }), "");
    EXPECT_EQ(run, 4u);
}

TEST(RecordFileTest, AFailedWriteKeepsTheLastGoodFile)
{
    Folder folder;
    const std::string path = folder.path() + "/pm.info";
    {
        Map small;
        get_prev_data_per_guid(small.map, 0xa1, 0);
        create_record_file(small.map, 1, path.c_str(), RECORD_PORT);
    }
    ASSERT_EQ(std::filesystem::file_size(path), 3364u);
    chmod(path.c_str(), 0640);
    const pid_t child = fork();
    if (child == 0) {
        // Files of more than 64 KiB cannot be written in the child.
        signal(SIGXFSZ, SIG_IGN);
        // The big map needs 20 + 100 * 44 * 76 = 334420 bytes, well over this limit of 65536. With
        // SIGXFSZ ignored, the write past the limit returns an error instead of killing the child,
        // so the library's own failure path runs.
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        Map big;
        for (uint64_t guid = 1; guid <= 100; ++guid)
            get_prev_data_per_guid(big.map, guid, 0);
        create_record_file(big.map, 2, path.c_str(), RECORD_PORT);
        // Leaves without running the exit handlers or flushing the stdio buffers that the child
        // inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const json p = Parse(path);
    EXPECT_EQ(p["size"], 3364);
    EXPECT_EQ(p["run_timestamp"], 1);
    EXPECT_EQ(Files(folder.path(), "").size(), 1u); // no temporary file left
    // A replacement keeps the file's mode.
    Map again;
    get_prev_data_per_guid(again.map, 0xb2, 0);
    create_record_file(again.map, 3, path.c_str(), RECORD_PORT);
    // These bits are the 0640 set by chmod above, before the replacement.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(Parse(path)["run_timestamp"], 3);
}

} // namespace
