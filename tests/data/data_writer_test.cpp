/*
 * Feeds hand-made pages to a data writer and inspects the files it leaves on disk: their names,
 * headers, contents, and when they are started, ended or deleted. DataWriterTest creates the
 * writer with an empty root and a short path template; Feed passes pages in and Close destroys the
 * writer. A file's header receives its final size and last timestamp only when the file is ended,
 * so tests that check those fields first close the writer, rotate the file or close the source.
 * ReadDataFiles then returns the headers and body digests as JSON, keyed by path.
 */
#include "data/zur_data_writer_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/captured_log.h"
#include "common/zur_dict.h"
#include "common/zur_md5.h"
#include "data/zur_schema.h"
#include "data_file_test_support.h"

namespace {

namespace fs = std::filesystem;
using zur::test::CapturedLog;
using zur::test::FilesUnder;
using zur::test::ReadDataFiles;
using zur::test::TempDir;
using zur::test::TestPage;

// Timestamps are in microseconds. A file is named after the first timestamp of the page that
// started it, so tests derive the expected names from this value.
constexpr uint64_t kT = 1700000000000000ULL;

std::string Md5(const std::string& bytes)
{
    // 32 hexadecimal digits and the terminator.
    char hex[33];
    zur_HexMD5(bytes.data(), bytes.size(), hex);
    return hex;
}

class DataWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur_client_id_t id = {};
        std::strcpy(id.host_name, "host");
        writer_ = zur_create_writer(&id);
        ASSERT_NE(writer_, nullptr);
        ASSERT_TRUE(zur_data_writer_set_data_root(writer_, root_.path().c_str()));
        // A tag that is not empty is followed by an underscore, as in "nic_<id>.bin"; an empty one
        // leaves just "<id>.bin".
        ASSERT_TRUE(zur_data_writer_set_data_path_template(writer_, "{{source}}/{{tag}}{{id}}.bin"));
    }
    void TearDown() override { Close(); }

    // Destroying the writer ends its open files, so their headers are complete afterwards. The
    // pointer is cleared because TearDown calls this again after a test has already closed the
    // writer.
    void Close()
    {
        zur_destroy_writer(writer_);
        writer_ = nullptr;
    }

    bool Feed(TestPage& page) { return zur_writer_on_data_page(writer_, page.page(), nullptr); }

    std::string Path(const std::string& relative) const { return root_.path() + "/" + relative; }

    TempDir root_;
    zur_data_writer_t* writer_ = nullptr;
};

