// Port counters received from other instances: the kind-1 callbacks played
// the way the receiver's worker calls them, over buffers cut from pages that
// other API contexts wrote.
#include <cstring>
#include <string>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "data/schema_manager_test_support.h"
#include "data/zur_counter_info.h"
#include "data/zur_schema.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_transfer.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/transfer_test_support.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    // Removes the variable and does not bring back an earlier value, so two objects for the same
    // name must not overlap.
    ~ScopedEnv() { unsetenv(name_); }

private:
    const char* name_;
};

// A peer's counters schema: two counters, so its record size differs from
// the local one.
bool DeclarePeerCounters(zur_api_context_t* context, zur_api_provider_t*)
{
    for (const char* name : {"peer_a", "peer_b"}) {
        zur_api_counter_info_t info{name, "", "", ZUR_DATA_TYPE_UINT64, 0, 0, 0};
        int32_t index = -1;
        if (!zur_api_add_counter(context, &info, "peer", &index)) return false;
    }
    return true;
}

// Three kinds of context meet here: those of the running export, local_writer_ that produces
// blocks under the local schema, and peer_ with a schema of its own. The tests hand such blocks to
// the registered callbacks and then read the state of the node under the data lock. The tests that
// send records use a node GUID each, so marks and pages left by one do not show up in another.
class TransferTest : public InProcess {
public:
    static void SetUpTestSuite()
    {
        // Set ahead of the base set-up, because the receiver setting has to be there when the
        // export starts.
        setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
        InProcess::SetUpTestSuite();
        export_api_context_t* ctx = global_context_api_export;
        memcpy(local_id_, ctx->counters_schema_id, sizeof(local_id_));
        // A second context of the local schema, and a peer of its own.
        local_writer_ = create_event_context(0xfeed);
        // The default strings are on the heap and belong to the parameters, so they are freed and
        // replaced by strdup copies, which zur_api_params_delete can release. A root of its own
        // keeps the peer's pages and schema files apart from the local ones.
        zur_api_params_t* params = create_pm_api_params();
        free(params->data_root);
        params->data_root = strdup((root_ + "/peer").c_str());
        free(params->schema_path);
        params->schema_path = strdup((root_ + "/peer/schema").c_str());
        // The provider is a static member, so the pointer given to the context stays valid until
        // the suite is torn down.
        peer_provider_ = {1, "peer", "", nullptr, &DeclarePeerCounters};
        peer_ = zur_api_create_context(params, &peer_provider_);
        zur_api_params_delete(params);
        // Stops the set-up before a null context is asked for its schema id.
        ASSERT_NE(peer_, nullptr);
        ASSERT_TRUE(internal_zur_api_get_counters_schema_id(peer_, peer_id_));
    }

    static void TearDownTestSuite()
    {
        zur_api_destroy_context(local_writer_);
        zur_api_destroy_context(peer_);
    }

    static std::vector<uint8_t> LocalBlock(uint8_t fill)
    {
        return fabprobe_test::CutRecord(local_writer_, fill);
    }
    static std::vector<uint8_t> PeerBlock(uint8_t fill) { return fabprobe_test::CutRecord(peer_, fill); }
    static std::string PeerSchemaText()
    {
        // Two hex digits for each byte of the id and the terminator: 2 * 16 + 1 = 33.
        char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
        zur_schema_id_to_schema_string(peer_id_, text);
        // The schema file was written under the peer's own root and is named after its id, so this
        // is the text a peer would send ahead of its data.
        return zur::test::ReadAll(root_ + "/peer/schema/schema_" + text + ".json");
    }

