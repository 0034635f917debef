// Collection archives over real folders, read back by Python's tarfile:
// the whole folder, per-client deltas, growing data files, late schema
// files and the client limit.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"

namespace fs = std::filesystem;
using zur::test::WriteFile;
namespace op = zur::ad_hoc_op;

namespace {

// Calls get_collection_data on real files and checks which names the archive holds. SetUp creates
// the folder of collection 1 and then the context; the tests write files, and Fetch returns the
// archive's listing as one string, or the error text. A delta depends on what the same client was
// given before, so the order of the Fetch calls inside a test matters. The last two tests check
// that temporary archives are removed.
class AdHocDataTest : public zur::test::AdHocFixture {
protected:
    void SetUp() override
    {
        AdHocFixture::SetUp();
        folder_ = data_dir_ + "/1";
        // Made before the context, because a folder added afterwards has no entry to lock and its
        // downloads fail.
        fs::create_directories(folder_);
        MakeContext();
    }

    // Sorted member names of the archive (files only), or the error text;
    // the top folder's mode goes to top_mode_.
    std::string Fetch(bool delta, const std::string& client, bool expect_ok = true)
    {
        std::ostringstream out;
        std::string error;
        const bool ok = op::get_collection_data(context(), {1, delta, client}, out, error);
        EXPECT_EQ(ok, expect_ok) << error;
        // A refused download ends here, so top_mode_ keeps the value of the fetch before it.
        if (!ok) return error;
        const std::string archive = root_ + "/archive.tar.gz";
        WriteFile(archive, out.str());
        const std::string script = root_ + "/list.py";
        WriteFile(script, "import sys, tarfile\n"
                          "t = tarfile.open(sys.argv[1], 'r:gz')\n"
                          "print(' '.join(sorted(m.name for m in t.getmembers() if m.isfile())))\n"
                          "print(oct(t.getmember('collection_data').mode))\n");
        // The script prints two lines, the names and then the mode in octal, and both arrive in
        // one string. If the pipe cannot be opened, the string stays empty, which matches no
        // expected listing.
        FILE* pipe = popen(("/usr/bin/python3 " + script + " " + archive).c_str(), "r");
        std::string names;
        char buffer[4096];
        while (pipe && fgets(buffer, sizeof(buffer), pipe))
            names += buffer;
        if (pipe) pclose(pipe);
        if (!names.empty() && names.back() == '\n') names.pop_back();
        // The last newline parts the names from the mode. With collection_data/2/a.bin on the
        // first line and 0o751 on the second, it is at 23, so the mode starts at 24 and the names
        // are the first 23 characters. Without a newline all of the text is returned and top_mode_
        // is empty.
        const size_t mode = names.rfind('\n');
        top_mode_ = mode == std::string::npos ? "" : names.substr(mode + 1);
        return names.substr(0, mode);
    }

    // Appends to a file so that its stamp surely changes.
    void Grow(const std::string& path)
    {
        struct stat before {};
        stat(path.c_str(), &before);
        std::ofstream(path, std::ios::app) << "more";
    }

