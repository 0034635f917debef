// Collection texts read through the storage: blocks, type names, key
// groups, rows and messages; the written text and its MD5.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "common/zur_md5.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"

namespace {

using zur::data::MetadataFile;
using zur::data::MetadataStorage;
using zur::test::LogCapture;
using zur::test::RowTexts;
using zur::test::TempDir;

// Writes small collection texts to a temporary folder, inserts them into a MetadataStorage,
// refreshes it and compares the resulting tables, key groups and messages with expected ones; the
// last tests check the serialized text and JSON escaping. Tables are looked up and serialized with
// the storage's mutex held, and the mutex is taken only after refresh has returned. The
// environment is set while this constant is initialized, before a test body runs and builds a
// storage.
const bool kEnvironment = [] {
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    unsetenv("ZUR_METADATA_KEY_FIELDS");
    return true;
}();

// The rows name only the tables a case looks at. An empty message means that the log is not
// checked; otherwise the text must be found exactly once.
struct TextCase {
    const char* name;
    const char* text;
    // Key in the file table -> its rows.
    std::map<std::string, std::vector<std::string>> rows;
    const char* message; // a piece of a logged line, or ""
};

TEST(MetadataCollectionText, BlocksRowsAndMessages)
{
    ASSERT_TRUE(kEnvironment);
    // A row is a key followed by label and value pairs. So k2 alone is a row, k|a is refused for
    // its two pieces, and k|| has three pieces and yields an empty label. A refused line does not
    // stop the reading: j|b|2 after it is still stored.
    const std::vector<TextCase> cases = {
        {"rows before a type name go to the root's file", "k1|a|1\nk2\n", {{"root", {"k1|a|1", "k2"}}}, ""},
        {"blank type name opens the all-types block", "#type_name:  \nk|a|1\n", {{"", {"k|a|1"}}}, ""},
        {"names trimmed, empty pieces dropped",
         "#type_name: x , ,,y\nk|a|1\n",
         {{"x", {"k|a|1"}}, {"y", {"k|a|1"}}},
         ""},
        {"free text and a word without colon are comments",
         "# hello\n#type_name x\nk|a|1\n",
         {{"root", {"k|a|1"}}},
         ""},
        {"a tab after # makes a comment", "#\ttype_name: x\nk|a|1\n", {{"root", {"k|a|1"}}}, ""},
        {"two pieces refused", "k|a\nj|b|2\n", {{"root", {"j|b|2"}}}, "items_size: 2"},
        {"repeated label keeps first value", "k|a|1|a|2\n", {{"root", {"k|a|1"}}}, ""},
        {"key and two bars give an empty label", "k||\n", {{"root", {"k||"}}}, ""},
        {"same key twice: second wins", "k|a|1\nk|a|2\n", {{"root", {"k|a|2"}}}, ""},
        {"carriage returns read like line feeds", "#type_name: x\r\nk|a|1\r\n", {{"x", {"k|a|1"}}}, ""},
        {"key indexes after rows warn",
         "#type_name: x\nk|a|1\n#key_indexes: guid\n#type_name: y\nj|b|2\n",
         {{"x", {"k|a|1"}}, {"y", {"j|b|2"}}},
         "key_indexes: defined in data block"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LogCapture log;
        // A new storage for each case keeps the tables of one text out of the next, since many
        // cases use the same names and keys.
        MetadataStorage storage;
        // The second argument names the table that takes the rows standing before the first type
        // name.
        ASSERT_TRUE(storage.insert(dir.write("m.txt", c.text), "root"));
        EXPECT_TRUE(storage.refresh());
        std::lock_guard<std::mutex> lock(storage.mutex_);
        for (const auto& [key, rows] : c.rows)
            EXPECT_EQ(RowTexts(storage.getMetadataFile(key)), rows) << key;
        if (*c.message) {
            EXPECT_EQ(LogCapture::count(c.message), 1u) << LogCapture::all();
        }
    }
}

TEST(MetadataCollectionText, KeyIndexesApplyToTheirBlockAndLaterBlocks)
{
    TempDir dir;
    MetadataStorage storage;
    // A comma separates key groups and an equals sign joins fields within one, so a=b,c gives
    // {a,b} and {c}. Block x takes the line above it, y replaces that with its own, and the z line
    // comes after rows of y, so it leaves y alone and counts from w on.
    ASSERT_TRUE(storage.insert(dir.write("m.txt", "#key_indexes: a=b,c\n#type_name: x\nk|l|1\n"
                                                  "#type_name: y\n#key_indexes: source_id\nj|l|2\n"
                                                  "k2|l|3\n#key_indexes: z\n#type_name: w\nq\n"),
                               "root"));
    ASSERT_TRUE(storage.refresh());
    std::lock_guard<std::mutex> lock(storage.mutex_);
    const auto x = storage.getMetadataFile("x");
    const auto y = storage.getMetadataFile("y");
    const auto w = storage.getMetadataFile("w");
    // The pointers are read below, and a name without a table would give null.
    ASSERT_TRUE(x && y && w);
    EXPECT_EQ(x->index_fields_, (zur::data::MetadataKeyGroups{{"a", "b"}, {"c"}}));
    EXPECT_EQ(y->index_fields_, (zur::data::MetadataKeyGroups{{"source_id"}}));
    // source_id is the first and only group of y, so its index is 0.
    EXPECT_EQ(y->source_id_index_, 0);
    EXPECT_EQ(w->index_fields_, (zur::data::MetadataKeyGroups{{"z"}}));
}

TEST(MetadataCollectionText, IncludesInheritAndTheLastBlockWinsAName)
{
    TempDir dir;
    const std::string inner = dir.write("inner.txt", "i1|a|1\n#type_name: t2\ni2|b|2\n");
    // The blanks around the word include and around the path are not part of either.
    const std::string outer = dir.write("outer.txt", "#type_name: t1\no1|c|3\n#  include:  " + inner +
                                                         "  \no2|d|4\n#type_name: t3,t1\nz\n");
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(outer, "root"));
    ASSERT_TRUE(storage.refresh());
    std::lock_guard<std::mutex> lock(storage.mutex_);
    // The include's rows before its own block belong to the includer's block.
    const auto t2 = storage.getMetadataFile("t2");
    ASSERT_TRUE(t2);
    // The block opened inside the include stays open after it ends, so o2, written in the outer
    // file, joins i2 under t2.
    EXPECT_EQ(RowTexts(t2), (std::vector<std::string>{"i2|b|2", "o2|d|4"}));
    const auto t1 = storage.getMetadataFile("t1");
    // The later block naming t1 replaces the earlier one as a whole: o1 and the included i1 are
    // gone, not merged with z.
    EXPECT_EQ(RowTexts(t1), (std::vector<std::string>{"z"}));
    // The pointers are equal, so the names listed in one type_name line share a single table.
    EXPECT_EQ(t1, storage.getMetadataFile("t3"));
}

TEST(MetadataCollectionText, EmptySourceLeavesTheChangedFlagClear)
{
    TempDir dir;
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(dir.write("m.txt", ""), "root"));
    ASSERT_TRUE(storage.refresh());
    // Reading succeeds and the status is OK, but no rows came in, so there is nothing to mark as
    // changed.
    EXPECT_FALSE(storage.changed_);
    EXPECT_EQ(storage.status(), "Metadata storage Status: OK");
}

