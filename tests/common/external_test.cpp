/*
 * Runs the gzip and tar helpers on real files in a fresh temporary folder and checks the results
 * with Python's readers, the captured log and the file system. The later cases work on the command
 * runner beneath those helpers: subclasses replace or expose its spawn and pause steps to test
 * retries, exit statuses, and waiting under signals. Statuses are raw wait statuses, so exit code
 * 1 appears as 256. Some cases change the current folder, which the whole process shares, and put
 * it back afterwards.
 */
#include "common/zur_external.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/child_reaper.h"
#include "common/zur_external_command.h"

// Handed to posix_spawn so that the Python checkers inherit this process's environment.
extern char** environ;

namespace fs = std::filesystem;
using zur::test::CapturedLog;

namespace {

// Runs a checker from an argument list and returns its standard output.
std::string run_capture(const std::vector<std::string>& argv, int* status_out = nullptr)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes into the pipe, and its copy of the read end is closed because only
    // the parent reads.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn. The cast only satisfies
    // the char* signature.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so the first argument must be a path to the program, such
    // as /usr/bin/python3.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before reading; while it stays open, read() would never
    // report the end of the output.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    // Stays at -1 when the spawn fails, which the callers' check for 0 rejects. The wait comes
    // after the pipe is drained, because a child blocked on a full pipe would never exit.
    int status = -1;
    if (rc == 0) waitpid(pid, &status, 0);
    if (status_out) *status_out = status;
    return out;
}

// Independent readers: Python's gzip and tarfile modules.
std::string gunzip(const fs::path& path)
{
    int status;
    std::string out = run_capture({"/usr/bin/python3", "-c",
                                   "import sys,gzip; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())",
                                   path.string()},
                                  &status);
    // ASSERT macros need a function returning void, so a failure is recorded here and the output
    // is still returned.
    EXPECT_EQ(status, 0) << path;
    return out;
}

// "name|kind|content" per member, sorted; content only for files.
std::string tar_listing(const fs::path& path)
{
    // Sorting by name makes the listing independent of the order in which tar stored the members.
    // A file "a.bin" holding "A" gives the line "a.bin|f|A", and a folder "x" gives "x|d|".
    int status;
    std::string out = run_capture({"/usr/bin/python3", "-c",
                                   "import sys,tarfile\n"
                                   "t=tarfile.open(sys.argv[1])\n"
                                   "for m in sorted(t.getmembers(), key=lambda m: m.name):\n"
                                   "  c=t.extractfile(m).read().decode() if m.isfile() else ''\n"
                                   "  print(m.name+'|'+('f' if m.isfile() else 'd')+'|'+c)\n",
                                   path.string()},
                                  &status);
    EXPECT_EQ(status, 0) << path;
    return out;
}

// The mode bits of the archive's member `name`, in octal.
std::string tar_mode(const fs::path& path, const std::string& name)
{
    int status;
    std::string out =
        run_capture({"/usr/bin/python3", "-c",
                     "import sys,tarfile\nprint(oct(tarfile.open(sys.argv[1]).getmember(sys.argv[2]).mode))",
                     path.string(), name},
                    &status);
    EXPECT_EQ(status, 0) << path;
    // The text keeps the newline that print adds, which is why the expected modes end in one.
    return out;
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // command reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a missing output shows up as a content
// mismatch.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The name the packing code uses for its scratch folder. It depends only on the process ID, so
// tests can look for leftovers or occupy the name beforehand.
std::string temp_folder_name()
{
    return "/tmp/zur_gzip_compress_" + std::to_string(getpid());
}

class External : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        char pattern[] = "/tmp/zur_external_test_XXXXXX";
        // mkdtemp replaces the X characters in place, so the buffer must be a writable array and
        // is copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // With an error code, remove_all reports failures without throwing, so cleanup cannot hide
        // the test's own result.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// Names that a shell would split, quote, chain or read as options.
const std::vector<std::string> kHostileNames = {
    "with blank.bin",    "it's \"quoted\".bin", "semi;touch pwned.bin",
    "-leading-dash.bin", "$(touch pwned).bin",  "-",
};

TEST_F(External, CompressAndDecompressHostileNames)
{
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_); // relative names are the only ones that start with '-'
    for (const auto& name : kHostileNames) {
        SCOPED_TRACE(name);
        const std::string content = "payload of " + name + "\n";
        write_file(dir_ / name, content);
        const std::string gz = name + ".gz";
        ASSERT_TRUE(zur_gzip_compress_file(name.c_str(), gz.c_str()));
        // gzip takes an operand of "-" to mean standard input, so matching content proves that the
        // file with that name was compressed.
        EXPECT_EQ(gunzip(dir_ / gz), content);
        EXPECT_EQ(CapturedLog::count("[gzip] Compressed file: " + name + " -> " + gz), 1u);

        const std::string back = name + ".back";
        ASSERT_TRUE(zur_gzip_decompress_file(gz.c_str(), back.c_str()));
        EXPECT_EQ(read_file(dir_ / back), content);
    }
    fs::current_path(cwd);
    // A shell expanding "$(touch pwned).bin" would have left this file in the current folder,
    // which was dir_ during the loop.
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "pwned).bin"));
}

