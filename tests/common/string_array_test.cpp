#include "common/zur_string_array.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"

namespace {

std::vector<std::string> texts(const zur_string_array_t* array)
{
    std::vector<std::string> out;
    if (!array) return out;
    for (uint64_t i = 0; i < array->count; ++i)
        out.emplace_back(array->strings[i]);
    return out;
}

zur_string_array_t* make(std::initializer_list<const char*> items)
{
    zur_string_array_t* array = zur_init_string_array();
    for (const char* s : items)
        EXPECT_TRUE(zur_append_string_array(&array, s));
    return array;
}

using Texts = std::vector<std::string>;

class StringArray : public ::testing::Test {
protected:
    void SetUp() override { zur::test::CapturedLog::install(); }
};

TEST_F(StringArray, AppendCopiesAndCreatesFromNull)
{
    zur_string_array_t* array = nullptr;
    std::string text = "first";
    ASSERT_TRUE(zur_append_string_array(&array, text.c_str()));
    ASSERT_NE(array, nullptr);
    text[0] = 'X';
    ASSERT_TRUE(zur_append_string_array(&array, ""));
    EXPECT_FALSE(zur_append_string_array(&array, nullptr));
    EXPECT_FALSE(zur_append_string_array(nullptr, "x"));
    EXPECT_EQ(texts(array), (Texts{"first", ""}));
    EXPECT_TRUE(zur_string_array_contains(array, "first"));
    EXPECT_TRUE(zur_string_array_contains(array, ""));
    EXPECT_FALSE(zur_string_array_contains(array, "firs"));
    EXPECT_FALSE(zur_string_array_contains(nullptr, "first"));
    zur_free_string_array(array);
    zur_free_string_array(nullptr);
}

TEST_F(StringArray, JoinAppendsCopiesInOrder)
{
    zur_string_array_t* dest = make({"a"});
    zur_string_array_t* src = make({"b", "c"});
    zur_string_array_t* empty = zur_init_string_array();
    ASSERT_TRUE(zur_string_array_join(&dest, src));
    ASSERT_TRUE(zur_string_array_join(&dest, empty));
    EXPECT_EQ(texts(dest), (Texts{"a", "b", "c"}));
    zur_string_array_t* none = nullptr;
    ASSERT_TRUE(zur_string_array_join(&none, src));
    EXPECT_EQ(texts(none), (Texts{"b", "c"}));
    for (auto* a : {dest, src, empty, none})
        zur_free_string_array(a);
}

TEST_F(StringArray, CommaSeparatedSplitting)
{
    struct Case {
        std::string text;
        size_t length;
        Texts expected;
    };
    const Case cases[] = {
        {",a,,b ,", 7, {"a", "b "}},
        {",,,", 3, {}},
        {"", 0, {}},
        {"x,y", 0, {}},
        {"alpha,beta", 7, {"alpha", "b"}},
        {" a , b", 6, {" a ", " b"}},
        {"a,b", 100, {"a", "b"}}, // never reads past the terminator
    };
    for (const Case& c : cases) {
        zur_string_array_t* array = zur_string_array_from_comma_separated_string(c.text.c_str(), c.length);
        ASSERT_NE(array, nullptr) << c.text;
        EXPECT_EQ(texts(array), c.expected) << c.text;
        zur_free_string_array(array);
    }
}

TEST_F(StringArray, OverlongTokensAreRefusedNotCut)
{
    const std::string longest(ZUR_STRING_ARRAY_MAX_TOKEN, 'k');
    const std::string text = "a," + longest + ",b";
    zur_string_array_t* ok = zur_string_array_from_comma_separated_string(text.c_str(), text.size());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(texts(ok), (Texts{"a", longest, "b"}));
    zur_free_string_array(ok);

    const std::string tooLong = "a," + longest + "k,b";
    zur::test::CapturedLog::clear();
    EXPECT_EQ(zur_string_array_from_comma_separated_string(tooLong.c_str(), tooLong.size()), nullptr);
    EXPECT_EQ(zur::test::CapturedLog::count_prefix("Token of 1024 characters is longer than 1023"), 1u);
}

TEST_F(StringArray, RemoveDuplicatesOfSortedArrays)
{
    struct Case {
        std::initializer_list<const char*> in;
        Texts out;
    };
    const Case cases[] = {
        {{"a", "a", "b", "b", "b", "c"}, {"a", "b", "c"}},
        {{}, {}},
        {{"x"}, {"x"}},
        {{"a", "b", "a"}, {"a", "b", "a"}}, // only adjacent ones go
        {{"z", "z"}, {"z"}},
    };
    for (const Case& c : cases) {
        zur_string_array_t* array = make(c.in);
        ASSERT_TRUE(zur_string_array_remove_duplicates(&array, true));
        EXPECT_EQ(texts(array), c.out);
        zur_free_string_array(array);
    }
    zur_string_array_t* unsorted = make({"b", "a"});
    EXPECT_FALSE(zur_string_array_remove_duplicates(&unsorted, false));
    EXPECT_EQ(zur::test::CapturedLog::count("[zur_string_array_remove_duplicates] not implemented"), 1u);
    EXPECT_EQ(texts(unsorted), (Texts{"b", "a"}));
    zur_free_string_array(unsorted);
}

TEST_F(StringArray, AppendFileLinesTrimsAndSkipsComments)
{
    char path[] = "/tmp/string_array_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        out << "x\n  # comment\n\n  y  \r\n\t\n#z\nlast";
    }
    zur_string_array_t* array = make({"before"});
    zur::test::CapturedLog::clear();
    ASSERT_TRUE(zur_string_array_append_file_lines(&array, path, "counter names"));
    EXPECT_EQ(texts(array), (Texts{"before", "x", "y", "last"}));
    EXPECT_EQ(zur::test::CapturedLog::count(std::string("Loading counter names from ") + path), 1u);

    zur::test::CapturedLog::clear();
    ASSERT_TRUE(zur_string_array_append_file_lines(&array, path, nullptr));
    EXPECT_EQ(array->count, 7u);
    EXPECT_EQ(zur::test::CapturedLog::snapshot().size(), 0u);
    unlink(path);

    EXPECT_FALSE(zur_string_array_append_file_lines(&array, path, "counter names"));
    EXPECT_EQ(zur::test::CapturedLog::count(std::string("Could not open counter names file ") + path +
                                            ": No such file or directory"),
              1u);
    EXPECT_FALSE(zur_string_array_append_file_lines(&array, path, nullptr));
    EXPECT_EQ(zur::test::CapturedLog::count(std::string("Could not open  file ") + path +
                                            ": No such file or directory"),
              1u);
    EXPECT_EQ(array->count, 7u);
    zur_free_string_array(array);
}

TEST_F(StringArray, LogStringArrayWritesOneRecordPerElement)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    zur_string_array_t* array = make({"brsk", "perf"});
    zur_log_string_array(ZUR_LOG_LEVEL_INFO, array, "enable");
    EXPECT_EQ(zur::test::CapturedLog::snapshot(), (Texts{"enable[0] = brsk", "enable[1] = perf"}));
    zur::test::CapturedLog::clear();
    zur_log_string_array(ZUR_LOG_LEVEL_DEBUG, array, "enable");
    zur_log_string_array(ZUR_LOG_LEVEL_INFO, nullptr, "enable");
    EXPECT_TRUE(zur::test::CapturedLog::snapshot().empty());
    zur_free_string_array(array);
}

} // namespace