// Pages just over block boundaries, and block size 0 (one block per page),
// read back by an independent reader.
TEST_F(DataWriterTest, FilesMatchAnIndependentReaderByteForByte)
{
    struct Case {
        const char* source;
        uint64_t page_size;
        uint32_t block_size;
        uint64_t data_bytes;
        size_t chunks_per_page;
    };
    // A page is a 720-byte header and its payload. Data is stored in whole blocks: 1 byte still
    // takes one block of 4096 and 4097 bytes take two. With block size 0 the whole payload of 5000
    // bytes is the block.
    const Case cases[] = {
        {"one_byte", 720 + 3 * 4096, 4096, 1, 1},
        {"one_block", 720 + 3 * 4096, 4096, 4096, 1},
        {"block_plus_one", 720 + 3 * 4096, 4096, 4097, 2},
        {"full_page", 720 + 3 * 4096, 4096, 3 * 4096, 3},
        {"block_size_0", 720 + 5000, 0, 17, 1},
    };
    std::map<std::string, std::string> expected_body;
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) {
            TestPage page(c.page_size, c.block_size, c.data_bytes, 'D', c.source, "nic");
            // The two pages cover kT to kT + 5 and kT + 10 to kT + 15, so the header must show kT
            // as the first timestamp and kT + 15 as the last.
            page.times(kT + i * 10, kT + i * 10 + 5);
            page.page()->schema_id[0] = 0xab;
            ASSERT_TRUE(Feed(page));
            expected_body[c.source] += page.fileBytes();
        }
    }
    Close();

    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(Path(std::string(c.source) + "/nic_" + std::to_string(kT) + ".bin"));
    const nlohmann::json files = ReadDataFiles(paths);
    ASSERT_TRUE(files.is_object());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.source);
        const nlohmann::json& h = files[paths[i]];
        const uint64_t block = c.block_size ? c.block_size : c.page_size - 720;
        EXPECT_EQ(h["magic"], "ZURF");
        EXPECT_EQ(h["magic_end"], "zurf");
        EXPECT_EQ(h["version"], "1.7.0");
        EXPECT_EQ(h["byte_order"], 0);
        EXPECT_TRUE(h["padding_zero"].get<bool>());
        EXPECT_TRUE(h["texts_zero_filled"].get<bool>());
        EXPECT_EQ(h["source_id"], c.source);
        EXPECT_EQ(h["source_tag"], "nic");
        EXPECT_EQ(h["first_timestamp"], kT);
        EXPECT_EQ(h["last_timestamp"], kT + 15);
        EXPECT_EQ(h["block_size"], block);
        EXPECT_EQ(h["counters_schema_id"], "ab000000000000000000000000000000");
        EXPECT_EQ(h["file_size"], h["actual_size"]);
        // For block_plus_one this is 256 + 2 * 2 * 4096 = 16640 bytes, and for block_size_0 it is
        // 256 + 2 * 5000 = 10256.
        EXPECT_EQ(h["actual_size"], 256 + 2 * c.chunks_per_page * block);
        EXPECT_EQ(h["chunk_magics"].size(), 2 * c.chunks_per_page);
        EXPECT_EQ(h["chunk_magics"][0], "ZURD");
        EXPECT_EQ(h["body_md5"], Md5(expected_body[c.source]));
    }
}

TEST_F(DataWriterTest, TimeRotationAndExternalDeletion)
{
    ASSERT_TRUE(zur_data_writer_set_file_time_limit(writer_, 900000000));
    TestPage page(720 + 64, 64, 32);
    ASSERT_TRUE(Feed(page.times(kT, kT)));
    ASSERT_TRUE(Feed(page.times(kT + 1, kT + 900000000 - 1)));
    // The limit is measured from the file's first timestamp to the last timestamp of the new page.
    // The page before ended one microsecond short of 900000000 and stayed in the file; this one
    // reaches the limit and starts another, named after its own first timestamp, kT + 2.
    ASSERT_TRUE(Feed(page.times(kT + 2, kT + 900000000)));
    const std::string first = "host1/" + std::to_string(kT) + ".bin";
    const std::string second = "host1/" + std::to_string(kT + 2) + ".bin";
    EXPECT_EQ(FilesUnder(root_.path()), (std::vector<std::string>{first, second}));
    EXPECT_EQ(zur_writer_get_current_file_timestamp(writer_, page.page()), kT + 2);

    fs::remove(Path(second));
    // The second file began at kT + 2, so this page is still within its time limit. Only the
    // removal of the file can cause a new one to be started; without that check the data would go
    // to a file that no longer has a name.
    ASSERT_TRUE(Feed(page.times(kT + 3, kT + 900000001)));
    const std::string third = "host1/" + std::to_string(kT + 3) + ".bin";
    Close();
    EXPECT_EQ(FilesUnder(root_.path()), (std::vector<std::string>{first, third}));
    const nlohmann::json files = ReadDataFiles({Path(first), Path(third)});
    EXPECT_EQ(files[Path(first)]["actual_size"], 256 + 2 * 64);
    // The first file was ended by rotation, so its header already has the full 256 + 128 bytes.
    EXPECT_EQ(files[Path(first)]["file_size"], 256 + 2 * 64);
    EXPECT_EQ(files[Path(first)]["last_timestamp"], kT + 900000000 - 1);
    EXPECT_EQ(files[Path(third)]["file_size"], 256 + 64);
    EXPECT_EQ(files[Path(third)]["first_timestamp"], kT + 3);
}