TEST(MetadataCollectionText, WrittenTextByteForByteWithPythonMd5)
{
    TempDir dir;
    MetadataStorage storage;
    ASSERT_TRUE(
        storage.insert(dir.write("m.txt", "all|z|1|a|2\n#key_indexes: g\n#type_name: b,a\nk2|y|1\nk1|x|2\n"
                                          "#type_name: c\n#key_indexes: \nq\n"),
                       ""));
    ASSERT_TRUE(storage.refresh());
    std::string text;
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        text = storage.serializeTxt();
    }
    // Files of equal text share one block listing their names ascending;
    // groups follow in ascending MD5 order.
    const std::string ab = "#key_indexes: g\nk1|x|2\nk2|y|1\n";
    // An empty key index line leaves the block's groups as they were.
    const std::string c = "#key_indexes: g\nq\n";
    // 32 hexadecimal digits and the closing null.
    char mdAb[33], mdC[33];
    zur_HexMD5(ab.data(), ab.size(), mdAb);
    zur_HexMD5(c.data(), c.size(), mdC);
    const std::string blockAb = "#type_name: a,b\n" + ab;
    const std::string blockC = "#type_name: c\n" + c;
    // Rows of the empty name come first, without a type_name line. Labels are sorted within a row,
    // so all|z|1|a|2 becomes all|a|2|z|1. The order of the two blocks hangs on their digests, so
    // it is worked out here and not fixed by hand.
    const std::string expected =
        "all|a|2|z|1\n" + (std::string(mdAb) < std::string(mdC) ? blockAb + blockC : blockC + blockAb);
    EXPECT_EQ(text, expected);
    char md5[33];
    zur_HexMD5(text.data(), text.size(), md5);
    // Python hashes the same bytes, which checks zur_HexMD5 against an independent implementation.
    EXPECT_EQ(
        zur::test::Python(
            "import sys,hashlib;print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(),end=\"\")", text),
        md5);
}

TEST(MetadataCollectionText, JsonEscaping)
{
    EXPECT_EQ(zur::string::escapeJsonString(std::string("\t\"\x01", 3)), "\\t\\\"\\u0001");
    EXPECT_EQ(zur::string::escapeJsonString("a\\b\n\r\b\f\x1f\x7f\xc3"), "a\\\\b\\n\\r\\b\\f\\u001f\x7f\xc3");
}

} // namespace
