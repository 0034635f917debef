// The runner over real configuration files: what a change starts, keeps,
// restarts and stops, rejected files, and the change check itself.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adhoc/ad_hoc_fixture.h"
#include "context/zur_config_manager.h"

namespace fs = std::filesystem;
using zur::test::HasLog;
using zur::test::WaitUntil;
using zur::test::WriteFile;

namespace {

// A collection that waits an hour for its start: its thread lives until it
// is stopped.
std::string Waiting(const std::string& name, const std::string& extra = "")
{
    // The start time is fixed on the first call, so equal arguments give equal text for the whole
    // run. If it were computed on each call, a clock tick between two files would alter
    // start-time, and a section meant to stay unchanged would look changed.
    static const long start = static_cast<long>(time(nullptr)) + 3600;
    // The text ends in a newline as long as extra is empty or ends in one, which lets callers join
    // sections with a plain +.
    return "[" + name + "]\nprovider = waiter\nstart-time = " + std::to_string(start) +
           "\nsample-time-us = 1000\nnum-iterations = 10\nhang-sleep-time-msec = 5\n" + extra;
}

// Collects the kernel's name for each thread of this process. A thread that exits before its comm
// file is opened adds an empty string, which no test looks for.
std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

// Tests set options and write or remove files first, then call MakeContext; Local and the helpers
// built on it need the context to exist.
class AdHocRunnerTest : public zur::test::AdHocFixture {
protected:
    void SetUp() override
    {
        AdHocFixture::SetUp();
        AddProvider("libwaiter_provider.so");
    }

    // Index 0 is the local file; the last test reads the remote one at index 1.
    zur_ad_hoc_runner_file_t& Local() { return context().runner()->files[0]; }

    // Rewrites the local file and applies it: waits until the change
    // thread is done.
    void Apply(const std::string& text)
    {
        WriteFile(local_file_, text);
        Check();
    }

    // The update call hands the work to a separate thread, so the helpers below read the
    // collections only after updating has gone back to false. Tests that need the file written in
    // their own way call this instead of Apply.
    void Check()
    {
        zur_ad_hoc_runner_update_if_changed(context().runner());
        ASSERT_TRUE(WaitUntil([&] { return !Local().updating.load(); }));
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (auto& entry : Local().collections)
            names.push_back(entry->name);
        return names;
    }

    // Returns a borrowed pointer, or null when no collection has that name. The runner's list owns
    // the entry, so the pointer must not be used after a change that drops the collection.
    zur_ad_hoc_collection_t* Entry(const std::string& name)
    {
        for (auto& entry : Local().collections)
            if (name == entry->name) return entry.get();
        return nullptr;
    }

    // The collection must exist, as the entry is used without a null check. A default id means
    // that the entry holds no thread: none was started, or it was joined.
    std::thread::id ThreadOf(const std::string& name)
    {
        zur_ad_hoc_collection_t* entry = Entry(name);
        std::lock_guard<std::mutex> lock(entry->thread_lock);
        return entry->thread.get_id();
    }
};

TEST_F(AdHocRunnerTest, AFilePresentAtCreationRunsNothingUntilItChanges)
{
    WriteFile(local_file_, Waiting("a") + Waiting("b"));
    MakeContext();
    // The file still is as it was at creation, so this check must start no change thread; updating
    // is read at once, without a wait.
    zur_ad_hoc_runner_update_if_changed(context().runner());
    EXPECT_FALSE(Local().updating.load());
    EXPECT_TRUE(Local().collections.empty());
    // The added line is a comment: the sections are the same as before, yet the file counts as
    // changed and both now start.
    Apply(Waiting("a") + Waiting("b") + "# touched\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(ThreadOf("a"), std::thread::id());
    EXPECT_NE(ThreadOf("b"), std::thread::id());
}

TEST_F(AdHocRunnerTest, ChangingOneSectionRestartsOnlyThatCollection)
{
    MakeContext();
    Apply(Waiting("a") + Waiting("b"));
    zur_ad_hoc_collection_t* a = Entry("a");
    const auto a_thread = ThreadOf("a");
    Apply(Waiting("a") + Waiting("b", "provider.x = 2\n"));
    // The same entry address and the same thread id together show that 'a' was neither rebuilt nor
    // restarted.
    EXPECT_EQ(Entry("a"), a);
    EXPECT_EQ(ThreadOf("a"), a_thread);
    // A new thread may reuse the id of a joined one, so comparing ids would not prove a restart of
    // 'b'. The log lines do that.
    EXPECT_NE(ThreadOf("b"), std::thread::id());
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Collection 'b' changed, restarting"));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Joined thread 'b'"));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Collection 'a' unchanged, keeping running instance"));
}

TEST_F(AdHocRunnerTest, FileRejectionsAndLimitsKeepOrCutTheCollections)
{
    MakeContext();
    Apply(Waiting("a"));
    const auto a_thread = ThreadOf("a");

    // One line without '=' rejects the whole file, even though its section 'a' is valid, and the
    // running thread stays.
    Apply(Waiting("a") + "key value\n");
    EXPECT_EQ(ThreadOf("a"), a_thread);
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Invalid key value pair line: key value"));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Failed to parse config file " + local_file_));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Continuing with current collections (1 total)"));

    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += Waiting("s" + std::to_string(i));
    // Sections s0 to s11 are offered and ten are kept. 'a' is not among them, so it is gone too.
    Apply(twelve);
    EXPECT_EQ(Local().collections.size(), 10u);
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Too many collections in the config file - taking first 10"));
    EXPECT_EQ(Entry("a"), nullptr);

    // An empty file is not a parse failure: it is applied and removes all collections, where the
    // malformed file above kept them.
    Apply("");
    EXPECT_TRUE(Local().collections.empty());
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] No collections found in config file " + local_file_));
}