// The files under `root` this process holds open.
std::vector<std::string> OpenFilesUnder(const std::string& root)
{
    // On Linux, /proc/self/fd holds a link for each open descriptor. Links that cannot be read are
    // skipped. The slash after root keeps a sibling directory with a longer name from matching,
    // and sorting is needed because the directory has no fixed order.
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().rfind(root + "/", 0) == 0)
            open.push_back(target.string().substr(root.size() + 1));
    }
    std::sort(open.begin(), open.end());
    return open;
}

// Sources that go quiet keep no descriptor: a file past its time limit, or
// the file of a producer that left, is ended with its header rewritten as
// at rotation, and a later page of the source starts a new file.
TEST_F(DataWriterTest, ExpiredAndDetachedSourcesCloseTheirFiles)
{
    const uint64_t limit = 5000000;
    ASSERT_TRUE(zur_data_writer_set_file_time_limit(writer_, limit));
    TestPage a(720 + 64, 64, 32, 'D', "a"), b(720 + 64, 64, 32, 'D', "b"), c(720 + 64, 64, 32, 'D', "c", "t");
    ASSERT_TRUE(Feed(a.times(kT, kT)));
    // b starts half a limit later than a and c, so at kT + limit it is only 2500000 microseconds
    // old and must stay open when the other two are closed.
    ASSERT_TRUE(Feed(b.times(kT + limit / 2, kT + limit / 2)));
    ASSERT_TRUE(Feed(c.times(kT, kT + 1)));
    const std::string fa = "a/" + std::to_string(kT) + ".bin";
    const std::string fb = "b/" + std::to_string(kT + limit / 2) + ".bin";
    const std::string fc = "c/t_" + std::to_string(kT) + ".bin";
    EXPECT_EQ(OpenFilesUnder(root_.path()), (std::vector<std::string>{fa, fb, fc}));

    ASSERT_TRUE(zur_data_writer_close_expired_files(writer_, kT + limit - 1));
    EXPECT_EQ(OpenFilesUnder(root_.path()).size(), 3u) << "one microsecond before the limit";
    // With unsigned timestamps, kT - 1 less a start of kT would wrap to an enormous age. Files
    // that begin after the given time must therefore stay open.
    ASSERT_TRUE(zur_data_writer_close_expired_files(writer_, kT - 1)) << "a clock behind the files";
    EXPECT_EQ(OpenFilesUnder(root_.path()).size(), 3u);
    ASSERT_TRUE(zur_data_writer_close_expired_files(writer_, kT + limit));
    EXPECT_EQ(OpenFilesUnder(root_.path()), (std::vector<std::string>{fb}));
    nlohmann::json h = ReadDataFiles({Path(fa), Path(fc)});
    EXPECT_EQ(h[Path(fa)]["file_size"], 256 + 64);
    EXPECT_EQ(h[Path(fa)]["last_timestamp"], kT);
    EXPECT_EQ(h[Path(fc)]["last_timestamp"], kT + 1);

    // The producer of b leaves.
    EXPECT_FALSE(zur_data_writer_close_source(writer_, "b", "t")) << "another source";
    // Source and tag must both match the open file. The result tells whether a file was closed,
    // which is why the same call fails the second time.
    EXPECT_TRUE(zur_data_writer_close_source(writer_, "b", ""));
    EXPECT_FALSE(zur_data_writer_close_source(writer_, "b", "")) << "already closed";
    EXPECT_TRUE(OpenFilesUnder(root_.path()).empty());
    h = ReadDataFiles({Path(fb)});
    EXPECT_EQ(h[Path(fb)]["file_size"], 256 + 64);
    EXPECT_EQ(h[Path(fb)]["last_timestamp"], kT + limit / 2);

    // A later page of a source starts a file as before.
    ASSERT_TRUE(Feed(a.times(kT + limit + 1, kT + limit + 1)));
    const std::string again = "a/" + std::to_string(kT + limit + 1) + ".bin";
    EXPECT_EQ(OpenFilesUnder(root_.path()), (std::vector<std::string>{again}));
    Close();
    EXPECT_EQ(FilesUnder(root_.path()), (std::vector<std::string>{fa, again, fb, fc}));
}

