// The cable plug-in in process: its callbacks decoded from the cache, its
// sweeps read back from the data files it wrote.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "counters/api_test_support.h"
#include "counters/zur_api_context_impl.h"
#include "data/zur_schema.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/transfer_writer_support.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

// One event read back from a data file. The accessors load at fixed offsets of the cable record
// without a length check, so the bytes must reach past offset 33. Guid() reads the node GUID at
// offset 8, not the port GUID at 16, and is therefore 0 for an aggregated port.
struct Event {
    uint64_t block_timestamp;
    uint16_t type_index;
    std::vector<uint8_t> bytes;
    uint64_t Guid() const { return fabprobe::Load<uint64_t>(bytes.data(), 8); }
    uint16_t Port() const { return fabprobe::Load<uint16_t>(bytes.data(), 32); }
    uint64_t Timestamp() const { return fabprobe::Load<uint64_t>(bytes.data(), 0); }
    std::string Text(uint32_t offset) const { return reinterpret_cast<const char*>(bytes.data() + offset); }
};

// Every CableInfo event under `folder`.
std::vector<Event> ReadEvents(const std::string& folder)
{
    // The qualified call selects the shared reader, which is told the record size. Its events are
    // temporaries, so their bytes are moved instead of copied.
    std::vector<Event> events;
    for (auto& e : fabprobe_test::ReadEvents(folder, sizeof(collected_cable_data_t)))
        events.push_back({e.block_timestamp, e.type_index, std::move(e.bytes)});
    return events;
}

// The size is tested before Guid(), so an event of another schema with a shorter record is passed
// over and not decoded as a cable record.
std::vector<Event> ReadEventsOf(const std::vector<Event>& events, uint64_t guid)
{
    std::vector<Event> out;
    for (const Event& e : events)
        if (e.bytes.size() == sizeof(collected_cable_data_t) && e.Guid() == guid) out.push_back(e);
    return out;
}

// The host's three cable records.
struct CableRecords {
    // The sizes end right after the last field the tests set: a float at 879 ends at 883, a byte
    // at 40 ends at 41 and a byte at 22 ends at 23.
    Record cable{883};
    Record module{41};
    Record flags{23};
};

// Runs the plug-in afresh for each test, writing to a folder named after the test. A sweep is
// init_iter_cable_plugin, then the data callbacks, then export_cable_plugin_end. Tests look at the
// result either in the plug-in's cache through Cached() or in the files through Written(), which
// ends the plug-in, so cached pointers must not be used afterwards.
class CablePluginTest : public InProcess {
protected:
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Set before the plug-in starts, so that its data files land in this test's own folder and
        // events of other tests are not counted.
        setenv("ZUR_CABLES_DATA_PATH_TEMPLATE", (name_ + "/{{source}}{{id}}.bin").c_str(), 1);
        init_cable_plugin();
        ASSERT_NE(export_api_get_cable_context(), nullptr);
    }
    void TearDown() override
    {
        // Tests that called Written() have already stopped the plug-in, so this is often a second
        // call, which has to be harmless.
        destroy_cable_plugin();
        unsetenv("ZUR_CABLES_DATA_PATH_TEMPLATE");
        // Set by the transfer fixture. Clearing it here keeps the next test from starting with a
        // transfer context it did not ask for.
        unsetenv("ZUR_EXPORT_API_RUN_DT_RECEIVER");
    }

    // Stops the plug-in and reads what it wrote.
    std::vector<Event> Written()
    {
        destroy_cable_plugin();
        return ReadEvents(root_ + "/data/" + name_);
    }

    // One whole sweep, with the same three cable records reported for each listed port and an
    // empty scope. The skip map is taken by value, so entries added by the export do not reach the
    // caller; tests that examine the map make the calls themselves.
    static void Sweep(uint64_t timestamp, const std::vector<const Record*>& ports, const CableRecords& r,
                      fabprobe_skip_map_t skip = {})
    {
        init_iter_cable_plugin(timestamp, {});
        for (const Record* p : ports)
            on_cable_data2(Src(*p), r.cable.data(), r.module.data(), r.flags.data());
        export_cable_plugin_end(skip);
    }

    // Returns the plug-in's own record, or null if the GUID or the port has none. The lock covers
    // the lookup alone. The pointer then follows later sweeps, which tests use to watch a record
    // change, until the port is pruned or the plug-in is destroyed.
    static collected_cable_data_t* Cached(zur_port_data_type_t type, uint64_t guid, int32_t port)
    {
        cableinfo_context_t* ctx = export_api_get_cable_context();
        std::lock_guard<std::mutex> lock(*export_api_get_cable_mutex());
        GuidToPortsData* guids = (*ctx->type_to_guid_data)[type];
        auto it = guids->find(guid);
        if (it == guids->end() || !it->second) return nullptr;
        auto p = it->second->find(port);
        return p == it->second->end() ? nullptr : p->second;
    }

    std::string name_;
};

