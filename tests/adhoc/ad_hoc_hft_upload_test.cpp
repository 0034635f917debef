// Counter-set uploads: the file written from JSON byte for byte, the name,
// id and content rules at their edges, and a write that fails.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"

namespace fs = std::filesystem;
using zur::test::HasLog;
using zur::test::ReadFile;
using zur::test::WriteFile;
namespace op = zur::ad_hoc_op;

namespace {

// Uploads counter sets through two entry points, JSON and file content, and checks the message and
// the YAML left in the configs folder. Json and File return only the message, so a case is judged
// by its text: kSaved, or kFail followed by the reason. Uploads within a test share one configs
// folder, so a later one under the same name replaces the earlier file.
class AdHocUploadTest : public zur::test::AdHocFixture {
protected:
    void SetUp() override
    {
        AdHocFixture::SetUp();
        MakeContext();
    }

    std::string Json(const std::string& name, const std::string& body)
    {
        std::string message;
        op::upload_hft_counterset_from_json(context(), name, body, message);
        return message;
    }

    std::string File(const std::string& name, const std::string& content)
    {
        std::string message;
        op::upload_hft_counterset_from_file(context(), {name, content}, message);
        return message;
    }
};

const std::string kSaved = "HFT counterset saved successfully";
const std::string kFail = "Failed to upload HFT counterset: ";

TEST_F(AdHocUploadTest, JsonBecomesTheCounterListSortedByName)
{
    EXPECT_EQ(Json("ports", R"({"rx": "0x1a", "err": "0x2", "port.rx_bytes": "0xaB9"})"), kSaved);
    // The counters come out sorted by name, err before port.rx_bytes before rx, and the ids keep
    // their spelling, as 0xaB9 shows.
    EXPECT_EQ(ReadFile(configs_dir_ + "/ports.yml"),
              "counters:\n  - id: 0x2\n    name: err\n  - id: 0xaB9\n    name: "
              "port.rx_bytes\n  - id: 0x1a\n    name: rx\n");
    // The second upload replaces the file as a whole: port.rx_bytes, missing from this body, is
    // gone, and the log says overridden because ports.yml existed.
    EXPECT_EQ(Json("ports", R"({"rx": "0x1a", "err": "0x2"})"), kSaved);
    EXPECT_EQ(ReadFile(configs_dir_ + "/ports.yml"),
              "counters:\n  - id: 0x2\n    name: err\n  - id: 0x1a\n    name: rx\n");
    EXPECT_TRUE(
        HasLog("[HFT Counterset Upload] HFT counterset saved successfully: ports (overridden: true)"));
}

TEST_F(AdHocUploadTest, NamesIdsAndBodiesAreChecked)
{
    struct Case {
        std::string name;
        std::string body;
        std::string message;
    };
    // 251 characters plus .yml give 255, and the file can be made. 255 pass the length rule, but
    // with .yml they are 259 and the write fails; 256 are refused by the rule itself.
    const Case cases[] = {
        // With ".yml" a name of 255 characters passes the system's limit.
        {std::string(251, 'n'), R"({"a": "0x1"})", kSaved},
        {std::string(255, 'n'), R"({"a": "0x1"})", kFail + "Failed to write config file"},
        {std::string(256, 'n'), R"({"a": "0x1"})", kFail + "Filename exceeds maximum length"},
        {"", R"({"a": "0x1"})", kFail + "Filename cannot be empty"},
        {"../x", R"({"a": "0x1"})", kFail + "Invalid filename. Path traversal not allowed"},
        {"a/b", R"({"a": "0x1"})", kFail + "Invalid filename. Path traversal not allowed"},
        {"a\\b", R"({"a": "0x1"})", kFail + "Invalid filename. Path traversal not allowed"},
        {"a b", R"({"a": "0x1"})",
         kFail +
             "Invalid filename. Must contain only alphanumeric characters, underscores, hyphens, and dots"},
        {"ports.alt", R"({"a": "0x1"})", kSaved},
        {"p", "[1]", kFail + "Failed to get JSON object from content"},
        {"p", "{}", kFail + "No counters provided in JSON"},
        {"p", "nope", kFail + "Failed to parse JSON content"},
        {"p", R"({"a": 1})", kFail + "All counter values must be strings in JSON"},
        {"p", R"({"a": "0x"})", kFail + "Invalid hex format for ID: 0x"},
        {"p", R"({"a": "0X1F"})", kFail + "Invalid hex format for ID: 0X1F"},
        {"p", R"({"a": "0x1G"})", kFail + "Invalid hex format for ID: 0x1G"},
        {"p", R"({"a b": "0x1"})", kFail + "Invalid counter name: a b"},
        {"p", R"({"": "0x1"})", kFail + "Invalid counter name: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Json(c.name, c.body), c.message) << c.name << " " << c.body;
    EXPECT_TRUE(fs::exists(configs_dir_ + "/ports.alt.yml"));
    // The bodies refused for their JSON all use the name p, so one check shows that none of them
    // left a file.
    EXPECT_FALSE(fs::exists(configs_dir_ + "/p.yml"));
}

TEST_F(AdHocUploadTest, FileContentRules)
{
    const std::string line = "counters:\n";
    // 1048576 bytes is 1024 times 1024 and still allowed; one byte more is refused. The run of
    // letters also shows that content need not be a counter list to be saved.
    std::string exact(1048576, 'a');
    EXPECT_EQ(File("big", exact), kSaved);
    EXPECT_EQ(File("big", exact + "a"), kFail + "File size exceeds maximum allowed size");
    EXPECT_EQ(File("e", ""), kFail + "File content cannot be empty");
    for (const std::string bad : {"a\r\n", "a\"b", "a/b", "caf\xc3\xa9"})
        EXPECT_EQ(File("bad", line + bad), kFail + "Invalid character in yaml content") << bad;
    EXPECT_FALSE(fs::exists(configs_dir_ + "/bad.yml"));
}

TEST_F(AdHocUploadTest, AMissingConfigsDirectoryCreatesNothing)
{
    fs::remove_all(configs_dir_);
    const std::string message = Json("ports", R"({"a": "0x1"})");
    EXPECT_EQ(message.rfind(kFail, 0), 0u) << message;
    EXPECT_NE(message, kFail);
    EXPECT_FALSE(fs::exists(configs_dir_));
}

TEST_F(AdHocUploadTest, AFailedWriteIsReportedAndKeepsTheOldFile)
{
    WriteFile(configs_dir_ + "/ports.yml", "counters:\n");
    // The file size limit holds for a whole process, so it is set in a child and the test program
    // keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit sends SIGXFSZ, which would kill the child; ignored, it lets the
        // write fail with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            16, 16
        };
        // The content is 42 bytes long, 10 + 12 + 20 for its three lines, so a limit of 16 stops
        // the write partway.
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message;
        op::upload_hft_counterset_from_file(
            context(), {"ports", "counters:\n  - id: 0x1\n    name: long_name\n"}, message);
        // _exit ends the child without TearDown, which would delete the folders the parent still
        // checks. The outcome travels back as exit code 0 or 1.
        _exit(message == kFail + "Failed to write config file" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(configs_dir_ + "/ports.yml"), "counters:\n");
}

} // namespace