TEST_F(DataWriterTest, GrowingFileShowsItsHeaderOnlyAtRotation)
{
    TestPage page(720 + 64, 64, 32);
    ASSERT_TRUE(Feed(page.times(kT, kT)));
    ASSERT_TRUE(Feed(page.times(kT + 1, kT + 1)));
    const std::string path = Path("host1/" + std::to_string(kT) + ".bin");
    // Two pages have been stored, yet the header still gives 256, the size it was first written
    // with. A reader of a growing file cannot rely on this field.
    EXPECT_EQ(ReadDataFiles({path})[path]["file_size"], 256);

    ASSERT_TRUE(zur_data_writer_set_keep_open(writer_, false));
    zur_client_id_t id = {};
    zur_data_writer_t* closing = zur_create_writer(&id);
    ASSERT_TRUE(zur_data_writer_set_keep_open(closing, false));
    ASSERT_TRUE(zur_data_writer_set_data_root(closing, (root_.path() + "/closing").c_str()));
    ASSERT_TRUE(zur_writer_on_data_page(closing, page.times(kT, kT).page(), nullptr));
    // This writer has a root but no template, so the default applies, which puts year and
    // month-day folders above the source.
    const std::string closed = root_.path() + "/closing/2023/1114/host1/" + std::to_string(kT) + ".bin";
    // The writer still exists at this point. With keep_open off, the header is brought up to date
    // after the page is stored, not only at rotation or destruction.
    const nlohmann::json h = ReadDataFiles({closed})[closed];
    EXPECT_EQ(h["file_size"], 256 + 64);
    EXPECT_EQ(h["last_timestamp"], kT);
    zur_destroy_writer(closing);
}