    std::string folder_;
    std::string top_mode_;
};

TEST_F(AdHocDataTest, WholeFolderHoldsEveryFileAndLeavesDeltasAlone)
{
    WriteFile(folder_ + "/2/a.bin", "a");
    WriteFile(folder_ + "/2/deep/b.json", "{}");
    WriteFile(folder_ + "/top.json", "{}");
    EXPECT_EQ(Fetch(false, ""),
              "collection_data/2/a.bin collection_data/2/deep/b.json collection_data/top.json");
    // A delta takes the files in the subfolder, also deeper ones, but not top.json, which lies
    // directly in the collection folder.
    EXPECT_EQ(Fetch(true, "c"), "collection_data/2/a.bin collection_data/2/deep/b.json");
    EXPECT_EQ(Fetch(false, ""),
              "collection_data/2/a.bin collection_data/2/deep/b.json collection_data/top.json");
    EXPECT_EQ(Fetch(true, "c", false), "No new files found for client c in collection 1");

    // A delta's top folder has the collection folder's mode, as the whole
    // folder's has: extracting one over the other changes nothing.
    fs::permissions(folder_, fs::perms(0751));
    WriteFile(folder_ + "/2/c.bin", "c");
    EXPECT_EQ(Fetch(false, ""),
              "collection_data/2/a.bin collection_data/2/c.bin collection_data/2/deep/b.json "
              "collection_data/top.json");
    EXPECT_EQ(top_mode_, "0o751");
    EXPECT_EQ(Fetch(true, "c"), "collection_data/2/c.bin");
    EXPECT_EQ(top_mode_, "0o751");
}

TEST_F(AdHocDataTest, DeltasOfferNewChangedAndLateFilesOnce)
{
    WriteFile(folder_ + "/2/a.bin", "a");
    WriteFile(folder_ + "/2/schema_1.json", "{}");
    // Lies beside a.bin but appears in none of the deltas below.
    WriteFile(folder_ + "/2/a.bin.gz", "z");
    WriteFile(folder_ + "/top.json", "{}");
    EXPECT_EQ(Fetch(true, "c"), "collection_data/2/a.bin collection_data/2/schema_1.json");
    EXPECT_EQ(Fetch(true, "c", false), "No new files found for client c in collection 1");
    WriteFile(folder_ + "/2/b.bin", "b");
    EXPECT_EQ(Fetch(true, "c"), "collection_data/2/b.bin");
    // What was given is remembered per client: d asks for the first time and gets all three files,
    // though c already has them.
    EXPECT_EQ(Fetch(true, "d"),
              "collection_data/2/a.bin collection_data/2/b.bin collection_data/2/schema_1.json");
    // A data file still being written, and a schema written late.
    Grow(folder_ + "/2/b.bin");
    WriteFile(folder_ + "/2/schema_2.json", "{}");
    // b.bin is offered a second time because it grew; a.bin and schema_1.json did not change and
    // stay out.
    EXPECT_EQ(Fetch(true, "c"), "collection_data/2/b.bin collection_data/2/schema_2.json");
    EXPECT_EQ(Fetch(true, "c", false), "No new files found for client c in collection 1");
}

TEST_F(AdHocDataTest, ClientLimitAndMissingCollections)
{
    WriteFile(folder_ + "/2/a.bin", "a");
    for (const char* client : {"c1", "c2", "c3", "c4"})
        EXPECT_EQ(Fetch(true, client), "collection_data/2/a.bin");
    // Four clients fill the limit, so a fifth name is refused although it has received nothing
    // yet. c1 is already counted and gets the usual answer instead.
    EXPECT_EQ(Fetch(true, "c5", false), "Maximum number of clients (4) reached for collection 1");
    EXPECT_EQ(Fetch(true, "c1", false), "No new files found for client c1 in collection 1");

    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(op::get_collection_data(context(), {8, false, ""}, out, error));
    EXPECT_EQ(error, "Could not find data of collection_id 8");
    // A folder that appeared after creation has no entry to lock.
    fs::create_directories(data_dir_ + "/9/2");
    error.clear();
    EXPECT_FALSE(op::get_collection_data(context(), {9, false, ""}, out, error));
    EXPECT_EQ(error, "failed to lock collection ID: 9, collection might be deleted due to retention policy");
}

TEST_F(AdHocDataTest, NoArchiveIsLeftBehind)
{
    WriteFile(folder_ + "/2/a.bin", "a");
    // A base of its own: other test programs pack archives in /tmp meanwhile.
    const std::string base = data_dir_ + "/archives";
    fs::create_directories(base);
    // The base is not part of the context, so it outlives the fixture and must be set back to /tmp
    // below; otherwise later tests would pack into a removed folder.
    op::SetArchiveFolderBase(base);
    Fetch(false, "");
    Fetch(true, "c");
    op::SetArchiveFolderBase("/tmp");
    EXPECT_TRUE(fs::is_empty(base));
}

TEST_F(AdHocDataTest, TemporaryFileRemovesOnlyWhatIsThere)
{
    zur::test::CapturedLog::clear();
    const std::string present = root_ + "/present.tar.gz";
    WriteFile(present, "x");
    const std::string busy = root_ + "/busy";
    // A folder with something in it cannot be removed like a file, which provides the failure for
    // the last check.
    WriteFile(busy + "/inside", "x");
    // The unnamed object is destroyed at the end of its own statement, so the removal has run
    // before the checks. A missing file and a missing parent folder both count as nothing to
    // remove and log no failure.
    for (const std::string& path : {present, root_ + "/never_made.tar.gz", root_ + "/no_dir/x.tar.gz"})
        op::TemporaryFile{path};
    EXPECT_FALSE(fs::exists(present));
    EXPECT_TRUE(zur::test::CapturedLog::matching("Failed to remove temporary file").empty());

    // A removal that fails is still reported.
    op::TemporaryFile{busy};
    const std::string failure = "[get_collection_data] Failed to remove temporary file " + busy + ": ";
    EXPECT_EQ(zur::test::CapturedLog::matching(failure).size(), 1u);
}

} // namespace