TEST_F(AdHocRunnerTest, AKeptCollectionThatEndedByItselfIsNotRunAgain)
{
    MakeContext();
    // Not a library: the provider does not start and the collection ends.
    const std::string section = "[once]\nprovider = waiter\nsample-time-us = 1000\nnum-iterations = 1000\n";
    Apply(section);
    ASSERT_TRUE(WaitUntil([&] { return HasLog("Finished collection of once"); }));
    // The finish message can appear before the thread has been joined, so the cleared id needs its
    // own wait.
    ASSERT_TRUE(WaitUntil([&] { return ThreadOf("once") == std::thread::id(); }));
    // Without this, the "Started thread" line of the first run would still be in the log and fail
    // the check below.
    zur::test::CapturedLog::clear();
    Apply(section + "# touched\n");
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner] Collection 'once' unchanged, keeping running instance"));
    EXPECT_FALSE(HasLog("[Ad-Hoc Runner] Started thread for once"));
    EXPECT_EQ(ThreadOf("once"), std::thread::id());
}

TEST_F(AdHocRunnerTest, BlanksInsideBracketsNameAnotherCollection)
{
    MakeContext();
    // Names are compared with their blanks, so these are two collections and not a duplicate.
    Apply(Waiting("a") + Waiting(" a "));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", " a "}));
}

TEST_F(AdHocRunnerTest, ARewriteWithinTheSameSecondIsApplied)
{
    MakeContext();
    Apply(Waiting("a", "provider.v = 1\n"));
    struct stat first {};
    stat(local_file_.c_str(), &first);
    // Same size, written in place: only the nanoseconds of the time differ.
    struct stat now {};
    // File times advance in coarse steps, so a quick rewrite can carry the same time as the first.
    // The write is repeated until stat shows another one.
    ASSERT_TRUE(WaitUntil([&] {
        // The temporary stream closes at the end of the statement, so the data is in the file
        // before stat runs.
        std::ofstream(local_file_, std::ios::trunc) << Waiting("a", "provider.v = 2\n");
        stat(local_file_.c_str(), &now);
        return now.st_mtim.tv_nsec != first.st_mtim.tv_nsec || now.st_mtim.tv_sec != first.st_mtim.tv_sec;
    }));
    Check();
    EXPECT_STREQ(zur_dict_get(Entry("a")->params, "provider.v"), "2");
}

TEST_F(AdHocRunnerTest, TheChangeThreadAndCollectionThreadsAreNamed)
{
    Option("ad-hoc-runner-sleep-on-file-change", "true");
    // The pause keeps the change thread alive long enough for its name to be seen, which is why
    // the test does not use Apply: that returns only once the change is done.
    Option("ad-hoc-runner-wait-time-msec", "3000");
    MakeContext();
    WriteFile(local_file_, Waiting("collection-perfora"));
    zur_ad_hoc_runner_update_if_changed(context().runner());
    EXPECT_TRUE(WaitUntil([] { return ThreadNames().count("adhoc_cfg_chg") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !Local().updating.load(); }));
    // Linux keeps 15 characters of a thread name, so the 18 of "collection-perfora" are cut to
    // "collection-perf".
    EXPECT_TRUE(WaitUntil([] { return ThreadNames().count("collection-perf") == 1; }));
}

TEST_F(AdHocRunnerTest, TheSectionHashIsFnv1aOverThePairs)
{
    zur_custom_options* params = zur_dict_create();
    zur_dict_add(params, "provider", "perfora");
    zur_dict_add(params, "num-iterations", "20");
    zur_dict_add(params, "name", "\xc3\xa9t\xc3\xa9");
    std::string pairs;
    // The pairs are joined in the order the dictionary lists them, one "key=value" line each, as
    // the hash depends on byte order.
    zur_dict_enum(
        params,
        [](const char* key, const char* value, void* user) {
            *static_cast<std::string*>(user) += std::string(key) + "=" + value + "\n";
            return true;
        },
        &pairs);
    std::string hex;
    // The unsigned type matters for the non-ASCII name: a negative char would widen to ffffffc3,
    // and the three-byte buffer would keep "ff" instead of "c3".
    for (unsigned char c : pairs) {
        char byte[3];
        snprintf(byte, sizeof(byte), "%02x", c);
        hex += byte;
    }
    // Python integers do not overflow, so the modulus supplies the 64-bit wrap that uint64_t
    // arithmetic has.
    const std::string script = "h=0xcbf29ce484222325\nfor b in bytes.fromhex('" + hex +
                               "'):\n    h=((h^b)*0x100000001b3)%(1<<64)\nprint(h)\n";
    WriteFile(root_ + "/fnv.py", script);
    FILE* pipe = popen(("/usr/bin/python3 " + root_ + "/fnv.py").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(zur::ad_hoc_runner::compute_section_hash(params), std::stoull(line));
    zur_dict_delete(params);
    // With no dictionary there are no bytes to mix in, and the result is the start value, the same
    // number as the hex constant in the script.
    EXPECT_EQ(zur::ad_hoc_runner::compute_section_hash(nullptr), 14695981039346656037ULL);
}

TEST_F(AdHocRunnerTest, ARemoteFileMissingAtCreationIsNeitherWatchedNorRegistered)
{
    fs::remove(remote_file_);
    MakeContext();
    EXPECT_EQ(context().runner()->files[1].path, nullptr);
    auto* manager = static_cast<zur_config_manager_t*>(zur_core_services_discover(catalog_, "config"));
    // Starts at 1 so that the 0 expected below must have been written by the call.
    size_t size = 1;
    ASSERT_TRUE(zur_config_manager_get_string_size(manager, "ad-hoc", &size));
    EXPECT_EQ(size, 0u);
}

} // namespace