    static bool Data(uint64_t guid, uint16_t port, const uint8_t* id, const std::vector<uint8_t>& bytes)
    {
        // Fetches the callback by kind from the receiver instead of calling the function by name,
        // so the registration is exercised too.
        dt::ReceiverCallback data = dt::Receiver::getInstance().getDataCallback(dt::MSG_TYPE_PORT_COUNTERS);
        return data(guid, port, id, 99, static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    static bool Schema(const uint8_t* id, const std::string& text)
    {
        dt::ReceiverCallback schema =
            dt::Receiver::getInstance().getSchemaCallback(dt::MSG_TYPE_PORT_COUNTERS);
        // Node 0x77 and port 1 are fillers: the tests look at the schema cache and the printed
        // status, not at that node.
        return schema(0x77, 1, id, 0, static_cast<uint32_t>(text.size()), text.data());
    }

    static zur_api_context_t* NodeContext(uint64_t guid)
    {
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, guid, DATA_PERMISSION_READ);
        // Null means that the node is not known, which a test below uses to show that refused data
        // created nothing.
        return node ? node->event_context : nullptr;
    }
    static uint32_t ReceivedIteration(uint64_t guid, uint16_t port)
    {
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, guid, DATA_PERMISSION_READ);
        collected_data_t* record = get_data_per_port(node, port, DATA_PERMISSION_READ);
        // 0 stands for a port that has taken no received record. A dropped or refused record
        // leaves it at 0.
        return record ? record->dt_received_iteration : 0;
    }
    static bool PageCarries(uint64_t guid, const uint8_t* id)
    {
        zur_api_context_t* context = NodeContext(guid);
        // Also false when the node or its current page is missing, so a false result alone does
        // not show that another schema is in use.
        return context && context->current_page && memcmp(context->current_page->schema_id, id, 16) == 0;
    }
    static void EndIteration()
    {
        // A fresh, empty map for each call, so no port is skipped and nothing carries over from an
        // earlier iteration end.
        fabprobe_skip_map_t skip;
        export_api_end(skip);
    }

protected:
    static inline uint8_t local_id_[16];
    static inline uint8_t peer_id_[16];
    static inline zur_api_context_t* local_writer_ = nullptr;
    static inline zur_api_context_t* peer_ = nullptr;
    static inline zur_api_provider_t peer_provider_;
};

TEST_F(TransferTest, TheFirstRegistrationForAKindStays)
{
    dt::Receiver& receiver = dt::Receiver::getInstance();
    // This callback refuses everything. Had it replaced the registered one, the checks here and
    // the later tests that expect true would fail.
    receiver.registerDataCallbackFunction(
        dt::MSG_TYPE_PORT_COUNTERS,
        [](uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*) { return false; });
    EXPECT_EQ(receiver.getDataCallback(dt::MSG_TYPE_PORT_COUNTERS),
              &export_api_port_counters_dt_data_callback);
    EXPECT_EQ(receiver.getSchemaCallback(dt::MSG_TYPE_PORT_COUNTERS),
              &export_api_port_counters_dt_schema_callback);
    // A kind without a registration gives null, so callers have to check before calling.
    EXPECT_EQ(receiver.getDataCallback(dt::MSG_TYPE_CABLE_INFO), nullptr);
}

TEST_F(TransferTest, LocalRecordsOfSweptPortsAreDroppedAndOthersWrittenOnce)
{
    NewIteration(1000);
    on_port_counters(Src(Port(0x2001, 1)), Record(60).data());
    const uint32_t iteration = global_context_api_export->iteration;
    // Swept in this iteration: the sweep's record wins.
    EXPECT_TRUE(Data(0x2001, 1, local_id_, LocalBlock(0x11)));
    // The call above returned true although nothing was stored: a record dropped in favour of the
    // sweep counts as handled, and only the untouched iteration tells the difference.
    EXPECT_EQ(ReceivedIteration(0x2001, 1), 0u);
    // Swept in the last iteration only: written, and marked as received.
    NewIteration(2000);
    EXPECT_TRUE(Data(0x2001, 1, local_id_, LocalBlock(0x12)));
    // NewIteration moved the counter on by one since the value was saved, so the mark must carry
    // the new number.
    EXPECT_EQ(ReceivedIteration(0x2001, 1), iteration + 1);
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2001)));
    // The sweep reaches the port later in the iteration: the iteration end
    // does not write it again (nor clears the received mark of the write).
    on_port_counters(Src(Port(0x2001, 1)), Record(60).data());
    EndIteration();
    // An own write at the iteration end would clear the mark, as the next test shows. That it is
    // still set proves that no second write took place.
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2001)));
}