TEST_F(External, SingleFileFailures)
{
    // Not gzip data: gzip runs and exits with 1, which is never retried.
    write_file(dir_ / "plain.txt", "not compressed");
    const std::string src = (dir_ / "plain.txt").string();
    EXPECT_FALSE(zur_gzip_decompress_file(src.c_str(), (dir_ / "out").c_str()));
    // 256 is the wait status of exit code 1, shifted left by eight bits.
    EXPECT_EQ(CapturedLog::count("[gzip] Failed to decompress file: " + src + " with code: 256"), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[gzip] Retrying"), 0u);

    const std::string missing = (dir_ / "missing.bin").string();
    EXPECT_FALSE(zur_gzip_compress_file(missing.c_str(), (dir_ / "m.gz").c_str()));
    EXPECT_EQ(CapturedLog::count("[gzip] Failed to compress file: " + missing + " with code: 256"), 1u);

    EXPECT_FALSE(zur_gzip_compress_file(nullptr, "x"));
    EXPECT_FALSE(zur_gzip_compress_file(src.c_str(), nullptr));
    // The missing source and the two null arguments make three. The failed decompression logs a
    // different text and does not count.
    EXPECT_EQ(CapturedLog::count_prefix("[gzip] Failed to compress file: "), 3u);
    // A destination that cannot be opened is an error before anything runs.
    EXPECT_FALSE(zur_gzip_compress_file(src.c_str(), (dir_ / "no/such/dir/x.gz").c_str()));
    EXPECT_EQ(CapturedLog::count_prefix("[gzip] Failed to compress file: "), 4u);
}

TEST_F(External, PackFilesBelowBaseWithPrefix)
{
    const fs::path base = dir_ / "c1";
    write_file(base / "a.bin", "A");
    write_file(base / "x" / "b.json", "{}");
    write_file(base / "x" / "semi;touch pwned.json", "S");
    // The strings are named variables because the array below keeps only pointers into them.
    const std::string a = (base / "a.bin").string(), b = (base / "x" / "b.json").string(),
                      s = (base / "x" / "semi;touch pwned.json").string();
    const char* files[] = {a.c_str(), b.c_str(), s.c_str()};
    // A colon before any '/' would otherwise make tar look for a remote host.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    const std::string out = "arch:ive.tgz";
    // The base is cut from each path and the prefix put in its place, so base/x/b.json becomes
    // collection_data/x/b.json. The result is kept in a variable so that the current folder is
    // restored before a failed ASSERT can leave the test.
    const bool packed = zur_gzip_compress_files(files, 3, out.c_str(), "collection_data", base.c_str());
    fs::current_path(cwd);
    ASSERT_TRUE(packed);
    // The folder member "." is the top folder: nothing lies beside it.
    EXPECT_EQ(tar_listing(dir_ / out), "collection_data|d|\n"
                                       "collection_data/a.bin|f|A\n"
                                       "collection_data/x|d|\n"
                                       "collection_data/x/b.json|f|{}\n"
                                       "collection_data/x/semi;touch pwned.json|f|S\n");
    EXPECT_EQ(CapturedLog::count("[gzip] Compressed 3 files to archive: " + out), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[gzip] Executing tar command: tar "), 1u);
    EXPECT_FALSE(fs::exists(temp_folder_name()));

    // The top folder has the base folder's mode, as in an archive of the
    // whole folder: extracting one over the other leaves it as it was.
    const std::pair<fs::perms, const char*> modes[] = {
        {fs::perms(0751), "0o751\n"}, {fs::perms(0700), "0o700\n"}, {fs::perms(0775), "0o775\n"}};
    // Each mode keeps the owner's full access, so both ways of packing can still read the folder.
    // The same base is packed from a file list and as a folder, and both top entries must show its
    // mode.
    for (const auto& [mode, expected] : modes) {
        fs::permissions(base, mode);
        const fs::path files_out = dir_ / "files.tgz", folder_out = dir_ / "folder.tgz";
        ASSERT_TRUE(zur_gzip_compress_files(files, 1, files_out.c_str(), "collection_data", base.c_str()));
        ASSERT_TRUE(zur_gzip_compress_folder(base.c_str(), folder_out.c_str(), "collection_data"));
        EXPECT_EQ(tar_mode(files_out, "collection_data"), expected);
        EXPECT_EQ(tar_mode(folder_out, "collection_data"), expected);
    }
}

TEST_F(External, PackFilesByNameSkipsAbsentEntries)
{
    write_file(dir_ / "p" / "-dash.bin", "D");
    const std::string d = (dir_ / "p" / "-dash.bin").string();
    const char* files[] = {d.c_str(), nullptr};
    const std::string out = (dir_ / "names.tgz").string();
    ASSERT_TRUE(zur_gzip_compress_files(files, 2, out.c_str(), nullptr, nullptr));
    // With no base, only the file's own name is kept, so the folder "p" does not appear; with no
    // prefix, the top folder is ".".
    EXPECT_EQ(tar_listing(out), ".|d|\n./-dash.bin|f|D\n");
    EXPECT_EQ(CapturedLog::count("[gzip] Skipping input file 1 as it is empty"), 1u);
    // The message gives the count that was passed in, two, although one entry was null and only
    // one file was packed.
    EXPECT_EQ(CapturedLog::count("[gzip] Compressed 2 files to archive: " + out), 1u);

    // A prefix holding sed's special characters is taken literally.
    ASSERT_TRUE(zur_gzip_compress_files(files, 1, out.c_str(), "a,b&c\\d", nullptr));
    EXPECT_EQ(tar_listing(out), "a,b&c\\d|d|\na,b&c\\d/-dash.bin|f|D\n");
}

TEST_F(External, PackFilesRefusals)
{
    const std::string out = (dir_ / "r.tgz").string();
    const std::string a = (dir_ / "a").string();
    write_file(a, "A");
    const char* files[] = {a.c_str()};
    struct Case {
        const char* const* files;
        size_t count;
        const char* output;
        const char* message;
    } cases[] = {
        {files, 0, out.c_str(), "[gzip] No files to compress"},
        {nullptr, 0, out.c_str(), "[gzip] No files to compress"},
        {nullptr, 1, out.c_str(), "[gzip] Input files are not provided"},
        {files, 1, nullptr, "[gzip] Output file is not provided"},
    };
    for (const auto& c : cases) {
        CapturedLog::clear();
        EXPECT_FALSE(zur_gzip_compress_files(c.files, c.count, c.output, nullptr, nullptr));
        EXPECT_EQ(CapturedLog::count(c.message), 1u) << c.message;
    }

    // A path shorter than the base, or one that climbs out of it, fails the
    // whole call and leaves no temporary folder.
    const std::string long_base = a + "/deeper/still";
    // The base extends the file's own path by "/deeper/still", so the file cannot lie below it.
    EXPECT_FALSE(zur_gzip_compress_files(files, 1, out.c_str(), nullptr, long_base.c_str()));
    // As text this path begins with the base, so comparing prefixes alone would accept it, but
    // c1/../a leads to "a" beside c1.
    const std::string climbing = (dir_ / "c1" / ".." / "a").string();
    const char* climb[] = {climbing.c_str()};
    EXPECT_FALSE(zur_gzip_compress_files(climb, 1, out.c_str(), nullptr, (dir_ / "c1").c_str()));
    // The last pass of the loop cleared the log and its refusal has a different text, so the two
    // records come from the two calls above.
    EXPECT_EQ(CapturedLog::count_prefix("[gzip] Failed to compress files: "), 2u);
    EXPECT_FALSE(fs::exists(temp_folder_name()));
    EXPECT_FALSE(fs::exists(out));

    // A temporary folder of that name already there is neither used nor removed.
    fs::create_directories(temp_folder_name());
    write_file(fs::path(temp_folder_name()) / "keep", "k");
    EXPECT_FALSE(zur_gzip_compress_files(files, 1, out.c_str(), nullptr, nullptr));
    EXPECT_EQ(CapturedLog::count("[gzip] Failed to create temporary directory: " + temp_folder_name()), 1u);
    EXPECT_TRUE(fs::exists(fs::path(temp_folder_name()) / "keep"));
    // This folder lies outside dir_, so TearDown would not remove it, and later packing in the
    // same process would be refused.
    fs::remove_all(temp_folder_name());
}

TEST_F(External, PackFolder)
{
    const fs::path folder = dir_ / "coll 'one';x";
    write_file(folder / "a.bin", "A");
    write_file(folder / "sub" / "b.json", "B");
    const std::string out = (dir_ / "new" / "parent" / "coll.tgz").string();
    // A trailing slash must still put the intermediate archive beside the folder.
    const std::string with_slash = folder.string() + "/";
    // The output's parent folders do not exist yet, so success also shows that the call creates
    // them.
    ASSERT_TRUE(zur_gzip_compress_folder(with_slash.c_str(), out.c_str(), "collection_data"));
    EXPECT_EQ(tar_listing(out), "collection_data|d|\n"
                                "collection_data/a.bin|f|A\n"
                                "collection_data/sub|d|\n"
                                "collection_data/sub/b.json|f|B\n");
    // The folder is first packed into a .tar beside it, which must be gone once the .tgz is
    // finished.
    EXPECT_FALSE(fs::exists(folder.string() + ".tar"));
    EXPECT_EQ(CapturedLog::count("[gzip] Compressed folder: " + with_slash + " -> " + out), 1u);

    const std::string missing = (dir_ / "absent").string();
    const std::string out2 = (dir_ / "other" / "x.tgz").string();
    EXPECT_FALSE(zur_gzip_compress_folder(missing.c_str(), out2.c_str(), nullptr));
    EXPECT_EQ(CapturedLog::count("[gzip] Input folder does not exist: " + missing), 1u);
    // The missing input is noticed before the output's parent is created, so a refused call leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

// Fails to create a process a given number of times, then runs for real;
// records the pauses instead of sleeping.
class FlakyRunner : public zur::external::CommandRunner {
public:
    // A negative count means that spawning never succeeds; zero means that it runs for real from
    // the first try.
    explicit FlakyRunner(int failures, int error = EAGAIN) : failures_(failures), error_(error) {}
    int spawns = 0;
    std::vector<long> pauses;

protected:
    // Counts each attempt, failed ones included. With two failures, attempts 1 and 2 return the
    // error without starting anything and attempt 3 goes to the real spawn, which fills in the
    // child.
    int spawn(const std::vector<std::string>& argv, int fd, zur::common::ChildProcess& child) override
    {
        ++spawns;
        if (failures_ < 0 || spawns <= failures_) return error_;
        return CommandRunner::spawn(argv, fd, child);
    }
    // Keeps the requested delay in milliseconds, so the backoff can be checked without the test
    // taking that long.
    void pause(std::chrono::milliseconds delay) override { pauses.push_back(delay.count()); }

private:
    int failures_;
    int error_;
};

TEST_F(External, RetriesOnlyWhenNoProcessCanBeCreated)
{
    {
        // Two failed attempts cost pauses of 100 and 200 ms, and the third attempt runs the
        // command and returns its status of 0.
        FlakyRunner runner(2);
        EXPECT_EQ(runner.run({"true"}), 0);
        EXPECT_EQ(runner.spawns, 3);
        EXPECT_EQ(runner.pauses, (std::vector<long>{100, 200}));
        EXPECT_EQ(CapturedLog::count("[gzip] Retrying command (attempt 1/3) after file access error"), 1u);
        EXPECT_EQ(CapturedLog::count("[gzip] Retrying command (attempt 2/3) after file access error"), 1u);
    }
    {
        CapturedLog::clear();
        // The first attempt and three retries make four spawns, with the pause doubling from 100
        // to 400 ms. After that the runner gives up with -1, which differs from the exit statuses
        // checked here.
        FlakyRunner runner(-1);
        EXPECT_EQ(runner.run({"true"}), -1);
        EXPECT_EQ(runner.spawns, 4);
        EXPECT_EQ(runner.pauses, (std::vector<long>{100, 200, 400}));
        EXPECT_EQ(CapturedLog::count("[gzip] Retrying command (attempt 3/3) after file access error"), 1u);
    }
    {
        FlakyRunner runner(0);
        // A program that ran and failed is not retried: two runs give two spawns and no pauses. A
        // program that does not exist is reported with exit code 127, as a shell would do, and is
        // not retried either.
        EXPECT_EQ(runner.run({"false"}), 256);
        EXPECT_EQ(runner.run({"/no/such/program"}), 127 * 256);
        EXPECT_EQ(runner.spawns, 2);
        EXPECT_TRUE(runner.pauses.empty());
    }
    // The joined text adds no quotes, so "a b" can no longer be told from two arguments. It suits
    // a log line, not a command to execute.
    EXPECT_EQ(zur::external::CommandRunner::join({"tar", "-cf", "a b"}), "tar -cf a b");
}

// The collector's loop reaps every child that signals its end; each
// program's status must still reach its runner.
TEST_F(External, StatusesSurviveWhateverReapsChildren)
{
    using zur::test::ChildReaper;
    const fs::path folder = dir_ / "coll";
    write_file(folder / "a.bin", "A");
    const std::string out = (dir_ / "coll.tgz").string();
    for (const auto mode : zur::test::kReaperModes) {
        SCOPED_TRACE(ChildReaper::name(mode));
        // Declared inside the loop body, so each mode's reaper is gone before the next one starts.
        ChildReaper reaper(mode);
        zur::external::CommandRunner runner;
        for (int round = 0; round < 100; ++round) {
            // Many short commands give a competing reaper repeated chances to collect a child
            // first. The exit code of 3 in the next command yields 768, which cannot be confused
            // with success or a plain failure.
            ASSERT_EQ(runner.run({"true"}), 0) << "round " << round;
            ASSERT_EQ(runner.run({"sh", "-c", "exit 3"}), 3 * 256) << "round " << round;
            // Rounds 0, 10 and so on up to 90 also pack a folder, so the full helper is tried ten
            // times per mode without slowing the other rounds.
            if (round % 10 == 0) {
                ASSERT_TRUE(zur_gzip_compress_folder(folder.c_str(), out.c_str(), "collection_data"))
                    << "round " << round;
            }
        }
        // Zero means that the reaper collected none of the runner's children, so no status was
        // lost to it, not even one that happened to do no harm.
        EXPECT_EQ(reaper.reaped(), 0);
    }
    EXPECT_EQ(tar_listing(out), "collection_data|d|\ncollection_data/a.bin|f|A\n");
}

// Makes the protected pause callable from the test while keeping the real waiting code, unlike
// FlakyRunner, which replaces it.
class SleepingRunner : public zur::external::CommandRunner {
public:
    using CommandRunner::pause;
};

// The signal handler writes this, so it has the type that the language allows a handler to set.
volatile sig_atomic_t g_signals = 0;

TEST_F(External, PauseResumesAfterSignals)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { g_signals = g_signals + 1; };
    struct sigaction previous;
    // Without SA_RESTART, a signal makes a blocking sleep return early, which is the situation the
    // pause has to recover from.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0); // no SA_RESTART
    g_signals = 0;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Taken before the thread starts, because pthread_self() inside the lambda would name the
    // interrupter and not the sleeping thread.
    const pthread_t self = pthread_self();
    // Interrupts the pause again and again until it is over.
    std::thread interrupter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            pthread_kill(self, SIGUSR1);
            // Sends a signal about every 10 ms, so a pause of 150 ms is interrupted many times;
            // the predicate ends the wait at once when done is set.
            cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
        }
    });
    const auto start = std::chrono::steady_clock::now();
    SleepingRunner().pause(std::chrono::milliseconds(150));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change cannot fall between the interrupter's check and its
        // wait and leave the notification unseen.
        done = true;
    }
    cv.notify_all();
    // The interrupter must have ended before the old handler returns: by default SIGUSR1
    // terminates the process, so a late signal would kill the test run.
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);
    // Only a lower bound is checked, since a busy machine may make the pause longer. A pause that
    // ended at the first signal would fall far short of 150 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    // One signal may arrive before the pause begins, so a single one would not prove that the
    // pause was interrupted.
    EXPECT_GT(g_signals, 1);
}

} // namespace
