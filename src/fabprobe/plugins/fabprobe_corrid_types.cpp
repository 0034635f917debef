// The GPU-interconnect event types: eleven fixed tables and four types
// generated at start from field metadata (a header and per-index entries
// repeated), declared in the order the data files and peers expect.
#include <cstdio>
#include <cstring>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"

namespace {

constexpr char kTag[] = "[ExportAPI][CorridData]";

using F = zur_api_event_field_info_t;
// Each row gives the field name, an empty text, the type name, the counting mode and the array
// length, in that order. The two GID fields are char arrays of 36, while the other rows hold one
// value each. The rows are declared in the order they stand here, and crd_record_size() reports
// the size of crd_class_port_info_t for this type.
const F kClassPortInfo[] = {{"timestamp", "", "timestamp", 0, 1},   {"node_guid", "", "uint64_t", 0, 1},
                            {"CapMsk", "", "uint16_t", 0, 1},       {"ClassVersion", "", "uint8_t", 0, 1},
                            {"BaseVersion", "", "uint8_t", 0, 1},   {"RespTimeValue", "", "uint8_t", 0, 1},
                            {"CapMsk2", "", "uint32_t", 0, 1},      {"RedirectGID", "", "char", 0, 36},
                            {"RedirectFL", "", "uint32_t", 0, 1},   {"RedirectSL", "", "uint8_t", 0, 1},
                            {"RedirectTC", "", "uint8_t", 0, 1},    {"RedirectPKey", "", "uint16_t", 0, 1},
                            {"RedirectLID", "", "uint16_t", 0, 1},  {"RedirectQP", "", "uint32_t", 0, 1},
                            {"RedirectQKey", "", "uint32_t", 0, 1}, {"TrapGID", "", "char", 0, 36},
                            {"TrapFL", "", "uint32_t", 0, 1},       {"TrapSL", "", "uint8_t", 0, 1},
                            {"TrapTC", "", "uint8_t", 0, 1},        {"TrapPKey", "", "uint16_t", 0, 1},
                            {"TrapLID", "", "uint16_t", 0, 1},      {"TrapQP", "", "uint32_t", 0, 1},
                            {"TrapHL", "", "uint8_t", 0, 1},        {"TrapQKey", "", "uint32_t", 0, 1}};
// Of the names in kIndex this table has node_guid and port_num, so those two serve as its indexes.
// Renaming either one here would silently drop it from the index, because names that do not match
// are skipped.
const F kHbfConfig[] = {{"timestamp", "", "timestamp", 0, 1},         {"node_guid", "", "uint64_t", 0, 1},
                        {"port_num", "", "uint16_t", 0, 1},           {"hash_type", "", "uint8_t", 0, 1},
                        {"packet_hash_bitmask", "", "uint8_t", 0, 1}, {"seed", "", "uint32_t", 0, 1},
                        {"fields_enable", "", "uint64_t", 0, 1}};
const F kReductionPortInfo[] = {{"timestamp", "", "timestamp", 0, 1},
                                {"node_guid", "", "uint64_t", 0, 1},
                                {"port_num", "", "uint16_t", 0, 1},
                                {"port_direction_is_up", "", "uint8_t", 0, 1},
                                {"exclude_include_self", "", "uint8_t", 0, 1}};
// The eight mlid columns are written out by hand, not expanded by extract_fields(). Another column
// needs a new row here, and the record type behind crd_record_size() has to grow with it.
const F kMlidMonitors[] = {{"timestamp", "", "timestamp", 0, 1}, {"node_guid", "", "uint64_t", 0, 1},
                           {"port_num", "", "uint16_t", 0, 1},   {"mlid0", "", "uint16_t", 0, 1},
                           {"mlid1", "", "uint16_t", 0, 1},      {"mlid2", "", "uint16_t", 0, 1},
                           {"mlid3", "", "uint16_t", 0, 1},      {"mlid4", "", "uint16_t", 0, 1},
                           {"mlid5", "", "uint16_t", 0, 1},      {"mlid6", "", "uint16_t", 0, 1},
                           {"mlid7", "", "uint16_t", 0, 1}};
// There is no port column, so node_guid is the one name from kIndex that applies and records are
// told apart by node alone.
const F kReductionInfo[] = {{"timestamp", "", "timestamp", 0, 1},
                            {"node_guid", "", "uint64_t", 0, 1},
                            {"reduction_FDB_Cap", "", "uint16_t", 0, 1},
                            {"hbf_group_cap", "", "uint16_t", 0, 1},
                            {"reduction_fdb_top", "", "uint16_t", 0, 1},
                            {"num_of_up_ports", "", "uint16_t", 0, 1},
                            {"num_of_down_ports", "", "uint16_t", 0, 1},
                            {"mcto_timer", "", "uint8_t", 0, 1},
                            {"penalty_box_change_trap_disable", "", "uint8_t", 0, 1}};
// This table and kContainDrainPortState have the same types in the same order and differ only in
// the names of the last two fields. Both slots report the size of crd_contain_drain_t, so a change
// of layout in one table has to be made in the other as well.
const F kContainDrainInfo[] = {{"timestamp", "", "timestamp", 0, 1},
                               {"node_guid", "", "uint64_t", 0, 1},
                               {"port_guid", "", "uint64_t", 0, 1},
                               {"port_num", "", "uint16_t", 0, 1},
                               {"di_ingress_port_state", "", "uint8_t", 0, 1},
                               {"di_egress_port_state", "", "uint8_t", 0, 1}};
const F kContainDrainPortState[] = {{"timestamp", "", "timestamp", 0, 1},
                                    {"node_guid", "", "uint64_t", 0, 1},
                                    {"port_guid", "", "uint64_t", 0, 1},
                                    {"port_num", "", "uint16_t", 0, 1},
                                    {"dps_ingress_port_state", "", "uint8_t", 0, 1},
                                    {"dps_egress_port_state", "", "uint8_t", 0, 1}};
// This is the one fixed table with a block column, so here all four names in kIndex take effect:
// node_guid, port_guid, port_num and block.
const F kReductionCounters[] = {{"timestamp", "", "timestamp", 0, 1},
                                {"node_guid", "", "uint64_t", 0, 1},
                                {"port_guid", "", "uint64_t", 0, 1},
                                {"port_num", "", "uint16_t", 0, 1},
                                {"block", "", "uint32_t", 0, 1},
                                {"lean_pipe_select", "", "uint8_t", 0, 1},
                                {"mlid", "", "uint32_t", 0, 1},
                                {"incoming_good_mc_read_req_pkt", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_read_req_data", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_write_req_pkt", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_write_req_data", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_read_resp_pkt", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_read_resp_data", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_write_resp_pkt", "", "uint64_t", 0, 1},
                                {"incoming_good_mc_write_resp_data", "", "uint64_t", 0, 1},
                                {"generated_mc_read_resp_pkt", "", "uint64_t", 0, 1},
                                {"generated_mc_read_resp_data", "", "uint64_t", 0, 1},
                                {"generated_mc_write_resp_pkt", "", "uint64_t", 0, 1},
                                {"generated_mc_write_resp_data", "", "uint64_t", 0, 1},
                                {"dropped_pkt", "", "uint64_t", 0, 1},
                                {"trapped_pkt", "", "uint64_t", 0, 1},
                                {"crd_reduction_errors", "", "uint64_t", 0, 1},
                                {"crd_reduction_penalty_box_errors", "", "uint64_t", 0, 1},
                                {"port_nvr_local_alm_id_allocations", "", "uint64_t", 0, 1},
                                {"port_nvr_global_alm_id_allocations", "", "uint64_t", 0, 1}};
const F kFecMode[] = {{"timestamp", "", "timestamp", 0, 1},
                      {"node_guid", "", "uint64_t", 0, 1},
                      {"port_guid", "", "uint64_t", 0, 1},
                      {"port_num", "", "uint16_t", 0, 1},
                      {"CRD6FECModeSupported", "", "uint16_t", 0, 1},
                      {"CRD6FECModeEnabled", "", "uint16_t", 0, 1},
                      {"CRD7FECModeSupported", "", "uint16_t", 0, 1},
                      {"CRD7FECModeEnabled", "", "uint16_t", 0, 1}};
// Like kReductionInfo, this table is indexed by node_guid alone, since none of the other names in
// kIndex occurs in it.
const F kRoundingMode[] = {{"timestamp", "", "timestamp", 0, 1},       {"node_guid", "", "uint64_t", 0, 1},
                           {"native_8_bit", "", "uint8_t", 0, 1},      {"mixed_8_bit", "", "uint8_t", 0, 1},
                           {"native_16_bit", "", "uint8_t", 0, 1},     {"mixed_16_bit", "", "uint8_t", 0, 1},
                           {"deterministic_mode", "", "uint8_t", 0, 1}};
const F kPacketTypes[] = {{"timestamp", "", "timestamp", 0, 1},
                          {"node_guid", "", "uint64_t", 0, 1},
                          {"port_guid", "", "uint64_t", 0, 1},
                          {"port_num", "", "uint16_t", 0, 1},
                          {"port_rcv_ibg1_crd_pkts", "", "uint64_t", 0, 1},
                          {"port_rcv_ibg1_non_crd_pkts", "", "uint64_t", 0, 1},
                          {"port_rcv_ibg2_pkts", "", "uint64_t", 0, 1},
                          {"port_xmit_ibg1_crd_pkts", "", "uint64_t", 0, 1},
                          {"port_xmit_ibg1_non_crd_pkts", "", "uint64_t", 0, 1},
                          {"port_xmit_ibg2_pkts", "", "uint64_t", 0, 1}};

// Every type gets the same list; names a type lacks are skipped.
const char* const kIndex[] = {"node_guid", "port_guid", "port_num", "block"};

// One hand-written type together with the slot it is declared into. The pointers refer to string
// literals and to the constant tables above, so an entry owns nothing.
struct Fixed {
    const char* name;
    const F* fields;
    size_t count;
    uint8_t slot;
};
// The count comes from sizeof, so it follows the table when rows are added: kHbfConfig gives 7.
// This works only while the argument is the array itself, because for a pointer the division would
// yield an unrelated number.
#define CRD_FIXED(name, fields, slot)                                                                        \
    {                                                                                                        \
        name, fields, sizeof(fields) / sizeof(fields[0]), slot                                               \
    }
// Entries are declared from top to bottom, and that order is not the slot order. In kSizes the
// anycast and penalty box types stand between FEC mode and rounding mode, whereas here rounding
// mode follows FEC mode directly and the generated types come after the whole table. Moving an
// entry changes the declaration order even though its slot stays the same.
const Fixed kFixed[] = {
    CRD_FIXED("crd_class_port_info", kClassPortInfo, CRD_CLASS_PORT_INFO),
    CRD_FIXED("crd_hbf_config", kHbfConfig, CRD_HBF_CONFIG),
    CRD_FIXED("crd_reduction_port_info", kReductionPortInfo, CRD_REDUCTION_PORT_INFO),
    CRD_FIXED("crd_reduction_config_mlid_monitors", kMlidMonitors, CRD_REDUCTION_CONFIG_MLID_MONITORS),
    CRD_FIXED("crd_reduction_info", kReductionInfo, CRD_REDUCTION_INFO),
    CRD_FIXED("crd_contain_drain_info", kContainDrainInfo, CRD_CONTAIN_DRAIN_INFO),
    CRD_FIXED("crd_contain_drain_port_state", kContainDrainPortState, CRD_CONTAIN_DRAIN_PORT_STATE),
    CRD_FIXED("crd_reduction_counters", kReductionCounters, CRD_REDUCTION_COUNTERS),
    CRD_FIXED("crd_fec_mode", kFecMode, CRD_FEC_MODE),
    CRD_FIXED("crd_reduction_rounding_mode", kRoundingMode, CRD_REDUCTION_ROUNDING_MODE),
    CRD_FIXED("crd_packet_types_counters", kPacketTypes, CRD_PACKET_TYPES_COUNTERS),
};
#undef CRD_FIXED

using Metadata = std::vector<FieldMetadata>;

// Steps 1 to 4 of one generated type.
bool BuildGenerated(F* fields, size_t expected, Metadata& metadata, const Metadata& header,
                    const Metadata& per_index, size_t repeat, const char* what, const char* event_name)
{
    // The header is appended, not assigned, and the later check compares the total size. The
    // caller must therefore pass an empty list, or the leftovers count as surplus fields and the
    // type is rejected.
    metadata.insert(metadata.end(), header.begin(), header.end());
    extract_fields(metadata, per_index, repeat);
    // The descriptor array has room for exactly the expected number of entries, and the next step
    // writes one per metadata entry without a bound of its own. Checking first keeps a wrong
    // repeat count from writing past the array; on a mismatch the descriptors stay unset.
    if (metadata.size() != expected) {
        fabprobe::Print("%s [ERROR] Unexpected Number of %s fields, expected: %zu, got: %zu", kTag, what,
                        expected, metadata.size());
        return false;
    }
    // Descriptors are filled only once the list is complete. They keep c_str() pointers into its
    // strings, and a push_back that reallocates the vector could leave those pointers dangling.
    create_crd_general_metadata_fields(fields, metadata, event_name);
    return true;
}

// The first three columns shared by the anycast, penalty box and forwarding types. A change here
// shifts the field count of all three, so their expected totals of 35, 899 and 116 would have to
// change too.
const Metadata kBlockHeader = {{"timestamp", "timestamp"}, {"node_guid", "uint64_t"}, {"block", "uint32_t"}};

// Declares one type into its slot; false when either call failed.
bool Declare(zur_api_context_t* context, zur_api_provider_t* provider, const char* name, const F* fields,
             size_t count, uint8_t slot)
{
    // The type is passed as a list of one, with the address of the local slot as the matching list
    // of one slot. Going one type at a time lets the caller stop at the first failure.
    const fabprobe::plugin::EventType type{name, fields, count, kIndex, sizeof(kIndex) / sizeof(kIndex[0])};
    return fabprobe::plugin::DeclareTypes(kTag, context, provider, &type, 1, &slot);
}

} // namespace

