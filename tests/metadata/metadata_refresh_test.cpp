// The refresh pass over real files: the rate, edited roots and includes,
// include loops, vanished files, one path for two type names, URL sources
// through a recording client.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/zur_timestamp.h"
#include "common/zur_url_display.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_reader.h"
#include "metadata_fixture.h"

namespace {

using zur::data::MetadataStorage;
using zur::test::LogCapture;
using zur::test::RowTexts;
using zur::test::TempDir;

class MetadataRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
        unsetenv("ZUR_METADATA_KEY_FIELDS");
    }
    void TearDown() override { zur::data::setMetadataHttpGet(nullptr); }

    static std::vector<std::string> Rows(MetadataStorage& storage, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        return RowTexts(storage.getMetadataFile(key));
    }
    TempDir dir;
};

TEST_F(MetadataRefresh, PassesAreThrottledByTheCheckRate)
{
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "30", 1);
    MetadataStorage storage;
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    const std::string path = dir.write("m.txt", "a|l|1\n", 1700000000);
    ASSERT_TRUE(storage.insert(path, "t"));
    ASSERT_TRUE(storage.refresh());
    dir.write("m.txt", "b|l|2\n", 1700000100);
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), std::vector<std::string>{"a|l|1"});
    const int64_t offset = zur_timestamp_get_offset();
    zur_timestamp_set_offset(offset + 31 * 1000000LL);
    ASSERT_TRUE(storage.refresh());
    zur_timestamp_set_offset(offset);
    EXPECT_EQ(Rows(storage, "t"), std::vector<std::string>{"b|l|2"});
}

TEST_F(MetadataRefresh, EditedRootAndEditedIncludeAreBothSeen)
{
    const std::string inc = dir.write("inc.txt", "i|l|1\n", 1700000000);
    const std::string root = dir.write("root.txt", "#include: " + inc + "\nr|l|1\n", 1700000000);
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(root, "t"));
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), (std::vector<std::string>{"i|l|1", "r|l|1"}));

    // Only the root changes: the unchanged include's rows stay.
    dir.write("root.txt", "#include: " + inc + "\n#type_name: t\nr|l|2\n", 1700000100);
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), (std::vector<std::string>{"r|l|2"}));
    dir.write("root.txt", "#type_name: t\n#include: " + inc + "\nr|l|2\n", 1700000200);
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), (std::vector<std::string>{"i|l|1", "r|l|2"}));

    // Only the include changes: seen without touching the root.
    dir.write("inc.txt", "i|l|9\n", 1700000300);
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), (std::vector<std::string>{"i|l|9", "r|l|2"}));
    EXPECT_EQ(storage.status(), "Metadata storage Status: OK");
}

TEST_F(MetadataRefresh, IncludeLoopsStopWithOneWarning)
{
    const std::string a = dir.path() + "/a.txt";
    const std::string b = dir.path() + "/b.txt";
    dir.write("a.txt", "#include: " + b + "\na|l|1\n");
    dir.write("b.txt", "#include: " + a + "\n#include: " + b + "\nb|l|1\n");
    const std::string self = dir.write("self.txt", "#include: file://" + dir.path() + "/self.txt\ns|l|1\n");
    LogCapture log;
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(a, "t"));
    ASSERT_TRUE(storage.insert(self, "u"));
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), (std::vector<std::string>{"a|l|1", "b|l|1"}));
    EXPECT_EQ(Rows(storage, "u"), (std::vector<std::string>{"s|l|1"}));
    EXPECT_EQ(LogCapture::count("includes itself"), 3u) << LogCapture::all();
}

TEST_F(MetadataRefresh, VanishedFileKeepsRowsAndFailsThePass)
{
    const std::string path = dir.write("m.txt", "a|l|1\n");
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(path, "t"));
    ASSERT_TRUE(storage.refresh());
    std::filesystem::remove(path);
    EXPECT_FALSE(storage.refresh());
    EXPECT_EQ(storage.status(), "Unable refresh metadata storage.");
    EXPECT_EQ(Rows(storage, "t"), std::vector<std::string>{"a|l|1"});
    // Replaced by a folder: still not readable.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(storage.refresh());
}

