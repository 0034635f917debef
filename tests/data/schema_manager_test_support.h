#pragma once

// Helpers of the schema writer and schema manager tests: a scratch folder,
// schema documents built through the data model, and file helpers.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_md5.h"
#include "data/zur_counter_info.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace zur::test {

// A fresh folder under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/zur_schema_test_XXXXXX";
        const char* dir = mkdtemp(pattern);
        path_ = dir ? dir : "";
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Names of the entries of the folder (or of a sub-folder), sorted.
    std::vector<std::string> entries(const std::string& sub = "") const
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? path_ : file(sub), error))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string Md5Text(const std::string& text)
{
    char out[33];
    zur_HexMD5(text.data(), text.size(), out);
    return out;
}

inline unsigned FileMode(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffffu;
}

// The JSON of an event schema of `provider` with one type whose field
// description is `description` (so ids differ with it).
inline zur::json::Document EventSchemaJson(const char* provider, const char* description = "")
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schema = zur_type_system_add_schema(ts, provider, 0x00000001, nullptr);
    const zur_type_field_info_t fields[] = {{"port_guid", description, "uint64_t", 0, 1},
                                            {"name", "", "char", 0, 8}};
    zur_schema_add_type(schema, "port", fields, 2, nullptr);
    std::optional<zur::json::Document> json = zur::data::JsonifySchema(*schema);
    zur_destroy_type_system(ts);
    return json ? *json : zur::json::Document();
}

inline zur_counter_info_t CounterInfo(const char* name)
{
    zur_counter_info_t info{};
    info.name = const_cast<char*>(name);
    info.description = const_cast<char*>("");
    info.units = const_cast<char*>("");
    info.data_type = ZUR_DATA_TYPE_UINT64;
    return info;
}

// A type system with one counter group of `group` and, when `provider` is
// given, one event schema.
inline zur_type_system_t* NewTypeSystem(const char* group, const char* provider, const char* description = "")
{
    zur_type_system_t* ts = zur_create_type_system();
    if (group) {
        zur_counter_info_t counter = CounterInfo("rx_bytes");
        zur_counters_schema_add_counter(ts->counters_schema, &counter, 1, group);
        zur_counters_schema_update_counter_offsets(ts->counters_schema);
    }
    if (provider) {
        zur_schema_t* schema = zur_type_system_add_schema(ts, provider, 0x00000001, nullptr);
        const zur_type_field_info_t fields[] = {{"port_guid", description, "uint64_t", 0, 1}};
        zur_schema_add_type(schema, "port", fields, 1, nullptr);
        zur_type_system_update_md5_hashes(ts);
    }
    return ts;
}

inline zur::json::Document CountersSchemaJson(const char* group)
{
    zur_type_system_t* ts = NewTypeSystem(group, nullptr);
    std::optional<zur::json::Document> json = zur::data::JsonifyCountersSchema(*ts->counters_schema);
    zur_destroy_type_system(ts);
    return json ? *json : zur::json::Document();
}

inline zur::json::Document TypeSystemJson(const zur_type_system_t* ts)
{
    std::optional<zur::json::Document> json = zur::data::JsonifyTypeSystem(*ts);
    return json ? *json : zur::json::Document();
}

inline std::string IdOf(const zur::json::Document& schema)
{
    return Md5Text(zur::json::CanonicalText(schema));
}

// Checks every schema_*.json file of a folder with Python's hashlib:
// prints "ok <count>" when each name is the MD5 of the file's bytes.
inline const char kPythonNameCheck[] = R"(import hashlib, os, sys
folder = sys.argv[1]
count = 0
for name in sorted(os.listdir(folder)):
    if not name.startswith("schema_"):
        continue
    with open(os.path.join(folder, name), "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    if name != "schema_" + digest + ".json":
        print("mismatch", name, digest)
        sys.exit(1)
    count += 1
print("ok", count)
)";

} // namespace zur::test
