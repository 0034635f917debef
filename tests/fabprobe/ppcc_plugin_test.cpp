// The congestion-control plug-in in process: the records the callbacks
// cache, the types declared from the algorithm files, and what each sweep
// writes into the data files.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "data/zur_data_page.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_ppcc_plugin.h"
#include "fabprobe/ppcc_support.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
namespace fs = std::filesystem;

// Four algorithm blocks giving three type names: 7.1.0 of example_cc becomes ppcc_example_cc-1-0,
// so the type name drops the first part of the version. That is why 9.1.0 and 10.1.0 of dup
// collide on ppcc_dup-1-0. The counter lists come both with and without brackets, and tests below
// rely on both forms being split at the commas.
constexpr char kAlgoFile[] =
    "ca_algo_start\nname: example_cc\nversion: 7.1.0\n"
    "ppcc_counters_name_list: [rtt_probes,cnp_received,rate_decreases]\nca_algo_end\n"
    "ca_algo_start\nname: other\nversion: 7.2.0\nppcc_counters_name_list: a,b\nca_algo_end\n"
    // Two versions giving one type name.
    "ca_algo_start\nname: dup\nversion: 9.1.0\nppcc_counters_name_list: a1\nca_algo_end\n"
    "ca_algo_start\nname: dup\nversion: 10.1.0\nppcc_counters_name_list: a1\nca_algo_end\n";

// Runs the plug-in inside the test process, started afresh for each test with a data folder named
// after the test. The algorithm and field-set folders are shared by the whole suite, so tests must
// not change them.
class PpccPluginTest : public InProcess {
public:
    // The base set-up goes first because the paths below are built on root_. The variables must be
    // in place before SetUp starts the plug-in, and they stay set for the whole suite.
    static void SetUpTestSuite()
    {
        InProcess::SetUpTestSuite();
        fs::create_directories(root_ + "/algo");
        fs::create_directories(root_ + "/cset");
        std::ofstream(root_ + "/algo/cc.conf") << kAlgoFile;
        setenv("ZUR_PPCC_ALGO_CONFIG_DIR", (root_ + "/algo").c_str(), 1);
        setenv("PROMETHEUS_CSET_DIR", (root_ + "/cset").c_str(), 1);
    }

protected:
    // The path template is set before the start so that this test's data files land in its own
    // folder, the one Folder() names. The start-up output is kept because one test checks its
    // messages. If no context exists the fatal assertion ends the set-up, and the test body does
    // not run on a null context.
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("ZUR_PPCC_DATA_PATH_TEMPLATE", (name_ + "/{{source}}{{id}}.bin").c_str(), 1);
        started_ = Printed([] { init_ppcc_plugin(); });
        ASSERT_NE(export_api_get_ppcc_context(), nullptr) << started_;
        sizes_ = ppcc_test::Sizes();
    }
    // Several tests have already finalized the plug-in when this runs, so finalizing must stay
    // harmless when repeated. The template is removed so that it does not outlive the test that
    // chose it.
    void TearDown() override
    {
        finalize_ppcc_plugin();
        unsetenv("ZUR_PPCC_DATA_PATH_TEMPLATE");
    }
    // The event table hangs off the running context, so fetch it again after a restart and copy
    // what is needed from it before finalizing.
    static events_metadata_t* Meta()
    {
        return static_cast<events_metadata_t*>(export_api_get_ppcc_context()->provider->data);
    }
    // Throws when no callback has yet stored anything for the GUID, so feed the node before asking
    // for it.
    static ppcc_data_per_guid_t* Node(uint64_t guid)
    {
        return export_api_get_ppcc_context()->guid_to_data->at(guid);
    }
    std::string Folder() const { return root_ + "/data/" + name_; }
    // Finalizes before reading, so that the files are complete. Context, metadata and node
    // pointers taken earlier must not be used after this call. A type index without a known size
    // is reported to the reader as 0.
    std::vector<fabprobe_test::WrittenEvent> Written()
    {
        finalize_ppcc_plugin();
        return fabprobe_test::ReadEvents(Folder(),
                                         [this](uint16_t t) { return sizes_.count(t) ? sizes_[t] : 0; });
    }
    // One whole sweep in its required order: the timestamp is set first because the callbacks
    // stamp their records with it, then the records are fed, then they are written. The skip map
    // is a fresh local because the export adds the nodes it meets to it, and these must not carry
    // over to the next sweep.
    void Sweep(uint64_t timestamp, const std::function<void()>& feed)
    {
        fabprobe_skip_map_t none;
        init_iter_ppcc_plugin(timestamp);
        feed();
        export_ppcc_plugin_end(none);
    }
    std::string name_, started_;
    std::map<uint16_t, size_t> sizes_;
};

