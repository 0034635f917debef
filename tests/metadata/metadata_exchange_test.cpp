// The exchange with a central instance: MD5 comparison, the message sent
// through a recording client, and the receiving side writing labels files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/child_reaper.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_reader.h"
#include "metadata_fixture.h"

namespace {

using zur::data::MetadataHttpPost;
using zur::data::MetadataStorage;
using zur::test::LogCapture;
using zur::test::TempDir;

// Exercises both ends of the metadata exchange. On the sending side, getMD5 compares the caller's
// digest with the storage's own and posts the collection to the target set by setDtConfig; a
// replaced client function records these posts in a vector. On the receiving side,
// deserializeBase64 writes a labels file named after the id into the folder of ZUR_METADATA_FILE,
// then runs ZUR_METADATA_COMMAND2 and answers with its success. The fixture sets and clears the
// client and the variables around each test.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MetadataExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
        unsetenv("ZUR_METADATA_COMMAND");
        unsetenv("ZUR_METADATA_COMMAND2");
        setenv("ZUR_DT_HTTP_CLIENT_PROXY", "http://proxy:3128", 1);
        // The function holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture and its vector are destroyed.
        zur::data::setMetadataHttpPost([this](const MetadataHttpPost& request) {
            posts.push_back(request);
            return std::string("Successfully deserialized labels for id x");
        });
    }
    void TearDown() override
    {
        // Null brings back the project's own client, which one of the tests below relies on.
        zur::data::setMetadataHttpPost(nullptr);
        unsetenv("ZUR_DT_HTTP_CLIENT_PROXY");
        unsetenv("ZUR_METADATA_FILE");
        unsetenv("ZUR_METADATA_COMMAND2");
    }
    std::vector<MetadataHttpPost> posts;
    TempDir dir;
};

TEST_F(MetadataExchange, SendsWhenTheCentralDigestDiffers)
{
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(dir.write("m.txt", "#type_name: t\nk|l|1\n"), "t"));
    storage.setDtConfig("central:9100", "host_a");
    // An empty digest differs from the storage's own, so this call both returns the digest and
    // sends the collection.
    const std::string md5 = storage.getMD5("");
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].url, "http://central:9100/management/metadata/contents");
    EXPECT_EQ(posts[0].content_type, "application/json");
    EXPECT_EQ(posts[0].connect_timeout, 10);
    EXPECT_EQ(posts[0].timeout, 30);
    EXPECT_EQ(posts[0].proxy, "http://proxy:3128");
    std::string text;
    {
        std::lock_guard<std::mutex> lock(storage.mutex_);
        text = storage.serializeTxt();
    }
    // Compact, and the labels decode to the collection text.
    EXPECT_EQ(posts[0].body.find(' '), std::string::npos);
    // Python decodes the body, so the JSON and base64 are checked by code other than the
    // project's.
    EXPECT_EQ(zur::test::Python("import sys,json,base64;d=json.load(sys.stdin);"
                                "print(d[\"id\"]+\"|\"+base64.b64decode(d[\"labels\"]).decode(),end=\"\")",
                                posts[0].body),
              "host_a|" + text);
    EXPECT_EQ(
        zur::test::Python(
            "import sys,hashlib;print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(),end=\"\")", text),
        md5);

    // Equal digests send nothing: the count of posts stays at 1.
    EXPECT_EQ(storage.getMD5(md5), md5);
    EXPECT_EQ(posts.size(), 1u);
    std::string upper = md5;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The comparison minds letter case, so the same digest in capitals counts as different and
    // causes a second post.
    storage.getMD5(upper);
    EXPECT_EQ(posts.size(), 2u);
}

TEST_F(MetadataExchange, NothingToSendWithoutFiles)
{
    MetadataStorage storage;
    storage.setDtConfig("central:9100", "h");
    // With no files the result is empty and nothing is posted, although abc does not match it.
    EXPECT_EQ(storage.getMD5("abc"), "");
    EXPECT_TRUE(posts.empty());
}

