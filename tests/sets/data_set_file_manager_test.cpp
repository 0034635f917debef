/*
 * Tests the storage of data set files against a real directory tree. Lookups prefer the shadow
 * folder and fall back to the folder of the type; writes and deletes go to the shadow folder if
 * one is set and to the type folder otherwise. Each test gets a fresh tree and a manager pointing
 * into it, acts through the manager, and then reads the disk directly so that the manager does not
 * vouch for itself. Some tests also rely on the system: a forked child with a size limit, file
 * modes, symbolic links and python3.
 */
#include "sets/zur_data_set_file_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sets/sets_test_support.h"

namespace {

using zur::test::ErrorOf;
namespace fs = std::filesystem;
using zur::data::DataSetFileManager;
using zur::prometheus::DataSetName;
using zur::prometheus::DataSetType;

// Owns one temporary directory for the length of a test; all its paths are relative to that root.
class TempTree {
public:
    TempTree()
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zur_dataset_test_XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~TempTree() { fs::remove_all(root_); }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories(fs::path(path(relative)).parent_path());
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // the test goes on. Binary mode keeps the bytes as given.
        std::ofstream(path(relative), std::ios::binary) << text;
    }
    std::string read(const std::string& relative) const
    {
        // A missing file reads as an empty string, the same as an empty file, so existence has to
        // be checked separately.
        std::ifstream in(path(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> names(const std::string& relative) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path(relative)))
            found.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting makes the result comparable. Hidden
        // files are included, which lets tests spot leftover temporary files.
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string root_;
};

class DataSetFileManagerTest : public ::testing::Test {
protected:
    // The folders are only named here, not created, so tests also cover a manager whose folders do
    // not exist yet.
    void SetUp() override
    {
        manager_.csetDir = tree_.path("cset");
        manager_.fsetDir = tree_.path("fset");
        manager_.xcsetDir = tree_.path("xcset");
        manager_.shadowDir = tree_.path("shadow");
    }
    TempTree tree_;
    DataSetFileManager manager_;
    const DataSetName ports_{"ports"};
};

TEST_F(DataSetFileManagerTest, TheShadowFolderOverlaysTheTypeFolders)
{
    tree_.write("cset/ports.cset", "base\n");
    EXPECT_EQ(manager_.getFilePath(ports_, DataSetType::cset), tree_.path("cset/ports.cset"));

    // Created without overwrite although the type folder has it: a shadow file.
    manager_.createFile(ports_, DataSetType::cset, "shadow\nlast", false);
    EXPECT_EQ(tree_.read("cset/ports.cset"), "base\n");
    EXPECT_EQ(manager_.getFilePath(ports_, DataSetType::cset), tree_.path("shadow/ports.cset"));
    // The last line counts even without a newline at its end.
    EXPECT_EQ(manager_.getFileContent(ports_, DataSetType::cset),
              (std::vector<std::string>{"shadow", "last"}));
    // The base file and the shadow file share a name and must be listed once, with the shadow
    // path.
    const auto listed = manager_.listSetFiles(DataSetType::cset);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, tree_.path("shadow/ports.cset"));

    // Without overwrite, a file in the shadow folder blocks creation, while the one in the type
    // folder did not.
    EXPECT_EQ(ErrorOf([&] { manager_.createFile(ports_, DataSetType::cset, "x", false); }),
              "File 'ports' already exists at '" + tree_.path("shadow/ports.cset") + "'");
    manager_.updateFile(ports_, DataSetType::cset, "updated\n");
    EXPECT_EQ(tree_.read("shadow/ports.cset"), "updated\n");
    EXPECT_EQ(tree_.read("cset/ports.cset"), "base\n");

    // Deleting removes only the shadow file; the base file shows again.
    manager_.deleteFile(ports_, DataSetType::cset);
    EXPECT_EQ(manager_.getFilePath(ports_, DataSetType::cset), tree_.path("cset/ports.cset"));
    EXPECT_EQ(ErrorOf([&] { manager_.deleteFile(ports_, DataSetType::cset); }),
              "Unable to remove .cset named 'ports': no shadow file to delete");
    EXPECT_TRUE(fs::exists(tree_.path("cset/ports.cset")));

