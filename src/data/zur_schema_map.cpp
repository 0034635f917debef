#include "data/zur_schema_map.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/zur_log.h"

namespace zur::data {

size_t SchemaMap::AddMapping(const SchemaMapping& mapping)
{
    mappings_.push_back(mapping);
    const size_t position = mappings_.size() - 1;
    index_[mapping.original_schema_id] = position;
    return position;
}

const SchemaMapping* SchemaMap::FindByOriginalId(const std::string& original_schema_id) const
{
    const auto it = index_.find(original_schema_id);
    return it == index_.end() ? nullptr : &mappings_[it->second];
}

bool SchemaMap::SaveToFile(const std::string& path) const
{
    // nlohmann::json objects keep their keys sorted; the text is made before
    // the file is opened, so a text that cannot be made leaves it alone.
    std::string text;
    try {
        nlohmann::json list = nlohmann::json::array();
        for (const SchemaMapping& m : mappings_) {
            nlohmann::json entry = nlohmann::json::object();
            entry["counters_added"] = m.counters_added;
            entry["new_block_size"] = m.new_block_size;
            entry["new_schema_id"] = m.new_schema_id;
            entry["original_block_size"] = m.original_block_size;
            entry["original_schema_id"] = m.original_schema_id;
            list.push_back(std::move(entry));
        }
        nlohmann::json document = nlohmann::json::object();
        document["mappings"] = std::move(list);
        text = document.dump(2);
    } catch (const std::exception& e) {
        zur_log_error("[schema_map] SaveToFile: write error to %s", path.c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        zur_log_error("[schema_map] SaveToFile: failed to open %s for writing", path.c_str());
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
        zur_log_error("[schema_map] SaveToFile: write error to %s", path.c_str());
        return false;
    }
    zur_log_debug("[schema_map] SaveToFile: wrote %zu mappings to %s", mappings_.size(), path.c_str());
    return true;
}

bool SchemaMap::LoadFromFile(const std::string& path, SchemaMap& map)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        zur_log_error("[schema_map] LoadFromFile: failed to open %s", path.c_str());
        return false;
    }
    nlohmann::json document;
    try {
        in >> document; // one value; what follows it is not examined
    } catch (const nlohmann::json::exception& e) {
        zur_log_error("[schema_map] LoadFromFile: JSON parse error in %s: %s", path.c_str(), e.what());
        return false;
    }
    if (!document.is_object() || !document.contains("mappings") || !document["mappings"].is_array()) {
        zur_log_error("[schema_map] LoadFromFile: missing or invalid 'mappings' array in %s", path.c_str());
        return false;
    }
    SchemaMap loaded;
    try {
        for (const nlohmann::json& entry : document["mappings"]) {
            SchemaMapping m;
            m.original_schema_id = entry.at("original_schema_id").get<std::string>();
            m.new_schema_id = entry.at("new_schema_id").get<std::string>();
            m.original_block_size = entry.at("original_block_size").get<uint32_t>();
            m.new_block_size = entry.at("new_block_size").get<uint32_t>();
            m.counters_added = entry.at("counters_added").get<uint32_t>();
            loaded.AddMapping(m);
        }
    } catch (const nlohmann::json::exception& e) {
        zur_log_error("[schema_map] LoadFromFile: error parsing mapping entry in %s: %s", path.c_str(),
                      e.what());
        return false;
    }
    map = std::move(loaded);
    zur_log_debug("[schema_map] LoadFromFile: loaded %zu mappings from %s", map.mappings_.size(),
                  path.c_str());
    return true;
}

} // namespace zur::data
