// Extended counter sets rendered streamed: node and port event blocks
// joined by their node, rows formed per join value (types by name, the
// first varying slowest), a secondary index joining a node to its ports,
// and the mandatory-type and no-value answers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../data/page_builder.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

// The comma expression runs setenv during static initialization, ahead of any test body, so the
// switch is set before the first exporter exists.
const bool kStreamedSwitch = (setenv("ZUR_PROMETHEUS_STREAMED_RENDERER", "1", 1), true);

using zur::test::ShellOutput;

#pragma pack(push, 1)
// Raw event rows: the members must keep the order and the 8-byte widths of the node_info fields
// declared in SetUp, because Feed hands these bytes over as they are.
struct NodeRecord {
    uint64_t node_guid;
    uint64_t slot;
    uint64_t temp;
};
// Mirrors the port_info fields of SetUp in the same way, 24 bytes a row.
struct PortRecord {
    uint64_t node_guid;
    uint64_t port_num;
    uint64_t rcv;
};
#pragma pack(pop)

// Settings that Start passes to the exporter through the environment; both strings are
// comma-separated lists.
struct Join {
    const char* joinFields;
    bool partial;
    const char* mandatory;
};

// Each test calls Start with its join settings and index list, feeds pages if it needs rows, and
// then queries the exporter over HTTP with curl. The set files, the type system and the exporter
// are made anew for each test.
class StreamedExtendedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kStreamedSwitch);
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = ::testing::TempDir() + "/streamed_xcset_" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        // One counter per line, written as type.field. The temporary stream is closed at the end
        // of the statement, so the file is complete before anything can read it.
        std::ofstream(dir + "/joined.xcset") << "node_info.temp\nport_info.rcv\n";
        std::ofstream(dir + "/nogpu.xcset") << "port_info.rcv\n";
        types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "fabric", 0x00000100, &index);
        const zur_type_field_info_t node[] = {{"node_guid", "", "uint64_t", 0, 1},
                                              {"slot", "", "uint64_t", 0, 1},
                                              {"temp", "", "uint64_t", 0, 1}};
        zur_schema_add_type(schema, "node_info", node, 3, &nodeType);
        const zur_type_field_info_t port[] = {{"node_guid", "", "uint64_t", 0, 1},
                                              {"port_num", "", "uint64_t", 0, 1},
                                              {"rcv", "", "uint64_t", 0, 1}};
        zur_schema_add_type(schema, "port_info", port, 3, &portType);
        // Runs after both types are added, so that the hashes cover them, and before any page
        // carries the schemas.
        zur_type_system_update_md5_hashes(types);
    }
    void TearDown() override
    {
        // The handle stays null if the test ended before Start created an exporter.
        if (handle) {
            zur_pt_exporter_stop(handle);
            zur_destroy_pt_exporter(handle);
        }
        // Destroyed after the exporter, which was fed pages together with this type system.
        zur_destroy_type_system(types);
        std::filesystem::remove_all(dir);
    }

    void Start(const Join& join, const char* indexes)
    {
        // The join settings must be in place when the exporter is created. They are removed right
        // after that, so they cannot leak into the next test's exporter.
        setenv("PROMETHEUS_XCSET_JOIN_FIELDS", join.joinFields, 1);
        setenv("PROMETHEUS_XCSET_MANDATORY_TYPES", join.mandatory, 1);
        setenv("ZUR_XCSET_PARTIAL_INDEX_JOIN", join.partial ? "1" : "0", 1);
        handle = zur_create_pt_exporter(nullptr);
        unsetenv("PROMETHEUS_XCSET_JOIN_FIELDS");
        unsetenv("PROMETHEUS_XCSET_MANDATORY_TYPES");
        unsetenv("ZUR_XCSET_PARTIAL_INDEX_JOIN");
        ASSERT_NE(handle, nullptr);
        auto* exporter = reinterpret_cast<PrometheusExporter*>(handle);
        // The set directory, the indexes and the endpoint are all configured before the exporter
        // starts serving.
        ASSERT_TRUE(exporter->setExtendedCounterSetDir(dir));
        ASSERT_TRUE(zur_pt_exporter_set_fset_indexes(handle, indexes));
        port = zur::test::FreeLoopbackPort();
        ASSERT_TRUE(
            zur_pt_exporter_set_endpoint(handle, ("http://127.0.0.1:" + std::to_string(port)).c_str()));
        ASSERT_TRUE(zur_pt_exporter_start(handle));
    }
    bool Feed(const std::vector<NodeRecord>& nodes, const std::vector<PortRecord>& ports)
    {
        // Both kinds of rows go into one page with the same timestamp. An empty vector adds no
        // block, and the row count is passed as a uint8_t, so a block can take at most 255 rows.
        zur::test::PageBuilder page;
        page.source("host1", "fabric");
        page.schemas(types);
        if (!nodes.empty())
            page.events(0, nodeType, static_cast<uint8_t>(nodes.size()), nodes.data(),
                        nodes.size() * sizeof(NodeRecord), 1700000000000000ull);
        if (!ports.empty())
            page.events(0, portType, static_cast<uint8_t>(ports.size()), ports.data(),
                        ports.size() * sizeof(PortRecord), 1700000000000000ull);
        return zur_pt_exporter_export_data_page(handle, page.page(), types, nullptr);
    }
    // Status code, then the body.
    std::string Get(const std::string& target)
    {
        // The -w option makes curl add a newline and the status code after the body, so the last
        // three characters of the result are the code.
        return ShellOutput("curl -s -w '\\n%{http_code}' http://127.0.0.1:" + std::to_string(port) + target);
    }
    // The values of the named column of a CSV body, row by row, read by
    // Python's csv module.
    std::string Column(const std::string& target, const std::string& column)
    {
        // With -f curl prints no body for an error status. The column name is pasted into a Python
        // string inside shell quotes, so it must contain no quotes itself. The newline that print
        // adds is part of the expected strings.
        return ShellOutput("curl -sf http://127.0.0.1:" + std::to_string(port) + target +
                           " | /usr/bin/python3 -c 'import csv,sys; r=list(csv.DictReader(sys.stdin)); "
                           "print(\",\".join(x[\"" +
                           column + "\"] for x in r))'");
    }

    std::string dir;
    zur_type_system_t* types = nullptr;
    uint8_t nodeType = 0, portType = 0;
    zur_pt_exporter_t* handle = nullptr;
    int port = 0;
};

