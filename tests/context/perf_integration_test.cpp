// The perf_event provider end to end: the staged collector loads the staged
// plug-in through its plug-in manager with the msr PMU, and the data file it
// writes, decoded by an independent Python reader with the counter offsets
// of the schema file beside it, shows the tsc counter rising block by block.

#include <gtest/gtest.h>

#include "context/collector_process.h"

#include <linux/perf_event.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kMsr = "/sys/bus/event_source/devices/msr";

// Decodes the counters blocks of the given data files: the header through
// the shared reader, the tsc value at the offset the counters schema file
// names. Prints "block <timestamp> <tsc>" per block, files in time order.
// "live" skips the size check: the collector rewrites the header's file
// size only when it closes the file.
const char kTscReader[] = R"PY(
import json, struct, subprocess, sys

def fail(text):
    print("error: " + text)
    sys.exit(1)

live, reader, schema_dir, files = sys.argv[1] == "live", sys.argv[2], sys.argv[3], sys.argv[4:]
run = subprocess.run(["/usr/bin/python3", reader] + files, capture_output=True, text=True)
if run.returncode != 0:
    fail("reader: " + run.stdout + run.stderr)
headers = json.loads(run.stdout)
rows = []
for path in files:
    h = headers[path]
    if h["magic"] != "ZURF" or h["magic_end"] != "zurf":
        fail(path + ": bad magics")
    if not live and h["file_size"] != h["actual_size"]:
        fail("%s: header size %d, file %d" % (path, h["file_size"], h["actual_size"]))
    schema_path = "%s/schema_%s.json" % (schema_dir, h["counters_schema_id"])
    try:
        schema = json.load(open(schema_path))
    except OSError as e:
        fail(str(e))
    tsc = [c for g in schema.get("counter_groups", []) if g.get("provider") == "perf_event"
           for c in g.get("counters", []) if c.get("name") == "tsc"]
    if len(tsc) != 1:
        fail(schema_path + ": no single perf_event counter tsc")
    if tsc[0]["data_type"] != "UINT64" or tsc[0]["length"] != 8:
        fail(schema_path + ": tsc is not UINT64")
    offset, size = 16 + int(tsc[0]["offset"]), h["block_size"]
    if offset + 8 > size:
        fail("%s: tsc at %d outside blocks of %d" % (path, offset, size))
    data = open(path, "rb").read()
    for i, magic in enumerate(h["chunk_magics"]):
        if magic != "ZURD":
            fail("%s: block %d is %s" % (path, i, magic))
        base = 256 + i * size
        stamp = struct.unpack_from("<Q", data, base + 8)[0]
        value = struct.unpack_from("<Q", data, base + offset)[0]
        rows.append((h["first_timestamp"], stamp, value))
rows.sort(key=lambda r: r[0])
for _, stamp, value in rows:
    print("block %d %d" % (stamp, value))
)PY";

struct Block {
    uint64_t timestamp;
    uint64_t tsc;
};

// perf_event_open of msr/tsc on cpu 0, as the provider opens it; an empty
// text when permitted, the reason otherwise.
std::string ProbeMsrTsc()
{
    std::ifstream in(kMsr + "/type");
    unsigned type = 0;
    if (!(in >> type)) return "cannot read " + kMsr + "/type";
    perf_event_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.size = sizeof(attr);
    attr.type = type;
    attr.config = 0; // tsc is "event=0x00"
    attr.disabled = 1;
    const int fd = static_cast<int>(syscall(__NR_perf_event_open, &attr, -1, 0, -1, 0));
    if (fd < 0) return std::string("perf_event_open of msr/tsc is not permitted: ") + strerror(errno);
    close(fd);
    return std::string();
}

class PerfIntegration : public zur::test::CollectorProcessTest {
protected:
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to decode the data file";
        PrepareOrSkip("perf_integration");
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string reason = ProbeMsrTsc();
        if (!reason.empty()) GTEST_SKIP() << reason;
        std::ofstream(folder_ + "/tsc_reader.py") << kTscReader;
    }

    std::vector<std::string> DataFiles() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(folder_ + "/data", ec))
            if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
        return files;
    }

    // Runs the reader over every data file; false with its output in
    // `error` when it fails.
    bool Decode(bool live, std::vector<Block>* blocks, std::string* error) const
    {
        blocks->clear();
        const std::vector<std::string> files = DataFiles();
        if (files.empty()) {
            *error = "no data file";
            return false;
        }
        std::string command =
            "/usr/bin/python3 '" + folder_ + "/tsc_reader.py' " + (live ? "live" : "final") +
            " '" ZUR_TEST_SOURCE_DIR "/tests/data/data_file_reader.py' '" + folder_ + "/data/schema'";
        for (const auto& file : files)
            command += " '" + file + "'";
        command += " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            *error = "popen failed";
            return false;
        }
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        const int status = pclose(pipe);
        if (status != 0) {
            *error = out;
            return false;
        }
        std::istringstream lines(out);
        std::string word;
        Block block{};
        while (lines >> word >> block.timestamp >> block.tsc) {
            if (word != "block") break;
            blocks->push_back(block);
        }
        return true;
    }

    // Decodes until the files hold `count` blocks; false at the deadline.
    bool WaitForBlocks(size_t count, std::chrono::seconds limit, std::string* error) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::vector<Block> blocks;
        while (std::chrono::steady_clock::now() < deadline) {
            // A read racing a write may fail; only the final decode must succeed.
            if (Decode(true, &blocks, error) && blocks.size() >= count) return true;
            usleep(200000);
        }
        return false;
    }
};

TEST_F(PerfIntegration, CollectorWritesRisingTscFromTheMsrPmu)
{
    Start({"--standalone", "--output", folder_ + "/data", "--update", "200", "--sync-time-limit", "1",
           "--buffer-size", "16K", "--extra", "perf-event-pmu=msr"});
    std::string error;
    EXPECT_TRUE(WaitForBlocks(10, std::chrono::seconds(20), &error)) << error << "\n" << Log();
    ASSERT_EQ(kill(pid_, SIGINT), 0);
    ASSERT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();

    const std::string log = Log();
    EXPECT_NE(log.find("[plugins] Plug-ins search path   : " + kStage + "/lib/providers"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[perfora] Adding provider to registry"), std::string::npos) << log;
    EXPECT_NE(log.find("events from msr"), std::string::npos) << log;

    std::vector<Block> blocks;
    ASSERT_TRUE(Decode(false, &blocks, &error)) << error;
    ASSERT_GE(blocks.size(), 10u) << log;
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_GT(blocks[i].timestamp, blocks[i - 1].timestamp) << "block " << i;
        EXPECT_GT(blocks[i].tsc, blocks[i - 1].tsc) << "block " << i;
    }
    EXPECT_GT(blocks.front().tsc, 0u);
}

} // namespace
