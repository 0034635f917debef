#pragma once

// A small fabric in the real port caches, built in a child process after
// its settings are set: two nodes of two ports, two switches with a port
// 0, an aggregated port, a stale port and one refreshed by another
// instance in this iteration. Every value is fixed, so bodies compare
// whole.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/process_data_root.h"
#include "prometheus/exporter/zur_direct_csv_records.h"

extern "C" int32_t export_api_direct_csv_serialize_file(std::ostream* out, const char* path,
                                                        const export_api_direct_csv_options_t* options,
                                                        const export_api_direct_csv_query_t* query);

namespace direct_csv_test {

struct FixturePort {
    uint64_t guid;
    uint16_t port;
    uint32_t nodeType;
    uint32_t nodeTypeExt;
    uint32_t portType;
    uint64_t sysImage;
    uint16_t aport;
    uint64_t timestamp;
    uint32_t xmitData;
    const char* description;
};

inline const FixturePort kPorts[] = {
    {0x2a, 1, 1, 0, 0, 0x2a, 0, 2999, 101, "n,a \"q\"\nx"},
    {0x2a, 2, 1, 0, 0, 0x2a, 0, 5000000, 102, "node a"},
    {0x2b, 1, 1, 0, 0, 0x2b, 0, 6000000, 103, "stale"},
    {0x2b, 2, 1, 0, 0, 0x2b, 0, 6500000, 104, "other instance"},
    {0x51, 0, 2, 0, 0, 0x51, 0, 6800000, 105, "switch one"},
    {0x52, 0, 2, 1, 0, 0x52, 0, 7000000, 106, "switch two"},
    {0x2c, 9, 1, 0, 4, 0x5a, 1, 8000000, 107, "aggregated"},
};

inline void PutCounter(collected_data_ext_t* ext, const char* name, const void* value, size_t size)
{
    zur::direct_csv::CounterRegistry::CounterInfo info;
    if (!zur::direct_csv::CounterRegistry::find(name, &info, false)) return;
    uint8_t* record = const_cast<uint8_t*>(zur::direct_csv::getStructPointer(ext, info.meta));
    if (record) std::memcpy(record + info.counter->offset, value, size);
}

// Stamps the port record as the end of a sweep does: in the record's own
// identity block, not in the extended record's copy.
inline void StampRecord(collected_data_ext_t* ext, uint64_t timestamp)
{
    if (ext && ext->collected_data)
        std::memcpy(ext->collected_data->source + offsetof(counters_src_t, timestamp), &timestamp, 8);
}

// Starts the export and fills the caches; iteration 2 is current.
inline void BuildFabric()
{
    const std::string root = fabprobe_test::MakeProcessDataRoot("direct_csv_fabric");
    setenv("ZUR_DATA_ROOT", (root + "/data").c_str(), 1);
    export_api_init();
    init_iter_pm_plugin(1000000, {});
    init_iter_pm_plugin(2000000, {});
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    for (const FixturePort& p : kPorts) {
        counters_src_t src{};
        src.node_guid = p.guid;
        src.port_guid = (p.guid << 8) | p.port;
        src.sys_image_guid = p.sysImage;
        src.port_num = p.port;
        src.aport = p.aport;
        src.lid = static_cast<uint16_t>(p.port + 10);
        src.node_type = p.nodeType;
        src.node_type_ext = p.nodeTypeExt;
        src.port_type = p.portType;
        std::memcpy(src.node_description, p.description,
                    std::min(std::strlen(p.description), sizeof(src.node_description)));
        collected_data_ext_t* ext = get_data_dst(&src, DATA_PERMISSION_CREATE);
        if (!ext) continue;
        set_source_info(ext, &src);
        StampRecord(ext, p.timestamp);
        PutCounter(ext, "port_xmit_data", &p.xmitData, 4);
        const uint32_t rcv = p.xmitData + 1000;
        PutCounter(ext, "port_rcv_data", &rcv, 4);
        const uint16_t symbols = p.port == 1 ? 65535 : 7;
        PutCounter(ext, "symbol_error_counter", &symbols, 2);
        const uint8_t downs = p.port == 1 ? 255 : 3;
        PutCounter(ext, "link_down_counter", &downs, 1);
        const double ber = p.port == 1 ? -1.0 : 0.5;
        PutCounter(ext, "min_value_raw_ber", &ber, 8);
        if (std::strcmp(p.description, "stale") == 0) ext->collected_data->updated_iteration = 1;
        if (std::strcmp(p.description, "other instance") == 0)
            ext->collected_data->dt_received_iteration = global_context_api_export->iteration;
    }
}

inline std::string WriteFile(const std::string& name, const std::string& text)
{
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// "<code>\n<body>" of one entry call in a child with these settings.
struct Env {
    const char* name;
    const char* value;
};
inline std::string RenderInChild(const std::vector<Env>& env, const std::string& path,
                                 const export_api_direct_csv_options_t* options,
                                 const export_api_direct_csv_query_t* query, int calls = 1)
{
    return InChild([&] {
        for (const Env& e : env)
            setenv(e.name, e.value, 1);
        BuildFabric();
        std::string text;
        for (int i = 0; i < calls; ++i) {
            std::ostringstream out;
            const int code = export_api_direct_csv_serialize_file(&out, path.c_str(), options, query);
            text += std::to_string(code) + "\n" + out.str();
        }
        return text;
    });
}

} // namespace direct_csv_test