TEST_F(PpccPluginTest, StartDeclaresFixedAndNamedTypesAndTheFieldSet)
{
    events_metadata_t* meta = Meta();
    // Record sizes in the order of the fixed event indices. The loop reads one entry for each
    // index below PPCC_EVENTS_NUM, so a new event needs a new entry here. An index of 255 means
    // that the type was not declared.
    const uint32_t sizes[] = {210, 205, 97, 206, 28, 67, 30, 71};
    for (int i = 0; i < PPCC_EVENTS_NUM; ++i) {
        ASSERT_NE(meta->idx[i], 255) << i;
        EXPECT_EQ(meta->record_size[meta->idx[i]], sizes[i]) << i;
    }
    const AlgoVersionToMetadata& map = *meta->algo_metadata;
    ASSERT_EQ(map.size(), 4u);
    EXPECT_NE(map.at("10.1.0").event_type_index, 255);
    EXPECT_EQ(map.at("9.1.0").event_type_index, 255) << "the later of two versions naming one type";
    // A named record is 30 bytes of leading fields plus 4 bytes per counter: 42 bytes for the
    // three counters of 7.1.0 and 38 for the two of 7.2.0.
    EXPECT_EQ(meta->record_size[map.at("7.1.0").event_type_index], 30u + 4 * 3);
    EXPECT_EQ(meta->record_size[map.at("7.2.0").event_type_index], 30u + 4 * 2);
    EXPECT_NE(
        started_.find("[ExportAPI][PPCC] Unable to declare event type 'ppcc_dup-1-0' of algo version 9.1.0"),
        std::string::npos)
        << started_;
    std::ifstream in(root_ + "/cset/algo_counters.fset");
    const std::string fset((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The field set has one section per declared type, sorted by name, so the colliding dup
    // versions appear once.
    EXPECT_EQ(fset, "[ppcc_dup-1-0]\n[ppcc_example_cc-1-0]\n[ppcc_other-2-0]\n");
    // A second start while the plug-in is running must only report that it is already initialised.
    EXPECT_NE(Printed([] {
                  init_ppcc_plugin();
              }).find("[ExportAPI][PPCC] PPCC plugin has been already initialised"),
              std::string::npos);
}

TEST_F(PpccPluginTest, CallbacksStoreTheToolsBytes)
{
    const auto handle = Port(0xc1000001, 3);
    const counters_src_t* port = Src(handle);
    init_iter_ppcc_plugin(500);
    struct EncapCase {
        uint8_t encap_len;
        uint32_t copied; // bytes
        bool warns;
    };
    // The length is rounded down to whole 4-byte words and then capped at 176. So 179 gives 176
    // without a warning, 180 is a full word too many and is truncated with one, 9 gives 8, and 3
    // gives nothing.
    const EncapCase cases[] = {{179, 176, false}, {180, 176, true}, {3, 0, false}, {9, 8, false}};
    for (const EncapCase& c : cases) {
        // The warnings are throttled, so each case lets the period pass first. Otherwise a message
        // expected here could be held back by an earlier one.
        PassThrottlePeriod();
        ppcc_algo_config_params_reg_t params{};
        ppcc_algo_counters_reg_t counters{};
        // The two registers keep the length and the payload at different offsets: byte 1 and byte
        // 4 for the parameters, byte 2 and byte 8 for the counters. The different fill values show
        // up a mix-up between them.
        params.bytes[1] = c.encap_len;
        counters.bytes[2] = c.encap_len;
        memset(params.bytes + 4, 0xab, 176);
        memset(counters.bytes + 8, 0xcd, 176);
        ppcc_data_per_guid_t* node = nullptr;
        const std::string out = Printed([&] {
            on_ppcc_algo_config_params(port, 2, &params);
            on_ppcc_algo_counters(port, 2, &counters);
            node = Node(0xc1000001);
        });
        // Counts the leading bytes that hold the fill value, stopping at 176 so that it never
        // reads beyond the payload.
        auto copied = [](const void* p, uint8_t value) {
            const auto* b = static_cast<const uint8_t*>(p);
            uint32_t n = 0;
            while (n < 176 && b[n] == value)
                ++n;
            return n;
        };
        EXPECT_EQ(copied(node->algo_config_params[2].congestion_params, 0xab), c.copied) << +c.encap_len;
        EXPECT_EQ(copied(node->algo_counters.counters, 0xcd), c.copied) << +c.encap_len;
        EXPECT_EQ(out.find("AlgoConfigParams encap_len is 180, expected max 176, truncated") !=
                      std::string::npos,
                  c.warns)
            << out;
        EXPECT_EQ(
            out.find("[ExportAPI] [PPCC] [WARN] 0xc1000001:3AlgoCounters encap_len is 180, expected max 176, "
                     "truncated") != std::string::npos,
            c.warns)
            << out;
        // The node's records outlive the loop pass. Without clearing them, the case with length 3
        // would still find the 176 bytes of the case before it.
        memset(node->algo_config_params[2].congestion_params, 0, 176);
        memset(node->algo_counters.counters, 0, 176);
    }
    struct SupCase {
        uint8_t encap_len;
        int entries;
        bool warns;
    };
    // Each entry takes 4 bytes, so 67 rounds down to 64 and stores all 16 entries quietly, 68
    // exceeds the 64-byte limit and warns, and 3 stores none.
    for (const SupCase& c : {SupCase{67, 16, false}, SupCase{68, 16, true}, SupCase{3, 0, false}}) {
        PassThrottlePeriod();
        ppcc_algo_config_sup_reg_t sup{};
        sup.bytes[5] = c.encap_len;
        ZUR_AlgoInfo entries[16];
        // Each entry gets its own minor version and algorithm id, so the checks below notice
        // entries that are shifted or only partly copied.
        for (int i = 0; i < 16; ++i)
            entries[i] = ZUR_AlgoInfo{static_cast<uint8_t>(i), 1, static_cast<uint16_t>(100 + i)};
        const std::string out = Printed([&] { on_ppcc_algo_config_sup(port, &sup, entries); });
        ppcc_algo_config_sup_data_t& r = Node(0xc1000001)->algo_config_sup;
        int stored = 0;
        while (stored < 16 && r.algos[stored].algo_id == 100 + stored)
            ++stored;
        EXPECT_EQ(stored, c.entries) << +c.encap_len;
        EXPECT_EQ(out.find("AlgoConfigSup encap_len is 68, expected max 64, truncated") != std::string::npos,
                  c.warns)
            << out;
        EXPECT_EQ(+r.algo_slot, 0);
        EXPECT_EQ(+r.algos[15].algo_minor_version, c.entries ? 15 : 0);
        memset(r.algos, 0, sizeof(r.algos));
    }
    ppcc_algo_config_reg_t config{};
    config.bytes[3] = 1;
    fabprobe::Store<uint16_t>(config.bytes, 6, 0x0f0f);
    config.bytes[8] = 0x01;
    on_ppcc_algo_config(port, 4, &config);
    // The call with slot 16 comes after the one with slot 4, whose record must still hold its own
    // values below.
    on_ppcc_algo_config(port, 16, &config);
    const ppcc_algo_config_data_t& cfg = Node(0xc1000001)->algo_config[4];
    // The timestamp is the 500 given to init_iter_ppcc_plugin above, not something from the
    // register. The unary plus hands the assertion a plain value instead of a reference into the
    // record, and makes one-byte fields print as numbers.
    EXPECT_EQ(+cfg.timestamp, 500u);
    EXPECT_EQ(+cfg.port_guid, port->port_guid);
    EXPECT_EQ(+cfg.algo_slot, 4);
    EXPECT_EQ(+cfg.algo_en, 1);
    EXPECT_EQ(+cfg.sl_bitmask, 0x0f0f);
    EXPECT_STREQ(cfg.algo_info_text, "N/A");

    // Each field gets a value of its own, so reading from a wrong offset shows up as a wrong
    // number in the checks below.
    ppcc_rp_parameters_reg_t rp{};
    rp.bytes[1] = 9;
    fabprobe::Store<uint32_t>(rp.bytes, 44, 0x44444444);
    fabprobe::Store<uint16_t>(rp.bytes, 48, 0x4848);
    fabprobe::Store<uint32_t>(rp.bytes, 16, 1600);
    on_ppcc_rp_parameters(port, &rp);
    ppcc_stats_query_reg_t stats{};
    fabprobe::Store<uint64_t>(stats.bytes, 40, 4040);
    fabprobe::Store<uint32_t>(stats.bytes, 48, 48);
    on_ppcc_stats_query(port, &stats);
    ppcc_np_parameters_reg_t np{};
    fabprobe::Store<uint16_t>(np.bytes, 0, 777);
    np.bytes[3] = 2;
    on_ppcc_np_parameters(port, &np);
    ppcc_general_settings_reg_t general{};
    general.bytes[2] = 1;
    on_ppcc_general_settings(port, &general);
    // These four records are kept per port under the node, so they are looked up by port number 3,
    // while the algorithm records above sit on the node itself.
    const ppcc_data_per_port_t* p = Node(0xc1000001)->port_to_data->at(3);
    EXPECT_EQ(+p->rp_params.port_num, 3);
    EXPECT_EQ(+p->rp_params.clamp_tgt_rate, 9);
    EXPECT_EQ(+p->rp_params.rpg_max_rate, 1600u);
    EXPECT_EQ(+p->rp_params.rate_reduce_mionitor_period, 0x44444444u);
    EXPECT_EQ(+p->rp_params.initial_alpha_value, 0x4848);
    EXPECT_EQ(+p->stats_query.stats_timestamp, 4040u);
    EXPECT_EQ(+p->stats_query.accumulators_period, 48u);
    EXPECT_EQ(+p->np_params.min_time_between_cnps, 777);
    EXPECT_EQ(+p->np_params.cnp_sl_mode, 2);
    EXPECT_EQ(+p->general_settings.en_notify, 1);
    EXPECT_EQ(+p->general_settings.timestamp, 500u);
}

TEST_F(PpccPluginTest, RunsAndCountersTypesPerSweep)
{
    const auto a = Port(0xc2000001, 1), b = Port(0xc2000002, 1), c = Port(0xc2000003, 1),
               d = Port(0xc2000004, 1);
    const AlgoVersionToMetadata& map = *Meta()->algo_metadata;
    // The type indices are copied out now because Written() finalizes the plug-in before they are
    // compared.
    const uint8_t example = map.at("7.1.0").event_type_index, other = map.at("7.2.0").event_type_index;
    const uint8_t generic = Meta()->idx[PPCC_ALGO_COUNTERS], config = Meta()->idx[PPCC_ALGO_CONFIG];
    std::string first;
    first = Printed([&] {
        Sweep(1000, [&] {
            // The algorithm info lists the minor version first and the id last, so {0, 1, 7} is
            // looked up as 7.1.0. The last argument is the first counter's value and later
            // counters count up from it: 10 here makes the third counter 12.
            ppcc_test::FeedNode(Src(a), {0, 1, 3}, 0, ZUR_AlgoInfo{0, 1, 7}, 10);
            ppcc_test::FeedNode(Src(b), {0}, 0, ZUR_AlgoInfo{0, 1, 9}, 20);    // undeclared type
            ppcc_test::FeedNode(Src(c), {0}, -1, ZUR_AlgoInfo{}, 30);          // nothing enabled
            ppcc_test::FeedNode(Src(d), {1, 2}, 1, ZUR_AlgoInfo{0, 1, 7}, 40); // slot 0 stale
        });
    });
    EXPECT_NE(first.find(
                  "[ExportAPI][PPCC] Unable to find algo version 9.1.0 for 0xc2000002- will write to generic "
                  "algo counters event"),
              std::string::npos)
        << first;
    EXPECT_NE(
        first.find("[ExportAPI][PPCC] 0xc2000003 did not find an enabled algo, will write to generic algo "
                   "counters event"),
        std::string::npos);
    // The second sweep: node a runs another algorithm, node c still none.
    const std::string second = Printed([&] {
        Sweep(2000, [&] {
            // {0, 2, 7} is 7.2.0, so node a's counters must move from the example type to the
            // other one.
            ppcc_test::FeedNode(Src(a), {0}, 0, ZUR_AlgoInfo{0, 2, 7}, 50);
            ppcc_test::FeedNode(Src(c), {0}, -1, ZUR_AlgoInfo{}, 60);
        });
    });
    EXPECT_EQ(second.find("did not find an enabled algo"), std::string::npos)
        << "printed at a new resolution only";
    // Neighbouring records with the same sweep, GUID and type are folded into one entry with a
    // count. The count is therefore the length of a run, and records of one type split by another
    // would give two entries.
    std::vector<std::tuple<uint64_t, uint64_t, uint16_t, size_t>> got; // (sweep, guid, type, count)
    for (const auto& e : Written()) {
        const uint64_t guid = fabprobe::Load<uint64_t>(e.bytes.data(), 8);
        if (!got.empty() && std::get<0>(got.back()) == e.block_timestamp && std::get<1>(got.back()) == guid &&
            std::get<2>(got.back()) == e.type_index) {
            ++std::get<3>(got.back());
            continue;
        }
        got.emplace_back(e.block_timestamp, guid, e.type_index, 1);
        // The GUID is checked too, because node d writes the same type with counters starting at
        // 40.
        if (e.type_index == example && guid == 0xc2000001) {
            EXPECT_EQ(fabprobe::Load<uint32_t>(e.bytes.data(), 30 + 8), 12u) << "third named counter";
        }
        if (e.type_index == other) {
            // Byte 34 is the second counter, after the 30 leading bytes and one 4-byte counter: 50
            // + 1 = 51.
            EXPECT_EQ(fabprobe::Load<uint32_t>(e.bytes.data(), 34), 51u);
        }
    }
    auto has = [&](uint64_t sweep, uint64_t guid, uint16_t type, size_t count) {
        return std::find(got.begin(), got.end(), std::make_tuple(sweep, guid, type, count)) != got.end();
    };
    // Slots 0, 1 and 3 were fed, but writing stops at the first stale slot, so slot 3 is not
    // written and the count is 2.
    EXPECT_TRUE(has(1000, 0xc2000001, config, 2)) << "slots 0, 1 fresh, 2 stale";
    EXPECT_TRUE(has(1000, 0xc2000001, example, 1));
    EXPECT_TRUE(has(1000, 0xc2000002, generic, 1));
    EXPECT_TRUE(has(1000, 0xc2000003, generic, 1));
    EXPECT_TRUE(has(1000, 0xc2000004, example, 1)) << "slot 1 is the first enabled";
    for (const auto& g : got)
        EXPECT_FALSE(std::get<1>(g) == 0xc2000004 && std::get<2>(g) == config)
            << "slot 0 stale: no configurations";
    EXPECT_TRUE(has(2000, 0xc2000001, other, 1)) << "a new first enabled version moves the counters";
    EXPECT_TRUE(has(2000, 0xc2000003, generic, 1));
    for (const auto& g : got)
        EXPECT_FALSE(std::get<0>(g) == 2000 && (std::get<1>(g) == 0xc2000002 || std::get<1>(g) == 0xc2000004))
            << "stale nodes write nothing";
}

// Compares an export with an empty skip map to one with entries: the second splits a node's
// records over more pages and leaves out the nodes marked true.
TEST_F(PpccPluginTest, SkipMapForcesPagesPerNodeAndPort)
{
    const auto a1 = Port(0xc3000001, 1), a2 = Port(0xc3000001, 2), b1 = Port(0xc3000002, 1);
    // Gives all three ports a per-port record, but only the first node gets the per-GUID records.
    auto feed = [&] {
        ppcc_general_settings_reg_t general{};
        for (const auto* p : {&a1, &a2, &b1})
            on_ppcc_general_settings(Src(*p), &general);
        ppcc_test::FeedNode(Src(a1), {0}, 0, ZUR_AlgoInfo{0, 1, 7}, 1);
    };
    Sweep(100, feed); // one page per node
    // One node is marked to be skipped, and 0xdead is a GUID that is never fed. Its entry stays,
    // and the unlisted first node joins as false, which makes three entries.
    fabprobe_skip_map_t skip{{0xc3000002, true}, {0xdead, false}};
    init_iter_ppcc_plugin(200);
    feed();
    export_ppcc_plugin_end(skip);
    EXPECT_EQ(skip.at(0xc3000001), false) << "an unlisted node is added";
    EXPECT_EQ(skip.size(), 3u);
    finalize_ppcc_plugin();
    // Two nodes in the first sweep; in the second the per-GUID records and
    // each of two ports of the one node written.
    EXPECT_EQ(ppcc_test::Pages(Folder()), 2u + 3u);
    std::set<uint64_t> second;
    for (const auto& e : fabprobe_test::ReadEvents(Folder(), [this](uint16_t t) { return sizes_[t]; }))
        if (e.block_timestamp == 200) second.insert(fabprobe::Load<uint64_t>(e.bytes.data(), 8));
    EXPECT_EQ(second, std::set<uint64_t>{0xc3000001});
}

// Without the receiver setting there is no transfer context, so incoming data must be refused with
// an error. The second half checks that a callback arriving after finalizing reports its failure
// and returns.
TEST_F(PpccPluginTest, TransferDataNeedsItsClone)
{
    global_ctx_ppccdata_t* ctx = export_api_get_ppcc_context();
    ASSERT_EQ(ctx->dt_receiver_context, nullptr);
    const uint8_t bytes[16] = {};
    const std::string out = Printed([&] {
        EXPECT_FALSE(export_api_ppcc_data_dt_data_callback(0xc4000001, 0, ctx->schema_id, 1, 16, bytes));
    });
    EXPECT_NE(
        out.find(
            "[ExportAPI][PPCC] [export_api_ppcc_data_dt_data_callback] ERROR copying buffer (0xc4000001:0)"),
        std::string::npos)
        << out;
    finalize_ppcc_plugin();
    PassThrottlePeriod();
    const auto handle = Port(0xc4000001, 1);
    ppcc_np_parameters_reg_t np{};
    const std::string off = Printed([&] { on_ppcc_np_parameters(Src(handle), &np); });
    EXPECT_NE(off.find("[ExportAPI] [PPCC] ERROR plugin is not initialized!"), std::string::npos) << off;
    EXPECT_NE(off.find("[ExportAPI][PPCC] [WARN] on_ppcc_np_parameters could not retrieve data for "
                       "0x00000000c4000001:1"),
              std::string::npos);
}

TEST_F(PpccPluginTest, DeclaredLayoutsMatchAnIndependentTable)
{
    std::string schema;
    // The schema file is found by its content, a type name that only the algorithm file supplies,
    // so the test does not depend on how schema files are named.
    for (const auto& e : fs::directory_iterator(root_ + "/data/schema")) {
        std::ifstream in(e.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("\"ppcc_example_cc-1-0\"") != std::string::npos) schema = e.path();
    }
    ASSERT_FALSE(schema.empty());
    const fabprobe_test::Result r = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/ppcc_layout_check.py") + " " +
        fabprobe_test::Quote(schema));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

TEST_F(PpccPluginTest, ReceivedRecordsGoIntoTheTransferContext)
{
    // SetUp has already started the plug-in without a receiver, and the setting takes effect at
    // the start, so the plug-in is stopped and started again. The variable is removed at once to
    // keep later tests without a receiver.
    finalize_ppcc_plugin();
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    init_ppcc_plugin();
    unsetenv("ZUR_EXPORT_API_RUN_DT_RECEIVER");
    global_ctx_ppccdata_t* ctx = export_api_get_ppcc_context();
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->dt_receiver_context, nullptr);
    // A peer's block: one stats record written into the events context's page.
    ppcc_stats_query_data_t record{};
    record.timestamp = 77;
    record.cnp_sent = 5;
    // Writing through the plug-in's own events context yields a block in the real page layout. The
    // block is the part between the page header and filled_bytes, without the header itself.
    ASSERT_TRUE(zur_api_write_event_ts(ctx->context, &record, 77, Meta()->idx[PPCC_STATS_QUERY], 1));
    const auto* page = reinterpret_cast<const uint8_t*>(ctx->context->current_page);
    const std::vector<uint8_t> block(page + ZUR_DATA_PAGE_HEADER_SIZE,
                                     page + ctx->context->current_page->filled_bytes);
    // Empties the page again. Otherwise the same record would also be written from the events
    // context, and the count at the end would be 2 instead of 1.
    ctx->context->current_page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
    ASSERT_FALSE(block.empty());
    std::string out = Printed([&] {
        EXPECT_TRUE(export_api_ppcc_data_dt_data_callback(0xc5000001, 1, ctx->schema_id, 77,
                                                          static_cast<uint32_t>(block.size()), block.data()));
    });
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    // A cut block is refused whole.
    out = Printed([&] {
        // One byte short, the last record is incomplete. Nothing of the block may be kept, which
        // the final count confirms.
        EXPECT_FALSE(export_api_ppcc_data_dt_data_callback(
            0xc5000001, 1, ctx->schema_id, 77, static_cast<uint32_t>(block.size() - 1), block.data()));
    });
    EXPECT_NE(out.find("[ExportAPI][PPCC] [export_api_ppcc_data_dt_data_callback] ERROR copying buffer"),
              std::string::npos)
        << out;
    // The received record reached a data file of the source.
    finalize_ppcc_plugin();
    // Picks out the record by its size and by the value 5 of cnp_sent at byte 51. Exactly one
    // match means that the whole block was stored once and the cut one not at all.
    size_t received = 0;
    for (const auto& e :
         fabprobe_test::ReadEvents(Folder(), [this](uint16_t t) { return sizes_.count(t) ? sizes_[t] : 0; }))
        if (e.bytes.size() == sizeof(ppcc_stats_query_data_t) &&
            fabprobe::Load<uint64_t>(e.bytes.data(), 51) == 5)
            ++received;
    EXPECT_EQ(received, 1u);
}

} // namespace
