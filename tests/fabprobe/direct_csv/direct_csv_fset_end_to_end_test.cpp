// The field-set routes end to end: the fixture with every record kind and
// the Prometheus exporter in one process, curl over loopback, Python's csv.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fset.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

namespace fs = std::filesystem;
using zur::test::ShellOutput;

// Serves field-set files through the Prometheus exporter and fetches them with curl, covering what
// the serializer tests leave out: routes, HTTP status codes and CSV that an independent reader
// accepts. The parent writes the files, then a child process builds the fixture, starts the
// exporter, runs the requests and returns one text with labelled parts. The parent compares that
// text as a whole. Since curl blocks the calling thread, the exporter has to answer from another
// one.
TEST(DirectCsvFsetEndToEndTest, FieldSetRoutesOverLoopback)
{
    // The process id keeps test runs that go on side by side out of each other's directory.
    const fs::path dir = fs::path(testing::TempDir()) / ("fset_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the child starts. The constant holds both a comma and quotes, which have to arrive as
    // "a,""b""" in the body.
    std::ofstream(dir / "cab.fset") << "[CableInfo]\n^rx_power_lane0$\nmeta_field_add: site = a,\"b\"\n";
    std::ofstream(dir / "mix.fset") << "[switch_fan]\n[switch_temperature]\n^temperature$\n"
                                       "[counters]\n^port_xmit_data$\n";
    std::ofstream(dir / "empty.fset") << "# nothing\n";
    // Text after the closing bracket makes the line malformed, which the route answers with 400.
    std::ofstream(dir / "bad.fset") << "[counters] x\n";
    std::ofstream(dir / "mixed.fset") << "[counters]\n[mystery]\n";
    std::ofstream(dir / "mystery.fset") << "[mystery]\n";

    const std::string got = direct_csv_test::InChild([&] {
        direct_csv_test::BuildFsetFabric();
        zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
        const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
        // The order matters: directory and endpoint are set before the start, and the first
        // failing call ends the chain with a message instead of requests to a server that is not
        // there.
        if (!exporter || !zur_pt_exporter_set_fset_dir(exporter, dir.c_str()) ||
            !zur_pt_exporter_set_endpoint(exporter, base.c_str()) || !zur_pt_exporter_start(exporter))
            return std::string("exporter did not start");
        // Discards the body and returns the bare status without a newline, so the codes can be
        // joined on one line.
        auto code = [&](const std::string& path) {
            return ShellOutput("curl -s -o /dev/null -w '%{http_code}' '" + base + path + "'");
        };
        // Rows, and whether every row has the header's cell count.
        auto checked = [&](const std::string& path) {
            // The count includes the header, so cab gives 3 for its two cable rows. Python's
            // reader treats quoted commas as data, which makes the equal-length check meaningful
            // for the site column.
            return path + " " +
                   ShellOutput("curl -s '" + base + path +
                               "' | /usr/bin/python3 -c 'import csv,sys\n"
                               "rows=list(csv.reader(sys.stdin))\n"
                               "print(len(rows), all(len(r)==len(rows[0]) for r in rows))'");
        };
        std::string text = "[cab]\n" + ShellOutput("curl -s '" + base + "/direct/csv/fset/cab'");
        text += "[mix]\n" + ShellOutput("curl -s '" + base + "/direct/csv/fset/mix'");
        // The first six names are enough for a header of thousands. cut ends its output with a
        // newline of its own, hence the blank line in the expected text.
        text += "[metrics head]\n" +
                ShellOutput("curl -s '" + base + "/direct/csv/metrics' | head -1 | cut -d, -f1-6") + "\n";
        for (const char* path : {"/direct/csv/fset/cab", "/direct/csv/fset/mix", "/direct/csv/fset/default",
                                 "/direct/csv/metrics", "/labels/direct/csv/fset/default"})
            text += checked(path);
        // Order is none, empty, bad, mixed, mystery, cab. Set against the serializer's codes for
        // the same kinds of file, -2 and -61 become 404, -22 becomes 400, -95 becomes 500 and 0
        // becomes 200.
        text += "[codes] " + code("/direct/csv/fset/none") + " " + code("/direct/csv/fset/empty") + " " +
                code("/direct/csv/fset/bad") + " " + code("/direct/csv/fset/mixed") + " " +
                code("/direct/csv/fset/mystery") + " " + code("/direct/csv/fset/cab") + "\n";
        // The exporter is stopped before it is destroyed, and both happen after the last request.
        zur_pt_exporter_stop(exporter);
        zur_destroy_pt_exporter(exporter);
        return text;
    });
    // The directory must stay until the child has finished serving from it; the comparison needs
    // only the returned text.
    fs::remove_all(dir);
    // Switch rows first (temperature 1, 2, then the fan), then the ports.
    EXPECT_EQ(got, "[cab]\n"
                   "timestamp,source_id,node_guid,port_guid,Port,Lid,site,rx_power_lane0\n"
                   "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,\"a,\"\"b\"\"\",1.25\n"
                   "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,\"a,\"\"b\"\"\",-2.5\n"
                   "[mix]\n"
                   "timestamp,source_id,node_guid,sensor_index,temperature,fan_speed,fan_speed_f1_managed,"
                   "fan_speed_f2_managed,port_guid,port_num,port_xmit_data\n"
                   "1200,0x0000000000000051,0x0000000000000051,1,41,,,,,,\n"
                   "1100,0x0000000000000051,0x0000000000000051,2,42,,,,,,\n"
                   "1300,0x0000000000000051,0x0000000000000051,1,,5000,0,0,,,\n"
                   "2100,0x0000000000000052,0x0000000000000052,1,41,,,,,,\n"
                   "2,0x000000000000002a,0x000000000000002a,,,,,,0x0000000000002a01,1,101\n"
                   "5000,0x000000000000002a,0x000000000000002a,,,,,,0x0000000000002a02,2,102\n"
                   "7000,0x0000000000000052,0x0000000000000052,,,,,,0x0000000000005200,0,106\n"
                   "8000,0x000000000000005a,0x000000000000002c,,,,,,0x0000000000002c09,9,107\n"
                   "[metrics head]\n"
                   "timestamp,source_id,node_guid,port_guid,port_num,node_description\n\n"
                   "/direct/csv/fset/cab 3 True\n"
                   "/direct/csv/fset/mix 9 True\n"
                   "/direct/csv/fset/default 14 True\n"
                   "/direct/csv/metrics 18 True\n"
                   "/labels/direct/csv/fset/default 14 True\n"
                   "[codes] 404 404 400 500 200 200\n");
}

} // namespace