TEST_F(DataWriterTest, SkipsIncompatibleEmptyAndUnknownPages)
{
    struct Case {
        uint32_t version;
        uint64_t data_bytes;
        char letter;
        bool stored;
    };
    // The version is packed with the major number in the low byte, the minor in the next and the
    // patch above. 1.6.0 and 2.7.0 are refused, while 1.7.0 and the newer 1.9.3 are stored. The
    // last two pages have a good version but no data, or a block type the writer does not know.
    const Case cases[] = {
        {1u | (6u << 8), 32, 'D', false}, {2u | (7u << 8), 32, 'D', false},
        {1u | (7u << 8), 32, 'D', true},  {1u | (9u << 8) | (3u << 16), 32, 'D', true},
        {1u | (7u << 8), 0, 'D', false},  {1u | (7u << 8), 32, 'Q', false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string source = "s" + std::to_string(n++);
        TestPage page(720 + 64, 64, c.data_bytes, c.letter, source.c_str());
        page.page()->version = c.version;
        if (c.letter == 'Q') testing::internal::CaptureStdout(); // the unknown block's hex dump
        const bool fed = Feed(page.times(kT, kT));
        if (c.letter == 'Q') {
            fflush(stdout);
            EXPECT_NE(testing::internal::GetCapturedStdout().find("ZURQ"), std::string::npos);
        }
        // A skipped page is not an error for the caller. Only the missing source folder shows that
        // nothing was stored.
        EXPECT_TRUE(fed);
        EXPECT_EQ(fs::exists(Path(source)), c.stored) << source;
    }
}

TEST_F(DataWriterTest, PageWhoseBlocksExceedItIsDropped)
{
    TestPage page(720 + 100, 4096, 50); // one block of 4096 cannot come from 100 bytes
    EXPECT_TRUE(Feed(page.times(kT, kT)));
    EXPECT_FALSE(fs::exists(Path("host1")));
    TestPage overfilled(720 + 100, 50, 50);
    // The page is 820 bytes long but claims 821 filled, one more than it has. It is dropped as a
    // whole, and again the call reports success.
    overfilled.page()->filled_bytes = 720 + 101;
    EXPECT_TRUE(Feed(overfilled.times(kT, kT)));
    EXPECT_FALSE(fs::exists(Path("host1")));
}

TEST_F(DataWriterTest, TemplatesAndSchemaIdsDecideTheFile)
{
    ASSERT_TRUE(zur_data_writer_set_event_path_template(writer_, "events/{{source}}/{{id}}.bin"));
    TestPage counters(720 + 64, 64, 32, 'D', "c");
    ASSERT_TRUE(Feed(counters.times(kT, kT)));
    counters.page()->schema_id[0] = 1; // a new counters schema starts a new file
    ASSERT_TRUE(Feed(counters.times(kT + 1, kT + 1)));

    // A source whose first page holds a schemas block uses the event template.
    TestPage schemas(720 + 512, 512, 300, 'S', "e");
    // The block lies right after the 720-byte page header. Changes made through this pointer alter
    // the page itself, so the same page can be fed again with other ids.
    auto* block = reinterpret_cast<zur_schema_block_t*>(schemas.bytes.data() + 720);
    std::memset(block->schema_ids, 0, sizeof(block->schema_ids));
    block->schema_ids[0][0] = 0x11;
    ASSERT_TRUE(Feed(schemas.times(kT, kT)));
    // Index 7 is the eighth id. The file header has room for seven, indexes 0 to 6, and only a
    // change among those starts a new file.
    block->schema_ids[7][0] = 0x22; // beyond the seven of the header: same file
    ASSERT_TRUE(Feed(schemas.times(kT + 1, kT + 1)));
    TestPage later_counters(720 + 512, 512, 32, 'D', "e");
    // The template is chosen when the file is started, so a counters page of this source joins the
    // open event file instead of opening one under the counters template.
    ASSERT_TRUE(Feed(later_counters.times(kT + 2, kT + 2)));
    block->schema_ids[6][0] = 0x33; // one of the seven changed: new file
    ASSERT_TRUE(Feed(schemas.times(kT + 3, kT + 3)));
    Close();

    const std::string t = std::to_string(kT);
    EXPECT_EQ(
        FilesUnder(root_.path()),
        (std::vector<std::string>{"c/" + t + ".bin", "c/" + std::to_string(kT + 1) + ".bin",
                                  "events/e/" + t + ".bin", "events/e/" + std::to_string(kT + 3) + ".bin"}));
    const std::string e1 = Path("events/e/" + t + ".bin");
    const std::string e2 = Path("events/e/" + std::to_string(kT + 3) + ".bin");
    const std::string c2 = Path("c/" + std::to_string(kT + 1) + ".bin");
    const nlohmann::json files = ReadDataFiles({e1, e2, c2});
    EXPECT_EQ(files[e1]["event_schema_ids"][0], "11000000000000000000000000000000");
    EXPECT_EQ(files[e1]["event_schema_ids"][6], "00000000000000000000000000000000");
    // Schemas page, schemas page, counters page: each in whole 512-byte chunks.
    EXPECT_EQ(files[e1]["chunk_magics"], (nlohmann::json{"ZURS", "ZURS", "ZURD"}));
    EXPECT_EQ(files[e2]["event_schema_ids"][6], "33000000000000000000000000000000");
    EXPECT_EQ(files[c2]["counters_schema_id"], "01000000000000000000000000000000");
}

// Sources that share a prefix, differ only in the tag or fill the whole
// header field without a terminator each keep a file of their own, however
// their pages interleave.
TEST_F(DataWriterTest, InterleavedSourcesEachKeepTheirOwnFile)
{
    // These ids fill the page fields to the last byte and leave no room for a terminator, so code
    // that reads them must stop at the field size. They are copied with memcpy below for the same
    // reason.
    const std::string full_id(ZUR_SOURCE_ID_SIZE, 'g');
    const std::string full_tag(ZUR_SOURCE_TAG_SIZE, 't');
    struct Source {
        std::string id;
        std::string tag;
    };
    // The third id is the first one less its last character, and two pairs differ only in the tag.
    // Comparing just a prefix or just the id would merge files that belong apart.
    const Source sources[] = {
        {"0x248a0703009c2e10", "nic"}, {"0x248a0703009c2e10", ""}, {"0x248a0703009c2e1", "nic"},
        {full_id, full_tag},           {full_id, "nic"},
    };
    std::vector<TestPage> pages;
    for (size_t i = 0; i < std::size(sources); ++i) {
        pages.emplace_back(720 + 64, 64, 40);
        zur_data_page_t* p = pages.back().page();
        std::memcpy(p->source_id, sources[i].id.data(), sources[i].id.size());
        std::memcpy(p->source_tag, sources[i].tag.data(), sources[i].tag.size());
        pages.back().bytes[720 + 8] = static_cast<uint8_t>('a' + i); // tells the pages apart
    }
    std::vector<std::string> bodies(std::size(sources));
    for (uint64_t round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(sources); ++i) {
            ASSERT_TRUE(Feed(pages[i].times(kT, kT + round)));
            // Each source collects its own expected body while the pages arrive in turn, so a page
            // that lands in a neighbour's file changes the digests.
            bodies[i] += pages[i].fileBytes();
        }
    }
    Close();

    std::vector<std::string> paths;
    for (const Source& s : sources)
        paths.push_back(Path(s.id + "/" + (s.tag.empty() ? "" : s.tag + "_") + std::to_string(kT) + ".bin"));
    EXPECT_EQ(FilesUnder(root_.path()).size(), std::size(sources));
    const nlohmann::json files = ReadDataFiles(paths);
    for (size_t i = 0; i < std::size(sources); ++i) {
        SCOPED_TRACE(paths[i]);
        const nlohmann::json& h = files[paths[i]];
        // The file header keeps a terminator and so holds one character less than the page field.
        // The path above still uses the full id.
        EXPECT_EQ(h["source_id"], sources[i].id.substr(0, ZUR_SOURCE_ID_SIZE - 1));
        EXPECT_EQ(h["source_tag"], sources[i].tag.substr(0, ZUR_SOURCE_TAG_SIZE - 1));
        EXPECT_EQ(h["file_size"], 256 + 3 * 64);
        EXPECT_EQ(h["body_md5"], Md5(bodies[i]));
    }
}

