// The extended counter-set route end to end: the small fabric and the
// Prometheus exporter in one process, curl over loopback, Python's csv. A
// runaway file filter fails its request and the next one is served.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fabric.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

namespace fs = std::filesystem;
using zur::test::ShellOutput;

// The files are written by the parent and read in the child, which holds the fabric and the
// exporter and hands back one string. That string is compared as a whole, so bodies, row count and
// status codes are checked together.
TEST(DirectCsvXcsetEndToEndTest, ExtendedCounterSetRouteOverLoopback)
{
    // The process id keeps runs that go on at the same time out of each other's folder.
    const fs::path dir = fs::path(testing::TempDir()) / ("xcset_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the child starts. No port has cable data here, so Rx stays empty in every row.
    std::ofstream(dir / "tx.xcset") << "port_xmit_data = Tx\nnode_description ; label\n"
                                       "CableInfo.rx_power_lane0 = Rx\n";
    std::ofstream(dir / "empty.xcset") << "# nothing\n";
    // The file includes itself through "./", which gives a new spelling at each level. The cycle
    // rule compares spellings and misses it, so the bound on opened files ends the reading and the
    // request gets 400.
    std::ofstream(dir / "loop.xcset") << "lid\n./loop.xcset\n";
    // Both branches match the same letter, so 60 n's without a final x can be split in about 2^60
    // ways.
    std::ofstream(dir / "runaway.xcset") << "lid\nfilter: node_description ~ ^(n|n)*x$\n";

    const std::string got = direct_csv_test::InChild([&] {
        direct_csv_test::BuildFabric();
        {
            // One description that makes the runaway pattern backtrack.
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            // Node guid and port number pick the record of node 0x2a, port 2, which is the row
            // with timestamp 5000. The inner block gives the lock back before the exporter starts
            // serving.
            counters_src_t src{};
            src.node_guid = 0x2a;
            src.port_num = 2;
            if (collected_data_ext_t* ext = get_data_dst(&src, DATA_PERMISSION_READ))
                std::memset(reinterpret_cast<counters_src_t*>(ext->source)->node_description, 'n', 60);
        }
        zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
        const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
        // The folder and the endpoint are set before the start. If a step fails, the later ones
        // are skipped and the returned text fails the comparison.
        if (!exporter || !zur_pt_exporter_set_xcset_dir(exporter, dir.c_str()) ||
            !zur_pt_exporter_set_endpoint(exporter, base.c_str()) || !zur_pt_exporter_start(exporter))
            return std::string("exporter did not start");
        auto body = [&](const std::string& path) { return ShellOutput("curl -s '" + base + path + "'"); };
        auto code = [&](const std::string& path) {
            // The body is thrown away and the status alone is printed, so an error page cannot get
            // into the expected text.
            return ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base + path + "'");
        };
        std::string text = "[plain]\n" + body("/direct/csv/xcset/tx");
        // The first description holds a line feed, so the table has more text lines than rows. A
        // real CSV reader must still count 5, the header and four ports, all of the same width.
        text += "[python]\n" + ShellOutput("curl -s '" + base +
                                           "/direct/csv/xcset/tx' | /usr/bin/python3 -c 'import csv,sys\n"
                                           "rows=list(csv.reader(sys.stdin))\n"
                                           "print(len(rows), all(len(r)==len(rows[0]) for r in rows))'");
        // The codes stand for a missing file, a set without counters, the include loop, the
        // runaway filter and a good set, in this order.
        text += "[codes] " + code("/direct/csv/xcset/none") + " " + code("/direct/csv/xcset/empty") + " " +
                code("/direct/csv/xcset/loop") + " " + code("/direct/csv/xcset/runaway") + " " +
                code("/direct/csv/xcset/tx") + "\n";
        zur_pt_exporter_stop(exporter);
        zur_destroy_pt_exporter(exporter);
        return text;
    });
    fs::remove_all(dir);
    // The label column first, then the join fields as index columns.
    EXPECT_EQ(got, "[plain]\n"
                   "timestamp,node_description,node_guid,port_guid,port_num,Tx,Rx\n"
                   "2,\"n,a \"\"q\"\"\nx\",0x000000000000002a,0x0000000000002a01,1,101,\n"
                   "5000,nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn,0x000000000000002a,"
                   "0x0000000000002a02,2,102,\n"
                   "7000,switch two,0x0000000000000052,0x0000000000005200,0,106,\n"
                   "8000,aggregated,0x000000000000002c,0x0000000000002c09,9,107,\n"
                   "[python]\n5 True\n"
                   "[codes] 404 404 400 500 200\n");
}

} // namespace