TEST_F(MetadataRefresh, OnePathForTwoTypeNamesFillsBoth)
{
    const std::string path = dir.write("m.txt", "a|l|1\n");
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(path, "t"));
    ASSERT_TRUE(storage.insert(path, "u"));
    ASSERT_TRUE(storage.refresh());
    EXPECT_EQ(Rows(storage, "t"), std::vector<std::string>{"a|l|1"});
    EXPECT_EQ(Rows(storage, "u"), std::vector<std::string>{"a|l|1"});
}

TEST_F(MetadataRefresh, UrlSourceSendsNoCredentialsInLogsAndSplitsThem)
{
    std::vector<zur::data::MetadataHttpRequest> seen;
    zur::data::setMetadataHttpGet([&](const zur::data::MetadataHttpRequest& request) -> std::string {
        seen.push_back(request);
        return "#type_name: t\nk|l|1\n";
    });
    LogCapture log;
    MetadataStorage storage;
    const std::string source = "https://user:secret@h.example/x?a=1&token=T0KEN&b=2";
    ASSERT_TRUE(storage.insert(source, "t"));
    ASSERT_TRUE(storage.refresh());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, "https://h.example/x?a=1&b=2");
    ASSERT_EQ(seen[0].headers.size(), 1u);
    EXPECT_EQ(seen[0].headers[0].first, "Authorization");
    EXPECT_EQ(seen[0].headers[0].second, "Basic T0KEN");
    EXPECT_EQ(seen[0].user, "user");
    EXPECT_EQ(seen[0].password, "secret");
    EXPECT_EQ(Rows(storage, "t"), std::vector<std::string>{"k|l|1"});
    std::ostringstream dump;
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        for (const auto& [key, file] : storage.files_.valuesByKey)
            dump << *file;
    }
    const std::string text = LogCapture::all() + dump.str();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("T0KEN"), std::string::npos) << text;
}

TEST_F(MetadataRefresh, ProjectClientFailsEveryFetch)
{
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert("http://h.example/m", "t"));
    EXPECT_FALSE(storage.refresh());
    EXPECT_EQ(storage.status(), "Unable refresh metadata storage.");
}

TEST(MetadataReaderFactory, ChoosesByScheme)
{
    struct Case {
        const char* source;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {"file:///tmp/x.txt", "file: /tmp/x.txt"},
        {"/tmp/x.txt", "file: /tmp/x.txt"},
        {"ftp://h/x", "file: ftp://h/x"},
        {"HTTP://h/x", "file: HTTP://h/x"},
        {"https://h/x?token=a", "url: https://h/x"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        zur::data::createMetadataReader(c.source)->print(out);
        EXPECT_EQ(out.str(), c.printed) << c.source;
    }
}

TEST(MetadataDisplayForm, HidesUserInformationAndToken)
{
    EXPECT_EQ(zur_url_display_form("https://u:p@h/x?a=1&token=T&b=2"), "https://****@h/x?a=1&token=****&b=2");
    EXPECT_EQ(zur_url_display_form("/plain/path"), "/plain/path");
    EXPECT_EQ(zur_url_display_form("http://h:80/x"), "http://h:80/x");
}

TEST(MetadataLabelsFile, PathBesideTheMetadataFile)
{
    std::string out;
    unsetenv("ZUR_METADATA_FILE");
    EXPECT_FALSE(MetadataStorage::GetFilePath("x", out));
    setenv("ZUR_METADATA_FILE", "/var/lib/m/meta.txt", 1);
    ASSERT_TRUE(MetadataStorage::GetFilePath("a/b c", out));
    EXPECT_EQ(out, "/var/lib/m/labels_a_b_c.txt");
    setenv("ZUR_METADATA_FILE", "meta.txt", 1);
    ASSERT_TRUE(MetadataStorage::GetFilePath("", out));
    EXPECT_EQ(out, "./labels_.txt");
    unsetenv("ZUR_METADATA_FILE");
}

} // namespace