// Values go into the raw records at byte offsets and are read back through the named fields, so a
// wrong source offset or conversion shows up as a wrong field.
TEST_F(CablePluginTest, CallbacksFillTheRecordAtItsEventOffsets)
{
    Record port = Port(0xc1000001, 3);
    // The name is expected to end at the control character: the \x01 and the letters after it are
    // dropped.
    port.PutText(191, "port-name\x01zz", 50);
    port.Put<uint8_t>(62, 1);
    CableRecords r;
    r.cable.PutText(0, "VENDOR", 32);
    r.cable.PutText(96, "SERIAL-1", 32);
    r.cable.Put<uint8_t>(167, 0x11);    // Identifier
    r.cable.Put<uint16_t>(186, 0x2233); // ib_compliance_code
    r.cable.PutText(188, "3 m", 32);
    r.cable.PutText(404, "45C", 32);
    // Lane flags come packed, with bit n standing for lane n, and are stored as one byte per lane.
    // Here 0x05 turns into 1,0,1,0 and 0x0a into 0,1,0,1; the 0x03 and 0x08 set further down
    // become 1,1,0,0 and 0,0,0,1.
    r.cable.Put<uint8_t>(442, 0x05);
    r.cable.Put<uint8_t>(443, 0x0a);
    r.cable.Put<float>(594, 1.5f);
    r.cable.Put<uint8_t>(690, 7);
    r.cable.Put<float>(879, 3.25f);
    r.module.Put<uint8_t>(0, 9);
    r.module.Put<uint8_t>(20, 0x03);
    r.module.Put<uint8_t>(40, 0x44);
    r.flags.Put<uint8_t>(2, 0x08);
    r.flags.Put<uint8_t>(22, 0x55);
    init_iter_cable_plugin(111, {});
    on_cable_data2(Src(port), r.cable.data(), r.module.data(), r.flags.data());
    const collected_cable_data_t* c = Cached(ZUR_PORT_DATA_PORTS, 0xc1000001, 3);
    ASSERT_NE(c, nullptr);
    // The unary plus makes a copy of the field. A packed field may be misaligned and cannot be
    // bound to the reference that EXPECT_EQ takes; the plus also makes a one-byte value print as a
    // number.
    EXPECT_EQ(+c->timestamp, 111u);
    EXPECT_EQ(+c->Port, 3);
    EXPECT_EQ(+c->Lid, 103);
    EXPECT_EQ(+c->is_cage_manager, 1);
    EXPECT_STREQ(c->Port_Name, "port-name");
    EXPECT_STREQ(c->Vendor, "VENDOR");
    EXPECT_STREQ(c->SN, "SERIAL-1");
    EXPECT_EQ(+c->Identifier, 0x11);
    EXPECT_EQ(+c->ib_compliance_code, 0x2233);
    EXPECT_EQ(+c->cable_temperature, 45);
    EXPECT_FLOAT_EQ(+c->rx_power_lane0, 1.5f);
    EXPECT_EQ(+c->RX1LatchedLossIndicator, 7);
    EXPECT_FLOAT_EQ(+c->max_power, 3.25f);
    EXPECT_EQ(+c->cable_vendor, 9);
    EXPECT_EQ(+c->els_laser_fault_state, 0x44);
    EXPECT_EQ(+c->rx_power_lo_war, 0x55);
    const uint8_t tx_cdr[] = {1, 0, 1, 0}, rx_cdr[] = {0, 1, 0, 1}, valid[] = {1, 1, 0, 0},
                  fault[] = {0, 0, 0, 1};
    // Compares four lanes at once, which relies on the one-byte lane fields lying next to each
    // other in the record.
    EXPECT_EQ(memcmp(&c->tx_cdr_enable_lane0, tx_cdr, 4), 0);
    EXPECT_EQ(memcmp(&c->rx_cdr_enable_lane0, rx_cdr, 4), 0);
    EXPECT_EQ(memcmp(&c->rx_output_valid_lane0, valid, 4), 0);
    EXPECT_EQ(memcmp(&c->tx_fault_lane0, fault, 4), 0);

    // "N/A" after a real length keeps it; the temperature text is re-read.
    struct {
        const char* length;
        const char* temperature;
        const char* kept_length;
        uint8_t degrees;
    } cases[] = {{"N/A", "N/A", "3 m", 0}, {"5 m", "300C", "5 m", 44}, {"N/A", "-3C", "5 m", 0}};
    // The cases build on each other: the last one expects the "5 m" stored by the one before it.
    // The temperature is kept in eight bits, so 300 becomes 300 - 256 = 44, while text without a
    // leading number and a negative value give 0.
    for (const auto& k : cases) {
        r.cable.PutText(188, k.length, 32);
        r.cable.PutText(404, k.temperature, 32);
        on_cable_data2(Src(port), r.cable.data(), r.module.data(), r.flags.data());
        EXPECT_STREQ(c->length, k.kept_length) << k.length;
        EXPECT_EQ(+c->cable_temperature, k.degrees) << k.temperature;
    }
}

