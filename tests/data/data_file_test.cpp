/*
 * Drives DataFile by appending small pages and looking at the resulting path, file size and
 * header. The path tests build a new DataFile for each table row, while the rotation tests mostly
 * share one per test, where each append either continues the current file or starts another named
 * after the page's first timestamp. An empty current path means that no file is open, either after
 * a rotation or because none could be made. Everything is written below a temporary folder, and
 * the tests that lower the process's file size limit do so in a child process.
 */
#include "data/zur_data_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/captured_log.h"
#include "data_file_test_support.h"

namespace {

namespace fs = std::filesystem;
using zur::DataFile;
using zur::test::CapturedLog;
using zur::test::TempDir;

// 14 November 2023, 22:13:20 UTC.
constexpr uint64_t kT = 1700000000000000ULL;
// The same instant as it appears in file names, where {{id}} and {{timestamp}} expand to the first
// timestamp of the page.
const std::string kTs = std::to_string(kT);

zur_client_id_t ClientId()
{
    // Zeroing first leaves no field undefined. The host name and port return as "host-7" in the
    // row for node and port.
    zur_client_id_t id = {};
    std::strcpy(id.host_name, "host");
    id.port = 7;
    return id;
}

// One row of the template table. The source id and tag are given raw, as they are before
// characters unfit for a path are replaced.
struct PathCase {
    const char* name;
    const char* path_template;
    const char* source_id;
    const char* tag;
    zur_data_block_type_t type;
    bool tag_folder;
    std::string expected; // relative to the root; empty: refused
};

class DataFilePathTest : public ::testing::Test {
protected:
    // The path the first page of a file gets, relative to the root.
    std::string PathOf(const PathCase& c)
    {
        DataFile file(ClientId(), c.source_id, c.tag, c.type);
        file.setDataRoot(root_.path());
        file.setDataPathTemplate(c.path_template);
        file.setDataTemplateWithTagFolder(c.tag_folder);
        // Seven characters and the terminating null make the eight bytes appended.
        const char data[8] = "ZURDxyz";
        // Expected to be set for every row, even those whose path is refused, so it does not by
        // itself prove that a file exists.
        bool started = false;
        file.AppendData(kT, kT, data, sizeof(data), &started);
        EXPECT_TRUE(started);
        if (file.currentPath().empty()) return std::string();
        const std::string prefix = root_.path() + "/";
        // Checked before the prefix is cut off, since cutting by length alone would hide a path
        // outside the root.
        EXPECT_EQ(file.currentPath().rfind(prefix, 0), 0u) << file.currentPath();
        return file.currentPath().substr(prefix.size());
    }

