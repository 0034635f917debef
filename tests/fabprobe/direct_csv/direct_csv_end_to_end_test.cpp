// The counter-set route end to end: a swept fabric and the Prometheus
// exporter in one process (the exporter finds the entry in the process),
// curl over loopback, Python's csv. The entry lookup is kept per process,
// so the whole run is one child. Then real sweeps of one port read by
// every view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fabric.h"
#include "fabprobe/direct_csv/fixture_fset.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fakes/fabprobe_host.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "common/zur_env.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/zur_pt_exporter.h"

// Checks serialized port counters as a client receives them, comparing whole CSV texts. The first
// test builds a fabric, starts an exporter on it and joins the HTTP answers into one string, so
// its requests depend on order: the tracked scrapes come before the second sweep, and the label
// scrape expects that sweep's times. The second test skips HTTP and calls the three serializer
// entries directly, feeding counters through the sweep callbacks. In both, the child only collects
// text and the parent compares it, so a mismatch shows the full output.
extern "C" int32_t export_api_direct_csv_serialize_xcset(std::ostream* out, const char* path,
                                                         const export_api_direct_csv_options_t* options,
                                                         const export_api_direct_csv_query_t* query);

namespace {

namespace fs = std::filesystem;
using zur::test::ShellOutput;

// Times are in milliseconds, cut down from the records' microseconds. The last row is an
// aggregated port: its source_id is the system image GUID 0x5a, not its node GUID 0x2c, whereas in
// the other rows the two are equal.
const char* const kBody = "timestamp,source_id,node_guid,port_guid,port_num,Tx\n"
                          "2,0x000000000000002a,0x000000000000002a,0x0000000000002a01,1,101\n"
                          "5000,0x000000000000002a,0x000000000000002a,0x0000000000002a02,2,102\n"
                          "7000,0x0000000000000052,0x0000000000000052,0x0000000000005200,0,106\n"
                          "8000,0x000000000000005a,0x000000000000002c,0x0000000000002c09,9,107\n";

// This body is requested after SweepAgain, so each time is 1000 ms later than in kBody, for
// example 2 becomes 1002. Label columns are sorted by name, not in the order of the labels file,
// and ports without labels get empty cells.
const char* const kLabelsBody =
    "timestamp,source_id,node_guid,port_guid,port_num,role,zone,Tx\n"
    "1002,0x000000000000002a,0x000000000000002a,0x0000000000002a01,1,leaf,\"a,b\",101\n"
    "6000,0x000000000000002a,0x000000000000002a,0x0000000000002a02,2,spine,z,102\n"
    "8000,0x0000000000000052,0x0000000000000052,0x0000000000005200,0,,,106\n"
    "9000,0x000000000000005a,0x000000000000002c,0x0000000000002c09,9,,,107\n";

// A second sweep: every fresh port gets a new record timestamp.
void SweepAgain()
{
    init_iter_pm_plugin(3000000, {});
    // The exporter is already serving in this process, so the records are stamped under the data
    // write lock.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    for (const auto& p : direct_csv_test::kPorts) {
        // These two ports keep their old timestamps, so the second sweep does not make them fresh.
        if (std::strcmp(p.description, "stale") == 0 || std::strcmp(p.description, "other instance") == 0)
            continue;
        counters_src_t src{};
        src.node_guid = p.guid;
        src.port_num = p.port;
        src.port_type = p.portType;
        src.sys_image_guid = p.sysImage;
        src.aport = p.aport;
        collected_data_ext_t* ext = get_data_dst(&src, DATA_PERMISSION_READ);
        // Record times are in microseconds, so this moves the port on by one second.
        const uint64_t timestamp = p.timestamp + 1000000;
        direct_csv_test::StampRecord(ext, timestamp);
    }
}

