// The collector's level labels end to end: started with a level labels
// file, it saves the metadata JSON document in its metadata folder; a second
// start reads it back and saves the same text. With a metadata file and a
// Prometheus endpoint, its scrape carries the file's labels, and the
// constant labels too unless metadata labels alone are asked for.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/collector_process.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"

namespace {

class CollectorMetadata : public zur::test::CollectorProcessTest {
protected:
    void SetUp() override
    {
        PrepareOrSkip("collector_metadata");
        setenv("ZUR_HOST_NAME", "e2ehost", 1);
        unsetenv("PROMETHEUS_CONSTANT_LABELS");
        unsetenv("ZUR_PROMETHEUS_CONSTANT_LABELS");
    }
    void TearDown() override
    {
        unsetenv("ZUR_HOST_NAME");
        CollectorProcessTest::TearDown();
    }

    std::string Saved() const { return folder_ + "/data/metadata/e2ehost.metadata.json"; }

    // The inode of the saved document once it differs from `previous` (the
    // document is replaced whole), or 0 at the deadline.
    ino_t WaitForSave(ino_t previous) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st {};
            if (stat(Saved().c_str(), &st) == 0 && st.st_ino != previous && st.st_size > 0) return st.st_ino;
            usleep(20000);
        }
        return 0;
    }

    std::string Read() const
    {
        std::ifstream in(Saved());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // One run until it has saved the document (anew, after any earlier
    // save), then stopped.
    void RunOnce(const std::string& ini)
    {
        struct stat st {};
        const ino_t previous = stat(Saved().c_str(), &st) == 0 ? st.st_ino : 0;
        Start({"--standalone", "--output", folder_ + "/data", "--update", "100", "--extra",
               "perf-event-pmu=msr", "--level-labels-file", ini});
        ASSERT_NE(WaitForSave(previous), 0u) << Log();
        ASSERT_EQ(kill(pid_, SIGINT), 0);
        ASSERT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
    }
};

TEST_F(CollectorMetadata, LevelLabelsAreSavedAndReadBackOnTheNextStart)
{
    const std::string ini = folder_ + "/levels.ini";
    std::ofstream(ini) << "[global_labels]\ncluster=east\nrack=r12\n";
    const std::string expected =
        R"({ "source": "e2ehost", "metadata_content": {"global_labels": {"cluster": "east","rack": "r12"}}})";

    RunOnce(ini);
    EXPECT_EQ(Read(), expected);

    RunOnce(ini);
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(Log().find("Failed to load existing metadata"), std::string::npos) << Log();
}

TEST_F(CollectorMetadata, MetricsCarryMetadataFileAndConstantLabels)
{
    const std::string file = folder_ + "/meta.txt";
    std::ofstream(file) << "#type_name:\n#key_indexes: source_id\ne2ehost|role|uplink\n";
    struct Case {
        const char* labelsOnly; // ZUR_METADATA_LABELS_ONLY, null for unset
        bool othersShown;       // the constant and source labels beside the file's
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", true}}) {
        SCOPED_TRACE(c.labelsOnly ? c.labelsOnly : "unset");
        setenv("PROMETHEUS_CONSTANT_LABELS", "cluster=east", 1);
        setenv("PROMETHEUS_ALWAYS_USE_LABELS", "1", 1);
        if (c.labelsOnly) setenv("ZUR_METADATA_LABELS_ONLY", c.labelsOnly, 1);
        const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
        Start({"--standalone", "--output", folder_ + "/data", "--update", "100", "--extra",
               "perf-event-pmu=msr", "--metadata-file", file, "--prometheus", base});
        for (const char* name :
             {"PROMETHEUS_CONSTANT_LABELS", "PROMETHEUS_ALWAYS_USE_LABELS", "ZUR_METADATA_LABELS_ONLY"})
            unsetenv(name);

        std::vector<std::string> samples;
        std::string scrape;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (samples.empty() && std::chrono::steady_clock::now() < deadline) {
            scrape = zur::test::ShellOutput("curl -s --noproxy '*' " + base + "/metrics");
            std::istringstream lines(scrape);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line[0] != '#') samples.push_back(line);
            if (samples.empty()) usleep(100000);
        }
        ASSERT_FALSE(samples.empty()) << scrape << Log();
        for (const std::string& line : samples) {
            EXPECT_NE(line.find("role=\"uplink\""), std::string::npos) << line;
            EXPECT_EQ(line.find("cluster=\"east\"") != std::string::npos, c.othersShown) << line;
            EXPECT_EQ(line.find("source=\"e2ehost\"") != std::string::npos, c.othersShown) << line;
        }
        ASSERT_EQ(kill(pid_, SIGINT), 0);
        ASSERT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
    }
}

} // namespace