// Bytes in one record of the type in the given slot, or 0 for a slot out of range, so a caller can
// treat 0 as "no such type".
uint32_t crd_record_size(uint8_t slot)
{
    // Indexed by slot, so the entries must follow the numbering of the slot constants and not the
    // order of kFixed. An entry too many fails to compile, but a missing one at the end would
    // quietly become 0.
    static const uint32_t kSizes[CRD_SLOT_COUNT] = {sizeof(crd_class_port_info_t),
                                                    sizeof(crd_hbf_config_t),
                                                    sizeof(crd_reduction_port_info_t),
                                                    sizeof(crd_reduction_config_mlid_monitors_t),
                                                    sizeof(crd_reduction_info_t),
                                                    sizeof(crd_contain_drain_t),
                                                    sizeof(crd_contain_drain_t),
                                                    sizeof(crd_reduction_counters_t),
                                                    sizeof(crd_fec_mode_t),
                                                    sizeof(crd_anycast_lid_info_t),
                                                    sizeof(crd_penalty_box_info_t),
                                                    sizeof(crd_reduction_rounding_mode_t),
                                                    sizeof(crd_reduction_forwarding_t),
                                                    sizeof(crd_qos_config_vl_t),
                                                    sizeof(crd_packet_types_counters_t)};
    return slot < CRD_SLOT_COUNT ? kSizes[slot] : 0;
}