TEST(DirectCsvEndToEndTest, CounterSetRouteOverLoopback)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path dir = fs::path(testing::TempDir()) / ("direct_csv_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "tx.cset") << "Tx = ^port_xmit_data$\n";
    std::ofstream(dir / "none.cset") << "^no_such_counter$\n";
    std::ofstream(dir / "labels.txt") << "#type_name: counters\n000000000000002a_1|zone|a,b|role|leaf\n"
                                         "000000000000002a_2|zone|z|role|spine\n";

    const std::string got = direct_csv_test::InChild([&] {
        direct_csv_test::BuildFabric();
        zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
        // The storage reads its file on the first refresh.
        zur_metadata_storage_t* storage = zur_metadata_storage_create((dir / "labels.txt").c_str());
        if (!storage || !zur_metadata_storage_refresh(storage) ||
            !zur_pt_exporter_set_metadata_storage(exporter, storage))
            return std::string("no metadata storage");
        const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
        // The chain stops at the first failure, so the exporter starts only once its counter-set
        // folder and endpoint are in place.
        if (!exporter || !zur_pt_exporter_set_cset_dir(exporter, dir.c_str()) ||
            !zur_pt_exporter_set_endpoint(exporter, base.c_str()) || !zur_pt_exporter_start(exporter))
            return std::string("exporter did not start");
        auto body = [&](const std::string& path) { return ShellOutput("curl -s '" + base + path + "'"); };
        auto code = [&](const std::string& path) {
            return ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base + path + "'");
        };
        std::string text;
        // Headers go to standard output and the body is dropped. The carriage return that ends an
        // HTTP header line is removed, or the comparison with a plain line would fail.
        text += ShellOutput("curl -s -D - -o /dev/null '" + base +
                            "/direct/csv/cset/tx' | tr -d '\\r' | grep -i '^content-type'");
        text += "[plain]\n" + body("/direct/csv/cset/tx");
        // An independent CSV reader must find the header and four rows, all equally wide, which
        // prints "5 True".
        text += "[python]\n" + ShellOutput("curl -s '" + base +
                                           "/direct/csv/cset/tx' | /usr/bin/python3 -c 'import csv,sys\n"
                                           "rows=list(csv.reader(sys.stdin))\n"
                                           "print(len(rows), all(len(r)==len(rows[0]) for r in rows))'");
        text += "[first]\n" + body("/direct/csv/cset/tx?scraper_id=s");
        // Nothing was swept since this scraper's last request, so the answer is completely empty,
        // without even the header line.
        text += "[again]\n" + body("/direct/csv/cset/tx?scraper_id=s");
        SweepAgain();
        const std::string swept = body("/direct/csv/cset/tx?scraper_id=s");
        // One header and four rows: the new timestamps make every port due again for the same
        // scraper.
        text += "[after sweep] " + std::to_string(std::count(swept.begin(), swept.end(), '\n')) + " lines\n";
        text += "[labels]\n" + body("/labels/direct/csv/cset/tx");
        // Ports without labels get the empty-data text, read at every request.
        zur_env_write_lock();
        setenv("PROMETHEUS_EMPTY_DATA_FIELD", "none", 1);
        zur_env_write_unlock();
        const std::string empty = body("/labels/direct/csv/cset/tx");
        // Keeps what follows the port number 9 in the last row: two label cells, now "none", and
        // the counter 107.
        text += "[empty data] " + empty.substr(empty.rfind(",9,") + 3);
        // A set that matches no counter answers 400, while the default field set answers 200.
        text += "[codes] " + code("/direct/csv/cset/none") + " " + code("/direct/csv/fset/default");
        TypeToDataMap* maps = nullptr;
        {
            // Taking the data maps away makes the same route answer 404. The lock is released
            // before the request, which could otherwise wait on it, and the maps are put back
            // afterwards so that teardown finds them.
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            std::swap(maps, global_context_api_export->type_to_data_map);
        }
        text += " " + code("/direct/csv/cset/tx") + "\n";
        {
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            std::swap(maps, global_context_api_export->type_to_data_map);
        }
        // The exporter was given the storage, so it is stopped and destroyed first.
        zur_pt_exporter_stop(exporter);
        zur_destroy_pt_exporter(exporter);
        zur_metadata_storage_destroy(storage);
        return text;
    });
    fs::remove_all(dir);
    EXPECT_EQ(got, std::string("Content-Type: text/csv; charset=utf-8\n") + "[plain]\n" + kBody +
                       "[python]\n5 True\n" + "[first]\n" + kBody + "[again]\n" + "[after sweep] 5 lines\n" +
                       "[labels]\n" + kLabelsBody + "[empty data] none,none,107\n" + "[codes] 400 200 404\n");
}

