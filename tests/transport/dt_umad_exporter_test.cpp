// The UMAD exporter: which schema describes a page, schemas sent once before
// their pages, dry runs, and pages and schemas rebuilt by the independent
// receiver over UDP.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "data/two_type_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "transport/dt_test_support.h"
#include "transport/zur_umad_export.h"
#include "transport/zur_umad_exporter.h"

namespace {

using zur::test::CapturedLog;
using zur::test::HostGet;
using zur::test::HostSet;

const bool kInNamespace = [] {
    setenv("ZUR_DT_UDP_SEND_USLEEP_USEC", "1", 1);
    return zur::test::EnterOwnNetworkNamespace();
}();

const char kCountersSchema[] = R"({"title": "Telvane performance counters collector", "version": "1.5.0",
 "counter_groups": [{"granularity": "NODE", "name": "grp", "provider": "p", "num_counter_sets": 0,
   "num_counters": 1, "counters": [{"name": "c", "description": "", "units": "", "data_type": "UINT64",
   "length": 0, "offset": 0, "hidden": 0, "mandatory": 0, "counting_type": "DELTA",
   "string_format": "DEFAULT", "index": 0}]}]})";

struct TypeSystemDeleter {
    void operator()(zur_type_system_t* t) const { zur_destroy_type_system(t); }
};
using TypeSystem = std::unique_ptr<zur_type_system_t, TypeSystemDeleter>;

TypeSystem MakeTypeSystem(bool events, bool counters, bool second_events = false)
{
    TypeSystem ts(zur_create_type_system());
    uint8_t index = 0;
    if (events) {
        EXPECT_EQ(
            zur_type_system_add_schema_from_serialized_json(ts.get(), zur::test::kTwoTypeSchema, &index), 0);
    }
    if (second_events) {
        std::string other = zur::test::kTwoTypeSchema;
        other.replace(other.find("\"p\""), 3, "\"q\"");
        EXPECT_EQ(zur_type_system_add_schema_from_serialized_json(ts.get(), other.c_str(), &index), 0);
    }
    if (counters) {
        EXPECT_EQ(zur_type_system_add_schema_from_serialized_json(ts.get(), kCountersSchema, &index), 0);
        EXPECT_EQ(index, 255);
    }
    return ts;
}

struct PageDeleter {
    void operator()(zur_data_page_t* p) const { zur_destroy_data_page(p); }
};
using Page = std::unique_ptr<zur_data_page_t, PageDeleter>;

Page MakePage(size_t blocks_size, uint8_t seed)
{
    zur_page_allocation_t heap{};
    heap.kind = ZUR_PAGE_ALLOCATION_HEAP;
    Page page(zur_create_data_page(0, 8192, &heap));
    auto* bytes = reinterpret_cast<uint8_t*>(page.get()) + ZUR_DATA_PAGE_HEADER_SIZE;
    for (size_t i = 0; i < blocks_size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE + blocks_size;
    page->first_timestamp = 1700000000000000ull + seed;
    return page;
}

class UmadExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::LoadEnvStoreHost();
        for (const char* name : {"UMAD_EXPORTER_DRY_RUN", "ZUR_DT_SCHEMA_SEND_DELAY_US", "ZUR_DT_XMIT_MODE"})
            unsetenv(name);
        HostSet("ZUR_DT_SEND_SCHEMAS_BEFORE_DATA", "1");
        HostSet("ZUR_DT_RESEND_SCHEMAS", nullptr);
        CapturedLog::install();
    }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
    // A started exporter in UDP mode sending to `receiver`, or null.
    static zur_umad_export_t* StartUdp(const zur::test::DtReceiverProcess& receiver, const char* delay)
    {
        setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
        setenv("ZUR_DT_UDP_ACK_PORT", "11111", 1);
        setenv("ZUR_DT_SCHEMA_SEND_DELAY_US", delay, 1);
        const std::string list = "127.0.0.1:" + std::to_string(receiver.port());
        HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
        zur_umad_export_t* exporter = zur_umad_export_create(0, 0, 0);
        if (exporter && zur_umad_export_start(exporter)) return exporter;
        zur_umad_export_destroy(exporter);
        return nullptr;
    }
};