// The counterpart of the rule that "N/A" does not replace a length: with nothing stored yet, "N/A"
// itself is taken.
TEST_F(CablePluginTest, FirstReportOfNotAvailableLengthIsStored)
{
    Record port = Port(0xc1000002, 1);
    CableRecords r;
    r.cable.PutText(188, "N/A", 32);
    init_iter_cable_plugin(5, {});
    on_cable_data2(Src(port), r.cable.data(), r.module.data(), r.flags.data());
    EXPECT_STREQ(Cached(ZUR_PORT_DATA_PORTS, 0xc1000002, 1)->length, "N/A");
}

TEST_F(CablePluginTest, OnlyRecordsFilledInTheSweepAreWritten)
{
    const Record a = Port(0xc2000001, 1), b = Port(0xc2000001, 2), partner = Port(0xc2000002, 7);
    CableRecords r;
    Sweep(1000, {&a, &b}, r);
    // A partner record that was never filled keeps timestamp 0.
    init_iter_cable_plugin(2000, {});
    // With true as the last argument both ports learn about each other, as the two link_partner
    // checks below show. It also creates the partner's record without giving it a timestamp.
    on_cable_partner(Src(a), Src(partner), true);
    on_cable_data2(Src(a), r.cable.data(), r.module.data(), r.flags.data());
    fabprobe_skip_map_t none;
    export_cable_plugin_end(none);
    EXPECT_STREQ(Cached(ZUR_PORT_DATA_PORTS, 0xc2000002, 7)->link_partner, "0x00000000c2000001:1");
    EXPECT_STREQ(Cached(ZUR_PORT_DATA_PORTS, 0xc2000001, 1)->link_partner, "0x00000000c2000002:7");
    // A sweep without reports. The records from 1000 and 2000 are still cached, but their
    // timestamps differ from 3000, so nothing is written.
    Sweep(3000, {}, r);
    std::vector<std::pair<uint64_t, uint16_t>> got;
    for (const Event& e : Written()) {
        EXPECT_EQ(e.block_timestamp, e.Timestamp());
        got.emplace_back(e.Timestamp(), e.Port());
    }
    // Port 2 is missing at 2000 because it was last filled at 1000, and the partner is missing
    // because it was linked but not filled.
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint16_t>>{{1000, 1}, {1000, 2}, {2000, 1}}));
}

TEST_F(CablePluginTest, SkipMapGainsFalseEntriesAndPassesOverTrueOnes)
{
    const Record a = Port(0xc3000001, 1), b = Port(0xc3000002, 1);
    CableRecords r;
    fabprobe_skip_map_t skip{{0xc3000001, true}};
    // The calls are spelled out because Sweep() works on a copy of the map, and the entry that the
    // export adds would be lost.
    init_iter_cable_plugin(10, {});
    for (const Record* p : {&a, &b})
        on_cable_data2(Src(*p), r.cable.data(), r.module.data(), r.flags.data());
    export_cable_plugin_end(skip);
    EXPECT_EQ(skip, (fabprobe_skip_map_t{{0xc3000001, true}, {0xc3000002, false}}));
    const std::vector<Event> events = Written();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Guid(), 0xc3000002u);
}

