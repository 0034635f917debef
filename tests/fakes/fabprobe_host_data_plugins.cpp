// Script lines of the cable, switch and PCI data plug-ins' callbacks: the
// host's records built byte for byte (fabprobe_host_records.h) and handed
// to the library's entries, looked up by name in the loaded library.
//
//   cable [fields] [| module fields] [| flags fields]     on_cable_data2(port, 883, 41, 23 bytes)
//   cable_partner <guid>:<port> [both=1]                  on_cable_partner(port, partner, both)
//   cable_aggr <guid>:<port>[:<cage>] ...                 on_cable_aggregated_port(port, planes, n)
//   sw_temp|sw_mvcr <guid> <sensor> [fields]              MTMP (24 bytes), MVCR (16)
//   sw_fan <guid> <sensor> <speed>
//   sw_general|sw_info|sw_network|sw_msps <guid> [fields] MSGI (122), switch information (25),
//                                                         sw_network_t (98), MSPS (two blocks of 36)
//   pci <mpein|mpcnt|timers|lanes> <guid> <depth> <index> <node> [fields]  38, 98, 92, 104 bytes
// Fields as in the main script, at the offsets of the records' layouts.
#include <dlfcn.h>

#include <cstring>

#include "fakes/fabprobe_host.h"
#include "fakes/fabprobe_host_records.h"

