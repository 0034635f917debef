// The diagnostics tool's stand-in sweeps three times with congestion control
// on and the aggregation-manager and CSV plug-ins enabled, while the test
// changes the aggregation manager's file twice. The independent reader
// decodes the data files with the schema files: the "ppcc" events hold each
// sweep's records with the counters under their names, and there is one
// "tessel_am" event per version of the file. CSV, whose shipped fetch fails,
// says so once per pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fabprobe/fabprobe_test_support.h"

namespace {

using namespace fabprobe_test;
using nlohmann::json;

constexpr int kSweeps = 3;

// Every event of the data files as (source id, type, values), files in name
// order; false while a file is still being written.
bool Decode(const Folder& folder, std::vector<std::tuple<std::string, std::string, json>>* events,
            std::string* error)
{
    events->clear();
    const auto files = Files(folder.path() + "/data", ".bin");
    if (files.empty()) {
        *error = "no data file";
        return false;
    }
    std::string command = "/usr/bin/python3 " + Quote(kSourceDir + "/tests/data/data_file_reader.py") +
                          " --schemas " + Quote(folder.path() + "/data/schema");
    for (const std::string& f : files)
        command += " " + Quote(f);
    const Result r = Run(command + " 2>&1");
    if (r.status != 0) {
        *error = r.output;
        return false;
    }
    const json all = json::parse(r.output);
    for (const std::string& f : files)
        for (const json& e : all.at(f).value("events", json::array())) {
            json values = e.at("values");
            values["block_timestamp"] = e.at("timestamp");
            events->emplace_back(all.at(f).at("source_id").get<std::string>(),
                                 e.at("type").get<std::string>(), values);
        }
    error->clear();
    return true;
}

std::vector<json> OfType(const std::vector<std::tuple<std::string, std::string, json>>& events,
                         const std::string& type)
{
    std::vector<json> out;
    for (const auto& [source, t, values] : events)
        if (t == type) out.push_back(values);
    return out;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Polls `done` until it holds or a generous deadline passes.
template <typename Condition> bool WaitUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The host on a thread of its own, its output in a file; it waits for the
// file "go<N>" after sweep N. Whatever happens to the test, the destructor
// lets it finish and joins it.
class BackgroundHost {
public:
    BackgroundHost(const Folder& folder, const std::string& command)
        : folder_(folder), output_(folder.path() + "/host.out"),
          thread_([this, command] { result_ = Run(command + " > " + Quote(output_)); })
    {
    }
    ~BackgroundHost() { Finish(); }
    void Release(int sweep) { std::ofstream(folder_.path() + "/go" + std::to_string(sweep)); }
    bool Waiting(int sweep) const
    {
        return ReadText(output_).find("[host] waiting for " + folder_.path() + "/go" +
                                      std::to_string(sweep)) != std::string::npos;
    }
    std::string Output() const { return ReadText(output_); }
    Result Finish()
    {
        for (int sweep = 1; sweep <= kSweeps; ++sweep)
            Release(sweep);
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    const Folder& folder_;
    const std::string output_;
    Result result_;
    std::thread thread_;
};

// A new version of the aggregation manager's file, put in place at once so
// the worker never reads it half written.
void PutVersion(const std::string& path, const std::string& text, timespec time)
{
    const std::string staged = path + ".new";
    std::ofstream(staged, std::ios::trunc) << text;
    const timespec times[2] = {time, time};
    ASSERT_EQ(utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
    std::filesystem::rename(staged, path);
}

TEST(PpccEndToEndTest, ThreeSweepsWriteNamedCountersAndOneAggregationEventPerFileVersion)
{
    Folder folder;
    std::filesystem::create_directories(folder.path() + "/algo");
    std::ofstream(folder.path() + "/algo/cc.conf") << "ca_algo_start\nname: example_cc\nversion: 7.1.0\n"
                                                      "ppcc_counters_name_list: [rtt_probes,cnp_received,"
                                                      "rate_decreases]\nca_algo_end\n";
    // Three versions of the file; the first two within one second.
    struct Version {
        std::string host;
        int active_jobs;
        timespec time;
    };
    const Version versions[kSweeps] = {
        {"am1", 3, {1800000000, 100}}, {"am2", 4, {1800000000, 200}}, {"am3", 5, {1800000001, 0}}};
    auto text = [](const Version& v) {
        return "{\"metadata\":{\"host\":\"" + v.host +
               "\"},\"active_jobs\":" + std::to_string(v.active_jobs) +
               ",\"history_ended_jobs_duration_in_hours_histogram\":{\"bucket_1\":" +
               std::to_string(10 * v.active_jobs) + "}}";
    };
    const std::string am = folder.path() + "/am.json";
    PutVersion(am, text(versions[0]), versions[0].time);

    std::vector<std::string> script = {"start ppcc=1"};
    for (int sweep = 1; sweep <= kSweeps; ++sweep) {
        const std::string n = std::to_string(sweep);
        script.insert(
            script.end(),
            {"iter " + n + "000", "port guid=0xa1 port=1",
             "ppcc on_ppcc_algo_config 185 slot=0 3:u8=1 8:s=cc",
             "ppcc on_ppcc_algo_config_sup 8 5:u8=64 sup=7.1.0",
             "ppcc on_ppcc_algo_counters 184 2:u8=12 8:u32=" + n + "1 12:u32=" + n + "2 16:u32=" + n + "3",
             "ppcc on_ppcc_rp_parameters 52 44:u32=44", "end", "wait " + folder.path() + "/go" + n});
    }
    script.push_back("finalize");
    const std::string csv_url = "http://collector/t.csv";
    BackgroundHost host(folder, HostCommand(folder, script,
                                            {{"ZUR_PPCC_ALGO_CONFIG_DIR", folder.path() + "/algo"},
                                             {"ZUR_EXPORT_API_DISABLE_TESSEL_AM", "false"},
                                             {"ZUR_EXPORT_API_TESSELAM_DATA_FILE", am},
                                             {"ZUR_EXPORT_API_TESSELAM_RATE_SEC", "1"},
                                             {"ZUR_EXPORT_API_DISABLE_EXT_CSV", "false"},
                                             {"ZUR_CSV_SCHEMA_0_DATA_URL", csv_url},
                                             {"ZUR_CSV_DATA_INTERVAL", "1"}}));

    std::vector<std::tuple<std::string, std::string, json>> events;
    std::string error;
    auto tessel_events = [&] {
        if (!Decode(folder, &events, &error)) return size_t{0};
        return OfType(events, "tessel_am").size();
    };
    // Each version's event is in the files before the file changes again;
    // the changes fall between the sweeps.
    for (int sweep = 1; sweep <= kSweeps; ++sweep) {
        ASSERT_TRUE(WaitUntil([&] { return host.Waiting(sweep); })) << host.Output();
        ASSERT_TRUE(WaitUntil([&] { return tessel_events() >= static_cast<size_t>(sweep); }))
            << "version " << sweep << ": " << error;
        if (sweep == kSweeps) break;
        PutVersion(am, text(versions[sweep]), versions[sweep].time);
        host.Release(sweep);
    }
    // At least two CSV passes before the host stops.
    const std::string csv_failed = "[ExportAPI][CSV] Failed to initialize instance:  url=" + csv_url;
    ASSERT_TRUE(WaitUntil([&] { return Count(host.Output(), csv_failed) >= 2; })) << host.Output();
    const Result result = host.Finish();
    ASSERT_EQ(result.status, 0) << host.Output();
    const std::string output = host.Output();
    // Both start on the host's thread and stop cleanly with it.
    EXPECT_NE(output.find("[ExportAPI][TesselAM] init_tessel_am_plugin"), std::string::npos);
    EXPECT_NE(output.find("[ExportAPI][CSV] init_csv_plugin"), std::string::npos);

    ASSERT_TRUE(Decode(folder, &events, &error)) << error;
    // The counters under the algorithm file's names, once per sweep.
    std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>> named;
    for (const json& e : OfType(events, "ppcc_example_cc-1-0"))
        named.emplace_back(e.at("block_timestamp"), e.at("rtt_probes"), e.at("cnp_received"),
                           e.at("rate_decreases"));
    EXPECT_EQ(named, (std::vector<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>>{
                         {1000, 11, 12, 13}, {2000, 21, 22, 23}, {3000, 31, 32, 33}}));
    for (const char* type : {"ppcc_algo_config", "ppcc_algo_config_support", "ppcc_rp_params"})
        EXPECT_EQ(OfType(events, type).size(), static_cast<size_t>(kSweeps)) << type;
    EXPECT_EQ(OfType(events, "ppcc_algo_counters").size(), 0u) << "the named type takes the counters";

    // One event per version, with its values, in order.
    const std::vector<json> tessel = OfType(events, "tessel_am");
    ASSERT_EQ(tessel.size(), static_cast<size_t>(kSweeps));
    for (int i = 0; i < kSweeps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tessel[i].at("metadata_host"), versions[i].host);
        EXPECT_EQ(tessel[i].at("active_jobs"), versions[i].active_jobs);
        EXPECT_EQ(tessel[i].at("history_ended_jobs_duration_in_hours_histogram_bucket_1"),
                  10 * versions[i].active_jobs);
    }

    // The shipped client fails every fetch: each pass says so once, in order.
    const size_t passes = Count(output, "[ExportAPI][CSV] Loading URL: '" + csv_url + "'");
    const std::string lines[] = {"[ExportAPI][CSV] Loading URL: '" + csv_url + "'",
                                 "[ExportAPI][CSV] Exception occurred while fetching URL: 'http client is "
                                 "unavailable without SSL/Curl "
                                 "support'",
                                 "[ExportAPI][CSV] Failed to read URL and create fields", csv_failed};
    EXPECT_GE(passes, 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(Count(output, line), passes) << line;
    size_t at = 0;
    for (size_t pass = 0; pass < passes; ++pass)
        for (const std::string& line : lines) {
            at = output.find(line, at);
            ASSERT_NE(at, std::string::npos) << "pass " << pass << ": " << line;
        }
}

} // namespace
