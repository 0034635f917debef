/*
 * Builds a type system with known event types and counter groups, then a data page whose bytes
 * match them, so tests can compare serializer output with fixed numbers. The constructor registers
 * the types and counters, Record() and Values() supply the raw bytes, and Page() joins these with
 * a source, adapters and schemas. The layouts are kept in step by hand: a change to a field or
 * counter in the constructor needs the same change in EventRecord or Values(). ExactCopy() cuts a
 * page down to its filled bytes.
 */
#pragma once

// A type system and a page for the page serializer tests: two adapters
// (brx5_1 and brx5_10, two ports each), a node group and a CPU group, and an
// event type with arrays, nested composites, a text and a blank in a name.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../data/page_builder.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::test {

constexpr uint64_t kBlockTime = 1700000000123456ULL;

// One counter of a group. The length is nonzero just for the string counter, whose size does not
// follow from its data type.
struct CounterSpec {
    const char* name;
    int data_type;
    int format;
    uint32_t length;
};

// Returns a raw group pointer. The fixture appends it to the counters schema and never frees it
// separately, so a caller that does not append the group has to deal with it.
inline zur_counter_group_t* MakeGroup(const char* name, uint32_t granularity,
                                      const std::vector<CounterSpec>& specs)
{
    zur_counter_group_t* group = zur_create_counter_group_no_provider(name, "test");
    group->granularity = granularity;
    for (const CounterSpec& s : specs) {
        zur_counter_info_t info = {};
        info.name = const_cast<char*>(s.name);
        info.data_type = s.data_type;
        info.string_format = s.format;
        info.length = s.length;
        zur_add_counter_to_group(group, &info);
    }
    return group;
}

// The event record: rates uint32_t[3], link {lanes lane_t[2] {err, ok}},
// name char[8], big uint64_t, ratio double, total uint64_t, "in bytes".
#pragma pack(push, 1)
struct EventRecord {
    // Packing leaves no gaps: rates take bytes 0-11, the two 3-byte lanes 12-17, name 18-25, big
    // 26-33, ratio 34-41, total 42-49 and in_bytes byte 50, 51 bytes in all. Default alignment
    // would pad the lanes and shift the later fields away from the schema.
    uint32_t rates[3];
    struct {
        uint16_t err;
        uint8_t ok;
    } lanes[2];
    char name[8];
    uint64_t big;
    double ratio;
    uint64_t total;
    uint8_t in_bytes;
};
#pragma pack(pop)

class SerializerFixture {
public:
    SerializerFixture()
    {
        types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "prov", 0x00000501, &index);
        // Types refer to one another by name, so the inner ones are registered first: lane_t, then
        // link_t, then port_event.
        const zur_type_field_info_t lane[] = {{"err", "", "uint16_t", 0, 1}, {"ok", "", "bool", 0, 1}};
        zur_schema_add_type(schema, "lane_t", lane, 2, nullptr);
        const zur_type_field_info_t link[] = {{"lanes", "", "lane_t", 0, 2}};
        zur_schema_add_type(schema, "link_t", link, 1, nullptr);
        const zur_type_field_info_t event[] = {
            {"rates", "", "uint32_t", 0, 3},   {"link", "", "link_t", 0, 1},  {"name", "", "char", 0, 8},
            {"big", "", "uint64_t", 0, 1},     {"ratio", "", "double", 0, 1}, {"total", "", "uint64_t", 0, 1},
            {"in bytes", "", "uint8_t", 0, 1},
        };
        zur_schema_add_type(schema, "port_event", event, 7, &event_type);
        // Registered beside port_event, but Page() writes no record of this type.
        const zur_type_field_info_t pair[] = {{"a", "", "int", 0, 1}, {"b", "", "double", 0, 1}};
        zur_schema_add_type(schema, "pair", pair, 2, &pair_type);
        zur_type_system_update_md5_hashes(types);

