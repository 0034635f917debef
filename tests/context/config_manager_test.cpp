// The configuration manager: stored texts and integers, and the two parts
// of a configuration command's `zur` section (values added, one INI section
// rewritten), with the rule on which file ids a command may write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "context/zur_config_manager.h"

namespace {

using zur::test::CapturedLog;

// Exercises the configuration manager through its C functions, first with direct calls and then
// with the JSON a command would carry. The Add and SetContent helpers wrap a fragment in the
// services/config_manager nesting and pass the parsed document on, so tests state only the part
// that varies. Stored values double as file ids: a key's text is the path that a set_content
// request rewrites. Who stored the key decides whether that path may be written, which is why
// tests register some ids directly and others through Add. ReadFile returns an empty string for a
// file that cannot be opened.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        manager_ = zur_create_config_manager();
        ASSERT_NE(manager_, nullptr);
        std::string pattern = ::testing::TempDir() + "/cfgm_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // An inherited folder list could permit the write that a test expects to be refused, so
        // each test starts without one.
        unsetenv("ZUR_CONFIG_MANAGER_INI_DIRS");
    }
    void TearDown() override
    {
        zur_destroy_config_manager(manager_);
        unsetenv("ZUR_CONFIG_MANAGER_INI_DIRS");
        zur_set_log_func(nullptr, 0);
        std::filesystem::remove_all(folder_);
    }
    // A command's `zur` section.
    bool Add(const std::string& members)
    {
        // The members text is pasted in as the value of "add" and the parse result is dereferenced
        // directly, so it has to be a complete, valid JSON object.
        zur::json::Document section =
            *zur::json::TryParse(R"({"services": {"config_manager": {"add": )" + members + "}}}");
        return zur_config_manager_add_values(manager_, zur::json::ObjectHandle(section));
    }
    bool SetContent(const std::string& request)
    {
        zur::json::Document section =
            *zur::json::TryParse(R"({"services": {"config_manager": {"set_content": )" + request + "}}}");
        return zur_config_manager_set_content(manager_, zur::json::ObjectHandle(section));
    }

    zur_config_manager_t* manager_ = nullptr;
    std::string folder_;
};

TEST_F(ConfigManagerTest, TextsAndIntegers)
{
    // Starts at 99 so that the 0 below proves the call wrote it: an absent key is a success with
    // size 0.
    size_t size = 99;
    EXPECT_TRUE(zur_config_manager_get_string_size(manager_, "k", &size));
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(zur_config_manager_add_string(manager_, "k", "abc"));
    EXPECT_TRUE(zur_config_manager_get_string_size(manager_, "k", &size));
    // The size counts the terminating NUL: three characters plus one.
    EXPECT_EQ(size, 4u);
    // Exactly large enough for "abc". The later "abcd" needs 5 bytes, so that read fails and is
    // logged rather than shortened.
    char buffer[4];
    EXPECT_TRUE(zur_config_manager_get_string(manager_, "k", buffer, sizeof(buffer), "d"));
    EXPECT_STREQ(buffer, "abc");
    // Adding under an existing key replaces its text when done directly; only a command is held
    // back from that.
    ASSERT_TRUE(zur_config_manager_add_string(manager_, "k", "abcd"));
    EXPECT_FALSE(zur_config_manager_get_string(manager_, "k", buffer, sizeof(buffer), "d"));
    EXPECT_EQ(CapturedLog::count("[zur config manager] buffer size of 4 bytes is too small for key 'k'"), 1u);
    EXPECT_TRUE(zur_config_manager_get_string(manager_, "absent", buffer, sizeof(buffer), "d"));
    EXPECT_STREQ(buffer, "d");

    // Integers are kept as text: "-15" and its NUL fill the 4-byte buffer exactly.
    ASSERT_TRUE(zur_config_manager_add_int(manager_, "n", -15));
    EXPECT_TRUE(zur_config_manager_get_string(manager_, "n", buffer, sizeof(buffer), ""));
    EXPECT_STREQ(buffer, "-15");
    // Leading blanks and trailing text are tolerated, so "42abc" reads as 42. No digits, or a
    // number one above the int32_t maximum, fails and leaves 0, not the default 5 passed in.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {{"42abc", true, 42}, {" -3", true, -3}, {"abc", false, 0}, {"2147483648", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zur_config_manager_add_string(manager_, "i", c.text);
        int32_t value = 0;
        EXPECT_EQ(zur_config_manager_get_int(manager_, "i", &value, 5), c.ok);
        EXPECT_EQ(value, c.value);
    }
    int32_t value = 0;
    // The default applies only to a key that is absent, and that counts as success.
    EXPECT_TRUE(zur_config_manager_get_int(manager_, "missing", &value, -7));
    EXPECT_EQ(value, -7);
    // Emptied first so that the snapshot shows the failed removal logged nothing.
    CapturedLog::clear();
    EXPECT_FALSE(zur_config_manager_remove_key(manager_, "missing"));
    EXPECT_TRUE(CapturedLog::snapshot().empty());
    EXPECT_TRUE(zur_config_manager_remove_key(manager_, "i"));
}

