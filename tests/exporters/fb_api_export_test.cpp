// End to end: a producer writes events through the provider data API with
// the Fluent Bit export enabled by its settings, and every event reaches
// the stand-in forwarding library as one [time, map] record.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "counters/zur_api.h"
#include "exporters/exporter_test_support.h"

namespace zur::test {
namespace {

#pragma pack(push, 1)
// Packed to 8 + 4 = 12 bytes with no tail padding, because the struct is handed to the API as raw
// memory and has to match the fields of DeclareRecord in order and size.
struct Record {
    uint64_t port_guid;
    uint32_t errors;
};
#pragma pack(pop)

// Passed as the provider's initialize callback. Adding an event type reports success as 0, which
// is turned into true here; adding a counter, below, reports success as a nonzero value.
bool DeclareRecord(zur_api_context_t* context, zur_api_provider_t*)
{
    static const zur_api_event_field_info_t fields[] = {
        {"port_guid", "", "uint64_t", 0, 1},
        {"errors", "", "uint32_t", 0, 1},
    };
    uint8_t index = 0xff;
    return zur_api_add_event_type(context, "port_record", fields, 2, &index) == 0;
}

bool DeclareCounters(zur_api_context_t* context, zur_api_provider_t*)
{
    // Both counters are 64 bits wide, errors too, unlike in Record. Their order here is the order
    // of the values in the counters buffer.
    for (const char* name : {"port_guid", "errors"}) {
        zur_api_counter_info_t info{name, "", "", ZUR_DATA_TYPE_UINT64, 0, 0, 0};
        int32_t index = -1;
        if (!zur_api_add_counter(context, &info, "port", &index)) return false;
    }
    return true;
}

class FbApiExportTest : public SkeinCaptureTest {
protected:
    void SetUp() override
    {
        // The base goes first because it creates dir_, under which the destination folder is made.
        SkeinCaptureTest::SetUp();
        std::filesystem::create_directories(dir_ + "/fb");
        // The unnamed stream closes at the end of the statement, so the file is complete before a
        // context reads it. It gives no host or port, which leaves both at their defaults.
        std::ofstream(dir_ + "/fb/forward.exp") << "name = fwd\nplugin_name = forward\n";
        setenv("ZUR_API_SKIP_LOGGER_INIT", "1", 1);
        setenv("FLUENT_BIT_EXPORT_ENABLE", "1", 1);
        setenv("FLUENT_BIT_CONFIG_DIR", (dir_ + "/fb").c_str(), 1);
    }
    void TearDown() override
    {
        // The settings go before the base removes the folder that one of them names.
        unsetenv("FLUENT_BIT_EXPORT_ENABLE");
        unsetenv("FLUENT_BIT_CONFIG_DIR");
        SkeinCaptureTest::TearDown();
    }
    // Joining the payloads loses nothing, since msgpack objects mark their own length and the
    // Python unpacker finds the borders again.
    std::string AllRecords() const
    {
        std::string records;
        for (const auto& record : Records())
            records += record;
        return records;
    }
};

TEST_F(FbApiExportTest, EventsWrittenThroughTheDataApiBecomeRecords)
{
    zur_api_provider_t provider{};
    provider.provider_version = 1;
    provider.name = "fb_provider";
    provider.description = "test provider";
    provider.initialize = &DeclareRecord;
    zur_api_params_t* params = zur_api_params_create();
    zur_api_context_t* context = zur_api_create_context(params, &provider);
    ASSERT_NE(context, nullptr);
    const Record first{0x1a, 3}, second{0x2b, 4};
    ASSERT_TRUE(zur_api_write_event(context, &first, 0, 1));
    ASSERT_TRUE(zur_api_write_event(context, &second, 0, 1));
    zur_api_force_write(context);
    zur_api_destroy_context(context);
    zur_api_params_delete(params);
    // Read only after the context is destroyed, so records sent during shutdown would be included.
    const std::string captured = Captured();
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // address and port are the defaults for a destination file without such lines.
    EXPECT_EQ(captured.rfind("init forward 127.0.0.1 0 evnt 0\n", 0), 0u) << captured;
    const std::string records = AllRecords();
    // The test sets no event time, so the script drops the map's first key and prints just the
    // type of the time, leaving values that repeat on each run. The source is the port_guid padded
    // to twelve hex digits: 0x1a gives 0x00000000001a.
    EXPECT_EQ(RunPython("import msgpack,sys\nfor t, m in msgpack.Unpacker(sys.stdin.buffer,raw=False): "
                        "m.pop(list(m)[0]); print(type(t).__name__, m)",
                        records),
              "float {'type': 'events', 'type_name': 'port_record', 'source': '0x00000000001a', "
              "'port_guid': '0x1a', 'errors': 3}\n"
              "float {'type': 'events', 'type_name': 'port_record', 'source': '0x00000000002b', "
              "'port_guid': '0x2b', 'errors': 4}\n");
}

TEST_F(FbApiExportTest, CountersBlocksWrittenThroughTheDataApiBecomeRecords)
{
    zur_api_provider_t provider{};
    provider.provider_version = 1;
    provider.name = "fb_counters_provider";
    provider.description = "test provider";
    provider.initialize = &DeclareCounters;
    zur_api_params_t* params = zur_api_params_create();
    zur_api_context_t* context = zur_api_create_context(params, &provider);
    ASSERT_NE(context, nullptr);
    for (uint64_t i = 0; i < 2; ++i) {
        uint32_t size = 0;
        // The timestamp is given in microseconds and comes out in seconds: 2000000 becomes 2.0 and
        // 2000001 becomes 2.000001, while the map keeps the integer.
        auto* values = static_cast<uint64_t*>(zur_api_get_counters_buffer(context, 2000000 + i, &size));
        ASSERT_NE(values, nullptr);
        // Two declared counters of 8 bytes each; the two writes below rely on exactly this room.
        ASSERT_EQ(size, 16u);
        values[0] = 0x1a;
        values[1] = 5 + i;
    }
    zur_api_force_write(context);
    zur_api_destroy_context(context);
    zur_api_params_delete(params);

    const std::string captured = Captured();
    EXPECT_EQ(captured.rfind("init forward 127.0.0.1 0 cntr 0\n", 0), 0u) << captured;
    EXPECT_EQ(RunPython("import msgpack,sys\nfor o in msgpack.Unpacker(sys.stdin.buffer,raw=False): print(o)",
                        AllRecords()),
              "[2.0, {'timestamp': 2000000, 'type': 'counters', 'port_guid': '0x1a', 'errors': 5}]\n"
              "[2.000001, {'timestamp': 2000001, 'type': 'counters', 'port_guid': '0x1a', 'errors': 6}]\n");
}

} // namespace
} // namespace zur::test