TEST_F(DataWriterTest, TagFolderTemplateNamesEmptyCounterTags)
{
    // Here the tag is a folder by itself. An empty one would leave that level without a name, so
    // counters pages are put under "counters" instead.
    ASSERT_TRUE(zur_data_writer_set_data_path_template(writer_, "{{source}}/{{tag}}/{{id}}.bin"));
    TestPage counters(720 + 64, 64, 32, 'D', "c");
    TestPage tagged(720 + 64, 64, 32, 'D', "c", "nic");
    ASSERT_TRUE(Feed(counters.times(kT, kT)));
    ASSERT_TRUE(Feed(tagged.times(kT, kT)));
    const std::string t = std::to_string(kT);
    EXPECT_EQ(FilesUnder(root_.path()),
              (std::vector<std::string>{"c/counters/" + t + ".bin", "c/nic/" + t + ".bin"}));
}

TEST_F(DataWriterTest, DataSizeLimitDeletesOldestFiles)
{
    // One header and four blocks, 16640 bytes, so every fourth page fills a file and the next one
    // starts another.
    const uint64_t file_limit = 256 + 4 * 4096;
    ASSERT_TRUE(zur_data_writer_set_file_size_limit(writer_, file_limit));
    // The total must be larger than the limit of a single file; an equal value is refused, but 0
    // is accepted.
    EXPECT_FALSE(zur_data_writer_set_data_size_limit(writer_, file_limit));
    EXPECT_TRUE(zur_data_writer_set_data_size_limit(writer_, 0));
    // 3 * 16640 + 1 = 49921, so three full files still fit. The 13th page brings the total to
    // 54272. Removing the oldest file leaves 37632, and a further full file would exceed the limit
    // again, so the second oldest goes too and leaves 20992.
    ASSERT_TRUE(zur_data_writer_set_data_size_limit(writer_, 3 * file_limit + 1));
    std::vector<std::string> names;
    TestPage page(720 + 4096, 4096, 4096);
    for (uint64_t i = 0; i < 13; ++i) {
        ASSERT_TRUE(Feed(page.times(kT + i, kT + i)));
        if (i % 4 == 0) names.push_back("host1/" + std::to_string(kT + i) + ".bin");
    }
    // 13 pages of 4096 bytes pass the limit; the two oldest files go so
    // that a whole new file fits.
    EXPECT_EQ(FilesUnder(root_.path()), (std::vector<std::string>{names[2], names[3]}));
}

