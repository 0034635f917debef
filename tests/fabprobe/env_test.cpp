// The library's own settings helpers and path join.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::Printed;

// Checks three rules of the join: one slash between the parts, an empty part adds no slash, and
// the size counts the terminator.
TEST(FabprobeEnvTest, PathJoin)
{
    struct Case {
        const char* base;
        const char* relative;
        size_t size;
        const char* expected;
    };
    // "data/schema" has 11 characters, so size 12 holds it with its terminator while 11 gives an
    // empty string. A base on its own is cut to fit instead: size 3 leaves "da".
    const Case cases[] = {
        {"data", "/schema", 512, "data/schema"},
        {"data/", "/schema", 512, "data/schema"},
        {"data", "schema", 512, "data/schema"},
        {"data", "/schema", 11, ""},
        {"data", "/schema", 12, "data/schema"},
        {"", "/schema", 512, "/schema"},
        {"data", "", 512, "data"},
        {"data", "", 3, "da"},
    };
    for (const Case& c : cases) {
        char out[512] = {};
        fabprobe_path_join(c.base, c.relative, out, c.size);
        EXPECT_STREQ(out, c.expected) << c.base << " + " << c.relative << " in " << c.size;
    }
    // A size of 0 must leave the buffer as it was, without even a terminator, so it starts with
    // known text.
    char untouched[4] = "abc";
    fabprobe_path_join("x", "y", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(FabprobeEnvTest, IntegerSettingsParseLeadingDigits)
{
    struct Case {
        const char* value; // null: unset
        uint64_t expected;
        const char* printed;
    };
    // Text without a leading digit falls back to 7 but lacks the [default] mark, which the unset
    // variable gets. The last row needs the full unsigned 64-bit range.
    const Case cases[] = {
        {"12abc", 12, "[ExportAPI] FABPROBE_TEST_INT = 12 \n"},
        {"abc", 7, "[ExportAPI] FABPROBE_TEST_INT = 7 \n"},
        {nullptr, 7, "[ExportAPI] FABPROBE_TEST_INT = 7 [default]\n"},
        {"18446744073709551615", UINT64_MAX, "[ExportAPI] FABPROBE_TEST_INT = 18446744073709551615 \n"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("FABPROBE_TEST_INT", c.value, 1);
        else
            unsetenv("FABPROBE_TEST_INT");
        uint64_t value = 0;
        EXPECT_EQ(Printed([&] { value = get_int_from_env("FABPROBE_TEST_INT", uint64_t{7}); }), c.printed);
        EXPECT_EQ(value, c.expected);
    }
    // The GUID is read as hexadecimal in either letter case and prints nothing; "zz" has no hex
    // digit and gives the default 5.
    setenv("FABPROBE_TEST_GUID", "0xA1b2", 1);
    EXPECT_EQ(Printed([] { EXPECT_EQ(get_guid_from_env("FABPROBE_TEST_GUID", 5), 0xa1b2u); }), "");
    setenv("FABPROBE_TEST_GUID", "zz", 1);
    EXPECT_EQ(get_guid_from_env("FABPROBE_TEST_GUID", 5), 5u);
}

TEST(FabprobeEnvTest, TextSettingsHideSecretsButReturnThem)
{
    setenv("FABPROBE_TEST_TOKEN", "s3cr3t", 1);
    setenv("FABPROBE_TEST_TEXT", "plain", 1);
    setenv("FABPROBE_TEST_EMPTY", "", 1);
    char* value = nullptr;
    EXPECT_EQ(Printed([&] { value = get_str_from_env("FABPROBE_TEST_TOKEN", "d"); }),
              "[ExportAPI] FABPROBE_TEST_TOKEN = **** \n");
    EXPECT_STREQ(value, "s3cr3t");
    // The caller frees the returned string. Even the default "d" comes back as memory to free, not
    // as the literal passed in.
    free(value);
    EXPECT_EQ(Printed([&] { value = get_str_from_env("FABPROBE_TEST_TEXT", "d"); }),
              "[ExportAPI] FABPROBE_TEST_TEXT = plain \n");
    free(value);
    // A variable set to empty text counts as unset here: the default is returned and marked.
    EXPECT_EQ(Printed([&] { value = get_str_from_env("FABPROBE_TEST_EMPTY", "d"); }),
              "[ExportAPI] FABPROBE_TEST_EMPTY = d [default]\n");
    EXPECT_STREQ(value, "d");
    free(value);
}

// Plug-in threads print while the sweep thread does: each line stays whole.
TEST(FabprobeEnvTest, LinesPrintedAtOnceStayWhole)
{
    constexpr int kLines = 20000;
    const std::string out = Printed([] {
        std::vector<std::thread> threads;
        for (const char* tag : {"first", "second", "third"})
            threads.emplace_back([tag] {
                for (int i = 0; i < kLines; ++i) fabprobe::Print("[Test] %s line %d of the thread", tag, i);
            });
        for (auto& thread : threads) thread.join();
    });
    std::istringstream lines(out);
    std::string line;
    int whole = 0;
    int broken = 0;
    while (std::getline(lines, line)) {
        char tag[16];
        int number = 0;
        int end = 0;
        // sscanf does not count %n, so a match gives 2. The length is stored only once the closing
        // words have matched; otherwise end stays 0. Comparing it with the line size also rejects
        // text joined on behind.
        const bool ok = sscanf(line.c_str(), "[Test] %15s line %d of the thread%n", tag, &number, &end) == 2 &&
                        static_cast<size_t>(end) == line.size();
        ++(ok ? whole : broken);
    }
    EXPECT_EQ(broken, 0);
    // 3 * 20000 = 60000 whole lines are expected, so a lost line fails the test as well as a torn
    // one.
    EXPECT_EQ(whole, 3 * kLines);
}

} // namespace