    // An update of a base-only data set writes a shadow file too.
    manager_.updateFile(ports_, DataSetType::cset, "again");
    EXPECT_EQ(tree_.read("shadow/ports.cset"), "again");
}

TEST_F(DataSetFileManagerTest, Errors)
{
    // Has no folders at all, unlike manager_, whose folders are set but empty. The two lead to
    // different messages.
    DataSetFileManager none;
    // Update and delete look the data set up first, so on a missing one they fail with the "Unable
    // to load" text of the lookup.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
        bool notFound;
    } cases[] = {
        {"read without folder", [&] { none.getFilePath(ports_, DataSetType::cset); },
         "Unable to load .cset named 'ports': not path specified", true},
        {"write without folder", [&] { none.createFile(ports_, DataSetType::xcset, "", true); },
         "Unable to write .xcset named 'ports': not path specified", true},
        {"missing file", [&] { manager_.getFilePath(ports_, DataSetType::cset); },
         "Unable to load .cset named 'ports': file not found", true},
        {"update of nothing", [&] { manager_.updateFile(ports_, DataSetType::fset, "x"); },
         "Unable to load .fset named 'ports': file not found", true},
        {"unknown type", [&] { manager_.dataSetDir(DataSetType::unknown); }, "Unknown data set type", true},
        {"delete without shadow", [&] { none.deleteFile(ports_, DataSetType::cset); },
         "Unable to load .cset named 'ports': not path specified", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed. An exception of another type escapes the handler and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const DataSetFileManager::FileNotFoundException& e) {
            EXPECT_TRUE(c.notFound);
            EXPECT_EQ(e.what(), c.text);
        }
    }
    // Listing is more lenient than lookup: missing folders or an unknown type give an empty list
    // and no exception.
    EXPECT_TRUE(none.listAllSetFiles().empty());
    EXPECT_TRUE(manager_.listSetFiles(DataSetType::unknown).empty());
    EXPECT_EQ(DataSetFileManager::extension(static_cast<DataSetType>(7)), ".unknown");

    tree_.write("fset/locked.fset", "x");
    chmod(tree_.path("fset/locked.fset").c_str(), 0);
    // Root can read a file whatever its mode, so the check makes sense only for other users.
    if (geteuid() != 0) {
        EXPECT_THROW(manager_.getFileContent(DataSetName("locked"), DataSetType::fset),
                     DataSetFileManager::FileReadException);
    }
}