// Appends every per-index field in numbered copies, grouped by field and not by index. With
// anycast_lid and properties and a repeat of 16, the result is anycast_lid0 to anycast_lid15
// followed by properties0 to properties15. A repeat of 0 adds nothing. The two lists must be
// different objects, since growing the one being walked would invalidate the loop.
void extract_fields(Metadata& out, const Metadata& metadata, size_t repeat)
{
    for (const FieldMetadata& entry : metadata)
        for (size_t i = 0; i < repeat; ++i)
            out.push_back({entry.name + std::to_string(i), entry.type});
}

// Turns name and type pairs into descriptors with counting mode 0 and array length 1. The
// descriptors borrow the strings, so the metadata must stay alive and unchanged for as long as
// they are used. The array needs room for metadata.size() entries, which BuildGenerated() has
// checked beforehand.
void create_crd_general_metadata_fields(F* fields, const Metadata& metadata, const char* event_name)
{
    // Read once, on the first call, and shared by all generated types. Changing the variable later
    // in the process has no effect.
    static const bool debug = fabprobe::HostBool("ZUR_CRD_EXTENDED_SCHEMA_DEBUG", false);
    for (size_t k = 0; k < metadata.size(); ++k)
        fields[k] = {metadata[k].name.c_str(), "", metadata[k].type.c_str(), 0, 1};
    if (!debug) return;
    fabprobe::Print("%s ------DEBUG------", kTag);
    fabprobe::Print("%s %s schema %zu fields:", kTag, event_name, metadata.size());
    for (size_t k = 0; k < metadata.size(); ++k)
        fabprobe::Print("%s [%zu] %s %s", kTag, k, metadata[k].name.c_str(), metadata[k].type.c_str());
}

