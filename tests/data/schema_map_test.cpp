/*
 * Tests SchemaMap, a list of mappings from an original schema id to a new one that is saved to and
 * loaded from JSON. One test compares the saved text with what Python prints for the same data and
 * loads it back; the other feeds in damaged files and checks that a failed load reports once and
 * leaves the map unchanged.
 */
#include "data/zur_schema_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_tools_test_support.h"

namespace {

using zur::data::SchemaMap;
using zur::data::SchemaMapping;
using zur::test::LogCapture;
using zur::test::TempDir;

// Reads in binary mode so that the comparison is byte for byte. A file that cannot be opened gives
// an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Python's own pretty form of the file's JSON.
std::string PythonPretty(const std::string& path)
{
    // The path is placed in single quotes for the shell, so it must not contain one itself. On
    // failure the fixed text cannot equal saved JSON, so the comparison fails visibly.
    bool ok = false;
    const std::string out = zur::test::RunCommand(
        "/usr/bin/python3 -c \"import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
        "indent=2, sort_keys=True))\" '" +
            path + "'",
        &ok);
    return ok ? out : "python failed";
}

TEST(SchemaMap, SavedTextIsPythonsSortedIndentTwo)
{
    TempDir dir;
    SchemaMap map;
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    // AddMapping returns the index of the new entry. The value 4000000000 is above the signed
    // 32-bit maximum of 2147483647, so a signed conversion on the way to the file or back would
    // show.
    EXPECT_EQ(map.AddMapping({a, b, 4096, 16384, 4000000000u}), 0u);
    EXPECT_EQ(map.AddMapping({c, b, 40, 80, 5}), 1u);
    EXPECT_EQ(map.AddMapping({a, c, 1, 2, 3}), 2u);
    ASSERT_NE(map.FindByOriginalId(a), nullptr);
    // The id a was added twice, at index 0 and index 2, and the later entry wins. The id b occurs
    // only as a new id, so looking it up as an original finds nothing.
    EXPECT_EQ(map.FindByOriginalId(a)->new_schema_id, c);
    EXPECT_EQ(map.FindByOriginalId(b), nullptr);

    const std::string path = dir.path() + "/schema_map.json";
    ASSERT_TRUE(map.SaveToFile(path));
    const std::string text = ReadText(path);
    EXPECT_EQ(text, PythonPretty(path));
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\"counters_added\": 4000000000,"), std::string::npos) << text;

    SchemaMap loaded;
    ASSERT_TRUE(SchemaMap::LoadFromFile(path, loaded));
    // Both entries for a survive the round trip in their order, so the lookup still gives the last
    // one, with block size 1.
    ASSERT_EQ(loaded.mappings().size(), 3u);
    EXPECT_EQ(loaded.FindByOriginalId(a)->original_block_size, 1u);
    EXPECT_EQ(loaded.mappings()[0].counters_added, 4000000000u);

    SchemaMap empty;
    ASSERT_TRUE(empty.SaveToFile(path));
    EXPECT_EQ(ReadText(path), "{\n  \"mappings\": []\n}");
    EXPECT_EQ(ReadText(path), PythonPretty(path));
}

TEST(SchemaMap, BadFilesLeaveTheMapAsItWas)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"mappings is an object", R"({"mappings": {}})", "missing or invalid 'mappings' array"},
        {"mappings missing", R"({"other": []})", "missing or invalid 'mappings' array"},
        {"not an object", R"([1])", "missing or invalid 'mappings' array"},
        {"syntax", R"({"mappings": [)", "JSON parse error in"},
        {"size as a string", R"({"mappings": [{"original_schema_id": "x", "new_schema_id": "y",
             "original_block_size": 1, "new_block_size": "2", "counters_added": 3}]})",
         "error parsing mapping entry in"},
        {"key missing", R"({"mappings": [{"original_schema_id": "x"}]})", "error parsing mapping entry in"},
        {"element not an object", R"({"mappings": [7]})", "error parsing mapping entry in"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/m.json";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path, std::ios::trunc) << c.text;
        SchemaMap map;
        // The map starts with one entry, so a load that cleared it or added part of a bad file
        // would be noticed.
        map.AddMapping({"keep", "me", 1, 1, 0});
        LogCapture log;
        EXPECT_FALSE(SchemaMap::LoadFromFile(path, map)) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what;
        ASSERT_EQ(map.mappings().size(), 1u) << c.what;
        EXPECT_EQ(map.mappings()[0].original_schema_id, "keep");
    }
    // One value is read; what follows it is not examined. Booleans convert.
    const std::string path = dir.path() + "/tail.json";
    // true is read as 1, and the words after the closing brace do not make the load fail.
    std::ofstream(path) << R"({"mappings": [{"original_schema_id": "x", "new_schema_id": "y",
        "original_block_size": true, "new_block_size": 2, "counters_added": 3}]} trailing words)";
    SchemaMap map;
    ASSERT_TRUE(SchemaMap::LoadFromFile(path, map));
    EXPECT_EQ(map.FindByOriginalId("x")->original_block_size, 1u);

    LogCapture log;
    EXPECT_FALSE(SchemaMap::LoadFromFile(dir.path() + "/missing.json", map));
    EXPECT_EQ(log.count("LoadFromFile: failed to open"), 1u);
    // A directory with the target name makes opening it for writing fail.
    std::filesystem::create_directories(dir.path() + "/taken.json");
    EXPECT_FALSE(map.SaveToFile(dir.path() + "/taken.json"));
    EXPECT_EQ(log.count("SaveToFile: failed to open " + dir.path() + "/taken.json for writing"), 1u);
}

} // namespace