TEST_F(TransferTest, TheReceivedMarkFollowsEachWrite)
{
    // A node first made by a received record still sends its own records.
    NewIteration(3000);
    EXPECT_TRUE(Data(0x2002, 3, local_id_, LocalBlock(0x21)));
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2002)));
    NewIteration(4000);
    on_port_counters(Src(Port(0x2002, 3)), Record(60).data());
    EndIteration();
    // The node was swept in this iteration, so its own record was written and the mark of the
    // earlier received one is gone.
    EXPECT_FALSE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2002)));
    // A node first swept here marks what it receives as received.
    NewIteration(5000);
    // Accepted because the port was last swept in the iteration before; in the same iteration the
    // record would be dropped as above.
    EXPECT_TRUE(Data(0x2002, 3, local_id_, LocalBlock(0x22)));
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2002)));
}

TEST_F(TransferTest, OnlyWholeCountersBlocksOfTheSchemaAreCopied)
{
    NewIteration(6000);
    const std::vector<uint8_t> block = LocalBlock(0x31);
    // Makes sure that cutting off 1 or 5 bytes leaves a torn block and not an empty buffer.
    ASSERT_GT(block.size(), 20u);
    std::vector<uint8_t> two = block;
    two.insert(two.end(), block.begin(), block.end());
    std::vector<uint8_t> bad_magic = block;
    // The first four bytes name the kind of block, and changing the last of them is enough for a
    // refusal.
    bad_magic[3] = 'E';
    std::vector<uint8_t> bad_second = two;
    // Index block.size() is the first byte of the second block, so the fault shows only after a
    // block that is good.
    bad_second[block.size()] = 'X';
    // A zeroed block that carries just its four-letter mark is enough, as the schemas block is
    // stepped over and not copied as counters.
    std::vector<uint8_t> with_schemas(ZUR_SCHEMA_BLOCK_SIZE, 0);
    memcpy(with_schemas.data(), "ZURS", 4);
    // Copied before the counters block is appended below, so this one holds the schemas block
    // alone.
    const std::vector<uint8_t> schemas_only = with_schemas;
    with_schemas.insert(with_schemas.end(), block.begin(), block.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // A buffer is taken whole or not at all: two blocks short of 5 bytes are refused although the
    // first is complete.
    const Case cases[] = {
        {"one block", block, true},
        {"schemas block first", with_schemas, true},
        {"torn block", std::vector<uint8_t>(block.begin(), block.end() - 1), false},
        {"block and a torn one", std::vector<uint8_t>(two.begin(), two.end() - 5), false},
        {"a block of the peer's size", PeerBlock(0x32), false},
        {"not a counters block", bad_magic, false},
        {"second block not counters", bad_second, false},
        {"schemas block alone", schemas_only, false},
        {"empty", {}, false},
    };
    // A port for each case, since an accepted record leaves its iteration behind and would make a
    // later refusal on the same port look like a success.
    uint16_t port = 1;
    for (const Case& c : cases) {
        bool result = false;
        const std::string out = Printed([&] { result = Data(0x2003, port, local_id_, c.bytes); });
        EXPECT_EQ(result, c.accepted) << c.what;
        const std::string line = "[ExportAPI] [export_api_port_counters_dt_data_callback] ERROR cannot copy "
                                 "buffer (0x2003:" +
                                 std::to_string(port) + ")";
        // The error must be printed exactly when the buffer is refused; the port in the line ties
        // it to this case.
        EXPECT_EQ(out.find(line) != std::string::npos, !c.accepted) << c.what << "\n" << out;
        EXPECT_EQ(ReceivedIteration(0x2003, port) != 0, c.accepted) << c.what;
        ++port;
    }
}

TEST_F(TransferTest, ForeignSchemasNeedIdleModeAndTheirSchemaFirst)
{
    NewIteration(7000);
    char peer[33];
    zur_schema_id_to_schema_string(peer_id_, peer);
    const std::vector<uint8_t> block = PeerBlock(0x41);
    {
        // Not idle (a text that is no number counts as not idle): unsupported.
        ScopedEnv env("ZUR_API_IDLE_DT_RECEIVER_MODE", "yes");
        // The enclosing braces end this mode before the next one is set. The two objects share one
        // variable, and the first would otherwise clear it late.
        std::string out = Printed([&] { EXPECT_FALSE(Data(0x2004, 2, peer_id_, block)); });
        EXPECT_NE(out.find(std::string("[ExportAPI] [export_api_port_counters_dt_data_callback] ERROR got "
                                       "unsupported schema ID ") +
                           peer),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("node guid=0x2004, port_num=2"), std::string::npos) << out;
        // The schema callback returns true even though it added nothing, so only the printed
        // status shows what happened.
        out = Printed([&] { EXPECT_TRUE(Schema(peer_id_, PeerSchemaText())); });
        EXPECT_NE(out.find("Status: Schema not added (not in IDLE mode or already cached)"),
                  std::string::npos)
            << out;
    }
    // Stays in force to the end of the test. The mode changes here while the process keeps
    // running, so the callbacks do not hold on to the earlier value.
    ScopedEnv env("ZUR_API_IDLE_DT_RECEIVER_MODE", "1");
    std::string out = Printed([&] { EXPECT_FALSE(Data(0x2004, 2, peer_id_, block)); });
    EXPECT_NE(out.find(std::string("ERROR: IDLE mode: Schema ") + peer +
                       " NOT in cache. Schema must be sent before data. Dropping data"),
              std::string::npos)
        << out;
    // Data that came before its schema is dropped before a node is made for it.
    EXPECT_EQ(NodeContext(0x2004), nullptr);

    const std::string text = PeerSchemaText();
    // Without this check a missing schema file would show up only as an odd failure of the
    // callback.
    ASSERT_FALSE(text.empty());
    out = Printed([&] { EXPECT_TRUE(Schema(peer_id_, text)); });
    EXPECT_NE(
        out.find(std::string("[ExportAPI] [export_api_port_counters_dt_schema_callback]   Schema ID: ") +
                 peer),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("Status: SUCCESS - Schema added to cache"), std::string::npos) << out;
    EXPECT_TRUE(zur_dt_receiver_is_schema_cached(dt::Receiver::getInstance().getReceivers(), peer_id_));
    // Received schemas are known wherever received records are handed on.
    EXPECT_EQ(global_context_api_export->api_context->schema_manager,
              distributed_telemetry_get_schema_manager());
    // The same schema again is the schema manager's answer: cached with its
    // file, so it is reported as added.
    out = Printed([&] { EXPECT_TRUE(Schema(peer_id_, text)); });
    EXPECT_NE(out.find("Status: SUCCESS - Schema added to cache"), std::string::npos) << out;

    // The same bytes that were refused twice above are accepted now; the cached schema is what
    // changed.
    out = Printed([&] { EXPECT_TRUE(Data(0x2004, 2, peer_id_, block)); });
    EXPECT_NE(out.find(std::string("Updated data_page counters_schema_id to ") + peer), std::string::npos)
        << out;
    EXPECT_TRUE(PageCarries(0x2004, peer_id_));
    // The page now carries an id that the local schema does not have, so the node's context needs
    // the manager that holds the received schemas.
    EXPECT_EQ(NodeContext(0x2004)->schema_manager, distributed_telemetry_get_schema_manager());
    // Unlike a received record of the local schema, one under the peer's schema does not set the
    // mark.
    EXPECT_FALSE(internal_zur_api_get_received_by_dt_receiver(NodeContext(0x2004)));
    // A run of the peer's blocks is taken; a block of the local size under
    // the peer's id is refused.
    std::vector<uint8_t> run = block;
    run.insert(run.end(), block.begin(), block.end());
    EXPECT_TRUE(Data(0x2004, 2, peer_id_, run));
    EXPECT_FALSE(Data(0x2004, 2, peer_id_, LocalBlock(0x42)));
    // In idle mode the local sweep does not drop received records, and the
    // node's own records go back under the local schema.
    on_port_counters(Src(Port(0x2004, 2)), Record(60).data());
    EXPECT_TRUE(Data(0x2004, 2, peer_id_, PeerBlock(0x43)));
    EXPECT_TRUE(PageCarries(0x2004, peer_id_));
    NewIteration(8000);
    on_port_counters(Src(Port(0x2004, 2)), Record(60).data());
    EndIteration();
    // The iteration end wrote the node's own record, so the page had to change back from the
    // peer's id; otherwise local counters would be read under the wrong layout.
    EXPECT_TRUE(PageCarries(0x2004, local_id_));
}

} // namespace
