/*
 * Checks, on real files in a temporary folder, how data files are found, read and written. The
 * scanner tests cover names, links and relative paths; the reading and writing tests cover plain
 * and gzip files and the errors logged on refusal. Gzip is checked against Python in both
 * directions, so a mistake shared by the reader and the writer would still show.
 */
#include "data/zur_bin_file_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_tools_test_support.h"

namespace {

namespace fs = std::filesystem;
using zur::data::BinFileEntry;
using zur::data::BinFileIO;
using zur::data::BinFileScanner;
using zur::test::FileBuilder;
using zur::test::LogCapture;
using zur::test::TempDir;

TEST(BinFileScanner, NamesOfDataFiles)
{
    struct Case {
        const char* name;
        bool ok;
        bool gz;
    };
    // The ending is compared with case and must close the name, so a.BIN and a.bin.tmp are
    // refused. Nothing is needed before it: .bin alone is accepted.
    const Case cases[] = {{"a.bin.gz", true, true}, {"a.bin", true, false},      {".bin", true, false},
                          {"a.BIN", false, false},  {"a.bin.tmp", false, false}, {"bin", false, false},
                          {"", false, false},       {"a.gz", false, false}};
    for (const Case& c : cases) {
        // Starts as true, so the rows expecting false prove that the flag is written for refused
        // names as well.
        bool gz = true;
        EXPECT_EQ(BinFileScanner::IsBinFile(c.name, gz), c.ok) << c.name;
        EXPECT_EQ(gz, c.gz) << c.name;
    }
}

// Sorts the result, so the tests do not depend on the order in which the file system lists
// entries. The gz mark brings the flag into the same comparison.
std::vector<std::string> Relative(const std::vector<BinFileEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.relative_path + (e.is_gz ? " gz" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(BinFileScanner, TreesLinksAndRelativePaths)
{
    TempDir dir;
    const std::string root = dir.path() + "/data";
    fs::create_directories(root + "/2024/0101/h1");
    fs::create_directories(dir.path() + "/elsewhere");
    FileBuilder file(64);
    file.save(root + "/2024/0101/h1/1.bin");
    file.save(root + "/top.bin.gz");
    file.save(root + "/note.txt");
    file.save(dir.path() + "/elsewhere/far.bin");
    // A link to a file is listed under the link's own name. The link to a folder made next is not
    // followed, so far.bin does not appear below linked_dir.
    fs::create_symlink(dir.path() + "/elsewhere/far.bin", root + "/linked.bin");
    fs::create_symlink(dir.path() + "/elsewhere", root + "/linked_dir");
    // A folder whose name fits the pattern must not be taken for a data file.
    fs::create_directories(root + "/folder.bin");

    const std::vector<std::string> all = {"2024/0101/h1/1.bin", "linked.bin", "top.bin.gz gz"};
    EXPECT_EQ(Relative(BinFileScanner::Scan(root, true)), all);
    // A trailing slash on the root must not change the relative paths.
    EXPECT_EQ(Relative(BinFileScanner::Scan(root + "/", true)), all);
    // Without recursion the file three folders down drops out, while the link at the top stays.
    EXPECT_EQ(Relative(BinFileScanner::Scan(root, false)),
              (std::vector<std::string>{"linked.bin", "top.bin.gz gz"}));

    for (const BinFileEntry& e : BinFileScanner::Scan(root, true)) {
        EXPECT_EQ(fs::path(e.path).filename().string(), e.filename);
        if (e.filename == "1.bin") {
            EXPECT_EQ(e.path, root + "/2024/0101/h1/1.bin");
        }
    }

    for (const std::string& bad : {root + "/note.txt", dir.path() + "/missing"}) {
        // A new capture for each path, so the count of one belongs to that path alone. A plain
        // file and a missing path get the same message.
        LogCapture log;
        EXPECT_TRUE(BinFileScanner::Scan(bad, true).empty());
        EXPECT_EQ(log.count("[bin_file_scanner] Directory does not exist or is not a directory: " + bad), 1u);
    }
}

TEST(BinFileIO, ReadFullAndHeaderOfPlainAndGzipFiles)
{
    TempDir dir;
    // The two sizes lie on either side of the 256-byte header. ReadFull accepts 256 bytes of value
    // 7, so it checks the length and not the header's content; ReadHeader refuses that same file
    // further down.
    for (const size_t size : {255u, 256u}) {
        const std::string path = dir.path() + "/f" + std::to_string(size);
        zur::test::WriteBytes(path, std::vector<uint8_t>(size, 7));
        // Filled beforehand, so an empty vector after the refusal shows that old content is
        // cleared.
        std::vector<uint8_t> out(3, 1);
        LogCapture log;
        EXPECT_EQ(BinFileIO::ReadFull(path, out), size == 256) << size;
        EXPECT_EQ(out.size(), size == 256 ? 256u : 0u);
        EXPECT_EQ(log.count("file too small (255 bytes) for header"), size == 255 ? 1u : 0u);
    }

    // Written gzip-compressed by Python: read back decompressed.
    const std::string gz = dir.path() + "/p.bin.gz";
    std::vector<nlohmann::json> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back({{"kind", "D"}, {"timestamp", 1000 + i}, {"values", {i, 2 * i}}});
    ASSERT_TRUE(
        zur::test::PythonWriteDataFile(gz, {{"block_size", 4096}, {"first", 1000}, {"blocks", blocks}}));
    std::vector<uint8_t> content;
    ASSERT_TRUE(BinFileIO::ReadFull(gz, content));
    // The size counts decompressed bytes: the header and 40 blocks of 4096 make 164096.
    ASSERT_EQ(content.size(), 256u + 40u * 4096u);
    uint64_t ts = 0;
    // Block 39 starts at 256 + 39 x 4096 = 160000 and has its timestamp 8 bytes in. It is the last
    // block, so a stream cut short would be noticed here.
    std::memcpy(&ts, content.data() + 256 + 39 * 4096 + 8, 8);
    EXPECT_EQ(ts, 1039u);

    zur_data_file_header_t header;
    ASSERT_TRUE(BinFileIO::ReadHeader(gz, &header));
    EXPECT_EQ(header.block_size, 4096u);
    EXPECT_EQ(header.first_timestamp, 1000u);

    LogCapture log;
    EXPECT_FALSE(BinFileIO::ReadHeader(gz, nullptr));
    // The file of 255 bytes fails on its length, the one of 256 bytes on its content, each with
    // its own message.
    EXPECT_FALSE(BinFileIO::ReadHeader(dir.path() + "/f255", &header));
    EXPECT_EQ(log.count("incomplete header read (255/256)"), 1u);
    EXPECT_FALSE(BinFileIO::ReadHeader(dir.path() + "/f256", &header));
    EXPECT_EQ(log.count("ReadHeader: invalid header in"), 1u);
    // The vector still holds the 164096 bytes read above, so this shows that a missing file
    // empties it too.
    EXPECT_FALSE(BinFileIO::ReadFull(dir.path() + "/missing", content));
    EXPECT_TRUE(content.empty());
}

TEST(BinFileIO, WritesMakeFoldersReplaceFilesAndReportFailures)
{
    TempDir dir;
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 31 / 7);

    const std::string nested = dir.path() + "/a/b/out.bin";
    // Neither a nor b exists yet, so the write has to create both folders.
    ASSERT_TRUE(BinFileIO::WriteFile(nested, data.data(), data.size()));
    EXPECT_EQ(zur::test::ReadBytes(nested), data);
    ASSERT_TRUE(BinFileIO::WriteFile(nested, data.data(), 10)); // replaced, not appended
    EXPECT_EQ(zur::test::ReadBytes(nested).size(), 10u);

    const std::string gz = dir.path() + "/c/out.bin.gz";
    ASSERT_TRUE(BinFileIO::WriteFileGz(gz, data.data(), data.size()));
    bool ok = false;
    // Python unpacks the file and prints the digest of the content, which is compared with the
    // digest of the original bytes. The newline added to the expected text is the one print
    // writes.
    const std::string md5 =
        zur::test::RunCommand("/usr/bin/python3 -c \"import gzip,hashlib,sys; "
                              "print(hashlib.md5(gzip.open(sys.argv[1]).read()).hexdigest())\" '" +
                                  gz + "'",
                              &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(md5, zur::test::Md5Text(std::string(data.begin(), data.end())) + "\n");

    LogCapture log;
    // A null pointer with a size and a valid pointer with size zero are both refused, each by a
    // message naming the function.
    EXPECT_FALSE(BinFileIO::WriteFile(nested, nullptr, 5));
    EXPECT_FALSE(BinFileIO::WriteFileGz(nested, data.data(), 0));
    EXPECT_EQ(log.count("WriteFile: invalid data or size"), 1u);
    EXPECT_EQ(log.count("WriteFileGz: invalid data or size"), 1u);
    // Tests run as root: a folder at the target makes the open fail.
    fs::create_directories(dir.path() + "/taken.bin");
    EXPECT_FALSE(BinFileIO::WriteFile(dir.path() + "/taken.bin", data.data(), 4));
    EXPECT_EQ(log.count("WriteFile: failed to open " + dir.path() + "/taken.bin for writing"), 1u);
    EXPECT_FALSE(BinFileIO::WriteFileGz(dir.path() + "/taken.bin", data.data(), 4));
    // A file where a folder of the path must go.
    EXPECT_FALSE(BinFileIO::WriteFile(nested + "/deeper.bin", data.data(), 4));
    // The parent of the target is a regular file, so the failure is reported for creating the
    // folders and not for opening the file.
    EXPECT_EQ(log.count("WriteFile: failed to create directories for " + nested + "/deeper.bin"), 1u);
}

} // namespace