TEST_F(MetadataExchange, ProjectClientReportsThatNothingWasSent)
{
    zur::data::setMetadataHttpPost(nullptr);
    LogCapture log;
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(dir.write("m.txt", "k|l|1\n"), "t"));
    storage.setDtConfig("central:9100", "h");
    storage.getMD5("");
    EXPECT_EQ(LogCapture::count("[metadata storage] Failed to send metadata to central:9100: http client is "
                                "unavailable without SSL/Curl support"),
              1u)
        << LogCapture::all();
    EXPECT_EQ(LogCapture::count("[http] This build sends no HTTP requests: the posting of metadata to the "
                                "transfer receiver (turned on by receiver_ctrl of set_dt_destination) will "
                                "get no answers"),
              1u)
        << LogCapture::all();
}

TEST_F(MetadataExchange, ReceiverWritesTheLabelsFileThenMerges)
{
    const std::string merged = dir.path() + "/merged";
    setenv("ZUR_METADATA_FILE", (dir.path() + "/meta.txt").c_str(), 1);
    // The merge command copies the file named after --input=. Finding the full text in the copy
    // shows that the labels file was complete before the command started.
    setenv("ZUR_METADATA_COMMAND2", ("echo --input=x | cut -d= -f2- | xargs cat > " + merged).c_str(), 1);
    MetadataStorage storage;
    // "k|l|1\n" with a line break and a stray character inside.
    EXPECT_TRUE(storage.deserializeBase64("a3xsf\nDEK*", "a/b c"));
    // The slash and the blank in the id become underscores, so the id cannot lead into another
    // folder.
    EXPECT_EQ(ReadAll(dir.path() + "/labels_a_b_c.txt"), "k|l|1\n");
    EXPECT_EQ(ReadAll(merged), "k|l|1\n");

    // Posts in a row while the collector's loop reaps children: the merge
    // command's own status decides each answer.
    {
        zur::test::ChildReaper reaper(zur::test::ChildReaper::Mode::kLibevLoop);
        for (int post = 0; post < 50; ++post)
            ASSERT_TRUE(storage.deserializeBase64("a3xsfDEK", "a/b c")) << "post " << post;
    }

    // An empty text is accepted, but an empty id is not, as it is needed for the file name.
    EXPECT_TRUE(storage.deserializeBase64("", "x"));
    EXPECT_FALSE(storage.deserializeBase64("a3xsfDEK", ""));
    unsetenv("ZUR_METADATA_FILE");
    // The folder for the labels file comes from this variable, so without it the post is refused.
    EXPECT_FALSE(storage.deserializeBase64("a3xsfDEK", "x"));
}

// Lowers the file-size limit of the process for one scope (a write past it
// fails with EFBIG instead of raising SIGXFSZ); binds root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // SIGXFSZ ends the process by default, so it is ignored before the limit is lowered.
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit changes; the hard one stays, so the destructor can raise the soft
        // limit again even without root rights.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the old handler returns, the reverse of the constructor,
        // so no write can meet the low limit with the signal active.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, perhaps while another object
    // still needs them lowered.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(MetadataExchange, FailedWriteKeepsTheOldFileAndRunsNoMerge)
{
    const std::string marker = dir.path() + "/merge_ran";
    setenv("ZUR_METADATA_COMMAND2", ("touch " + marker).c_str(), 1);
    MetadataStorage storage;
    // The folder does not exist, so the file cannot be created and the merge must not start.
    setenv("ZUR_METADATA_FILE", (dir.path() + "/missing/meta.txt").c_str(), 1);
    EXPECT_FALSE(storage.deserializeBase64("a3xsfDEK", "h"));
    EXPECT_FALSE(std::ifstream(marker).good());
    setenv("ZUR_METADATA_FILE", (dir.path() + "/meta.txt").c_str(), 1);
    // Written before the limit is lowered, because its 8 bytes would not fit within 4 either.
    const std::string old = dir.write("labels_h.txt", "old|l|1\n");
    LogCapture log;
    {
        // "k|l|1\n" is 6 bytes: the write stops after 4.
        FileSizeLimit limit(4);
        EXPECT_FALSE(storage.deserializeBase64("a3xsfDEK", "h"));
    }
    EXPECT_EQ(LogCapture::count("[metadata storage] Failed to open file for id h"), 1u) << LogCapture::all();
    // The old text is whole, so the new one was not written straight over it: a write that stopped
    // after 4 bytes would have left only k|l|.
    EXPECT_EQ(ReadAll(old), "old|l|1\n");
    // The marker is still missing after both failures, so the merge command ran for neither.
    EXPECT_FALSE(std::ifstream(marker).good());
}

} // namespace