TEST_F(StreamedExtendedTest, TwoTypesOfTwoBlocksGiveFourRowsFirstTypeSlowest)
{
    Start({"node_guid", false, "node_info"}, "[node_info]node_guid,slot[port_info]node_guid,port_num");
    // All four records share node 0xa, so the join value has 2 x 2 = 4 rows. node_info sorts
    // before port_info and varies slowest: temp reads 50,50,51,51 while rcv runs through 100,200
    // twice.
    ASSERT_TRUE(Feed({{0xa, 0, 50}, {0xa, 1, 51}}, {{0xa, 1, 100}, {0xa, 2, 200}}));
    const std::string body = Get("/csv/xcset/joined");
    ASSERT_EQ(body.substr(body.size() - 3), "200") << body;
    EXPECT_EQ(Column("/csv/xcset/joined", "node_info.temp"), "50,50,51,51\n") << body;
    EXPECT_EQ(Column("/csv/xcset/joined", "port_info.rcv"), "100,200,100,200\n") << body;
    // Prometheus text of the same rows passes promtool (3: lint only).
    const int promtool = std::system(("curl -sf http://127.0.0.1:" + std::to_string(port) +
                                      "/xcset/joined | promtool check metrics >/dev/null 2>&1")
                                         .c_str());
    // The shell returns the status of the last command in the pipe, which is promtool.
    ASSERT_TRUE(WIFEXITED(promtool));
    EXPECT_TRUE(WEXITSTATUS(promtool) == 0 || WEXITSTATUS(promtool) == 3);
    EXPECT_EQ(ShellOutput("curl -sf http://127.0.0.1:" + std::to_string(port) +
                          "/json/xcset/joined | jq -e 'length > 0'"),
              "true\n");
}

// A port's join value has the node's value as a secondary one: each port
// row carries its node.
TEST_F(StreamedExtendedTest, SecondaryIndexJoinsTheNodeToEveryPort)
{
    // The join value is now the pair of node_guid and port_num, but node_info is indexed by
    // node_guid alone, so its rows can match only through the partial join.
    Start({"node_guid,port_num", true, "port_info"}, "[node_info]node_guid[port_info]node_guid,port_num");
    // The port rows give the join values (0xa, 1) and (0xa, 2); the single node row matches both,
    // so 50 appears twice.
    ASSERT_TRUE(Feed({{0xa, 0, 50}}, {{0xa, 1, 100}, {0xa, 2, 200}}));
    EXPECT_EQ(Column("/csv/xcset/joined", "port_info.rcv"), "100,200\n");
    EXPECT_EQ(Column("/csv/xcset/joined", "node_info.temp"), "50,50\n");
}

TEST_F(StreamedExtendedTest, MandatoryTypesAndNoJoinValues)
{
    // gpu_info is not in the schema of this fixture, so no page could ever supply it.
    Start({"node_guid", false, "node_info,gpu_info"},
          "[node_info]node_guid,slot[port_info]node_guid,port_num");
    // Refused before anything is cached.
    const std::string refused = Get("/xcset/nogpu");
    // The set nogpu names port_info alone, so both mandatory types are missing. The message lists
    // them sorted by name, not in the order of the setting.
    EXPECT_NE(refused.find("Missing mandatory types gpu_info, node_info in the requested counter set nogpu"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.substr(refused.size() - 3), "400");
    const std::string absent = Get("/xcset/absent");
    EXPECT_NE(absent.find("Unable to load .xcset named 'absent': file not found"), std::string::npos)
        << absent;
    EXPECT_EQ(absent.substr(absent.size() - 3), "404");
    // This set names both mandatory types and so passes the check that refused nogpu. It is
    // written after the exporter started, so the answer below also shows that a set file added
    // later is found.
    std::ofstream(dir + "/both.xcset") << "node_info.temp\ngpu_info.load\n";
    // No join value yet: only the serializer's closing output (none here).
    EXPECT_EQ(Get("/xcset/both"), "\n200");
}

} // namespace