TEST_F(UmadExporterTest, SchemaIdRules)
{
    UmadExporter exporter(1, 1, 0);
    uint8_t id[16];
    uint8_t expected[16];
    TypeSystem both = MakeTypeSystem(true, true);
    ASSERT_TRUE(exporter.setSchemaId(both.get(), id));
    ASSERT_TRUE(zur_type_system_fill_counter_schema_id(both.get(), expected));
    EXPECT_EQ(memcmp(id, expected, 16), 0);

    TypeSystem events = MakeTypeSystem(true, false);
    ASSERT_TRUE(exporter.setSchemaId(events.get(), id));
    ASSERT_TRUE(zur_schema_from_id_string(events->schemas[1]->schema_id_str, expected));
    EXPECT_EQ(memcmp(id, expected, 16), 0);

    TypeSystem two = MakeTypeSystem(true, false, true);
    CapturedLog::clear();
    EXPECT_FALSE(exporter.setSchemaId(two.get(), id));
    EXPECT_EQ(CapturedLog::count("[umad exporter] [setSchemaId] multiple schemas"), 1u);
    TypeSystem none = MakeTypeSystem(false, false);
    EXPECT_FALSE(exporter.setSchemaId(none.get(), id));
    EXPECT_EQ(CapturedLog::count("[umad exporter] [setSchemaId] could not calculate schema ID"), 2u);
}