TEST_F(DataSetFileManagerTest, ListingsAreSortedByPathWithTheMd5OfTheContent)
{
    // With no shadow folder, the listing shows the type folders alone.
    manager_.shadowDir.clear();
    tree_.write("cset/b.cset", "second\n");
    tree_.write("cset/a.cset", "first\n");
    tree_.write("cset/empty.cset", "");
    // Four files must not be confused with counter sets of this folder: one with another
    // extension, one in upper case, one in a subfolder, and one in the folder of another type.
    tree_.write("cset/a.xcset", "not a counter set\n");
    tree_.write("cset/A.CSET", "case counts\n");
    tree_.write("cset/sub/c.cset", "not in the folder itself\n");
    tree_.write("xcset/x.xcset", "x\n");

    const auto listed = manager_.listSetFiles(DataSetType::cset);
    std::vector<std::string> paths;
    // Python works out the expected hashes independently, printing one line per file in listing
    // order. An empty file gives a blank line, because the manager reports an empty string for it
    // and not the hash of no data.
    std::string script = "import hashlib\n";
    for (const auto& info : listed) {
        paths.push_back(info.path);
        EXPECT_EQ(info.type, DataSetType::cset);
        script += "print(hashlib.md5(open('" + info.path + "','rb').read()).hexdigest() if " +
                  std::to_string(fs::file_size(info.path)) + " else '')\n";
    }
    EXPECT_EQ(paths, (std::vector<std::string>{tree_.path("cset/a.cset"), tree_.path("cset/b.cset"),
                                               tree_.path("cset/empty.cset")}));
    const std::string scriptPath = tree_.path("md5.py");
    std::ofstream(scriptPath) << script;
    FILE* pipe = popen(("/usr/bin/python3 " + scriptPath).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Room for 32 hex digits, the newline and the terminating null.
    char line[64];
    for (const auto& info : listed) {
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        // fgets keeps the newline, so one is added to the expected hash.
        EXPECT_EQ(info.md5 + "\n", line) << info.path;
    }
    pclose(pipe);
    EXPECT_EQ(listed[2].md5, "");

    const auto all = manager_.listAllSetFiles();
    // Three files from the cset folder plus x.xcset; the a.xcset lying in the cset folder belongs
    // to neither listing.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back().path, tree_.path("xcset/x.xcset"));
    EXPECT_EQ(all.back().type, DataSetType::xcset);
}

TEST_F(DataSetFileManagerTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile)
{
    const std::string old(100, 'o');
    manager_.createFile(ports_, DataSetType::cset, old, false);
    // The size limit applies to a whole process, and without privileges a lowered hard limit
    // cannot be raised again, so the write is made in a child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process. When it is ignored, the write past
        // the limit returns an error that the manager can report.
        signal(SIGXFSZ, SIG_IGN);
        // At 50 bytes, the write of 4096 is sure to fail.
        rlimit limit{50, 50};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            manager_.updateFile(ports_, DataSetType::cset, std::string(4096, 'n'));
        } catch (const DataSetFileManager::FileWriteException& e) {
            // The exit code carries the result to the parent: 0 for the expected message, 2 for
            // another message, 3 for another exception, 1 for none. _exit runs no destructors, so
            // the child does not remove the tree that the parent still has to inspect.
            _exit(std::string(e.what()) == "Error writing file content: " + tree_.path("shadow/ports.cset")
                      ? 0
                      : 2);
        } catch (...) {
            _exit(3);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(tree_.read("shadow/ports.cset"), old);
    EXPECT_EQ(tree_.names("shadow"), std::vector<std::string>{"ports.cset"});
}

TEST_F(DataSetFileManagerTest, WritesFollowLinksAndKeepTheMode)
{
    tree_.write("real/target.cset", "old");
    fs::create_directories(tree_.path("shadow"));
    fs::create_symlink(tree_.path("real/target.cset"), tree_.path("shadow/ports.cset"));
    // A mode that a newly created file would not usually get, so a replacement that lost the old
    // mode would show up.
    chmod(tree_.path("real/target.cset").c_str(), 0640);

    manager_.updateFile(ports_, DataSetType::cset, "new content");
    // The update must change the file behind the link and leave the link itself in place.
    EXPECT_TRUE(fs::is_symlink(tree_.path("shadow/ports.cset")));
    EXPECT_EQ(tree_.read("real/target.cset"), "new content");
    struct stat st {};
    ASSERT_EQ(stat(tree_.path("real/target.cset").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Both folders are checked, since a temporary file could be left beside the link or beside its
    // target.
    EXPECT_EQ(tree_.names("real"), std::vector<std::string>{"target.cset"});
    EXPECT_EQ(tree_.names("shadow"), std::vector<std::string>{"ports.cset"});
}

TEST_F(DataSetFileManagerTest, CreateMakesMissingFoldersAndWritesTheContentAsGiven)
{
    manager_.shadowDir.clear();
    // Several levels are missing, so creating just the last folder would not be enough.
    manager_.xcsetDir = tree_.path("deep/er/xcset");
    manager_.createFile(ports_, DataSetType::xcset, "a\nb", false);
    // No newline is added to content that lacks one.
    EXPECT_EQ(tree_.read("deep/er/xcset/ports.xcset"), "a\nb");
    manager_.createFile(ports_, DataSetType::xcset, "c\n", true);
    EXPECT_EQ(manager_.getFileContent(ports_, DataSetType::xcset), std::vector<std::string>{"c"});
    // With no shadow folder set, deletion removes the file from the type folder itself.
    manager_.deleteFile(ports_, DataSetType::xcset);
    EXPECT_FALSE(fs::exists(tree_.path("deep/er/xcset/ports.xcset")));
}

} // namespace
