/*
 * Gives tests three owners that build something when constructed and take it down when destroyed,
 * plus a call wrapper that turns an exception into its text. SetFileDir remembers the path of each
 * file it writes, because its destructor has to delete them before the folder can go. The two
 * schema builders wrap C create and destroy functions and hand out raw pointers they still own, so
 * a builder must outlive whatever uses its schema. SchemaBuilder grows type by type, while
 * CountersSchemaBuilder is complete once its constructor returns.
 */
#pragma once

// Helpers for the set tests: set files in a private temporary folder and
// small hand-built schemas.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::test {

// The text of what the call throws, or "" when it returns.
inline std::string ErrorOf(const std::function<void()>& call)
{
    // Only exceptions derived from std::exception become text; a thrown int, for instance, passes
    // through to the caller.
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A fresh folder, removed with its files.
class SetFileDir {
public:
    SetFileDir()
    {
        char pattern[] = "/tmp/zur_sets_test_XXXXXX";
        const char* dir = mkdtemp(pattern);
        dir_ = dir ? dir : "/tmp";
    }
    ~SetFileDir()
    {
        // rmdir removes only an empty folder, so the recorded files go first. A file put here
        // without write() is not in the list and keeps the folder in place.
        for (const std::string& path : files_)
            unlink(path.c_str());
        rmdir(dir_.c_str());
    }
    // Writes the text (bytes as given) and returns the path.
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        files_.push_back(path);
        return path;
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// A type system owning one schema; types are added in order.
class SchemaBuilder {
public:
    explicit SchemaBuilder(const char* name = "test")
    {
        types_ = zur_create_type_system();
        uint8_t position = 0;
        schema_ = zur_type_system_add_schema(types_, name, 0, &position);
    }
    ~SchemaBuilder() { zur_destroy_type_system(types_); }
    SchemaBuilder(const SchemaBuilder&) = delete;
    SchemaBuilder& operator=(const SchemaBuilder&) = delete;

    // With the defaults a field needs only a name and a type, and is then a single element with
    // counting 0.
    struct Field {
        const char* name;
        const char* type;
        uint16_t length = 1;
        int32_t counting = 0;
    };

    // The new type's index, or -1.
    int add(const char* type_name, const std::vector<Field>& fields)
    {
        // The entries carry the pointers held in fields, so those strings must live through the
        // call. The member order differs from Field: counting comes before length here.
        std::vector<zur_type_field_info_t> infos;
        for (const Field& f : fields)
            infos.push_back({f.name, "", f.type, f.counting, f.length});
        // The index is a uint8_t and add returns an int, so -1 can't be confused with a real
        // index.
        uint8_t index = 0;
        if (zur_schema_add_type(schema_, type_name, infos.data(), infos.size(), &index) != 0) return -1;
        // Hashes are brought up to date after each added type, so a test may use the types between
        // two calls to add.
        zur_type_system_update_md5_hashes(types_);
        return index;
    }
    zur_schema_t* schema() const { return schema_; }
    zur_type_system_t* types() const { return types_; }

private:
    zur_type_system_t* types_ = nullptr;
    zur_schema_t* schema_ = nullptr;
};

// A counters schema of one group, counters in order, offsets laid out.
class CountersSchemaBuilder {
public:
    struct Counter {
        const char* name;
        int32_t data_type = ZUR_DATA_TYPE_UINT64;
        uint32_t length = 8;
        uint8_t index = 0;
    };
    explicit CountersSchemaBuilder(const std::vector<Counter>& counters)
    {
        schema_ = zur_create_counters_schema();
        std::vector<zur_counter_info_t> infos;
        for (const Counter& c : counters) {
            // Zeroed first, so members not set below are zero or null. The text members are plain
            // char pointers, which is why the const_casts are needed.
            zur_counter_info_t info = {};
            info.name = const_cast<char*>(c.name);
            info.description = const_cast<char*>("about");
            info.units = const_cast<char*>("");
            info.data_type = c.data_type;
            info.counting_type = ZUR_COUNTING_DELTA;
            info.length = c.length;
            info.index = c.index;
            info.string_format = ZUR_STRING_FORMAT_DECIMAL;
            infos.push_back(info);
        }
        zur_counters_schema_add_counter(schema_, infos.data(), infos.size(), "g");
        zur_counters_schema_update_counter_offsets(schema_);
    }
    ~CountersSchemaBuilder() { zur_destroy_counters_schema(schema_); }
    CountersSchemaBuilder(const CountersSchemaBuilder&) = delete;
    CountersSchemaBuilder& operator=(const CountersSchemaBuilder&) = delete;
    zur_counters_schema_t* schema() const { return schema_; }

private:
    zur_counters_schema_t* schema_ = nullptr;
};

} // namespace zur::test
