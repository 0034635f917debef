#include "fakes/fabprobe_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

bool get_bool_from_env(const char* name, bool default_value)
{
    const char* value = name ? getenv(name) : nullptr;
    if (!value || !*value) return default_value;
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(value[0])));
    return c == '1' || c == 't' || c == 'y';
}

int get_int_from_env(const char* name, int default_value)
{
    const char* value = name ? getenv(name) : nullptr;
    if (!value || !*value) return default_value;
    char* end = nullptr;
    const long parsed = strtol(value, &end, 10);
    return end == value ? default_value : static_cast<int>(parsed);
}

namespace fabsweep {

void Record::PutText(size_t offset, const std::string& text, size_t width)
{
    memset(bytes_.data() + offset, 0, width);
    memcpy(bytes_.data() + offset, text.data(), text.size() < width ? text.size() : width);
}

Record PortHandle(uint64_t node_guid, uint16_t port_num, uint32_t node_type, uint32_t node_type_ext,
                  uint32_t port_type, const std::string& description, const std::string& host)
{
    Record r(259);
    r.Put<uint64_t>(0, node_guid);
    r.Put<uint64_t>(8, node_guid + 0x1000 + port_num);
    r.Put<uint16_t>(24, port_num);
    r.Put<uint16_t>(28, static_cast<uint16_t>(port_num + 100));
    r.Put<uint32_t>(34, node_type);
    r.Put<uint32_t>(38, node_type_ext);
    r.Put<uint32_t>(42, port_type);
    r.PutText(63, description, 64);
    r.PutText(127, host, 64);
    return r;
}

Record GeneralInfoRecord()
{
    Record r(96);
    r.Put<uint16_t>(0, 0x1021);
    r.Put<uint16_t>(2, 0x00a0);
    r.Put<uint8_t>(5, 7);
    r.Put<uint32_t>(24, 123456);
    r.Put<uint32_t>(36, 42);
    r.Put<uint16_t>(40, 0x2025);
    r.Put<uint8_t>(42, 0x27);
    r.Put<uint8_t>(43, 0x11);
    r.Put<uint8_t>(44, 0x30);
    r.Put<uint8_t>(45, 0x14);
    r.PutText(46, "PSID_0123456789X", 16);
    r.Put<uint32_t>(64, 9);
    r.Put<uint32_t>(68, 28);
    r.Put<uint32_t>(72, 41);
    r.Put<uint32_t>(76, 1000);
    r.Put<uint8_t>(84, 3);
    r.Put<uint8_t>(85, 2);
    r.Put<uint8_t>(86, 1);
    return r;
}

namespace {

const char* const kRecordCallbacks[] = {"on_port_counters",
                                        "on_port_extended_speeds",
                                        "on_port_extended_speeds_fec",
                                        "on_port_extended_speeds_rsfec",
                                        "on_port_calc_counters",
                                        "on_port_llr_statistics",
                                        "on_rn_counters",
                                        "on_hbf_counters",
                                        "on_port_fast_recovery",
                                        "on_port_recovery_policy_cntrs",
                                        "on_ppcnt_recovery_counters",
                                        "on_port_general_counters",
                                        "on_brsk_counters_page0",
                                        "on_brsk_counters_page1",
                                        "on_brsk_counters_page255",
                                        "on_tessel_pm_counters",
                                        "on_pmdr",
                                        "on_ptys",
                                        "on_pphcr",
                                        "on_pprm",
                                        "on_arhc",
                                        "on_arhr",
                                        "on_operation_info",
                                        "on_link_down_info",
                                        "on_link_up_info",
                                        "on_plr_counters",
                                        "on_plu_general_tracer_page",
                                        "on_plu_latched_counters_page",
                                        "on_data_phy_cntrs",
                                        "on_data_phy_stats",
                                        "on_data_phy_ib_general_cntrs",
                                        "on_pemi_temperature_samples",
                                        "on_pemi_pam4_samples",
                                        "on_pemi_pre_fec_ber_samples",
                                        "on_pemi_ferc_samples",
                                        "on_pemi_laser_source_essential",
                                        "on_pemi_laser_source_advanced",
                                        "on_pemi_pre_fec_ber_properties"};
// Callbacks of a port, an integer (module kind, flags, status opcode) and a record.
const char* const kKindCallbacks[] = {"on_pemi_module_status_samples", "on_pemi_snr_samples",
                                      "on_pemi_laser_monitors_samples", "on_pemi_module_status_properties",
                                      "on_trouble_shooting"};
// Callbacks of a port, a register header and this many page records.
const std::pair<const char*, int> kRegisterCallbacks[] = {
    {"on_slrip", 1},     {"on_slrp", 2},      {"on_sllm", 2},           {"on_slrg", 3},
    {"on_sltr_pnd", 1},  {"on_sltr_pnd2", 1}, {"on_sltr_pnd_part2", 1}, {"on_sltr_pnd_part2_2", 1},
    {"on_sltr_npnd", 1}, {"on_sltp", 4}};

} // namespace

uint64_t Number(const std::string& text)
{
    return strtoull(text.c_str(), nullptr, 0);
}

std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t from)
{
    std::map<std::string, std::string> options;
    for (size_t i = from; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq != std::string::npos) options[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return options;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Fields "<offset>:<type>=<value>" among the words.
bool PutFields(Record& record, const std::vector<std::string>& words, size_t from, std::string* error)
{
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t colon = w.find(':');
        const size_t eq = w.find('=');
        if (colon == std::string::npos || eq == std::string::npos || eq < colon) continue;
        const size_t offset = Number(w.substr(0, colon));
        const std::string type = w.substr(colon + 1, eq - colon - 1);
        const std::string value = w.substr(eq + 1);
        const size_t width = type == "u8"    ? 1
                             : type == "u16" ? 2
                             : type == "u32" ? 4
                             : type == "s"   ? value.size()
                                             : 8;
        if (offset + width > record.size()) {
            *error = "field beyond the record: " + w;
            return false;
        }
        if (type == "u8")
            record.Put<uint8_t>(offset, static_cast<uint8_t>(Number(value)));
        else if (type == "u16")
            record.Put<uint16_t>(offset, static_cast<uint16_t>(Number(value)));
        else if (type == "u32")
            record.Put<uint32_t>(offset, static_cast<uint32_t>(Number(value)));
        else if (type == "u64")
            record.Put<uint64_t>(offset, Number(value));
        else if (type == "f64")
            record.Put<double>(offset, strtod(value.c_str(), nullptr));
        else if (type == "s")
            record.PutText(offset, value, width);
        else {
            *error = "unknown field type: " + w;
            return false;
        }
    }
    return true;
}

namespace {

std::vector<LineHandler>& Handlers()
{
    static std::vector<LineHandler> handlers;
    return handlers;
}

} // namespace

bool AddLineHandler(LineHandler handler)
{
    Handlers().push_back(handler);
    return true;
}

bool Entries::Resolve(void* handle, std::string* error)
{
    auto get = [&](const char* name, auto& slot) {
        void* address = dlsym(handle, name);
        if (!address && error->empty()) *error = std::string("missing entry ") + name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    error->clear();
    library = handle;
    get("telemetry_init_plugins", telemetry_init_plugins);
    get("telemetry_init_iter_plugins", telemetry_init_iter_plugins);
    get("telemetry_export_plugins", telemetry_export_plugins);
    get("telemetry_finalize_plugins", telemetry_finalize_plugins);
    get("export_api_check_restart_file", export_api_check_restart_file);
    for (const char* name : kRecordCallbacks) {
        void (*callback)(const void*, const void*) = nullptr;
        get(name, callback);
        record_callbacks[name] = callback;
    }
    for (const char* name : kKindCallbacks) {
        void (*callback)(const void*, int, const void*) = nullptr;
        get(name, callback);
        kind_callbacks[name] = callback;
    }
    for (const auto& [name, pages] : kRegisterCallbacks) {
        void* address = dlsym(handle, name);
        if (!address && error->empty()) *error = std::string("missing entry ") + name;
        register_callbacks[name] = {address, pages};
    }
    get("on_port_counters_extended", on_port_counters_extended);
    get("on_port_rcv_error_details", on_port_rcv_error_details);
    get("on_port_xmit_discard_details", on_port_xmit_discard_details);
    get("on_port_extended_speeds_extra", on_port_extended_speeds_extra);
    get("on_phy_ber_params", on_phy_ber_params);
    get("on_port_recovery_policy_config", on_port_recovery_policy_config);
    get("on_port_per_vl_ext", on_port_per_vl_ext);
    get("on_mad_stats", on_mad_stats);
    get("on_aggregated_port", on_aggregated_port);
    get("on_general_info", on_general_info);
    get("on_mgir", on_mgir);
    get("on_mrcs", on_mrcs);
    get("on_port_temperature", on_port_temperature);
    get("on_phy_hierarchy", on_phy_hierarchy);
    get("on_chassis_info", on_chassis_info);
    // The four switch entries keep C++ linkage: their names carry the types.
    get("_Z19on_port_switch_mvcrmPK14port_info_mvcr", on_port_switch_mvcr);
    get("_Z19on_port_switch_mspsmPK14port_info_msps", on_port_switch_msps);
    get("_Z26on_port_switch_temperaturemPK14port_info_mtmp", on_port_switch_temperature);
    get("_Z22on_port_switch_generalmPK8msgi_reg", on_port_switch_general);
    return error->empty();
}

bool RunScript(const Entries& e, const std::vector<std::string>& lines, std::string* error)
{
    PluginsConfig config;
    Record port = PortHandle(0, 0);
    std::vector<TimingRecord> timings;
    for (const std::string& line : lines) {
        const std::vector<std::string> w = Split(line, ' ');
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& c = w[0];
        const auto opt = Options(w, 1);
        auto flag = [&](const char* key) {
            return static_cast<uint8_t>(opt.count(key) ? Number(opt.at(key)) : 0);
        };
        if (c == "start" || c == "again") {
            if (c == "start") {
                config.enable_cable = flag("cable");
                config.enable_switch = flag("switch");
                config.enable_pci = flag("pci");
                config.enable_ppcc = flag("ppcc");
                config.enable_corrid = flag("corrid");
            }
            e.telemetry_init_plugins(&config);
        } else if (c == "iter" && w.size() >= 2) {
            Scope scope;
            if (opt.count("scope"))
                for (const std::string& node : Split(opt.at("scope"), ',')) {
                    const auto parts = Split(node, ':');
                    auto& ports = scope[Number(parts[0])];
                    if (parts.size() > 1)
                        for (const std::string& p : Split(parts[1], '/'))
                            ports.push_back(static_cast<uint16_t>(Number(p)));
                }
            e.telemetry_init_iter_plugins(&config, Number(w[1]), scope);
        } else if (c == "port") {
            port =
                PortHandle(Number(opt.count("guid") ? opt.at("guid") : "0"),
                           static_cast<uint16_t>(Number(opt.count("port") ? opt.at("port") : "0")),
                           static_cast<uint32_t>(opt.count("type") ? Number(opt.at("type")) : 1),
                           static_cast<uint32_t>(Number(opt.count("ext") ? opt.at("ext") : "0")),
                           static_cast<uint32_t>(Number(opt.count("ptype") ? opt.at("ptype") : "0")),
                           opt.count("desc") ? opt.at("desc") : "", opt.count("host") ? opt.at("host") : "");
            if (opt.count("sysimg")) port.Put<uint64_t>(16, Number(opt.at("sysimg")));
            if (opt.count("aport")) port.Put<uint16_t>(26, static_cast<uint16_t>(Number(opt.at("aport"))));
            if (opt.count("cage")) port.Put<uint8_t>(62, static_cast<uint8_t>(Number(opt.at("cage"))));
            if (opt.count("pname")) port.PutText(191, opt.at("pname"), 50);
        } else if (c == "rec" && w.size() >= 3) {
            auto it = e.record_callbacks.find(w[1]);
            if (it == e.record_callbacks.end() || !it->second) {
                *error = "unknown callback " + w[1];
                return false;
            }
            Record r(Number(w[2]));
            if (!PutFields(r, w, 3, error)) return false;
            it->second(port.data(), r.data());
        } else if (c == "krec" && w.size() >= 4) {
            auto it = e.kind_callbacks.find(w[1]);
            if (it == e.kind_callbacks.end() || !it->second) {
                *error = "unknown callback " + w[1];
                return false;
            }
            Record r(Number(w[3]));
            if (!PutFields(r, w, 4, error)) return false;
            it->second(port.data(), static_cast<int>(Number(w[2])), r.data());
        } else if (c == "reg" && w.size() >= 3) {
            auto it = e.register_callbacks.find(w[1]);
            if (it == e.register_callbacks.end() || !it->second.first) {
                *error = "unknown callback " + w[1];
                return false;
            }
            // "<header size> [fields] | <page size> [fields] | ...", size 0 a null page.
            std::vector<Record> records;
            std::vector<std::string> part = {""};
            for (size_t i = 2; i <= w.size(); ++i) {
                if (i < w.size() && w[i] != "|") {
                    part.push_back(w[i]);
                    continue;
                }
                if (part.size() < 2) {
                    *error = "a record without a size: " + line;
                    return false;
                }
                records.emplace_back(Number(part[1]));
                if (!PutFields(records.back(), part, 2, error)) return false;
                part = {""};
            }
            if (static_cast<int>(records.size()) != it->second.second + 1) {
                *error = "wrong page count: " + line;
                return false;
            }
            const void* p[5] = {};
            for (size_t i = 0; i < records.size(); ++i)
                p[i] = records[i].size() ? records[i].data() : nullptr;
            using V = const void*;
            void* f = it->second.first;
            switch (it->second.second) {
            case 1: reinterpret_cast<void (*)(V, V, V)>(f)(port.data(), p[0], p[1]); break;
            case 2: reinterpret_cast<void (*)(V, V, V, V)>(f)(port.data(), p[0], p[1], p[2]); break;
            case 3: reinterpret_cast<void (*)(V, V, V, V, V)>(f)(port.data(), p[0], p[1], p[2], p[3]); break;
            default:
                reinterpret_cast<void (*)(V, V, V, V, V, V)>(f)(port.data(), p[0], p[1], p[2], p[3], p[4]);
            }
        } else if (c == "ext" && w.size() >= 2) {
            Record r(Number(w[1]));
            if (!PutFields(r, w, 2, error)) return false;
            e.on_port_counters_extended(port.data(), r.data(), flag("flag") != 0);
        } else if (c == "errdet" && w.size() >= 2) {
            Record r(32);
            if (!PutFields(r, w, 2, error)) return false;
            Record support(32);
            const std::string s = opt.count("support") ? opt.at("support") : "none";
            for (const std::string& i : Split(s, '/'))
                if (i != "none") support.Put<uint8_t>(Number(i), 1);
            const uint8_t* support_record = s == "none" ? nullptr : support.data();
            if (w[1] == "rcv")
                e.on_port_rcv_error_details(port.data(), r.data(), support_record);
            else
                e.on_port_xmit_discard_details(port.data(), r.data(), support_record);
        } else if (c == "extra" && w.size() >= 3) {
            e.on_port_extended_speeds_extra(port.data(), static_cast<uint16_t>(Number(w[1])),
                                            static_cast<uint16_t>(Number(w[2])));
        } else if (c == "ber" && w.size() >= 4) {
            Record r(32);
            if (!PutFields(r, w, 4, error)) return false;
            e.on_phy_ber_params(port.data(), r.data(), strtod(w[1].c_str(), nullptr),
                                strtod(w[2].c_str(), nullptr), strtod(w[3].c_str(), nullptr));
        } else if (c == "rpconfig" && w.size() >= 2) {
            Record r(8);
            if (!PutFields(r, w, 2, error)) return false;
            e.on_port_recovery_policy_config(port.data(), static_cast<uint8_t>(Number(w[1])), r.data());
        } else if (c == "vl" && w.size() >= 4) {
            std::vector<uint64_t> values(Number(w[2]) + 1);
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = Number(w[3]) + i;
            e.on_port_per_vl_ext(port.data(), values.data(), static_cast<uint32_t>(Number(w[2])),
                                 static_cast<uint32_t>(Number(w[1])));
        } else if (c == "aggr") {
            // The current port is the aggregated port of these planes.
            std::vector<uint8_t> planes;
            for (size_t i = 1; i < w.size(); ++i) {
                const auto parts = Split(w[i], ':');
                const Record plane = PortHandle(
                    Number(parts[0]), static_cast<uint16_t>(parts.size() > 1 ? Number(parts[1]) : 0));
                planes.insert(planes.end(), plane.data(), plane.data() + plane.size());
            }
            e.on_aggregated_port(port.data(), planes.data(), w.size() - 1);
        } else if (c == "mad" && w.size() >= 2) {
            const size_t n = Number(w[1]);
            timings.assign(n, TimingRecord{});
            std::vector<TimingRecord*> pointers(n);
            for (size_t i = 0; i < n; ++i) {
                timings[i] = {static_cast<int64_t>(i + 1), 500000, static_cast<int64_t>(i + 1), 1500999};
                pointers[i] = &timings[i];
            }
            if (opt.count("null"))
                for (const std::string& i : Split(opt.at("null"), '/'))
                    pointers[Number(i)] = nullptr;
            e.on_mad_stats(port.data(), &pointers);
        } else if (c == "general" && w.size() >= 2) {
            e.on_general_info(Number(w[1]), GeneralInfoRecord().data());
        } else if (c == "mgir" && w.size() >= 3) {
            Record r(96);
            r.Put<uint32_t>(24, static_cast<uint32_t>(Number(w[2])));
            e.on_mgir(Number(w[1]), r.data());
        } else if (c == "mrcs" && w.size() >= 2) {
            Record r(32);
            for (uint32_t ch = 0; ch < 2; ++ch) {
                r.Put<uint32_t>(16 * ch + 0, 1000 + ch);
                r.Put<uint32_t>(16 * ch + 4, 900 + ch);
                r.Put<uint32_t>(16 * ch + 8, 1100 + ch);
                r.Put<uint8_t>(16 * ch + 12, static_cast<uint8_t>(5 + ch));
            }
            const uint64_t guid = Number(w[1]);
            e.on_mrcs(&guid, r.data());
        } else if (c == "temp" && w.size() >= 3) {
            e.on_port_temperature(Number(w[1]), static_cast<int>(strtol(w[2].c_str(), nullptr, 0)));
        } else if (c == "hier" && w.size() >= 2) {
            Record r(136);
            for (uint32_t i = 0; i < 6; ++i)
                r.Put<uint32_t>(60 + 4 * i, 10 + i);
            e.on_phy_hierarchy(Number(w[1]), r.data());
        } else if (c == "chassis" && w.size() >= 3) {
            e.on_chassis_info(Number(w[1]), w[2].c_str());
        } else if (c == "mvcr" && w.size() >= 5) {
            Record r(26);
            r.PutText(0, w[2], 16);
            r.Put<double>(16, strtod(w[3].c_str(), nullptr));
            r.Put<uint16_t>(24, static_cast<uint16_t>(Number(w[4])));
            e.on_port_switch_mvcr(Number(w[1]), r.data());
        } else if (c == "msps" && w.size() >= 5) {
            Record r(6);
            for (int i = 0; i < 3; ++i)
                r.Put<uint16_t>(2 * i, static_cast<uint16_t>(Number(w[2 + i])));
            e.on_port_switch_msps(Number(w[1]), r.data());
        } else if (c == "mtmp" && w.size() >= 4) {
            Record r(24);
            r.PutText(0, w[2], 16);
            r.Put<double>(16, strtod(w[3].c_str(), nullptr));
            e.on_port_switch_temperature(Number(w[1]), r.data());
        } else if (c == "msgi" && w.size() >= 4) {
            Record r(46);
            r.PutText(0, w[2], 25);
            r.PutText(25, w[3], 21);
            e.on_port_switch_general(Number(w[1]), r.data());
        } else if (c == "ppcc" && w.size() >= 3) {
            // ppcc <callback> <size> [slot=N] [sup=id.major.minor,...] <offset>:<type>=<value>...
            Record r(Number(w[2]));
            if (!PutFields(r, w, 3, error)) return false;
            Record entries(64);
            if (opt.count("sup")) {
                size_t i = 0;
                for (const std::string& v : Split(opt.at("sup"), ',')) {
                    const auto parts = Split(v, '.');
                    if (parts.size() != 3 || i == 16) continue;
                    entries.Put<uint8_t>(4 * i, static_cast<uint8_t>(Number(parts[2])));
                    entries.Put<uint8_t>(4 * i + 1, static_cast<uint8_t>(Number(parts[1])));
                    entries.Put<uint16_t>(4 * i + 2, static_cast<uint16_t>(Number(parts[0])));
                    ++i;
                }
            }
            void* entry = dlsym(RTLD_DEFAULT, w[1].c_str());
            if (!entry || w[1].rfind("on_ppcc_", 0) != 0) {
                *error = "unknown callback " + w[1];
                return false;
            }
            const uint8_t slot = static_cast<uint8_t>(opt.count("slot") ? Number(opt.at("slot")) : 0);
            if (w[1] == "on_ppcc_algo_config_sup")
                reinterpret_cast<void (*)(const void*, const void*, const void*)>(entry)(
                    port.data(), r.data(), entries.data());
            else if (w[1] == "on_ppcc_algo_config" || w[1] == "on_ppcc_algo_config_params" ||
                     w[1] == "on_ppcc_algo_counters")
                reinterpret_cast<void (*)(const void*, uint8_t, const void*)>(entry)(port.data(), slot,
                                                                                     r.data());
            else
                reinterpret_cast<void (*)(const void*, const void*)>(entry)(port.data(), r.data());
        } else if (c == "end") {
            SkipMap skip;
            if (opt.count("skip"))
                for (const std::string& node : Split(opt.at("skip"), ',')) {
                    const auto parts = Split(node, ':');
                    skip[Number(parts[0])] = parts.size() > 1 && Number(parts[1]) != 0;
                }
            e.telemetry_export_plugins(&config, skip);
        } else if (c == "finalize") {
            e.telemetry_finalize_plugins(&config);
        } else if (c == "wait" && w.size() >= 2) {
            // Lets a test act on the files between sweeps while the threaded
            // plug-ins run.
            printf("[host] waiting for %s\n", w[1].c_str());
            fflush(stdout);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (access(w[1].c_str(), F_OK) != 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    *error = "timed out waiting for " + w[1];
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else if (c == "restart_check" && w.size() >= 2) {
            const bool removed = e.export_api_check_restart_file(Number(w[1]) != 0);
            printf("[host] restart_check=%d\n", removed ? 1 : 0);
            fflush(stdout);
        } else {
            bool taken = false;
            for (LineHandler handler : Handlers())
                if ((taken = handler(e, port, w, error))) break;
            if (taken && error->empty()) continue;
            if (!taken) *error = "cannot run: " + line;
            return false;
        }
    }
    return true;
}

} // namespace fabsweep