// Three sweeps of one port through the host's callbacks and the end of the
// sweep, which stamps the port record; after each, one scraper asks every
// view and gets the port's row again, with the record time in
// milliseconds (2999 us is 2 ms). An untracked scrape in the middle of the second
// sweep, before the end stamps the record, carries the first sweep's time.
TEST(DirectCsvEndToEndTest, EverySweepReachesAnIncrementalScraperInEveryView)
{
    using Entry = int32_t (*)(std::ostream*, const char*, const export_api_direct_csv_options_t*,
                              const export_api_direct_csv_query_t*);
    struct View {
        const char* name;
        Entry entry;
        std::string path;
    };
    // The three entries share one signature, so one loop can drive them. Each file selects the
    // same counter, but only cset and xcset rename it to Tx.
    const View views[] = {
        {"cset", export_api_direct_csv_serialize_file,
         direct_csv_test::WriteFile("sweeps.cset", "Tx = ^port_xmit_data$\n")},
        {"fset", export_api_direct_csv_serialize_fset,
         direct_csv_test::WriteFile("sweeps.fset", "[counters]\n^port_xmit_data$\n")},
        {"xcset", export_api_direct_csv_serialize_xcset,
         direct_csv_test::WriteFile("sweeps.xcset", "port_xmit_data = Tx\n")},
    };
    struct Sweep {
        uint64_t time;
        uint32_t xmitData;
    };
    // The times are chosen to show truncation: 2999 us gives 2 ms and 7001999 us gives 7001 ms,
    // where rounding would give 3 and 7002.
    const Sweep sweeps[] = {{2999, 11}, {5000000, 22}, {7001999, 33}};

    const std::string got = direct_csv_test::InChild([&] {
        const std::string root = fabprobe_test::MakeProcessDataRoot("direct_csv_sweeps");
        // The data root must be set before export_api_init, so that the child works in its own
        // folder.
        setenv("ZUR_DATA_ROOT", (root + "/data").c_str(), 1);
        export_api_init();
        const fabsweep::Record port = fabsweep::PortHandle(0x77, 1);
        // One scraper per view: the tracker's memory is shared by the views.
        auto scrape = [&](bool tracked) {
            std::string text;
            for (const View& v : views) {
                const std::string scraper = std::string("sweeps-") + v.name;
                export_api_direct_csv_query_t query{};
                // A null scraper id makes the request untracked, so it always gets the row and
                // does not use up the change for a later tracked scrape.
                query.scraper_id = tracked ? scraper.c_str() : nullptr;
                std::ostringstream out;
                const int code = v.entry(&out, v.path.c_str(), nullptr, &query);
                text += std::string("[") + v.name + "] " + std::to_string(code) + "\n" + out.str();
            }
            return text;
        };
        std::string text;
        for (const Sweep& s : sweeps) {
            init_iter_pm_plugin(s.time, {});
            fabsweep::Record counters(60);
            // The value at byte 40 is the one that comes back as port_xmit_data.
            counters.Put<uint32_t>(40, s.xmitData);
            on_port_counters(reinterpret_cast<const counters_src_t*>(port.data()), counters.data());
            // The callback has already stored the new counter, but only export_api_end stamps the
            // record. The row therefore pairs the new value 88 with the old time 2.
            if (s.xmitData == 22) text += "-- during sweep 2\n" + scrape(false);
            fabsweep::SkipMap skip;
            export_api_end(skip);
            text += "-- after " + std::to_string(s.time) + "\n" + scrape(true);
        }
        export_api_finalize();
        return text;
    });
    // The views differ in their columns: fset keeps the counter's own name, and xcset has no
    // source_id.
    auto rows = [](const char* ms, const char* tx) {
        const std::string t = ms;
        return "[cset] 0\ntimestamp,source_id,node_guid,port_guid,port_num,Tx\n" + t +
               ",0x0000000000000077,0x0000000000000077,0x0000000000001078,1," + tx + "\n" +
               "[fset] 0\ntimestamp,source_id,node_guid,port_guid,port_num,port_xmit_data\n" + t +
               ",0x0000000000000077,0x0000000000000077,0x0000000000001078,1," + tx + "\n" +
               "[xcset] 0\ntimestamp,node_guid,port_guid,port_num,Tx\n" + t +
               ",0x0000000000000077,0x0000000000001078,1," + tx + "\n";
    };
    // The sweep keeps transmitted data in bytes: four per quadlet counted.
    EXPECT_EQ(got, "-- after 2999\n" + rows("2", "44") + "-- during sweep 2\n" + rows("2", "88") +
                       "-- after 5000000\n" + rows("5000", "88") + "-- after 7001999\n" +
                       rows("7001", "132"));
}

} // namespace
