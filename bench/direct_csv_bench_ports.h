#pragma once

// The port cache of the direct CSV benchmarks: 40,000 ports (1,000 nodes of
// 40 ports) with 100 integer counters filled, the counter-set lines naming
// those counters, a stream buffer that counts and drops the output, and the
// host's setting lookups at their defaults. One benchmark program includes
// it once (the lookups are the program's own definitions).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}
int get_int_from_env(const char*, int default_value)
{
    return default_value;
}

namespace direct_csv_bench {

// Counts bytes, keeps none.
class Discard : public std::streambuf {
public:
    uint64_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        bytes += static_cast<uint64_t>(n);
        return n;
    }
    int overflow(int c) override
    {
        ++bytes;
        return c;
    }
};

constexpr int kNodes = 1000;
constexpr int kPorts = 40;

struct PortCache {
    std::string root;
    // "^name$" per counter, one a line.
    std::string setLines;
    std::vector<std::pair<const meta_entry_t*, const counter_data*>> counters;

    // pattern: a mkdtemp template for the data root.
    explicit PortCache(std::string pattern)
    {
        root = mkdtemp(pattern.data());
        setenv("ZUR_DATA_ROOT", (root + "/data").c_str(), 1);
        export_api_init();
        init_iter_pm_plugin(1000000, {});
        zur::direct_csv::CounterRegistry::forEachCounterWithMetaAndStatus(
            [&](const std::string& name, const meta_entry_t* meta, const counter_data* counter,
                bool disabled) {
                if (disabled || counters.size() >= 100 || meta == &all_counters_meta[0] ||
                    counter->type > VAR_TYPE_U64)
                    return;
                counters.emplace_back(meta, counter);
                setLines += "^" + name + "$\n";
            });
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        for (int n = 0; n < kNodes; ++n)
            for (int p = 1; p <= kPorts; ++p) {
                counters_src_t src{};
                src.node_guid = 0x100000 + static_cast<uint64_t>(n);
                src.port_guid = (src.node_guid << 8) | static_cast<uint64_t>(p);
                src.port_num = static_cast<uint16_t>(p);
                collected_data_ext_t* ext = get_data_dst(&src, DATA_PERMISSION_CREATE);
                set_source_info(ext, &src);
                Touch(ext, 1000000);
            }
    }
    void Touch(collected_data_ext_t* ext, uint64_t timestamp) const
    {
        std::memcpy(ext->source + offsetof(counters_src_t, timestamp), &timestamp, 8);
        uint32_t value = 12345;
        for (const auto& [meta, counter] : counters) {
            auto* record = const_cast<uint8_t*>(zur::direct_csv::getStructPointer(ext, meta));
            if (record) std::memcpy(record + counter->offset, &value, std::min<uint32_t>(counter->size, 4));
            value += 977;
        }
    }
};

} // namespace direct_csv_bench