TEST_F(CablePluginTest, ScopePruningReleasesPortsOutsideIt)
{
    const Record a = Port(0xc4000001, 1), b = Port(0xc4000001, 2);
    CableRecords r;
    r.cable.PutText(0, "V", 32);
    Sweep(10, {&a, &b}, r);
    const std::string out = Printed([] {
        // The scope maps a GUID to its wanted ports. Port 2 of the first GUID is left out, and the
        // second GUID has no cached record, which must do no harm.
        init_iter_cable_plugin(20, fabprobe_scope_t{{0xc4000001, {1}}, {0xc4000099, {1}}});
    });
    EXPECT_NE(out.find("[ExportAPI][Cables] [Managed Telemetry] Configured to sample 1/2 ports"),
              std::string::npos);
    EXPECT_EQ(Cached(ZUR_PORT_DATA_PORTS, 0xc4000001, 2), nullptr);
    ASSERT_NE(Cached(ZUR_PORT_DATA_PORTS, 0xc4000001, 1), nullptr);
    // Naming the pruned port as a partner makes its record again. The zero timestamp and the empty
    // vendor show that it is a new one, since the sweep before had stored "V".
    on_cable_partner(Src(b), Src(a), false);
    const collected_cable_data_t* back = Cached(ZUR_PORT_DATA_PORTS, 0xc4000001, 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(+back->timestamp, 0u);
    EXPECT_STREQ(back->Vendor, "");
}

TEST_F(CablePluginTest, NotRunningPrintsAndWritesNothing)
{
    destroy_cable_plugin();
    // Warnings are throttled, so one printed shortly before could suppress the lines expected
    // here.
    PassThrottlePeriod();
    const Record a = Port(0xc5000001, 1);
    CableRecords r;
    const std::string out = Printed([&] {
        on_cable_data2(Src(a), r.cable.data(), r.module.data(), r.flags.data());
        fabprobe_skip_map_t none;
        export_cable_plugin_end(none);
    });
    EXPECT_NE(out.find("[ExportAPI] [Cables] ERROR plugin is not initialized!"), std::string::npos);
    EXPECT_NE(
        out.find(
            "[ExportAPI][Cables] [WARN] on_cable_data2 could not retrieve data for 0x00000000c5000001:1"),
        std::string::npos);
    EXPECT_TRUE(ReadEvents(root_ + "/data/" + name_).empty());
    // Started again to show that a stopped plug-in can be restarted, and that a further start
    // while it runs is reported.
    init_cable_plugin();
    EXPECT_NE(Printed([] { init_cable_plugin(); }).find("already"), std::string::npos);
}

TEST_F(CablePluginTest, MetaTableRowsFollowThePackedRecord)
{
    ASSERT_EQ(get_cable_counter_meta_count(), 266u);
    // This lookup ignores case, whereas find_zur_field_info below finds the exact spelling and
    // rejects the upper-case one. Null and unknown names give null.
    const counter_data* guid = find_cable_counter("PORT_GUID");
    ASSERT_NE(guid, nullptr);
    EXPECT_STREQ(guid->name, "port_guid");
    EXPECT_EQ(find_cable_counter(nullptr), nullptr);
    EXPECT_EQ(find_cable_counter("no_such"), nullptr);
    EXPECT_EQ(find_zur_field_info("PORT_GUID"), nullptr);
    ASSERT_NE(find_zur_field_info("port_guid"), nullptr);
    // Typed-in offsets that hold without padding alone: max_power is a float at 1014, which is not
    // a multiple of 4. The length counts elements, not bytes, so the 64-bit timestamp has 1 and
    // the text Port_Name has 50.
    struct {
        const char* name;
        uint32_t offset, type;
        uint16_t length;
    } rows[] = {{"timestamp", 0, 3, 1},
                {"port_guid", 16, 3, 1},
                {"Port", 32, 1, 1},
                {"is_cage_manager", 44, 0, 1},
                {"Port_Name", 85, 5, 50},
                {"nbr_250", 572, 2, 1},
                {"rx_power_lane0", 729, 4, 1},
                {"max_power", 1014, 4, 1},
                {"laser_status", 1048, 1, 1},
                {"cable_temperature", 1098, 0, 1},
                {"link_partner", 1099, 5, 32}};
    for (const auto& row : rows) {
        const counter_data* c = find_cable_counter(row.name);
        ASSERT_NE(c, nullptr) << row.name;
        EXPECT_EQ(+c->offset, row.offset) << row.name;
        EXPECT_EQ(+c->type, row.type) << row.name;
        EXPECT_EQ(+c->size, row.length) << row.name;
    }
    int visited = 0;
    // The callback is a plain function pointer, so the counter is handed over through the user
    // argument. The second call passes no callback and must leave the count at 266.
    for_each_cable_counter([](const counter_data*, void* n) { ++*static_cast<int*>(n); }, &visited);
    for_each_cable_counter(nullptr, &visited);
    EXPECT_EQ(visited, 266);
}

// The meta rows and the schema file against the layout golden typed from the
// record table.
TEST_F(CablePluginTest, MetaTableAndSchemaFileMatchTheLayoutGolden)
{
    const std::string meta = root_ + "/" + name_ + "_meta.json";
    {
        // The stream lives in its own scope so that the file is flushed and closed before Python
        // opens it.
        std::ofstream out(meta);
        // The separator starts as the opening bracket and becomes a comma after the first row,
        // which avoids a trailing comma. The pair carries the stream and the separator through the
        // single user pointer.
        const char* separator = "[";
        std::pair<std::ofstream*, const char**> state(&out, &separator);
        for_each_cable_counter(
            [](const counter_data* c, void* user) {
                auto* state = static_cast<std::pair<std::ofstream*, const char**>*>(user);
                *state->first << *state->second << "{\"name\": \"" << c->name << "\", \"description\": \""
                              << (c->description ? c->description : "(null)")
                              << "\", \"offset\": " << c->offset << ", \"type\": " << c->type
                              << ", \"counting_type\": " << c->counting_type << ", \"size\": " << c->size
                              << "}";
                *state->second = ",\n";
            },
            &state);
        out << "]\n";
    }
    uint8_t id[16];
    ASSERT_TRUE(internal_zur_api_get_events_schema_id(export_api_get_cable_context()->events_context, id));
    // Two hexadecimal digits per byte of the id and the terminating zero. The text is also part of
    // the schema file's name, which is how the file is found.
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(id, text);
    const std::string schema = root_ + "/data/schema/schema_" + std::string(text) + ".json";
    const fabprobe_test::Result r = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/data_plugin_layouts.py") +
        " --only cable --cable-meta " + fabprobe_test::Quote(meta) + " " + fabprobe_test::Quote(schema) +
        " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    // The exit status alone would not reveal a run that compared nothing, so the script must also
    // report that it checked one type.
    EXPECT_NE(r.output.find("types checked: 1"), std::string::npos) << r.output;
}

// A 64-bit timestamp and a 32-bit value, 12 bytes in total: a schema that differs from the cable
// one.
const zur_api_event_field_info_t kPeerFields[] = {{"timestamp", "", "timestamp", 0, 1},
                                                  {"peer_value", "", "uint32_t", 0, 1}};
bool DeclarePeer(zur_api_context_t* context, zur_api_provider_t* provider)
{
    const fabprobe::plugin::EventType types[] = {{"PeerInfo", kPeerFields, 2, nullptr, 0}};
    return fabprobe::plugin::DeclareTypes("[peer]", context, provider, types, 1);
}

// Records of the transfer: bytes cut from the pages of writers of our own,
// one with the cable schema and a peer with a schema of its own.
class CableTransferTest : public CablePluginTest {
protected:
    // The two writers are made once for the suite and shared by its tests, hence the static
    // members. The base version is called explicitly because this function hides it.
    static void SetUpTestSuite()
    {
        InProcess::SetUpTestSuite();
        own_ = Writer("cables_provider", cable_event_provider_initialize, &own_provider_);
        peer_ = Writer("peer", DeclarePeer, &peer_provider_);
        ASSERT_TRUE(own_ && peer_);
        ASSERT_TRUE(internal_zur_api_get_events_schema_id(own_, own_id_));
        ASSERT_TRUE(internal_zur_api_get_events_schema_id(peer_, peer_id_));
    }
    static void TearDownTestSuite()
    {
        // The contexts go first and the providers after them, as a context was declared with its
        // provider.
        zur_api_destroy_context(own_);
        zur_api_destroy_context(peer_);
        fabprobe::plugin::DestroyProvider(own_provider_);
        fabprobe::plugin::DestroyProvider(peer_provider_);
    }
    void SetUp() override
    {
        // Must come before the base SetUp(), which starts the plug-in: the transfer context is
        // created at that point, and a test below shows that it stays null without this variable.
        setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
        CablePluginTest::SetUp();
    }

    static zur_api_context_t* Writer(const std::string& name,
                                     bool (*declare)(zur_api_context_t*, zur_api_provider_t*),
                                     zur_api_provider_t** provider)
    {
        return fabprobe_test::TransferWriter(root_, name, declare, provider);
    }

    // The page bytes after the header that `count` records left.
    static std::vector<uint8_t> Cut(zur_api_context_t* context, const void* record, int32_t count)
    {
        // The type index is the first byte of the provider's data, taken from the provider that
        // belongs to the given context.
        const uint8_t type =
            *static_cast<const uint8_t*>(context == own_ ? own_provider_->data : peer_provider_->data);
        std::vector<uint8_t> bytes = fabprobe_test::CutRecords(context, type, record, count);
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }

    // Delivers bytes as if received for node 0xd1000001, port 4. Both numbers reappear in the
    // expected error lines, and 4242 is the timestamp of the records.
    static bool Data(const uint8_t* id, const std::vector<uint8_t>& bytes)
    {
        return export_api_cable_info_dt_data_callback(0xd1000001, 4, id, 4242,
                                                      static_cast<uint32_t>(bytes.size()), bytes.data());
    }

    static std::string SchemaText(const std::string& name, const uint8_t* id)
    {
        return fabprobe_test::WriterSchemaText(root_, name, id);
    }

    static inline zur_api_context_t* own_ = nullptr;
    static inline zur_api_context_t* peer_ = nullptr;
    static inline zur_api_provider_t* own_provider_ = nullptr;
    static inline zur_api_provider_t* peer_provider_ = nullptr;
    static inline uint8_t own_id_[16];
    static inline uint8_t peer_id_[16];
};

// Damaged or foreign buffers go in alongside one good buffer. The return value and the printed
// line are checked for each, and at the end the files must hold the good buffer's two records and
// no others for that node.
TEST_F(CableTransferTest, OnlyWholeBlocksOfAnAcceptedSchemaReachTheTransferContext)
{
    ASSERT_NE(export_api_get_cable_context()->dt_context, nullptr);
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(export_api_get_cable_context()->dt_context));
    collected_cable_data_t records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].timestamp = 4242;
        records[i].node_guid = 0xd1000001;
        records[i].Port = static_cast<uint16_t>(10 + i);
    }
    const std::vector<uint8_t> own = Cut(own_, records, 2);
    // Three variants of the good buffer: the last byte cut off, eight zero bytes added, and a type
    // byte behind the block header changed to 7. Each must be refused as a whole, although the
    // first two still contain an intact record.
    std::vector<uint8_t> torn(own.begin(), own.end() - 1);
    std::vector<uint8_t> longer = own;
    longer.resize(own.size() + 8, 0);
    std::vector<uint8_t> wrong_type = own;
    wrong_type[ZUR_SCHEMA_BLOCK_SIZE + 13] = 7;
    // Twelve zero bytes, the size of the peer's timestamp and value together.
    const uint8_t peer_record[12] = {};
    const std::vector<uint8_t> peer = Cut(peer_, peer_record, 1);
    char peer_text[33];
    zur_schema_id_to_schema_string(peer_id_, peer_text);
    const std::string copy_error =
        "[ExportAPI][Cables] [export_api_cable_info_dt_data_callback] ERROR copying "
        "buffer (0xd1000001:4)";
    struct {
        const char* what;
        const char* idle;
        const uint8_t* id;
        const std::vector<uint8_t>* bytes;
        bool result;
        std::string line;
    } cases[] = {
        {"own schema", nullptr, own_id_, &own, true, ""},
        {"torn block", nullptr, own_id_, &torn, false, copy_error},
        {"bytes left over", nullptr, own_id_, &longer, false, copy_error},
        {"undeclared type", nullptr, own_id_, &wrong_type, false, copy_error},
        {"foreign", nullptr, peer_id_, &peer, false,
         std::string("[ExportAPI][Cables] [export_api_cable_info_dt_data_callback] ERROR got unsupported "
                     "schema ID ") +
             peer_text + " 0xd1000001:4"},
        {"idle, not cached", "1", peer_id_, &peer, false,
         std::string("ERROR: IDLE mode: Schema ") + peer_text +
             " NOT in cache. Schema must be sent before data. Dropping data"},
        {"foreign bytes under the own id", nullptr, own_id_, &peer, false, copy_error},
    };
    // The order matters for the idle case: it expects the peer schema to be missing from the
    // cache, and the schema message that adds it is sent after the loop. The scoped variable ends
    // with each round, so idle mode does not leak into the next case.
    for (const auto& c : cases) {
        zur::test::ScopedEnv idle;
        if (c.idle) idle.set("ZUR_API_IDLE_DT_RECEIVER_MODE", c.idle);
        // Starts as the opposite of the expected value, so a callback that did not run cannot
        // pass.
        bool result = !c.result;
        const std::string out = Printed([&] { result = Data(c.id, *c.bytes); });
        EXPECT_EQ(result, c.result) << c.what;
        if (!c.line.empty()) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
        }
    }

    // The schema message is framed; in idle mode the schema is then cached.
    zur::test::ScopedEnv idle;
    idle.set("ZUR_API_IDLE_DT_RECEIVER_MODE", "1");
    const std::string text = SchemaText("peer", peer_id_);
    ASSERT_FALSE(text.empty());
    std::string out = Printed([&] {
        EXPECT_TRUE(export_api_cable_info_dt_schema_callback(
            0xd1000001, 4, peer_id_, 0, static_cast<uint32_t>(text.size()), text.data()));
    });
    const std::string rule = "[ExportAPI][Cables] " + std::string(63, '=') + "\n";
    // A search from position 0 that must also match at 0, which means "starts with". Two
    // characters are cut off the rule, the newline and one equals sign, so 62 of the 63 signs are
    // compared.
    EXPECT_EQ(out.rfind(rule.substr(0, rule.size() - 2), 0), 0u) << out;
    EXPECT_NE(
        out.find("[ExportAPI][Cables] [export_api_cable_info_dt_schema_callback]   Status: SUCCESS - Schema "
                 "added to cache"),
        std::string::npos)
        << out;
    // The same bytes that idle mode refused in the loop are accepted now that their schema is
    // cached.
    out = Printed([&] { EXPECT_TRUE(Data(peer_id_, peer)); });
    EXPECT_NE(out.find(std::string("Updated data_page counters_schema_id to ") + peer_text),
              std::string::npos)
        << out;

    // Only the two own records reach the files, under the transfer context's source.
    int received = 0;
    // The peer's event is filtered out here, so the two events counted come from the "own schema"
    // case. A record that slipped through from a refused buffer would raise the count.
    for (const Event& e : ReadEventsOf(Written(), 0xd1000001)) {
        EXPECT_EQ(e.Timestamp(), 4242u);
        ++received;
    }
    EXPECT_EQ(received, 2);
}

