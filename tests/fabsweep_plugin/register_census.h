// Census of an access-register data file (the layouts in order and the kinds
// of rows they hold) for tests that compare it with counts typed from the
// register tables, and the small pack and line helpers those tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fabsweep_plugin/page_cases.h"

namespace register_census {

struct Census {
    std::vector<std::string> layouts;
    size_t rows = 0, enums = 0, texts = 0, arrays = 0, words32 = 0, words64 = 0;
    // Nested rows: "layout.field" -> (nested layout, byte offset).
    std::map<std::string, std::pair<std::string, int>> nested;
    // Union members (not rows): union -> member labels in order.
    std::map<std::string, std::vector<std::string>> members;
};

inline Census Read(const std::string& file)
{
    Census c;
    std::ifstream in(std::string(ZUR_TEST_SOURCE_DIR) + "/src/fabsweep_plugin/registers/" + file);
    EXPECT_TRUE(in.good()) << file;
    if (!in.good()) return c;
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in);
    for (const auto& lay : doc.at("layouts")) {
        const std::string name = lay.at("name");
        c.layouts.push_back(name);
        if (lay.contains("members")) {
            for (const auto& m : lay.at("members"))
                c.members[name].push_back(m.at("label"));
            continue;
        }
        for (const auto& f : lay.at("fields")) {
            ++c.rows;
            const int bits = f.at("bits");
            if (f.contains("enum")) ++c.enums;
            if (f.value("text", false)) {
                ++c.texts;
                continue;
            }
            if (f.contains("count")) ++c.arrays;
            if (f.contains("layout")) {
                c.nested[name + "." + std::string(f.at("name"))] = {f.at("layout"), int(f.at("offset")) / 8};
            } else if (bits == 32) {
                ++c.words32;
            } else if (bits == 64) {
                ++c.words64;
            }
        }
    }
    return c;
}

// What a data file must hold: layouts with their sizes in order, the row
// counts and every nested row.
struct Expected {
    std::vector<std::pair<std::string, unsigned>> layouts;
    size_t rows, enums, texts, arrays, words32, words64;
    std::map<std::string, std::pair<std::string, int>> nested;
};

inline void Expect(const std::string& file, const Expected& want)
{
    const Census c = Read(file);
    std::vector<std::string> names;
    for (const auto& [name, size] : want.layouts) {
        names.push_back(name);
        const layout_registry_entry* e = page_cases::Find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->size, size) << name;
    }
    EXPECT_EQ(c.layouts, names) << file;
    EXPECT_EQ(c.rows, want.rows) << file;
    EXPECT_EQ(c.enums, want.enums) << file;
    EXPECT_EQ(c.texts, want.texts) << file;
    EXPECT_EQ(c.arrays, want.arrays) << file;
    EXPECT_EQ(c.words32, want.words32) << file;
    EXPECT_EQ(c.words64, want.words64) << file;
    EXPECT_EQ(c.nested, want.nested) << file;
}

// Packs a zeroed record of `T` after `set` into a buffer of `fill`.
template <typename T, typename Set>
std::vector<uint8_t> PackSet(void (*pack)(const T*, uint8_t*), size_t size, Set set, uint8_t fill = 0)
{
    T rec;
    std::memset(&rec, 0, sizeof rec);
    set(rec);
    return page_cases::Pack(pack, rec, size, fill);
}

// A value line at a level; an array element's blanks are counted against
// its pattern, one more than the printed index.
inline std::string Line(int level, const std::string& label, const std::string& value)
{
    std::string l = label;
    l.resize(std::max<size_t>(20, l.size()), ' ');
    return std::string(size_t(level), '\t') + l + " : " + value + "\n";
}

inline std::string Element(const std::string& name, int i)
{
    char index[8];
    snprintf(index, sizeof index, "_%03d", i);
    std::string l = name + index;
    l.resize(std::max<size_t>(l.size(), 20 - 1), ' ');
    return l;
}

} // namespace register_census