    TempDir root_;
};

// Unknown, misspelt or unclosed keys stay in the path as literal text, and key names are
// case-sensitive. A non-empty tag brings its own trailing underscore, as in "nic_", unless the tag
// folder setting is on; then it stands bare, and an empty tag becomes "counters" for a counters
// block but stays empty for an events block.
TEST_F(DataFilePathTest, TemplateTable)
{
    const std::string d = "2023/1114/";
    // For a plain name the expected hash is the sum of its bytes modulo the number in the key:
    // "host1" adds up to 495, and 495 % 127 = 114. "0x1f" counts as the number 31, but "0xZZ" is
    // not valid hex and falls back to the byte sum. The raw id is hashed, so "a/b" gives 242 % 127
    // = 115 although the path shows "a_b". Only the first hash key is replaced.
    const PathCase cases[] = {
        {"default, empty tag", DataFile::kDefaultPathTemplate, "host1", "", ZUR_COUNTERS_BLOCK, false,
         d + "host1/" + kTs + ".bin"},
        {"default, tag", DataFile::kDefaultPathTemplate, "host1", "nic", ZUR_COUNTERS_BLOCK, false,
         d + "host1/nic_" + kTs + ".bin"},
        {"hash of a name", "{{hash127}}/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false,
         "114/host1.bin"},
        {"hash of a guid", "{{hash127}}/{{source}}.bin", "0x1f", "", ZUR_COUNTERS_BLOCK, false,
         "31/0x1f.bin"},
        {"hash of a bad guid", "{{hash127}}/{{source}}.bin", "0xZZ", "", ZUR_COUNTERS_BLOCK, false,
         std::to_string((48 + 120 + 90 + 90) % 127) + "/0xZZ.bin"},
        {"hash 0", "{{hash0}}/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false, "{{hash0}}/host1.bin"},
        {"hash without number", "{{hash}}/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false,
         "{{hash}}/host1.bin"},
        {"second hash kept", "{{hash3}}/{{hash5}}/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false,
         "0/{{hash5}}/host1.bin"},
        {"hash of the raw id", "{{hash127}}/{{source}}.bin", "a/b", "", ZUR_COUNTERS_BLOCK, false,
         "115/a_b.bin"},
        {"unknown keys", "{{format}}/{{Year}}/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false,
         "{{format}}/{{Year}}/host1.bin"},
        {"unclosed key", "{{source}}/{{id", "host1", "", ZUR_COUNTERS_BLOCK, false, "host1/{{id"},
        {"node, port, timestamp", "{{node}}-{{port}}/{{timestamp}}.bin", "host1", "", ZUR_COUNTERS_BLOCK,
         false, "host-7/" + kTs + ".bin"},
        {"time keys", "{{year}}{{month}}{{day}}T{{hour}}{{minute}}{{second}}.bin", "s", "",
         ZUR_COUNTERS_BLOCK, false, "20231114T221320.bin"},
        {"tag folder, counters", "{{source}}/{{tag}}/{{id}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, true,
         "host1/counters/" + kTs + ".bin"},
        {"tag folder, events", "{{source}}/{{tag}}/{{id}}.bin", "host1", "", ZUR_EVENTS_BLOCK, true,
         "host1//" + kTs + ".bin"},
        {"tag folder, named tag", "{{source}}/{{tag}}/{{id}}.bin", "host1", "nic", ZUR_COUNTERS_BLOCK, true,
         "host1/nic/" + kTs + ".bin"},
        {"empty source", DataFile::kDefaultPathTemplate, "", "", ZUR_COUNTERS_BLOCK, false,
         d + "/" + kTs + ".bin"},
        {"absolute template", "/{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false, "host1.bin"},
        // Values from page headers cannot steer the path.
        {"source climbs", DataFile::kDefaultPathTemplate, "../../etc", "", ZUR_COUNTERS_BLOCK, false,
         d + ".__.__etc/" + kTs + ".bin"},
        {"source is ..", "{{source}}/x.bin", "..", "", ZUR_COUNTERS_BLOCK, false, "./x.bin"},
        {"source with slash", "{{source}}.bin", "a/b/c", "", ZUR_COUNTERS_BLOCK, false, "a_b_c.bin"},
        {"source holds a key", DataFile::kDefaultPathTemplate, "{{id}}", "", ZUR_COUNTERS_BLOCK, false,
         d + "{_{_id}}/" + kTs + ".bin"},
        {"tag holds a key", "{{source}}/{{tag}}{{id}}.bin", "host1", "{{hash2}}", ZUR_COUNTERS_BLOCK, false,
         "host1/{_{_hash2}}_" + kTs + ".bin"},
        {"source holds directives", "{{source}}.bin", "%Y%%x", "", ZUR_COUNTERS_BLOCK, false, "%Y%%x.bin"},
        {"tag climbs", "{{source}}/{{tag}}{{id}}.bin", "host1", "../..", ZUR_COUNTERS_BLOCK, false,
         "host1/.__.__" + kTs + ".bin"},
        {"template leaves the root", "../{{source}}.bin", "host1", "", ZUR_COUNTERS_BLOCK, false, ""},
        {"template is the root", "{{tag}}", "host1", "", ZUR_COUNTERS_BLOCK, false, ""},
    };
    for (const PathCase& c : cases) {
        // Names the row in a failure message, as all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathOf(c), c.expected);
    }
}

TEST_F(DataFilePathTest, RelativeRootResolvesAgainstWorkingDirectory)
{
    // The working directory belongs to the whole process, so it is put back before the assertion.
    // By then the path must already be absolute, or it would no longer match.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_.path());
    DataFile file(ClientId(), "s", "", ZUR_COUNTERS_BLOCK);
    file.setDataRoot("rel");
    file.setDataPathTemplate("{{source}}.bin");
    const char data[4] = {'Z', 'U', 'R', 'D'};
    file.AppendData(kT, kT, data, sizeof(data));
    fs::current_path(cwd);
    EXPECT_EQ(file.currentPath(), root_.path() + "/rel/s.bin");
}

class DataFileRotationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = std::make_unique<DataFile>(ClientId(), "src", "", ZUR_COUNTERS_BLOCK);
        file_->setDataRoot(root_.path());
        file_->setDataPathTemplate("{{id}}.bin");
        // Matches the chunk size used by Append, so a file holding n pages is 256 + 8 * n bytes
        // long.
        file_->setBlockSize(8);
    }

    // Appends one 8-byte chunk; returns the file name written to.
    std::string Append(uint64_t first, uint64_t last)
    {
        const char chunk[8] = {'Z', 'U', 'R', 'D', 1, 2, 3, 4};
        file_->AppendData(first, last, chunk, sizeof(chunk));
        // With no file open the path is empty and so is its file name, which lets callers
        // recognise a page that was not written.
        return fs::path(file_->currentPath()).filename().string();
    }

    // Must stay declared before the file: members are destroyed in reverse order, so the DataFile
    // is finished before its folder is removed.
    TempDir root_;
    std::unique_ptr<DataFile> file_;
};

TEST_F(DataFileRotationTest, TimeLimitIsReachedExactly)
{
    const uint64_t limit = 900000000; // 15 minutes
    file_->setTimeLimit(limit);
    const std::string first = Append(kT, kT);
    EXPECT_EQ(first, kTs + ".bin");
    // The span runs from the first timestamp of the file to the last of the page. Here it is one
    // microsecond short of the limit, so the file continues.
    EXPECT_EQ(Append(kT + 1, kT + limit - 1), first);
    // The page itself spans only limit - 2, but measured from the start of the file the limit is
    // reached, and that is enough to rotate.
    EXPECT_EQ(Append(kT + 2, kT + limit), std::to_string(kT + 2) + ".bin");
}

TEST_F(DataFileRotationTest, SizeLimitYieldsToAPageOfTheSameStart)
{
    // Room for the header and exactly two chunks, 272 bytes; a third brings the file to 280.
    file_->setSizeLimit(256 + 16);
    const std::string first = Append(kT, kT);
    EXPECT_EQ(Append(kT + 1, kT + 1), first);
    // Over the limit, but the page starts when the file did (rule 3).
    EXPECT_EQ(Append(kT, kT + 2), first);
    EXPECT_EQ(file_->fileSize(), 256u + 24u);
    EXPECT_EQ(Append(kT + 3, kT + 3), std::to_string(kT + 3) + ".bin");
}

TEST_F(DataFileRotationTest, OlderPageStartsANewFile)
{
    Append(kT, kT);
    // A page that begins before the current file cannot be added to it, even with no limit
    // reached.
    EXPECT_EQ(Append(kT - 5, kT - 1), std::to_string(kT - 5) + ".bin");
}

TEST_F(DataFileRotationTest, ChangedSettingsEndTheFile)
{
    const std::string first = Append(kT, kT);
    // Only a changed value ends the file; setting the same one again has no effect.
    file_->setBlockSize(8); // unchanged: same file
    EXPECT_EQ(Append(kT + 1, kT + 1), first);
    file_->setBlockSize(16);
    // The file is closed by the setter itself, not at the next append.
    EXPECT_TRUE(file_->currentPath().empty());
    // After a forced rotation even a page of the same start begins a file,
    // which here has the same name and is continued without a new header.
    EXPECT_EQ(Append(kT, kT + 2), first);
    // Two chunks from before the rotation and one after it, behind a single header: 280 bytes. A
    // second header would have added another 256.
    EXPECT_EQ(file_->fileSize(), 256u + 3 * 8u);
    uint8_t id[ZUR_SCHEMA_ID_SIZE] = {1};
    // A new schema id ends the file as well. Without that, the next page, being later than the
    // file's start, would have continued it.
    file_->setCounterSchemaId(id);
    EXPECT_EQ(Append(kT + 4, kT + 4), std::to_string(kT + 4) + ".bin");
}

TEST_F(DataFileRotationTest, FileDeletedFromOutsideIsStartedAgain)
{
    const std::string first = Append(kT, kT);
    // Removed behind the object's back, while it still regards the file as current.
    fs::remove(root_.path() + "/" + first);
    // Same start, but the file is gone (rule 2 before rule 3).
    EXPECT_EQ(Append(kT, kT + 1), first);
    // Destroying the object completes the header on disk, which has to happen before the reader
    // looks at it.
    file_.reset();
    const auto files = zur::test::ReadDataFiles({root_.path() + "/" + first});
    const auto& h = files[root_.path() + "/" + first];
    EXPECT_EQ(h["magic"], "ZURF");
    // Only the second chunk counts: the recreated file starts over at 256 + 8 = 264 bytes and does
    // not carry on from the size of the deleted one.
    EXPECT_EQ(h["file_size"], 256 + 8);
    EXPECT_EQ(h["actual_size"], 256 + 8);
    EXPECT_EQ(h["last_timestamp"], kT + 1);
}

// A header that was cut short or overwritten from outside is reported at
// the next header update and left exactly as it is.
TEST_F(DataFileRotationTest, DamagedHeaderIsReportedAndLeftAsItIs)
{
    struct Case {
        const char* name;
        size_t keep; // bytes of the file kept
        long offset; // where a byte is overwritten, or -1
        const char* message;
    };
    // The first row leaves 100 bytes, less than a full header. The second keeps all 264 bytes and
    // spoils only the first byte of the magic.
    const Case cases[] = {
        {"cut", 100, -1, "Failed reading header of data file"},
        {"magic", 256 + 8, 0, "is invalid. Will not update."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row name serves as source id and so as file name, which gives every row its own
        // file.
        DataFile file(ClientId(), c.name, "", ZUR_COUNTERS_BLOCK);
        file.setDataRoot(root_.path());
        file.setDataPathTemplate("{{source}}.bin");
        file.setBlockSize(8);
        const char chunk[8] = {'Z', 'U', 'R', 'D', 1, 2, 3, 4};
        ASSERT_EQ(file.AppendData(kT, kT + 1, chunk, sizeof(chunk)), sizeof(chunk));
        const std::string path = file.currentPath();
        fs::resize_file(path, c.keep);
        if (c.offset >= 0) {
            // Opening for both reading and writing keeps the contents; output mode alone would
            // empty the file. The inner scope closes the stream, so the byte is on disk before the
            // file is read back.
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(c.offset);
            out.put('!');
        }
        std::ifstream in(path, std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Installed only now, so that just the messages of the forced rotation are counted.
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        // Ending the file triggers the header update that has to notice the damage.
        file.ForceFileRotation();
        const auto errors = CapturedLog::matching(path);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, ZUR_LOG_LEVEL_ERROR);
        EXPECT_NE(errors[0].second.find(c.message), std::string::npos) << errors[0].second;
        std::ifstream again(path, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        // Compares every byte, so a partial repair or a changed timestamp would fail too.
        EXPECT_EQ(after, before);
    }
}

TEST_F(DataFileRotationTest, UnwritableRootDropsDataAndRecovers)
{
    // A regular file standing where the root should be makes it impossible to create any folder
    // below it.
    std::ofstream(root_.path() + "/blocker") << "x";
    file_->setDataRoot(root_.path() + "/blocker");
    file_->setDataPathTemplate("sub/{{id}}.bin");
    const char chunk[8] = {};
    // The page is dropped and reported as zero bytes written.
    EXPECT_EQ(file_->AppendData(kT, kT, chunk, sizeof(chunk)), 0u);
    EXPECT_TRUE(file_->currentPath().empty());
    file_->setDataRoot(root_.path());
    // Correcting the root is enough to resume. The file is named after this page, and the missing
    // "sub" folder is created on the way.
    EXPECT_EQ(file_->AppendData(kT + 1, kT + 1, chunk, sizeof(chunk)), sizeof(chunk));
    EXPECT_EQ(file_->currentPath(), root_.path() + "/sub/" + std::to_string(kT + 1) + ".bin");
}

// A write cut short (here by the file size limit of the process) leaves
// no partial chunk behind and ends the file.
TEST_F(DataFileRotationTest, ShortWriteIsCutBackToWholeChunks)
{
    // Threadsafe style runs the test binary afresh for the child instead of only forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        // By default this signal kills the process when the limit is passed. Ignored, it lets the
        // write come back short or failing, which is the case under test.
        signal(SIGXFSZ, SIG_IGN);
        Append(kT, kT);
        const std::string path = file_->currentPath();
        // The limit of 268 bytes lets through only four of the second chunk's eight, so the file
        // must be cut back from 268 to 264.
        const struct rlimit limit = {256 + 8 + 4, 256 + 8 + 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        const char chunk[8] = {'Z', 'U', 'R', 'D', 5, 6, 7, 8};
        const size_t written = file_->AppendData(kT + 1, kT + 1, chunk, sizeof(chunk));
        const bool ended = file_->currentPath().empty();
        // The child can report only through its exit status, so all conditions are folded into it:
        // nothing counted as written, the file ended, and its size back at one whole chunk.
        exit(written == 0 && ended && fs::file_size(path) == 256 + 8 ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// A full disk (here the file size limit of the process, below a header):
// every page tries a file of its own name, and none whose header could not
// be written stays behind; once there is room, the next page starts one.
TEST_F(DataFileRotationTest, FileWhoseHeaderCannotBeWrittenIsRemoved)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this] {
        signal(SIGXFSZ, SIG_IGN);
        const std::string first = Append(kT, kT);
        // Only the soft limit is changed and its old value kept, because a process may raise that
        // again up to the hard limit. The recovery step below depends on it.
        struct rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        // Less than the 256-byte header, so a new file fails before any data is written.
        limit.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &limit);
        bool failed = true;
        for (uint64_t i = 1; i <= 3; ++i)
            failed = failed && Append(kT + i, kT + i).empty();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_.path()))
            names.push_back(entry.path().filename().string());
        // The first file was complete before the limit was lowered and must be the only one left;
        // an abandoned file from a failed page would add a name.
        const bool only_first = names == std::vector<std::string>{first};
        limit.rlim_cur = unlimited;
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string next = Append(kT + 4, kT + 4);
        // Header and one chunk only, so the pages refused under the limit are not written later.
        const bool recovered =
            next == std::to_string(kT + 4) + ".bin" && fs::file_size(root_.path() + "/" + next) == 256 + 8;
        // Says which condition failed, since the exit status alone cannot tell them apart.
        if (!failed) fprintf(stderr, "a page was written under the limit\n");
        if (!only_first) fprintf(stderr, "%zu files left\n", names.size());
        exit(failed && only_first && recovered ? 0 : 1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

} // namespace