TEST_F(CablePluginTest, WithoutATransferContextReceivedDataIsDropped)
{
    ASSERT_EQ(export_api_get_cable_context()->dt_context, nullptr);
    uint8_t id[16];
    // The plug-in's own schema id is used, so the refusal cannot be blamed on an unsupported
    // schema.
    memcpy(id, export_api_get_cable_context()->events_schema_id, 16);
    const uint8_t bytes[16] = {};
    EXPECT_FALSE(export_api_cable_info_dt_data_callback(1, 1, id, 1, sizeof(bytes), bytes));
}

// Planes: an adapter with two planes and a switch with four.
class CablePlanesTest : public CablePluginTest {
protected:
    // An aggregated handle has no node GUID of its own; it is identified by the system image GUID
    // at offset 16 and the aggregated port at 26. The cache files it under these two numbers.
    static Record Aggregated(uint64_t sys_guid, uint16_t aport, uint32_t node_type)
    {
        Record r = fabsweep::PortHandle(0, 0, node_type, 0, 4);
        r.Put<uint64_t>(16, sys_guid);
        r.Put<uint16_t>(26, aport);
        return r;
    }
    // Consecutive plane handles.
    static std::vector<uint8_t> Planes(const std::vector<Record>& planes)
    {
        std::vector<uint8_t> bytes;
        // Copies exactly one counters_src_t per plane, so that the bytes can be read as an array
        // of handles.
        for (const Record& p : planes)
            bytes.insert(bytes.end(), p.data(), p.data() + sizeof(counters_src_t));
        return bytes;
    }
};