TEST_F(UmadExporterTest, DryRunDumpsSchemaOnceBeforeItsPages)
{
    setenv("UMAD_EXPORTER_DRY_RUN", "1", 1);
    // A pause long enough that no load could hide it.
    setenv("ZUR_DT_SCHEMA_SEND_DELAY_US", "3000000", 1);
    zur_umad_export_t* exporter = zur_umad_export_create(0, 0, 0);
    ASSERT_TRUE(zur_umad_export_start(exporter));
    TypeSystem ts = MakeTypeSystem(true, false);
    Page empty = MakePage(0, 1);
    Page page = MakePage(20, 2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zur_umad_export_on_data_page(exporter, empty.get(), ts.get()));
    EXPECT_TRUE(zur_umad_export_on_data_page(exporter, page.get(), ts.get()));
    HostSet("ZUR_DT_RESEND_SCHEMAS", "1");
    EXPECT_TRUE(zur_umad_export_on_data_page(exporter, page.get(), ts.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "no pause in a dry run";
    EXPECT_EQ(HostGet("ZUR_DT_RESEND_SCHEMAS"), "<unset>");
    zur_umad_export_destroy(exporter);

    std::vector<std::string> marks;
    for (const std::string& line : CapturedLog::snapshot()) {
        if (line.find("CONTEXT_START") != std::string::npos || line.find("CONTEXT_END") != std::string::npos)
            marks.push_back(line);
        if (line.find("zur_dt_message_context_t") != std::string::npos) {
            marks.push_back(line.find("DT_MSG_TYPE_SCHEMA") != std::string::npos ? "schema dump"
                                                                                 : "data dump");
            if (marks.size() == 5) {
                EXPECT_NE(line.find("buffer_size:        0\n"), std::string::npos);
            }
        }
    }
    const std::vector<std::string> expected = {
        "[umad exporter] SCHEMA_MESSAGE_CONTEXT_START",
        "schema dump",
        "[umad exporter] SCHEMA_MESSAGE_CONTEXT_END",
        "[umad exporter] MESSAGE_CONTEXT_START",
        "data dump",
        "[umad exporter] MESSAGE_CONTEXT_END",
        "[umad exporter] MESSAGE_CONTEXT_START",
        "data dump",
        "[umad exporter] MESSAGE_CONTEXT_END",
        "[umad exporter] SCHEMA_MESSAGE_CONTEXT_START",
        "schema dump",
        "[umad exporter] SCHEMA_MESSAGE_CONTEXT_END",
        "[umad exporter] MESSAGE_CONTEXT_START",
        "data dump",
        "[umad exporter] MESSAGE_CONTEXT_END",
    };
    EXPECT_EQ(marks, expected);
}

TEST_F(UmadExporterTest, PagesAndSchemaReachTheReceiverByteForByte)
{
    if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
    zur::test::DtReceiverProcess receiver("{}");
    zur_umad_export_t* exporter = StartUdp(receiver, "junk");
    ASSERT_NE(exporter, nullptr);
    zur_umad_export_set_msg_ctx(exporter, 0x1234, 7, 3);
    TypeSystem ts = MakeTypeSystem(true, false);
    Page first = MakePage(1500, 3);
    Page second = MakePage(40, 9);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zur_umad_export_on_data_page(exporter, first.get(), ts.get()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10)) << "default pause";
    EXPECT_TRUE(zur_umad_export_on_data_page(exporter, second.get(), ts.get()));
    zur_umad_export_destroy(exporter);

    const auto messages = receiver.events("message", 3);
    ASSERT_EQ(messages.size(), 3u);
    json_value_t* json = zur_schema_jsonify(ts->schemas[1]);
    const std::string schema_text = zur::json::CompactText(json->document);
    json_value_free(json);
    EXPECT_EQ(messages[0]["type"].get<int>(), DT_MSG_TYPE_SCHEMA);
    EXPECT_EQ(messages[0]["payload"].get<std::string>(),
              zur::test::Hex(schema_text.data(), schema_text.size()));
    EXPECT_EQ(messages[0]["schema_id"].get<std::string>().substr(0, 32), ts->schemas[1]->schema_id_str);
    const Page* pages[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json& m = messages[i + 1];
        const zur_data_page_t* page = pages[i]->get();
        EXPECT_EQ(m["type"].get<int>(), DT_MSG_TYPE_DATA);
        EXPECT_EQ(m["payload"].get<std::string>(),
                  zur::test::Hex(reinterpret_cast<const uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE,
                                 page->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE));
        EXPECT_EQ(m["ts"].get<uint64_t>(), page->first_timestamp);
        EXPECT_EQ(m["node_guid"].get<uint64_t>(), 0x1234u);
        EXPECT_EQ(m["port_num"].get<int>(), 7);
        EXPECT_EQ(m["user_defined1"].get<int>(), 3);
        EXPECT_EQ(m["sender_address"], messages[0]["sender_address"]);
        EXPECT_EQ(m["ack_port"].get<int>(), 11111);
    }
}

TEST_F(UmadExporterTest, AFailedDeliveryDropsThePageAndKeepsTheSchemaUnsent)
{
    if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
    zur::test::DtReceiverProcess receiver(R"({"data_ack_status": 0, "schema_ack_status": 0})");
    zur_umad_export_t* exporter = StartUdp(receiver, "0");
    ASSERT_NE(exporter, nullptr);
    TypeSystem ts = MakeTypeSystem(true, false);
    Page page = MakePage(100, 1);
    EXPECT_FALSE(zur_umad_export_on_data_page(exporter, page.get(), ts.get()));
    EXPECT_FALSE(zur_umad_export_on_data_page(exporter, page.get(), ts.get()));
    zur_umad_export_destroy(exporter);
    EXPECT_EQ(CapturedLog::count(
                  "[umad exporter] [sendSchemaIfNeeded] Failed to send schema. IDLE receiver may reject "
                  "data."),
              2u);
    EXPECT_EQ(CapturedLog::count("[umad exporter] [onDataPage] failed to send message using mads"), 2u);
}

} // namespace