        if (!types->counters_schema) types->counters_schema = zur_create_counters_schema();
        // The order here fixes the offsets used in Values(). The name brx5_1 is a prefix of
        // brx5_10 and their counters alternate, so code that matches adapters by bare prefix would
        // mix them up.
        zur_counters_schema_append_group(
            types->counters_schema, MakeGroup("node", ZUR_GRANULARITY_NODE,
                                              {{"brx5_1:1:port_rcv_data", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"brx5_10:1:port_rcv_data", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"brx5_1:2:port_xmit_data", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"brx5_10:2:port_xmit_data", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"brx5_1:temperature", ZUR_DATA_TYPE_INT64, 0, 0},
                                               {"brx5_10:temperature", ZUR_DATA_TYPE_INT64, 0, 0},
                                               {"brx5_1:3:x", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"load", ZUR_DATA_TYPE_FP64, 0, 0},
                                               {"flags", ZUR_DATA_TYPE_BIT64, ZUR_STRING_FORMAT_DEFAULT, 0},
                                               {"huge", ZUR_DATA_TYPE_UINT64, 0, 0},
                                               {"label", ZUR_DATA_TYPE_STRING, 0, 8},
                                               {"mask", ZUR_DATA_TYPE_UINT64, ZUR_STRING_FORMAT_BINARY, 0}}));
        zur_counters_schema_append_group(
            types->counters_schema,
            MakeGroup("cpu", ZUR_GRANULARITY_CPU, {{"user", ZUR_DATA_TYPE_FP64, 0, 0}}));
        // Both calls need the complete list of groups, so a new group has to be appended above
        // them.
        zur_counters_schema_update_counter_offsets(types->counters_schema);
        types->counters_schema->size = zur_counters_schema_size_of_counters(types->counters_schema);
    }
    ~SerializerFixture() { zur_destroy_type_system(types); }

    // The values area of one counters block.
    static std::vector<uint8_t> Values()
    {
        // The 104 bytes are twelve 8-byte node slots followed by one cpu slot at 96. The seven
        // integers fill bytes 0-55 in counter order, so brx5_1 port 1 receives 100 and brx5_10
        // port 1 receives 1000; -5 is stored as its 64-bit pattern for the signed temperature.
        std::vector<uint8_t> v(104, 0);
        const uint64_t u[] = {100, 1000, 200, 2000, uint64_t(-5), 45, 3};
        std::memcpy(v.data(), u, sizeof u);
        const double load = 1.5;
        std::memcpy(v.data() + 56, &load, 8);
        const uint64_t flags = 42, huge = std::numeric_limits<uint64_t>::max(), mask = 5;
        std::memcpy(v.data() + 64, &flags, 8);
        std::memcpy(v.data() + 72, &huge, 8);
        // Four characters, with a quote and a backslash that writers must escape; the other four
        // bytes of the slot stay zero.
        std::memcpy(v.data() + 80, "a\"b\\", 4);
        std::memcpy(v.data() + 88, &mask, 8);
        const double user = 0.25;
        std::memcpy(v.data() + 96, &user, 8);
        return v;
    }

    static EventRecord Record()
    {
        EventRecord r = {};
        r.rates[0] = 1;
        r.rates[1] = 2;
        r.rates[2] = 3;
        r.lanes[0] = {4, 1};
        r.lanes[1] = {5, 0};
        // The literal is split because \x01cd would be read as one long hex escape. Five bytes are
        // copied, and the zeroed record supplies the three that end the name.
        std::memcpy(r.name,
                    "ab\x01"
                    "cd",
                    5);
        r.big = std::numeric_limits<uint64_t>::max();
        r.ratio = std::nan("");
        r.total = 7;
        r.in_bytes = 9;
        return r;
    }

    // Adapters, a schemas block, an events block of `events` records and a
    // counters block.
    std::unique_ptr<PageBuilder> Page(uint8_t events = 1)
    {
        auto page = std::make_unique<PageBuilder>();
        page->source("host1", "nic");
        page->adapter(0, "brx5_1", "0002c90300a1b2c3", "0002c90300a1b2c0", "0002c90300a1b2c4",
                      "0002c90300a1b2c5");
        page->adapter(1, "brx5_10", "0002c90300d4e5f6", "0002c90300d4e5f0", "0002c90300d4e5f7",
                      "0002c90300d4e5f8");
        page->schemas(types);
        // The records are identical copies, so 2 events give 102 bytes of payload.
        std::vector<EventRecord> records(events, Record());
        page->events(0, event_type, events, records.data(), records.size() * sizeof(EventRecord), kBlockTime);
        const std::vector<uint8_t> values = Values();
        page->counters(kBlockTime, values.data(), values.size());
        return page;
    }

    zur_type_system_t* types = nullptr;
    uint8_t event_type = 0;
    uint8_t pair_type = 0;
};

// The page's filled part alone in a buffer of exactly that size.
inline std::unique_ptr<uint8_t[]> ExactCopy(const zur_data_page_t* page)
{
    // With no spare room after the filled part, a read past it leaves the allocation, where a
    // memory checker can report it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[page->filled_bytes]);
    std::memcpy(copy.get(), page, page->filled_bytes);
    // The header must agree with the smaller buffer, or a reader that trusts page_size would run
    // past its end.
    reinterpret_cast<zur_data_page_t*>(copy.get())->page_size = page->filled_bytes;
    return copy;
}

} // namespace zur::test
