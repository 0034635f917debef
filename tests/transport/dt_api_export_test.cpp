// End to end: a provider data API context in UDP mode sends its schema and
// pages through the real transfer sender, and the independent receiver
// rebuilds them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/zur_json.h"
#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"
#include "data/zur_schema_json.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt.h"

namespace {

using zur::test::HostSet;

const bool kInNamespace = [] {
    setenv("ZUR_DT_UDP_SEND_USLEEP_USEC", "1", 1);
    return zur::test::EnterOwnNetworkNamespace();
}();

#pragma pack(push, 1)
struct Record {
    uint64_t id;
    uint64_t value;
};
#pragma pack(pop)

bool DeclareRecord(zur_api_context_t* context, zur_api_provider_t*)
{
    static const zur_api_event_field_info_t fields[] = {
        {"id", "", "uint64_t", 0, 1},
        {"value", "", "uint64_t", 0, 1},
    };
    uint8_t index = 0xff;
    return zur_api_add_event_type(context, "transfer_record", fields, 2, &index) == 0;
}

TEST(DtApiExport, SchemaAndPagesReachTheReceiver)
{
    if (!kInNamespace) GTEST_SKIP() << "no network namespace of our own here";
    zur::test::LoadEnvStoreHost();
    setenv("ZUR_API_SKIP_LOGGER_INIT", "1", 1);
    setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
    setenv("ZUR_DT_UDP_ACK_PORT", "11111", 1);
    setenv("ZUR_DT_SCHEMA_SEND_DELAY_US", "0", 1);
    zur::test::DtReceiverProcess receiver("{}");
    const std::string list = "127.0.0.1:" + std::to_string(receiver.port());
    HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", list.c_str());
    HostSet("ZUR_DT_SEND_SCHEMAS_BEFORE_DATA", "1");

    zur_api_provider_t provider{};
    provider.provider_version = 1;
    provider.name = "transfer_provider";
    provider.description = "test provider";
    provider.initialize = &DeclareRecord;
    zur_api_params_t* params = zur_api_params_create();
    zur_api_context_t* context = zur_api_create_context(params, &provider);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->umad, nullptr);
    internal_zur_api_update_umad_exporter(context, 0xfeed, 2, MSG_TYPE_CABLE_INFO);
    const Record record{0x1111222233334444ull, 0x5555666677778888ull};
    ASSERT_TRUE(zur_api_write_event(context, &record, 0, 1));
    zur_api_force_write(context);
    ASSERT_TRUE(zur_api_write_event(context, &record, 0, 1));
    zur_api_force_write(context);

    const auto messages = receiver.events("message", 3);
    ASSERT_EQ(messages.size(), 3u);
    json_value_t* json = zur_schema_jsonify(zur_api_dbg_get_schema(context));
    ASSERT_NE(json, nullptr);
    const std::string schema = zur::json::CompactText(json->document);
    json_value_free(json);
    EXPECT_EQ(messages[0]["type"].get<int>(), DT_MSG_TYPE_SCHEMA);
    EXPECT_EQ(messages[0]["payload"].get<std::string>(), zur::test::Hex(schema.data(), schema.size()));
    const std::string record_hex = zur::test::Hex(&record, sizeof(record));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(messages[i]["type"].get<int>(), DT_MSG_TYPE_DATA);
        EXPECT_TRUE(messages[i]["hash_ok"].get<bool>());
        EXPECT_EQ(messages[i]["schema_id"], messages[0]["schema_id"]);
        EXPECT_EQ(messages[i]["node_guid"].get<uint64_t>(), 0xfeedu);
        EXPECT_EQ(messages[i]["user_defined1"].get<int>(), MSG_TYPE_CABLE_INFO);
        EXPECT_NE(messages[i]["payload"].get<std::string>().find(record_hex), std::string::npos);
    }
    zur_api_destroy_context(context);
    zur_api_params_delete(params);
}

} // namespace
