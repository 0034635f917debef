// The exporter with a client that really sends, against the Python
// receiver over TCP and over a unix socket.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/python_fixture_process.h"
#include "common/zur_dict.h"
#include "data/zur_schema_id.h"
#include "exporters/pagora/zur_pagora_driver.h"
#include "fakes/beast_http_client.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::exporter::PagoraExporter;
using zur::exporter::PagoraExporterDriver;
using zur::test::CapturedLog;
using zur::test::PageBuilder;
using Json = nlohmann::json;

// Sixteen different bytes, so a swapped or dropped byte would change the x-counter-schema-id
// header checked below.
const uint8_t kCounterId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class PagoraReceiverTest : public ::testing::Test, protected zur::test::SerializerFixture {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_INFO); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }

    // Every call builds the same page, which lets the test compare each recorded request with
    // pages[0]. The values set here come back in the request: nodeA and nic in the path, 5 and 6
    // in the timestamp headers.
    static std::unique_ptr<PageBuilder> CountersPage()
    {
        auto page = std::make_unique<PageBuilder>(4096);
        page->source("nodeA", "nic");
        std::memcpy(page->page()->schema_id, kCounterId, sizeof kCounterId);
        page->page()->first_timestamp = 5;
        page->page()->last_timestamp = 6;
        const auto values = Values();
        page->counters(5, values.data(), values.size());
        return page;
    }

    static size_t Pages(const std::vector<Json>& records)
    {
        size_t n = 0;
        // rfind from position 0 is a starts-with test, and its bool adds 1 or 0: "/data/nodeA/nic"
        // counts, "/schema/schema_1" does not.
        for (const auto& r : records)
            n += r["path"].get<std::string>().rfind("/data/", 0) == 0;
        return n;
    }
    // Bounded wait until `pages` page requests were recorded.
    static std::vector<Json> WaitPages(const zur::test::PythonFixtureProcess& receiver, size_t pages)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto records = receiver.Records();
        // Each turn asks for one record more than it has, for at most a second, so schema requests
        // also wake the loop but only pages can end it before the deadline. After a timeout the
        // shorter list goes back and the caller's page count fails.
        while (Pages(records) < pages && std::chrono::steady_clock::now() < deadline)
            records = receiver.WaitRecords(records.size() + 1, std::chrono::seconds(1));
        return records;
    }
    static std::string Header(const Json& record, const std::string& name)
    {
        for (const auto& h : record["headers"])
            if (h[0] == name) return h[1];
        // The marker lets a test assert that a header was not sent, as it does for Expect.
        return "<absent>";
    }
};