TEST_F(CablePlanesTest, AdapterMainPlaneFeedsTheOtherAndTheAggregate)
{
    const Record agg = Aggregated(0xa1000000, 1, 1);
    const std::vector<Record> planes{Port(0xa1000001, 1), Port(0xa1000002, 1)};
    const std::vector<uint8_t> handles = Planes(planes);
    CableRecords r;
    r.cable.PutText(64, "PN-A", 32);
    r.cable.PutText(96, "SN-1", 32);
    // Not a number on lane 0 must arrive as 0 in the aggregate, while the ordinary 2.0 on lane 1
    // passes through unchanged.
    r.cable.Put<float>(594, NAN);
    r.cable.Put<float>(598, 2.0f);
    init_iter_cable_plugin(500, {});
    // Tells the plug-in which planes belong together. Data is then reported for the first plane
    // alone; the second plane and the aggregate must be filled from it at the end of the sweep.
    on_cable_aggregated_port(Src(agg), reinterpret_cast<const counters_src_t*>(handles.data()), 2);
    on_cable_data2(Src(planes[0]), r.cable.data(), r.module.data(), r.flags.data());
    fabprobe_skip_map_t none;
    export_cable_plugin_end(none);
    const collected_cable_data_t* second = Cached(ZUR_PORT_DATA_PORTS, 0xa1000002, 1);
    const collected_cable_data_t* aggregate = Cached(ZUR_PORT_DATA_APORTS, 0xa1000000, 1);
    ASSERT_TRUE(second && aggregate);
    EXPECT_EQ(+second->timestamp, 500u);
    EXPECT_STREQ(second->PN, "PN-A");
    EXPECT_EQ(+second->node_guid, 0xa1000002u);
    EXPECT_EQ(+aggregate->timestamp, 500u);
    EXPECT_EQ(+aggregate->num_planes, 2);
    // Plane fields are numbered from 0, so plane 1 is the second handle.
    EXPECT_EQ(+aggregate->node_guid_plane_1, 0xa1000002u);
    EXPECT_STREQ(aggregate->SN, "SN-1");
    EXPECT_EQ(+aggregate->rx_power_lane0, 0.0f);
    EXPECT_EQ(+aggregate->rx_power_lane1, 2.0f);

    // Next sweep the second plane reports a part number of its own.
    init_iter_cable_plugin(600, {});
    on_cable_data2(Src(planes[0]), r.cable.data(), r.module.data(), r.flags.data());
    export_cable_plugin_end(none);
    // The first plane still holds "PN-A" from the previous sweep, so the planes now disagree on
    // the part number and agree on the serial number. The aggregate must show "NA" for the former
    // and keep the latter.
    r.cable.PutText(64, "PN-B", 32);
    init_iter_cable_plugin(700, {});
    on_cable_data2(Src(planes[1]), r.cable.data(), r.module.data(), r.flags.data());
    export_cable_plugin_end(none);
    // Eight bytes are compared, not just the text: writing "NA" and its terminator over "PN-A"
    // would leave the old A in the fourth byte.
    EXPECT_EQ(memcmp(aggregate->PN, "NA\0\0\0\0\0\0", 8), 0);
    EXPECT_STREQ(aggregate->SN, "SN-1");
    EXPECT_EQ(+aggregate->timestamp, 700u);

    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const Event& e : Written())
        got.emplace_back(e.Timestamp(), e.Guid());
    // Planes in order, then the aggregated record (labelled by its system image GUID).
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{500, 0xa1000001},
                                                               {500, 0xa1000002},
                                                               {500, 0},
                                                               {600, 0xa1000001},
                                                               {600, 0xa1000002},
                                                               {600, 0},
                                                               {700, 0xa1000002},
                                                               {700, 0}}));
}

