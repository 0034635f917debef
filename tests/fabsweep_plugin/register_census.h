// Census of an access-register data file: the layouts in order and the kinds
// of rows they hold, for tests that compare them with counts typed from the
// register tables.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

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

} // namespace register_census