TEST_F(DataWriterTest, HostileSourceStaysUnderTheRootWithItsRawTextInTheHeader)
{
    // The source and tag contain parent steps, a printf directive and a template placeholder. The
    // header must give the text back unchanged, while the path may not climb out of the root.
    TestPage page(720 + 64, 64, 32, 'D', "../../../tmp/x%n{{id}}", "../t");
    ASSERT_TRUE(Feed(page.times(kT, kT)));
    Close();
    const std::vector<std::string> files = FilesUnder(root_.path());
    ASSERT_EQ(files.size(), 1u);
    const nlohmann::json h = ReadDataFiles({Path(files[0])})[Path(files[0])];
    EXPECT_EQ(h["source_id"], "../../../tmp/x%n{{id}}");
    EXPECT_EQ(h["source_tag"], "../t");
    EXPECT_EQ(files[0].find(".."), std::string::npos) << files[0];
}

TEST_F(DataWriterTest, FilterOptionsAndTimestampQueries)
{
    EXPECT_FALSE(zur_data_writer_set_data_page_filter(writer_, nullptr));
    zur_custom_options* options = zur_dict_create();
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    // The dictionary is still empty, so no tag rule is set and pages of any tag would be stored.
    // Applying it again after adding options replaces this state.
    ASSERT_TRUE(zur_data_writer_set_data_page_filter(writer_, options));
    EXPECT_EQ(CapturedLog::count(
                  "[data page filter] [data_writer] tag filtering disabled - all tags will be exported"),
              1u);
    zur_dict_add(options, "output-allowed-tags", "nic");
    zur_dict_add(options, "output-enable-type-filter-cache", "True");
    ASSERT_TRUE(zur_data_writer_set_data_page_filter(writer_, options));
    EXPECT_EQ(
        CapturedLog::count("[data page filter] [data_writer] tag filtering enabled - allowed tags: nic"), 1u);
    EXPECT_EQ(CapturedLog::count("[data page filter] [data_writer] type filter cache enabled"), 1u);
    // The rules apply: a page of another tag is dropped, one of the allowed tag stored.
    TestPage other(720 + 64, 64, 32, 'D', "src", "other");
    // A source without an open file yields timestamp 0 and a log line rather than a failure. The
    // same 0 after the filtered page below shows that no file was started for it.
    EXPECT_EQ(zur_writer_get_current_file_timestamp(writer_, other.page()), 0u);
    EXPECT_EQ(CapturedLog::matching("could not find the source of the page!").size(), 1u);
    ASSERT_TRUE(Feed(other.times(kT, kT)));
    EXPECT_EQ(
        CapturedLog::count("[data page filter] [data_writer] Skipping data page with tag 'other' - not in "
                           "allowed tags list"),
        1u);
    EXPECT_EQ(zur_writer_get_current_file_timestamp(writer_, other.page()), 0u);
    EXPECT_FALSE(fs::exists(Path("src/other_" + std::to_string(kT) + ".bin")));
    TestPage nic(720 + 64, 64, 32, 'D', "src", "nic");
    ASSERT_TRUE(Feed(nic.times(kT, kT)));
    EXPECT_EQ(zur_writer_get_current_file_timestamp(writer_, nic.page()), kT);
    EXPECT_TRUE(fs::exists(Path("src/nic_" + std::to_string(kT) + ".bin")));
    // A null dictionary keeps the filter in force.
    EXPECT_FALSE(zur_data_writer_set_data_page_filter(writer_, nullptr));
    TestPage again(720 + 64, 64, 32, 'D', "src2", "other");
    ASSERT_TRUE(Feed(again.times(kT, kT)));
    EXPECT_EQ(zur_writer_get_current_file_timestamp(writer_, again.page()), 0u);
    // Logging is switched away from the capture, so that later tests do not write into it.
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    zur_dict_delete(options);
}

} // namespace