TEST_F(CablePlanesTest, SwitchMainPlaneIsTheFirstCageManager)
{
    const Record agg = Aggregated(0xa2000000, 5, 2);
    std::vector<Record> planes;
    for (uint16_t i = 0; i < 4; ++i)
        planes.push_back(Port(0xa2000001 + i, 5, 2));
    // Byte 62 of the handle marks a cage manager. Marking the third plane, not the first, shows
    // that a switch's main plane is chosen by this flag and not by position.
    planes[2].Put<uint8_t>(62, 1);
    const std::vector<uint8_t> handles = Planes(planes);
    CableRecords r;
    r.cable.PutText(0, "MAIN", 32);
    init_iter_cable_plugin(800, {});
    on_cable_aggregated_port(Src(agg), reinterpret_cast<const counters_src_t*>(handles.data()), 4);
    // Reported for the marked plane alone; the loop below expects its vendor and timestamp on the
    // four planes.
    on_cable_data2(Src(planes[2]), r.cable.data(), r.module.data(), r.flags.data());
    fabprobe_skip_map_t none;
    export_cable_plugin_end(none);
    for (uint16_t i = 0; i < 4; ++i) {
        const collected_cable_data_t* p = Cached(ZUR_PORT_DATA_PORTS, 0xa2000001 + i, 5);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->Vendor, "MAIN") << i;
        EXPECT_EQ(+p->timestamp, 800u) << i;
    }
    // Five planes are refused and change nothing.
    collected_cable_data_t* aggregate = Cached(ZUR_PORT_DATA_APORTS, 0xa2000000, 5);
    ASSERT_NE(aggregate, nullptr);
    // Written straight into the cached record to exceed the limit of four without building a fifth
    // handle. The timestamp staying at 800 shows that the sweep at 900 left the aggregate alone.
    aggregate->num_planes = 5;
    PassThrottlePeriod();
    init_iter_cable_plugin(900, {});
    const std::string out = Printed([&] { export_cable_plugin_end(none); });
    EXPECT_NE(
        out.find(
            "[ExportAPI] [Cables] [WARNING] 0xa2000000:5 - num_planes=5, not expected to be more than 4"),
        std::string::npos);
    EXPECT_EQ(+aggregate->timestamp, 800u);
}

TEST_F(CablePlanesTest, NoPlanesWarnsAndChangesNothing)
{
    const Record agg = Aggregated(0xa3000000, 1, 1);
    PassThrottlePeriod();
    // With a count of zero the handle array may be null. The call warns and must not leave an
    // aggregated record in the cache.
    const std::string out = Printed([&] { on_cable_aggregated_port(Src(agg), nullptr, 0); });
    EXPECT_NE(out.find("[ExportAPI] [Cables] [WARN] Aggregated port 0x00000000a3000000:1, no plane ports"),
              std::string::npos);
    EXPECT_EQ(Cached(ZUR_PORT_DATA_APORTS, 0xa3000000, 1), nullptr);
}

} // namespace