namespace fabsweep {

namespace {

// Consecutive port handles of an aggregated port's planes: each with the
// aggregated port's system image GUID, number and node type, plane i with the counter
// block index i at offset 30 and its cage-manager flag at 62.
std::vector<uint8_t> PlaneHandles(const Record& aggregated, const std::vector<std::string>& planes)
{
    // The handles are appended without gaps, because the callback gets one pointer and a count.
    // Entry i starts at i times the size of a handle.
    std::vector<uint8_t> handles;
    for (size_t i = 0; i < planes.size(); ++i) {
        const auto parts = Split(planes[i], ':');
        Record plane =
            PortHandle(Number(parts[0]), static_cast<uint16_t>(parts.size() > 1 ? Number(parts[1]) : 0));
        // These copies overwrite whatever PortHandle put at the same offsets, so they have to come
        // after it.
        memcpy(plane.data() + 16, aggregated.data() + 16, 8);
        memcpy(plane.data() + 26, aggregated.data() + 26, 2);
        memcpy(plane.data() + 34, aggregated.data() + 34, 4);
        // The index follows the order of the words, not the port numbers: the first plane on the
        // line is block 0, the second block 1.
        plane.Put<uint32_t>(30, static_cast<uint32_t>(i));
        // Without a third part the byte stays as PortHandle left it. "<guid>:2:1" writes 1 there,
        // "<guid>:2" writes nothing.
        if (parts.size() > 2) plane.Put<uint8_t>(62, static_cast<uint8_t>(Number(parts[2])));
        handles.insert(handles.end(), plane.data(), plane.data() + plane.size());
    }
    return handles;
}

// F is deduced from the caller's pointer variable, so a signature is spelled once, where that
// variable is declared, and must match the library's entry. On failure the pointer is null and
// *error names the entry; callers then return true, since the line was theirs.
template <typename F> bool Entry(const Entries& e, const char* name, F*& entry, std::string* error)
{
    // With no library handle the search covers the global symbol scope of the process.
    entry = reinterpret_cast<F*>(dlsym(e.library ? e.library : RTLD_DEFAULT, name));
    if (!entry) *error = std::string("missing entry ") + name;
    return entry != nullptr;
}

// The words split at "|": the fields of each record in turn.
std::vector<std::vector<std::string>> Parts(const std::vector<std::string>& words, size_t from)
{
    // Starts with one empty part, so the result is never empty and an empty stretch keeps its
    // place. "cable A=1 | | B=2" gives {A=1}, {} and {B=2}, which leaves the module record without
    // fields and puts B into the flags record.
    std::vector<std::vector<std::string>> parts(1);
    for (size_t i = from; i < words.size(); ++i) {
        if (words[i] == "|")
            parts.emplace_back();
        else
            parts.back().push_back(words[i]);
    }
    return parts;
}

// Starts at field 0 because Parts has already dropped the command word. The other commands pass
// their whole line to PutFields with the index of the first field.
bool Build(Record& r, const std::vector<std::string>& fields, std::string* error)
{
    return PutFields(r, fields, 0, error);
}

// Looks up the entry before parsing anything, so a missing entry is reported ahead of a bad field.
// The callback runs only once all the given parts have been written without error.
bool Cable(const Entries& e, const Record& port, const std::vector<std::string>& w, std::string* error)
{
    void (*f)(const void*, const void*, const void*, const void*) = nullptr;
    if (!Entry(e, "on_cable_data2", f, error)) return true;
    // All three records exist at full size even when the line gives fewer parts, so the callback
    // gets three valid pointers every time.
    Record records[3] = {Record(sizeof(HostCableRecord)), Record(sizeof(HostModuleRecord)),
                         Record(sizeof(HostModuleFlagsRecord))};
    const auto parts = Parts(w, 1);
    // Must stay ahead of the loop below, which indexes the three-element array by part number.
    if (parts.size() > 3) {
        *error = "more than three cable records";
        return true;
    }
    for (size_t i = 0; i < parts.size(); ++i)
        if (!Build(records[i], parts[i], error)) return true;
    f(port.data(), records[0].data(), records[1].data(), records[2].data());
    return true;
}

// A partner written without ":<port>" gets port number 0.
bool CablePartner(const Entries& e, const Record& port, const std::vector<std::string>& w, std::string* error)
{
    void (*f)(const void*, const void*, bool) = nullptr;
    if (!Entry(e, "on_cable_partner", f, error)) return true;
    if (w.size() < 2) {
        *error = "cable_partner needs <guid>:<port>";
        return true;
    }
    const auto parts = Split(w[1], ':');
    const Record partner =
        PortHandle(Number(parts[0]), static_cast<uint16_t>(parts.size() > 1 ? Number(parts[1]) : 0));
    const auto opt = Options(w, 2);
    // The count test guards at(), which throws for a key that is absent. Leaving out both=
    // therefore means false.
    f(port.data(), partner.data(), opt.count("both") && Number(opt.at("both")) != 0);
    return true;
}

// The words after the command are the planes. With none of them the callback still runs, with a
// null pointer and a count of 0.
bool CableAggregated(const Entries& e, const Record& port, const std::vector<std::string>& w,
                     std::string* error)
{
    void (*f)(const void*, const void*, uint64_t) = nullptr;
    if (!Entry(e, "on_cable_aggregated_port", f, error)) return true;
    const std::vector<std::string> planes(w.begin() + 1, w.end());
    // Has to be a named local: the callback reads through handles.data(), so the bytes must live
    // until the call returns.
    const std::vector<uint8_t> handles = PlaneHandles(port, planes);
    f(port.data(), handles.empty() ? nullptr : handles.data(), planes.size());
    return true;
}

// Sensor commands carry a GUID and a sensor index and pass a packed handle; the others carry a
// GUID alone and pass it by value. Returns false when the word after "sw_" matches neither group,
// leaving the line unclaimed.
bool Switch(const Entries& e, const std::vector<std::string>& w, std::string* error)
{
    const std::string& c = w[0];
    if (w.size() < 2) {
        *error = c + " needs a GUID";
        return true;
    }
    const uint64_t guid = Number(w[1]);
    if (c == "sw_temp" || c == "sw_mvcr" || c == "sw_fan") {
        if (w.size() < 3) {
            *error = c + " needs a sensor index";
            return true;
        }
        // The index is cut to one byte, so 300 would arrive as 44.
        const HostSensor sensor{guid, static_cast<uint8_t>(Number(w[2]))};
        if (c == "sw_fan") {
            void (*f)(const void*, int32_t) = nullptr;
            if (!Entry(e, "on_switch_fan_data", f, error)) return true;
            // The fan entry takes the speed as a plain number instead of a record, and a line
            // without a speed sends 0.
            f(&sensor, static_cast<int32_t>(w.size() > 3 ? Number(w[3]) : 0));
            return true;
        }
        void (*f)(const void*, const void*) = nullptr;
        const bool temp = c == "sw_temp";
        if (!Entry(e, temp ? "on_switch_temperature" : "on_switch_mvcr", f, error)) return true;
        Record r(temp ? sizeof(HostMtmp) : sizeof(HostMvcr));
        // Fields start at word 3, after the command, the GUID and the sensor index.
        if (!PutFields(r, w, 3, error)) return true;
        f(&sensor, r.data());
        return true;
    }
    struct Kind {
        const char* command;
        const char* entry;
        size_t size;
    };
    // Sizes come from the packed structs, so a layout change there also changes how many bytes are
    // sent here.
    static const Kind kKinds[] = {{"sw_general", "on_switch_general", sizeof(HostMsgi)},
                                  {"sw_info", "on_switch", sizeof(HostSwitchInfo)},
                                  {"sw_network", "on_switch_network", sizeof(HostSwitchNetwork)},
                                  {"sw_msps", "on_switch_msps", sizeof(HostMsps)}};
    for (const Kind& k : kKinds) {
        if (c != k.command) continue;
        void (*f)(uint64_t, const void*) = nullptr;
        if (!Entry(e, k.entry, f, error)) return true;
        Record r(k.size);
        // These commands have no sensor index, so their fields start one word earlier, at 2.
        if (!PutFields(r, w, 2, error)) return true;
        f(guid, r.data());
        return true;
    }
    return false;
}

// Unlike Switch, this never returns false: the word "pci" alone claims the line, so an unknown
// register is an error and is not passed on.
bool Pci(const Entries& e, const std::vector<std::string>& w, std::string* error)
{
    struct Kind {
        const char* name;
        const char* entry;
        size_t size;
    };
    static const Kind kKinds[] = {{"mpein", "on_pci_mpein", sizeof(HostMpein)},
                                  {"mpcnt", "on_pci_mpcnt", sizeof(HostMpcnt)},
                                  {"timers", "on_pci_timers", sizeof(HostPciTimers)},
                                  {"lanes", "on_pci_lanes", sizeof(HostPciLanes)}};
    // Six words are "pci" plus the five positional ones, which makes 6 the index of the first
    // field further down.
    if (w.size() < 6) {
        *error = "pci needs <register> <guid> <depth> <index> <node>";
        return true;
    }
    for (const Kind& k : kKinds) {
        if (w[1] != k.name) continue;
        void (*f)(const void*, const void*) = nullptr;
        if (!Entry(e, k.entry, f, error)) return true;
        // Initialised by position, so the word order <guid> <depth> <index> <node> has to match
        // the member order of HostPciSource. The last three are cut to a byte.
        const HostPciSource src{Number(w[2]), static_cast<uint8_t>(Number(w[3])),
                                static_cast<uint8_t>(Number(w[4])), static_cast<uint8_t>(Number(w[5]))};
        Record r(k.size);
        if (!PutFields(r, w, 6, error)) return true;
        f(&src, r.data());
        return true;
    }
    *error = "unknown PCI register " + w[1];
    return true;
}

// Routes a line by its first word. False means the line belongs to someone else, and true covers
// success as well as failure with *error set.
bool DataPluginLine(const Entries& e, const Record& port, const std::vector<std::string>& w,
                    std::string* error)
{
    const std::string& c = w[0];
    if (c == "cable") return Cable(e, port, w, error);
    if (c == "cable_partner") return CablePartner(e, port, w, error);
    if (c == "cable_aggr") return CableAggregated(e, port, w, error);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (c.rfind("sw_", 0) == 0) return Switch(e, w, error);
    if (c == "pci") return Pci(e, w, error);
    return false;
}

[[maybe_unused]] const bool kRegistered = AddLineHandler(DataPluginLine);

} // namespace

} // namespace fabsweep