// Four header fields and three fields per index: with a repeat of 15 that makes 4 + 3 * 15 = 49.
// The names end in an underscore, so the copies read data_type_bitmask_0 to data_type_bitmask_14.
bool create_crd_qos_config_vl_fields(F* fields, size_t expected, Metadata& metadata, size_t repeat)
{
    return BuildGenerated(fields, expected, metadata,
                          {{"timestamp", "timestamp"},
                           {"node_guid", "uint64_t"},
                           {"port_guid", "uint64_t"},
                           {"port_num", "uint16_t"}},
                          {{"data_type_bitmask_", "uint16_t"},
                           {"disable_hoq_life_", "uint8_t"},
                           {"vl_buffer_weight_", "uint8_t"}},
                          repeat, "QOS Config VL", "crd_qos_config_vl");
}

// Three header fields and one per index: a repeat of 896 gives 3 + 896 = 899, named MLID0 to
// MLID895.
bool create_crd_penalty_box_fields(F* fields, size_t expected, Metadata& metadata, size_t repeat)
{
    return BuildGenerated(fields, expected, metadata, kBlockHeader, {{"MLID", "uint8_t"}}, repeat,
                          "penalty_box", "crd_penalty_box_info");
}

// Three header fields and two per index: a repeat of 16 gives 3 + 2 * 16 = 35.
bool create_crd_anycast_lid_fields(F* fields, size_t expected, Metadata& metadata, size_t repeat)
{
    return BuildGenerated(fields, expected, metadata, kBlockHeader,
                          {{"anycast_lid", "uint32_t"}, {"properties", "uint8_t"}}, repeat, "anycast_lid",
                          "crd_anycast_lid_info");
}

