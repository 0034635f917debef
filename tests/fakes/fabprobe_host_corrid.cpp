// Script lines of the GPU-interconnect plug-in's callbacks: the tool's
// records built by fabprobe_host_corrid.h (value k of a record is
// <base> + k) and handed to the entries looked up in the loaded library.
//
//   crd <node callback> <guid> <base>                       (guid, record)
//   crd <port callback> <base> [block=<n>] [layout=<n>]      (current port handle, record[, layout])
//   crd <block callback> <guid> <block> <base> [mlid=<n>]    (guid, block[, mlid], record)
// Callbacks are named without their "on_corrid_" prefix.
#include <dlfcn.h>

#include <map>

#include "fakes/fabprobe_host.h"
#include "fakes/fabprobe_host_corrid.h"

namespace fabsweep {

namespace {

// Decides two things for a callback: how many words its script line needs, and which function
// signature the looked-up entry is cast to. The contain-drain kind differs from the port kind only
// in its trailing layout byte.
enum class Kind { kNode, kPort, kContainDrain, kBlock, kForwarding };

struct Callback {
    Kind kind;
    Record (*build)(uint32_t base);
};

// Built on the first call and shared afterwards. The keys lack the prefix that CorridLine puts
// back for the lookup, and both contain_drain entries share one builder because their records have
// the same bytes.
const std::map<std::string, Callback>& Callbacks()
{
    static const std::map<std::string, Callback> table = {
        {"class_port_info", {Kind::kNode, corrid::ClassPortInfo}},
        {"reduction_info", {Kind::kNode, corrid::ReductionInfo}},
        {"reduction_rounding_mode", {Kind::kNode, corrid::RoundingMode}},
        {"hbf_config", {Kind::kPort, corrid::HbfConfig}},
        {"reduction_port_info", {Kind::kPort, corrid::ReductionPortInfo}},
        {"reduction_config_mlid_monitors", {Kind::kPort, corrid::MlidMonitors}},
        {"reduction_counters", {Kind::kPort, corrid::ReductionCounters}},
        {"fec_mode", {Kind::kPort, corrid::FecMode}},
        {"qos_config_vl", {Kind::kPort, corrid::QosConfig}},
        {"packet_types_counters", {Kind::kPort, corrid::PacketTypes}},
        {"contain_drain_info", {Kind::kContainDrain, corrid::ContainDrain}},
        {"contain_drain_port_state", {Kind::kContainDrain, corrid::ContainDrain}},
        {"penalty_box_config", {Kind::kBlock, corrid::PenaltyBox}},
        {"anycast_lid_info", {Kind::kBlock, corrid::AnycastLids}},
        {"reduction_forwarding", {Kind::kForwarding, corrid::Forwarding}},
    };
    return table;
}

// Returns false only when the line is not a crd line. Every failure after that returns true with
// *error set, so the return value says who owns the line and not whether it worked.
bool CorridLine(const Entries& e, const Record& port, const std::vector<std::string>& w, std::string* error)
{
    if (w[0] != "crd") return false;
    // The size test comes first, so a bare "crd" ends up in the unknown-callback branch without
    // reading w[1].
    auto it = w.size() >= 2 ? Callbacks().find(w[1]) : Callbacks().end();
    if (it == Callbacks().end()) {
        *error = "unknown GPU-interconnect callback: " + (w.size() >= 2 ? w[1] : std::string());
        return true;
    }
    const std::string name = "on_corrid_" + w[1];
    void* entry = dlsym(e.library ? e.library : RTLD_DEFAULT, name.c_str());
    if (!entry) {
        *error = "missing entry " + name;
        return true;
    }
    const Kind kind = it->second.kind;
    // The count includes "crd" and the callback name, and the base is the last required word. "crd
    // hbf_config 100" needs 3 and takes the base from w[2]; a block line needs 5 and takes it from
    // w[4].
    const size_t need = kind == Kind::kNode ? 4 : kind == Kind::kBlock || kind == Kind::kForwarding ? 5 : 3;
    if (w.size() < need) {
        *error = "too few words: crd " + w[1];
        return true;
    }
    const auto opt = Options(w, need);
    // An option left out counts as 0, which is how mlid and layout get their defaults.
    auto option = [&](const char* key) { return opt.count(key) ? Number(opt.at(key)) : 0; };
    const Record record = it->second.build(static_cast<uint32_t>(Number(w[need - 1])));
    using V = const void*;
    // dlsym returns an untyped pointer, so the compiler cannot check these casts. Each one has to
    // match the plug-in's real parameter list exactly.
    switch (kind) {
    case Kind::kNode: reinterpret_cast<void (*)(uint64_t, V)>(entry)(Number(w[2]), record.data()); break;
    case Kind::kPort:
    case Kind::kContainDrain: {
        // Works on a copy, so block= affects this call alone and the current port stays as it was
        // for later script lines.
        Record handle = port;
        if (opt.count("block")) handle.Put<uint32_t>(30, static_cast<uint32_t>(option("block")));
        if (kind == Kind::kPort)
            reinterpret_cast<void (*)(V, V)>(entry)(handle.data(), record.data());
        else
            reinterpret_cast<void (*)(V, V, uint8_t)>(entry)(handle.data(), record.data(),
                                                             static_cast<uint8_t>(option("layout")));
        break;
    }
    case Kind::kBlock:
        reinterpret_cast<void (*)(uint64_t, uint32_t, V)>(entry)(
            Number(w[2]), static_cast<uint32_t>(Number(w[3])), record.data());
        break;
    case Kind::kForwarding:
        reinterpret_cast<void (*)(uint64_t, uint32_t, uint32_t, V)>(entry)(
            Number(w[2]), static_cast<uint32_t>(Number(w[3])), static_cast<uint32_t>(option("mlid")),
            record.data());
        break;
    }
    return true;
}

// Initialising this constant registers the handler, so nothing else has to name CorridLine.
[[maybe_unused]] const bool kRegistered = AddLineHandler(CorridLine);

} // namespace

} // namespace fabsweep