// Sends four equal pages under a scripted run of answers, once per transport. With n schemas the
// expected order is n schemas, page 1, page 2, n schemas, page 3, n schemas, page 4, which gives
// schemas_before = {n, 0, n, n, 0}.
TEST_F(PagoraReceiverTest, PagesSchemasAndAnswersOverTcpAndUnixSocket)
{
    const std::string missing = "unable to parse payload as events binary data: Failed to open file /var/x";
    const Json answers =
        Json::array({Json{{"status", 200}, {"body", ""}},
                     Json{{"status", 200}, {"body", "{\"missing_initial_data\":[\"schemas\"]}"}},
                     Json{{"status", 400}, {"body", missing}}});
    // mkdtemp writes the final name into this array, so it cannot be a string literal. A folder
    // under /tmp also keeps the socket path within the short limit of a unix address.
    char folder[] = "/tmp/pagora_rx_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string socket_path = std::string(folder) + "/rx.sock";
    for (const bool unix_socket : {false, true}) {
        SCOPED_TRACE(unix_socket ? "unix socket" : "tcp");
        // Both rounds expect exactly one of certain log lines, so those of the TCP round must go
        // first.
        CapturedLog::clear();
        std::vector<std::string> extra = {"--answers", answers.dump()};
        if (unix_socket) extra.insert(extra.end(), {"--unix", socket_path});
        zur::test::PythonFixtureProcess receiver(ZUR_TEST_SOURCE_DIR "/tests/pagora/binary_receiver.py",
                                                 extra);
        const std::string endpoint =
            unix_socket ? socket_path : "http://127.0.0.1:" + std::to_string(receiver.port());
        if (!unix_socket) {
            ASSERT_NE(receiver.port(), 0);
        }
        zur_custom_options* dict = zur_dict_create();
        zur_dict_add(dict, "http-exporter-endpoint", endpoint.c_str());
        const PagoraExporter::Config config(dict);
        zur_dict_delete(dict);
        PagoraExporterDriver driver(config, [] { return std::make_unique<zur::test::BeastClient>(); });
        driver.Start();
        zur_exporter_schema_manager_t record{};
        record.user_data = types;
        std::vector<std::unique_ptr<PageBuilder>> pages;
        for (int i = 0; i < 4; ++i) {
            pages.push_back(CountersPage());
            driver.exporter().OnDataPage(pages.back()->page(), &record);
        }
        // Page 4 goes after every resend the earlier answers caused.
        const auto records = WaitPages(receiver, 4);
        // Locals are destroyed in reverse order, so record and pages would go before driver.
        // Stopping here ends the sending while they still exist, and before the assertion below
        // can leave the scope.
        driver.Stop();
        ASSERT_EQ(Pages(records), 4u);

        // Schemas before page 1, again after page 2's answer and after page 3's rejection.
        std::vector<size_t> schemas_before(5, 0);
        size_t seen = 0;
        for (const auto& r : records) {
            const std::string path = r["path"];
            if (path.rfind("/data/", 0) == 0) {
                ++seen;
                EXPECT_EQ(path, "/data/nodeA/nic");
                EXPECT_EQ(Header(r, "Content-Type"), "application/octet-stream");
                EXPECT_EQ(Header(r, "x-page-type"), "0");
                EXPECT_EQ(Header(r, "x-start-timestamp"), "5");
                EXPECT_EQ(Header(r, "x-end-timestamp"), "6");
                EXPECT_EQ(Header(r, "x-counter-schema-id"), zur::data::SchemaId(kCounterId).str());
                EXPECT_EQ(Header(r, "Expect"), "<absent>");
                // The page header is not part of the body, which is the rest up to filled_bytes.
                // The recorded request is checked by length and CRC-32, so both are computed here
                // from the original page.
                const auto* bytes = pages[0]->bytes() + ZUR_DATA_PAGE_HEADER_SIZE;
                const size_t size = pages[0]->page()->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE;
                EXPECT_EQ(r["length"], size);
                EXPECT_EQ(r["crc"], crc32(0, bytes, static_cast<uInt>(size)));
            } else {
                EXPECT_EQ(path.rfind("/schema/schema_", 0), 0u) << path;
                EXPECT_TRUE(r["json_ok"].get<bool>());
                EXPECT_EQ(Header(r, "Content-Type"), "application/json");
                // Indexed by the pages seen so far: a schema that arrives after page 2 and before
                // page 3 goes to slot 2.
                ++schemas_before[seen];
            }
        }
        EXPECT_GT(schemas_before[0], 0u);
        EXPECT_EQ(schemas_before[1], 0u);
        EXPECT_EQ(schemas_before[2], schemas_before[0]);
        EXPECT_EQ(schemas_before[3], schemas_before[0]);
        EXPECT_EQ(schemas_before[4], 0u);
        EXPECT_EQ(
            CapturedLog::matching(
                "[Pagora exporter] Could not parse payload due to missing schema (error: '" + missing + "')")
                .size(),
            1u);
        EXPECT_EQ(CapturedLog::matching("[Pagora exporter] Sending schemas again (resend count: 1)").size(),
                  1u);
    }
    // rmdir removes only an empty folder, so the socket file goes first.
    unlink(socket_path.c_str());
    rmdir(folder);
}

} // namespace
