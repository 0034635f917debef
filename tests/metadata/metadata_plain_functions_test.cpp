// The plain functions: the environment scan (in child processes, since it
// reads the whole environment), the token helper and argument checks.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"
#include "metadata_fixture.h"

namespace {

using zur::test::LogCapture;

// Runs `body` in a child; its exit code (0 for success).
int InChild(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

void ClearFamily()
{
    for (char** entry = environ; entry && *entry;) {
        if (std::strncmp(*entry, "ZUR_METADATA_FILE", 17) == 0) {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
            unsetenv(name.c_str());
            entry = environ;
            continue;
        }
        ++entry;
    }
}

// Type name -> source of a created storage's root registrations.
std::map<std::string, std::string> Roots(zur_metadata_storage_t* handle)
{
    auto* storage = reinterpret_cast<zur::data::MetadataStorage*>(handle);
    std::map<std::string, std::string> roots;
    std::lock_guard<std::mutex> lock(storage->mutex_);
    for (const auto& [key, file] : storage->files_.valuesByKey)
        roots[key] = file->sources_.front();
    return roots;
}

TEST(MetadataPlainFunctions, EnvironmentScan)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> env;
        const char* argument;
        std::map<std::string, std::string> roots;
        bool created;
    };
    const std::vector<Case> cases = {
        {"bare and typed names",
         {{"ZUR_METADATA_FILE", "/a"}, {"ZUR_METADATA_FILE_ports", "/b"}},
         nullptr,
         {{"", "/a"}, {"ports", "/b"}},
         true},
        {"the argument replaces the bare name", {{"ZUR_METADATA_FILE", "/a"}}, "/c", {{"", "/c"}}, true},
        {"letters right after the name", {{"ZUR_METADATA_FILEx", "/d"}}, nullptr, {{"x", "/d"}}, true},
        {"a second = is refused and skipped",
         {{"ZUR_METADATA_FILE_q", "http://h/?a=1"}, {"ZUR_METADATA_FILE_r", "/e"}},
         nullptr,
         {{"r", "/e"}},
         true},
        {"an empty source fails creation", {{"ZUR_METADATA_FILE_s", ""}}, nullptr, {}, false},
        {"nothing set gives an empty storage", {}, nullptr, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = InChild([&] {
            ClearFamily();
            for (const auto& [name, value] : c.env)
                setenv(name, value, 1);
            LogCapture log;
            zur_metadata_storage_t* storage = zur_metadata_storage_create(c.argument);
            if ((storage != nullptr) != c.created) return 1;
            if (storage && Roots(storage) != c.roots) return 2;
            // The refused entry's value (it may carry credentials) is never logged.
            if (LogCapture::all().find("a=1") != std::string::npos) return 3;
            if (std::string(c.name).find("refused") != std::string::npos &&
                LogCapture::count(
                    "Wrong format environment variable ZUR_METADATA_FILE 'ZUR_METADATA_FILE_q'.") != 1)
                return 4;
            zur_metadata_storage_destroy(storage);
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST(MetadataPlainFunctions, AppendToken)
{
    struct Case {
        const char* url;
        const char* token;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"http://h/x?a=1", "T", "http://h/x?a=1&token=T"},
        {"https://h/x", "T", "https://h/x?token=T"},
        {"/var/lib/m.txt", "T", "/var/lib/m.txt"},
        {"http://h/x", "", "http://h/x"},
        {"http://h/x", nullptr, "http://h/x"},
    };
    for (const Case& c : cases) {
        char* text = zur_metadata_append_token(c.url, c.token);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.result) << c.url;
        free(text);
    }
    char* empty = zur_metadata_append_token(nullptr, "T");
    EXPECT_STREQ(empty, "");
    free(empty);
}

TEST(MetadataPlainFunctions, NullHandles)
{
    EXPECT_FALSE(zur_metadata_storage_refresh(nullptr));
    EXPECT_TRUE(zur_metadata_storage_destroy(nullptr));
    EXPECT_EQ(zur_metadata_storage_serialize_json(nullptr), nullptr);
}

} // namespace