bool create_crd_reduction_forwarding_fields(F* fields, size_t expected, Metadata& metadata, size_t repeat)
{
    // The shared header is copied before mlid is added, so the other types built from it keep
    // their three fields. Here the total is 4 + 112 = 116, with mlid ahead of hbf_group_id0.
    Metadata header = kBlockHeader;
    header.push_back({"mlid", "uint32_t"});
    return BuildGenerated(fields, expected, metadata, header, {{"hbf_group_id", "uint16_t"}}, repeat,
                          "reduction_forwarding", "crd_reduction_forwarding");
}

// Declares all types on the context and returns false as soon as one declaration fails; types
// declared before that point are not undone here. A schema that could not be generated is less
// severe: that type is logged and left out, and the rest still goes ahead.
bool corrid_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    if (!context) {
        fabprobe::Print("%s Failed to initialize provider, ctx is uninitialized!", kTag);
        return false;
    }
    if (!provider || !provider->data) {
        fabprobe::Print("%s Failed to access provider->data - uninitialized!", kTag);
        return false;
    }
    // The descriptors point into the metadata lists, which live to the end.
    F anycast[35], penalty[899], forwarding[116], qos[49];
    // Each type has a list of its own, because BuildGenerated() appends and needs to start from an
    // empty one.
    Metadata anycast_md, penalty_md, forwarding_md, qos_md;
    // All four schemas are built before anything is declared, and each result is kept for later.
    // The number passed as expected, the array bound and the count used in the declaration are the
    // same figure written three times, so they must be changed together.
    const bool anycast_ok = create_crd_anycast_lid_fields(anycast, 35, anycast_md, 16);
    const bool penalty_ok = create_crd_penalty_box_fields(penalty, 899, penalty_md, 896);
    const bool forwarding_ok = create_crd_reduction_forwarding_fields(forwarding, 116, forwarding_md, 112);
    const bool qos_ok = create_crd_qos_config_vl_fields(qos, 49, qos_md, 15);

    for (const Fixed& t : kFixed)
        if (!Declare(context, provider, t.name, t.fields, t.count, t.slot)) return false;

    // Has the members of Fixed and also records whether the schema was built, so that a failed one
    // can be passed over at its place in the order.
    struct Generated {
        const char* name;
        const F* fields;
        size_t count;
        uint8_t slot;
        bool built;
    };
    const Generated block_types[] = {
        {"crd_anycast_lid_info", anycast, 35, CRD_ANYCAST_LID_INFO, anycast_ok},
        {"crd_penalty_box_info", penalty, 899, CRD_PENALTY_BOX_INFO, penalty_ok}};
    // Kept out of block_types because its declaration is optional. Its schema is built either way;
    // only the declaration depends on the switch.
    const Generated forwarding_type{"crd_reduction_forwarding", forwarding, 116, CRD_REDUCTION_FORWARDING,
                                    forwarding_ok};
    // Skipping is the default, so the variable must be set to false to get this type. When it is
    // skipped, crd_qos_config_vl is the 14th type declared instead of the 15th.
    const bool skip_forwarding =
        fabprobe::HostBool("ZUR_EXPORT_API_SKIP_CRD_REDUCTION_FORWARDING_TABLE", true);
    // Returns true for a schema that was not built, since false would end the whole
    // initialization. Only a declaration that was tried and failed gives false.
    auto declare = [&](const Generated& g) {
        if (!g.built) {
            fabprobe::Print("%s Failed to generate schema for %s, data will not be collected!", kTag, g.name);
            return true;
        }
        return Declare(context, provider, g.name, g.fields, g.count, g.slot);
    };
    for (const Generated& g : block_types)
        if (!declare(g)) return false;
    if (!skip_forwarding && !declare(forwarding_type)) return false;
    // The last declaration decides the result, as every earlier failure has already returned.
    return declare({"crd_qos_config_vl", qos, 49, CRD_QOS_CONFIG_VL, qos_ok});
}