TEST_F(ConfigManagerTest, ACommandAddsOnlyTextsAndNeverReplacesARegisteredId)
{
    // The number is skipped without failing the command; the size of 0 for "b" shows it was not
    // stored.
    EXPECT_TRUE(Add(R"({"a": "x", "b": 5})"));
    size_t size = 0;
    zur_config_manager_get_string_size(manager_, "b", &size);
    EXPECT_EQ(size, 0u);
    zur_config_manager_get_string_size(manager_, "a", &size);
    EXPECT_EQ(size, 2u);
    // Registered directly, as the collector does. A command naming the same id is refused and the
    // first path stays, otherwise a command could redirect later writes to a file of its choice.
    ASSERT_TRUE(zur_config_manager_add_string(manager_, "ad-hoc", (folder_ + "/adhoc.ini").c_str()));
    EXPECT_FALSE(Add(R"({"ad-hoc": "/etc/passwd"})"));
    char buffer[256];
    ASSERT_TRUE(zur_config_manager_get_string(manager_, "ad-hoc", buffer, sizeof(buffer), ""));
    EXPECT_EQ(std::string(buffer), folder_ + "/adhoc.ini");
    // An object without the expected nesting holds no values, which is a logged failure.
    zur::json::Document empty = zur::json::Document::object();
    EXPECT_FALSE(zur_config_manager_add_values(manager_, zur::json::ObjectHandle(empty)));
    EXPECT_EQ(CapturedLog::count("[zur config add values] no values found"), 1u);
}

TEST_F(ConfigManagerTest, SectionsAreRewrittenOnlyInFilesTheCollectorNamed)
{
    const std::string ini = folder_ + "/runner.ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // manager reads it.
    std::ofstream(ini) << "top=1\n[s]\nold=1\n";
    ASSERT_TRUE(zur_config_manager_add_string(manager_, "ad-hoc", ini.c_str()));

    // Without "clear" the section is cleared first; with false it merges.
    EXPECT_TRUE(SetContent(R"({"file_id": "ad-hoc", "section": "s", "content": {"a": "1"}})"));
    EXPECT_EQ(ReadFile(ini).find("old"), std::string::npos) << ReadFile(ini);
    EXPECT_TRUE(
        SetContent(R"({"file_id": "ad-hoc", "section": "s", "clear": false, "content": {"b": "2"}})"));
    // Key "a" came from the previous command; it survives because this one said not to clear.
    EXPECT_NE(ReadFile(ini).find("a"), std::string::npos) << ReadFile(ini);
    EXPECT_NE(ReadFile(ini).find("b"), std::string::npos) << ReadFile(ini);
    EXPECT_TRUE(SetContent(R"({"file_id": "ad-hoc", "clear": false, "content": {"flat": "3"}})"));
    EXPECT_EQ(CapturedLog::count(
                  "[zur config set content] section is not specified, proceed as sectionless ini (cfg)"),
              1u);
    // An id that has no stored path and a request without any id both fail, each with its own
    // message.
    EXPECT_FALSE(SetContent(R"({"file_id": "unknown", "content": {}})"));
    EXPECT_EQ(CapturedLog::count("[zur config set content] 'file_id' is not configured"), 1u);
    EXPECT_FALSE(SetContent(R"({"section": "s", "content": {}})"));
    EXPECT_EQ(CapturedLog::count("[zur config set content] 'file_id' is not specified"), 1u);

    // An id a command added names no file to write, unless it lies under a
    // folder the operator listed.
    const std::string other = folder_ + "/other.ini";
    ASSERT_TRUE(Add("{\"mine\": \"" + other + "\"}"));
    // Refused before anything is created: one log line names the variable that would permit it,
    // and the file still does not exist.
    EXPECT_FALSE(SetContent(R"({"file_id": "mine", "section": "x", "content": {"k": "v"}})"));
    EXPECT_EQ(CapturedLog::matching("ZUR_CONFIG_MANAGER_INI_DIRS").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other));
    // The list is separated by colons. A folder that does not exist does not end the search, so
    // the second entry admits the path, and the write creates the file.
    setenv("ZUR_CONFIG_MANAGER_INI_DIRS", ("/nonexistent:" + folder_).c_str(), 1);
    EXPECT_TRUE(SetContent(R"({"file_id": "mine", "section": "x", "content": {"k": "v"}})"));
    EXPECT_NE(ReadFile(other).find("k"), std::string::npos);
    // The ".." leads to /etc, which is under neither listed folder, so the request is refused.
    ASSERT_TRUE(Add(R"({"escape": "/tmp/../etc/zur_cfgm_test.ini"})"));
    EXPECT_FALSE(SetContent(R"({"file_id": "escape", "section": "x", "content": {"k": "v"}})"));
}

} // namespace
