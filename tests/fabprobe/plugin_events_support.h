#pragma once

// Reads back the event records that a data plug-in wrote into its data
// files: body chunks of the header's block size, each a schemas block then
// event blocks.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/zur_data_serializer.h"
#include "data/zur_schema.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe_test {

struct WrittenEvent {
    uint64_t block_timestamp;
    uint16_t type_index;
    std::vector<uint8_t> bytes;
};

// Every event in the data files under `folder`, files in name order;
// `size_of` gives a type's record size.
inline std::vector<WrittenEvent> ReadEvents(const std::string& folder,
                                            const std::function<size_t(uint16_t)>& size_of)
{
    std::vector<WrittenEvent> events;
    if (!std::filesystem::exists(folder)) return events;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".bin") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 256) continue;
        const uint32_t block = fabprobe::Load<uint32_t>(data.data(), 112);
        for (size_t chunk = 256; block && chunk < data.size(); chunk += block) {
            const size_t end = std::min(data.size(), chunk + block);
            size_t at = chunk;
            while (at + ZUR_EVENT_HEADER_SIZE <= end) {
                if (memcmp(data.data() + at, "ZURS", 4) == 0) {
                    at += ZUR_SCHEMA_BLOCK_SIZE;
                    continue;
                }
                if (memcmp(data.data() + at, "ZURE", 4) != 0) break;
                const uint64_t timestamp = fabprobe::Load<uint64_t>(data.data(), at + 4);
                const uint16_t type = fabprobe::Load<uint16_t>(data.data(), at + 13);
                const uint8_t count = data[at + 15];
                const size_t record_size = size_of(type);
                if (record_size == 0) break;
                at += ZUR_EVENT_HEADER_SIZE;
                for (uint8_t i = 0; i < count && at + record_size <= end; ++i) {
                    events.push_back(
                        {timestamp, type,
                         std::vector<uint8_t>(data.begin() + at, data.begin() + at + record_size)});
                    at += record_size;
                }
            }
        }
    }
    return events;
}

inline std::vector<WrittenEvent> ReadEvents(const std::string& folder, size_t record_size)
{
    return ReadEvents(folder, [record_size](uint16_t) { return record_size; });
}

// (record timestamp, type index) of every event of a switch's source under
// `folder`; the type indexes are those of the eight switch types in order.
inline std::vector<std::pair<uint64_t, uint16_t>> SwitchEvents(const std::string& folder, uint64_t guid)
{
    static const size_t kSizes[] = {31, 23, 59, 20, 52, 104, 161, 114};
    char source[32];
    snprintf(source, sizeof(source), "0x%016lx", static_cast<unsigned long>(guid));
    std::vector<std::pair<uint64_t, uint16_t>> out;
    for (const auto& e : ReadEvents(folder + "/" + source, [](uint16_t t) { return t < 8 ? kSizes[t] : 0; }))
        out.emplace_back(fabprobe::Load<uint64_t>(e.bytes.data(), 0), e.type_index);
    return out;
}

} // namespace fabprobe_test
