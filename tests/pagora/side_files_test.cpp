/*
 * Checks PagoraSideFiles by the requests, log lines and files on disk it leaves behind. The
 * fixture sets up a temporary folder, and Make() gives the object under test a post function that
 * writes into the fixture's recorder instead of using the network. Environment variables choose
 * the tool and its flags, and the platform root decides where the saved topology file and the
 * default tool are looked up, so a test sets them before it triggers a send. When the tool has
 * run, its record file shows the words and environment it was started with.
 */
#include "exporters/pagora/zur_pagora_side_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_platform_path.h"
#include "pagora/tool_env.h"

namespace {

namespace fs = std::filesystem;
using zur::exporter::PagoraSideFiles;
using zur::test::CapturedLog;

const char kEndpoint[] = "http://receiver:8080";
// The path is joined by literal concatenation at compile time, so ZUR_TEST_SOURCE_DIR has to
// expand to a string literal.
const std::string kFakeTool = ZUR_TEST_SOURCE_DIR "/tests/fakes/fabsweep";

struct Request {
    std::string url;
    std::string body;
    std::string content_type;
};

// Records every POST; fails them with the given text when set.
class RecordingPost {
public:
    // The returned function holds a pointer to this recorder, so the recorder has to outlive
    // whatever stores the function. In the fixture it does: post_ is a member, and the objects
    // under test are locals of the test body.
    PagoraSideFiles::PostFn fn()
    {
        return [this](const std::string& url, const std::string& body, const std::string& type) {
            // Posts may come from two threads at once, as in the last test of this suite.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({url, body, type});
            // The request is stored before the throw, so a refused POST still shows up in
            // requests(); the failure tests count on that.
            if (!failure_.empty()) throw std::runtime_error(failure_);
            return std::string("{\"ok\":true}");
        };
    }
    // Takes no lock, so set the text before other threads can post. An empty text turns failing
    // off, since fn() tests for a non-empty string.
    void FailWith(std::string text) { failure_ = std::move(text); }
    // Hands out a copy made under the lock, so the caller can walk it while later posts append to
    // the original.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::string failure_;
};

// Binary mode leaves line ends as they are, which a byte-for-byte comparison needs. A file that
// can't be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fixture folder's name is known at run time alone, so the case tables carry a marker that is
// filled in here.
std::string WithFolder(std::string text, const std::string& folder)
{
    const std::string marker = "<dir>";
    // The search goes on behind the folder just inserted, so inserted text isn't scanned again.
    // With "/tmp/x" as the folder and a marker at 0, the next search starts at 6.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + folder.size()))
        text.replace(at, marker.size(), folder);
    return text;
}

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What the fake tool wrote with --fake-record: its arguments, those of its
// parent (the time limit), and its environment.
struct ToolRecord {
    std::vector<std::string> args, parent, environment;
};

// Sorts the lines into three lists: a divider line switches the target and is itself dropped. One
// line becomes one entry, so a word with a line break in it would come back as two.
ToolRecord ReadToolRecord(const fs::path& path)
{
    ToolRecord record;
    // Starts at args, because the tool's own arguments stand ahead of the first divider.
    std::vector<std::string>* part = &record.args;
    for (const auto& line : ReadLines(path)) {
        if (line == "--parent--")
            part = &record.parent;
        else if (line == "--environment--")
            part = &record.environment;
        else
            part->push_back(line);
    }
    return record;
}

// The words the time limit starts the tool with.
std::vector<std::string> UnderTimeLimit(const std::string& tool, std::vector<std::string> args)
{
    // args is the function's own copy, so the caller can still compare its list with the tool's
    // arguments. {"a"} becomes {"timeout", "300", tool, "a"}.
    args.insert(args.begin(), {"timeout", "300", tool});
    return args;
}

// Holds what a test needs and resets the process-wide state it changes: the tool variables, the
// platform root and the log function. Left alone, these would carry over into the next test.
class SideFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/pagora_side_files_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Values inherited from the shell would pick another tool or add words to its command
        // line.
        zur::test::UnsetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_EXE");
        zur::test::UnsetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_FLAGS");
    }
    void TearDown() override
    {
        zur::test::UnsetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_EXE");
        zur::test::UnsetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_FLAGS");
        // A root still pointing into dir_ would send later lookups to a folder that is removed on
        // the next line.
        zur::common::PlatformPath::setRoot("");
        fs::remove_all(dir_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // Creates missing parent folders, so a case can name files in subfolders. The stream is a
    // temporary that closes at the end of its statement, so the content is written out before the
    // path is returned.
    std::string Write(const std::string& relative, const std::string& content)
    {
        const fs::path path = fs::path(dir_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The object is built directly in the caller's variable, so it isn't copied or moved on the
    // way out.
    PagoraSideFiles Make(const std::string& topology_path = "", bool generate = false)
    {
        return PagoraSideFiles(kEndpoint, "", topology_path, generate, post_.fn());
    }

    // The fake tool by its absolute path, with the given flags.
    void UseFakeTool(const std::string& flags = "")
    {
        zur::test::SetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_EXE", kFakeTool);
        // Without flags the variable stays unset, as SetUp left it, rather than being set to an
        // empty string.
        if (!flags.empty()) zur::test::SetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_FLAGS", flags);
    }

    size_t Logged(const std::string& text) { return CapturedLog::count(text); }

    std::string dir_;
    RecordingPost post_;
};

struct LabelsCase {
    const char* name;
    // Contents may hold "<dir>" as well: the absolute include needs a path that exists only once
    // the fixture has made its folder.
    std::map<std::string, std::string> files; // relative path -> content
    std::string top;
    std::string expected;
    std::vector<std::string> logged; // with "<dir>" for the fixture folder
};

// An include line gives way to the lines of the file it names. The result is joined with line
// feeds and has none at its end, and a file already taken in is skipped when it turns up again,
// even from a sibling branch as in the diamond. One carriage return comes off the end of a line,
// so "b=2\r\r" keeps the other.
TEST_F(SideFilesTest, LabelsFilesFlattenThroughTheirIncludes)
{
    // The depth in the log lines counts from 0 at the top file. "Including file" gives the depth
    // of the file that holds the include line, while the circular and not-found warnings give the
    // depth of the file that is refused. In the diamond, top is 0, right is 1 and the refused
    // shared file is 2.
    const std::vector<LabelsCase> cases = {
        {"include with blanks, same folder",
         {{"top.labels", "#include:  \tpair.labels \t "}, {"pair.labels", "rack=1\nrow=2\n"}},
         "top.labels",
         "rack=1\nrow=2",
         {"[Pagora exporter] Including file: pair.labels (resolved: <dir>/pair.labels, depth: 0)"}},
        {"self include",
         {{"self.labels", "a=1\n#include:self.labels\nb=2\n"}},
         "self.labels",
         "a=1\nb=2",
         {"[Pagora exporter] Circular include detected for <dir>/self.labels (depth: 1)"}},
        {"diamond reads the shared file once",
         {{"top.labels", "#include:left.labels\n#include:right.labels\n"},
          {"left.labels", "left=1\n#include:shared.labels\n"},
          {"right.labels", "right=1\n#include:shared.labels\n"},
          {"shared.labels", "shared=1\n"}},
         "top.labels",
         "left=1\nshared=1\nright=1",
         {"[Pagora exporter] Circular include detected for <dir>/shared.labels (depth: 2)"}},
        {"blanks before the marker make a label line",
         {{"top.labels", " #include:other.labels\nx=1"}, {"other.labels", "never=1"}},
         "top.labels",
         " #include:other.labels\nx=1",
         {}},
        {"carriage returns removed, empty lines kept",
         {{"crlf.labels", "a=1\r\n\r\nb=2\r\r\n"}},
         "crlf.labels",
         "a=1\n\nb=2\r",
         {}},
        {"empty include name dropped, missing include warned",
         {{"top.labels", "#include:   \n#include:nope.labels\nz=9\n"}},
         "top.labels",
         "z=9",
         {"[Pagora exporter] Include file not found: <dir>/nope.labels (depth: 1)"}},
        {"relative to the including file's folder",
         {{"top.labels", "#include:sub/a.labels\n"},
          {"sub/a.labels", "a=1\n#include:b.labels\n"},
          {"sub/b.labels", "b=1\n"},
          {"b.labels", "wrong=1\n"}},
         "top.labels",
         "a=1\nb=1",
         {"[Pagora exporter] Including file: b.labels (resolved: <dir>/sub/b.labels, depth: 1)"}},
        {"absolute include used unchanged",
         {{"top.labels", "#include:<dir>/elsewhere/abs.labels\n"}, {"elsewhere/abs.labels", "abs=1"}},
         "top.labels",
         "abs=1",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use top.labels, and a file left from an earlier case could satisfy an
        // include meant to fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [relative, content] : c.files)
            Write(relative, WithFolder(content, dir_));
        // Cleared per case, so the count of 1 below refers to this case's run.
        CapturedLog::clear();
        auto side = Make();
        EXPECT_EQ(side.FlattenRecursiveLabelsFile(dir_ + "/" + c.top), c.expected);
        // Pins the listed lines and nothing else: a case with an empty list doesn't claim that the
        // log stays silent.
        for (const auto& line : c.logged)
            EXPECT_EQ(Logged(WithFolder(line, dir_)), 1u) << line;
    }
}

// The top file is at depth 0, so chain33 is at depth 33, the first past the limit of 32. The text
// therefore ends with line32, 33 lines in all, and the warning names chain33.
TEST_F(SideFilesTest, AChainOf34FilesStopsAtTheDepthLimit)
{
    std::string expected;
    for (int i = 0; i < 34; ++i) {
        Write("chain" + std::to_string(i) + ".labels",
              "line" + std::to_string(i) + "\n#include:chain" + std::to_string(i + 1) + ".labels\n");
        // The separator goes in front of the lines after the first, since the flattened text has
        // no line feed at its end.
        if (i < 33) expected += (i ? "\n" : "") + std::string("line") + std::to_string(i);
    }
    auto side = Make();
    EXPECT_EQ(side.FlattenRecursiveLabelsFile(dir_ + "/chain0.labels"), expected);
    EXPECT_EQ(Logged("[Pagora exporter] Maximum recursion depth (32) exceeded for file: " + dir_ +
                     "/chain33.labels"),
              1u);
    // The depth-33 file is refused before it is read, so the missing 34th
    // is never looked for.
    EXPECT_EQ(CapturedLog::matching("Include file not found").size(), 0u);
}

TEST_F(SideFilesTest, TheFlattenedTextGoesToLabelsUnderTheFileName)
{
    Write("top.labels", "#include:  pair.labels  \n");
    Write("pair.labels", "rack=1\r\nrow=2\r\n");
    auto side = Make();
    side.SendLabelsFileToBinaryReceiver(dir_ + "/top.labels");
    const auto requests = post_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The URL takes the last part of the path, without the folder.
    EXPECT_EQ(requests[0].url, std::string(kEndpoint) + "/labels/top.labels");
    EXPECT_EQ(requests[0].body, "rack=1\nrow=2");
    EXPECT_EQ(requests[0].content_type, "text/plain");
    EXPECT_EQ(Logged("[Pagora exporter] Labels file HTTP response: {\"ok\":true}"), 1u);
    // The size is that of the flattened text, not of top.labels: "rack=1" is 6 bytes, the line
    // feed 1 and "row=2" 5, which makes 12.
    EXPECT_EQ(Logged("[Pagora exporter] Successfully sent flattened labels file to binary receiver: " + dir_ +
                     "/top.labels (size: 12 bytes)"),
              1u);
}

// Trouble is reported through the log and the call returns normally, even when the post function
// throws. The posts column tells how many requests a case adds; the last case alone gets as far as
// the POST.
TEST_F(SideFilesTest, LabelsThatCannotBeSentAreLoggedAndNothingThrows)
{
    const std::string empty = Write("empty.labels", "");
    // Has content on disk but flattens to no lines, and is expected to give another message than
    // the zero-length file.
    const std::string includes_nothing = Write("nothing.labels", "#include:\n");
    const std::string good = Write("good.labels", "a=1");
    struct Case {
        std::string path;
        std::string logged;
        size_t posts;
    };
    // The folder itself passes the existence check and then ends with the same message as an empty
    // file.
    const std::vector<Case> cases = {
        {"", "[Pagora exporter] Labels file path is empty. Skipping.", 0},
        {dir_ + "/absent.labels", "[Pagora exporter] Labels file does not exist: " + dir_ + "/absent.labels",
         0},
        {empty, "[Pagora exporter] Labels file is empty after flattening: " + empty, 0},
        {includes_nothing,
         "[Pagora exporter] No content found in labels file after flattening: " + includes_nothing, 0},
        {dir_, "[Pagora exporter] Labels file is empty after flattening: " + dir_, 0},
        {good, "[Pagora exporter] Failed to send labels file to binary receiver: refused", 1},
    };
    post_.FailWith("refused");
    auto side = Make();
    // A running total, because the recorder keeps its requests from case to case.
    size_t posts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CapturedLog::clear();
        EXPECT_NO_THROW(side.SendLabelsFileToBinaryReceiver(c.path));
        EXPECT_EQ(Logged(c.logged), 1u);
        posts += c.posts;
        EXPECT_EQ(post_.requests().size(), posts);
    }
}

// The saved file and generation are both available here, so the user's path has to win over both.
TEST_F(SideFilesTest, AUsersTopologyFileComesFirst)
{
    const std::string user = Write("mine/fabric.topo", "user topology\n");
    // The differing contents let the body check tell which of the two files was sent.
    Write("root/var/log/fabsweep2.ibnetdiscover", "saved topology\n");
    zur::common::PlatformPath::setRoot(dir_ + "/root");
    // The tool would write this record if it ran, so the missing file at the end shows that it
    // wasn't started.
    UseFakeTool("--fake-record " + dir_ + "/ran");
    auto side = Make(user, true);
    side.SendIBNetDiscoverFileIfConfigured();
    const auto requests = post_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, std::string(kEndpoint) + "/ibnetdiscover/fabric.topo");
    EXPECT_EQ(requests[0].body, "user topology\n");
    EXPECT_EQ(requests[0].content_type, "text/plain");
    EXPECT_EQ(Logged("[Pagora exporter] Using user-provided ibnetdiscover file: " + user), 1u);
    EXPECT_FALSE(fs::exists(dir_ + "/ran"));
}

// Without a user's path the saved file is next in line, ahead of generation even when that is
// enabled.
TEST_F(SideFilesTest, TheSavedTopologyFileIsSentWithoutRunningTheTool)
{
    Write("root/var/log/fabsweep2.ibnetdiscover", "saved topology\n");
    zur::common::PlatformPath::setRoot(dir_ + "/root");
    UseFakeTool("--fake-record " + dir_ + "/ran");
    auto side = Make("", true);
    side.SendIBNetDiscoverFileIfConfigured();
    const auto requests = post_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, std::string(kEndpoint) + "/ibnetdiscover/fabsweep2.ibnetdiscover");
    EXPECT_EQ(requests[0].body, "saved topology\n");
    EXPECT_EQ(Logged("[Pagora exporter] Found saved ibnetdiscover file at default location: " + dir_ +
                     "/root/var/log/fabsweep2.ibnetdiscover"),
              1u);
    EXPECT_FALSE(fs::exists(dir_ + "/ran"));
    // Nothing was generated, so no temporary folder was made either.
    EXPECT_TRUE(side.TemporaryFolder().empty());
}

TEST_F(SideFilesTest, WithoutAPathOrGenerationNothingIsSent)
{
    auto side = Make();
    side.SendIBNetDiscoverFileIfConfigured();
    EXPECT_TRUE(post_.requests().empty());
    EXPECT_EQ(
        Logged("[Pagora exporter] No ibnetdiscover file path provided and runtime generation is disabled"),
        1u);
}

// Follows a generation through its whole life: the tool writes into a new folder, the file is
// renamed and sent, a second run uses the same folder, and the end of the object removes it.
TEST_F(SideFilesTest, AGeneratedFileIsRenamedForTheHostAndItsFolderIsPrivate)
{
    // Another user's folder under the old guessable name, with a planted file.
    const std::string planted = "/tmp/ibnetdiscover_" + std::to_string(getpid());
    fs::create_directories(planted);
    std::ofstream(planted + "/fabsweep2.ibnetdiscover") << "planted\n";

    zur::common::PlatformPath::setRoot(dir_ + "/root"); // no saved file there
    const std::string record = dir_ + "/record";
    UseFakeTool("--fake-record " + record);
    // Lives outside the block because it is still needed after the object is gone, to check that
    // the folder went with it.
    std::string folder;
    {
        auto side = Make("", true);
        side.SendIBNetDiscoverFileIfConfigured();
        folder = side.TemporaryFolder();
        // The 7 is an underscore plus six more characters. With process id 123 the planted name
        // has 22 characters and the folder's name 29.
        ASSERT_EQ(folder.size(), planted.size() + 7) << folder;
        EXPECT_EQ(folder.compare(0, planted.size() + 1, planted + "_"), 0) << folder;
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode. 0700 leaves the folder to its owner,
        // with no access for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        const std::string renamed = folder + "/ibnetdiscover." + PagoraSideFiles::GetHostname();
        const auto requests = post_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].url,
                  std::string(kEndpoint) + "/ibnetdiscover/ibnetdiscover." + PagoraSideFiles::GetHostname());
        EXPECT_EQ(requests[0].body, ReadFile(renamed));
        // With a start position of 0, rfind can match at index 0 and nowhere else, so this tests
        // how the body begins.
        EXPECT_EQ(requests[0].body.rfind("#\n# Topology file", 0), 0u);
        // The tool's own file name is gone, so the file was moved and not copied.
        EXPECT_FALSE(fs::exists(folder + "/fabsweep2.ibnetdiscover"));
        EXPECT_EQ(Logged("[Pagora exporter] Renamed ibnetdiscover file to include hostname: " + renamed), 1u);
        EXPECT_EQ(Logged("[Pagora exporter] Generated ibnetdiscover file: " + renamed), 1u);

        // The tool got exactly these words under the time limit, and an
        // empty environment.
        const ToolRecord tool = ReadToolRecord(record);
        // The fixed words come first; those from the flags variable follow in their order.
        const std::vector<std::string> expected = {"--discovery_only", "--output_path", folder,
                                                   "--fake-record", record};
        EXPECT_EQ(tool.args, expected);
        EXPECT_EQ(tool.parent, UnderTimeLimit(kFakeTool, expected));
        // Both variables that UseFakeTool sets begin with ZUR_, so they would show up here if this
        // process's environment were passed on.
        for (const auto& line : tool.environment)
            EXPECT_EQ(line.find("ZUR_"), std::string::npos) << line;
        EXPECT_EQ(Logged("[Pagora exporter] Executing fabsweep command: " + kFakeTool +
                         " --discovery_only --output_path " + folder + " --fake-record " + record),
                  1u);

        // A later generation reuses the folder and replaces the renamed file.
        side.SendIBNetDiscoverFileIfConfigured();
        EXPECT_EQ(side.TemporaryFolder(), folder);
        EXPECT_EQ(post_.requests().size(), 2u);
        EXPECT_EQ(fs::directory_iterator(folder) == fs::directory_iterator(), false);
        size_t entries = 0;
        // Two runs but one entry: the second rename replaced the first file instead of adding
        // another.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
            ++entries;
        EXPECT_EQ(entries, 1u);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Logged("[Pagora exporter] Cleaned up temporary directory: " + folder), 1u);
    // The planted folder was neither used nor removed.
    EXPECT_EQ(ReadFile(planted + "/fabsweep2.ibnetdiscover"), "planted\n");
    for (const auto& r : post_.requests())
        EXPECT_NE(r.body, "planted\n");
    // Lies outside dir_, so TearDown wouldn't remove it.
    fs::remove_all(planted);
}

// One failed run leaves three lines, from the command's status up to the generation step, and ends
// without a POST.
TEST_F(SideFilesTest, AFailingToolLogsItsUndecodedStatusAndSendsNothing)
{
    zur::common::PlatformPath::setRoot(dir_ + "/root");
    UseFakeTool("--fake-exit 3");
    auto side = Make("", true);
    side.SendIBNetDiscoverFileIfConfigured();
    EXPECT_TRUE(post_.requests().empty());
    // This is the raw wait status, which holds the exit code in its second byte: 3 * 256 = 768.
    EXPECT_EQ(Logged("[Pagora exporter] fabsweep command failed with exit code: 768"), 1u);
    EXPECT_EQ(Logged("[Pagora exporter] Failed to execute fabsweep command"), 1u);
    EXPECT_EQ(Logged("[Pagora exporter] Failed to generate ibnetdiscover file at runtime"), 1u);
}

TEST_F(SideFilesTest, FlagsReachTheToolAsPlainWords)
{
    const std::string record = dir_ + "/record";
    const std::string touched = dir_ + "/x";
    // Quotes and backslashes group words as in a shell, but nothing is expanded or run. The double
    // quotes keep "a; b" together, the escaped blank makes "c d;e" one word, and the semicolon,
    // the $(...) and the backquotes arrive as plain characters.
    UseFakeTool("--fake-record " + record + " \"a; b\" '$(touch " + touched + ")' c\\ d;e `id`");
    auto side = Make();
    ASSERT_TRUE(side.ExecuteFabsweepCommand(dir_));
    const std::vector<std::string> expected = {
        "--discovery_only",         "--output_path", dir_,  "--fake-record", record, "a; b",
        "$(touch " + touched + ")", "c d;e",         "`id`"};
    const ToolRecord tool = ReadToolRecord(record);
    EXPECT_EQ(tool.args, expected);
    EXPECT_EQ(tool.parent, UnderTimeLimit(kFakeTool, expected));
    // A shell would have run the touch command and created this file.
    EXPECT_FALSE(fs::exists(touched));
}

// The backslash at the end has nothing to escape, so the split fails. The well-formed words ahead
// of it aren't used either: the call returns false and the tool leaves no record.
TEST_F(SideFilesTest, FlagsThatDoNotSplitRunNothing)
{
    const std::string record = dir_ + "/record";
    UseFakeTool("--fake-record " + record + " trailing\\");
    auto side = Make();
    EXPECT_FALSE(side.ExecuteFabsweepCommand(dir_));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(
        CapturedLog::matching("[Pagora exporter] Invalid fabsweep flags in ZUR_HTTP_EXPORTER_FABSWEEP_FLAGS")
            .size(),
        1u);
}

TEST_F(SideFilesTest, TheDefaultToolPathGoesThroughThePlatformRoot)
{
    const std::string root = dir_ + "/root";
    const std::string tool = root + "/opt/korvex/zelt/bin/fabsweep";
    zur::common::PlatformPath::setRoot(root);
    auto side = Make();
    // Absent: warned, run anyway, and the timeout command's 127 comes back.
    EXPECT_FALSE(side.ExecuteFabsweepCommand(dir_));
    EXPECT_EQ(Logged("[Pagora exporter] fabsweep executable not found at: " + tool), 1u);
    // As a raw wait status, 127 becomes 127 * 256 = 32512.
    EXPECT_EQ(Logged("[Pagora exporter] fabsweep command failed with exit code: 32512"), 1u);

    fs::create_directories(fs::path(tool).parent_path());
    // copy_file takes the permissions along, so the copy can be executed. The same object then
    // succeeds, which shows that the earlier miss isn't remembered.
    fs::copy_file(kFakeTool, tool);
    EXPECT_TRUE(side.ExecuteFabsweepCommand(dir_));
    EXPECT_TRUE(fs::exists(dir_ + "/fabsweep2.ibnetdiscover"));
    EXPECT_EQ(Logged("[Pagora exporter] fabsweep command completed successfully"), 1u);
}

// The known names are tried in order first, then other files with the extension. Empty files and
// folders don't count as a match in either step shown here.
TEST_F(SideFilesTest, TheToolsFileIsFoundByNameThenByExtension)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string expected; // relative, "" for none
    };
    // The key "dir.ibnetdiscover/x" makes Write create a folder that carries the wanted extension.
    const std::vector<Case> cases = {
        {"first name wins",
         {{"fabsweep2.ibnetdiscover", "a"}, {"fabsweep.ibnetdiscover", "b"}},
         "fabsweep2.ibnetdiscover"},
        {"empty first name skipped",
         {{"fabsweep2.ibnetdiscover", ""}, {"fabsweep.ibnetdiscover", "b"}},
         "fabsweep.ibnetdiscover"},
        {"any extension match", {{"other.ibnetdiscover", "c"}, {"notes.txt", "d"}}, "other.ibnetdiscover"},
        {"empty or folder skipped", {{"empty.ibnetdiscover", ""}, {"dir.ibnetdiscover/x", "e"}}, ""},
        {"nothing", {}, ""},
    };
    auto side = Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/" + c.name;
        // Needed for the case without files: its folder would otherwise be absent, which is the
        // error case tested at the end.
        fs::create_directories(folder);
        for (const auto& [relative, content] : c.files)
            Write(std::string(c.name) + "/" + relative, content);
        EXPECT_EQ(side.FindGeneratedIBnetdiscoverFile(folder),
                  c.expected.empty() ? "" : folder + "/" + c.expected);
    }
    CapturedLog::clear();
    // A folder that can't be searched gives the same empty result as one without a match; the log
    // line tells them apart.
    EXPECT_EQ(side.FindGeneratedIBnetdiscoverFile(dir_ + "/absent"), "");
    EXPECT_EQ(CapturedLog::matching("[Pagora exporter] Error searching for ibnetdiscover files: ").size(),
              1u);
}

TEST_F(SideFilesTest, TopologyFilesThatCannotBeSentAreLogged)
{
    const std::string empty = Write("empty.topo", "");
    const std::string good = Write("good.topo", "x");
    struct Case {
        std::string path;
        std::string logged;
    };
    // dir_ exists and so passes the first check, but fails when it is read. The labels method
    // reports the same folder as empty instead.
    const std::vector<Case> cases = {
        {"", "[Pagora exporter] IBNetDiscover file path is empty. Skipping."},
        {dir_ + "/absent", "[Pagora exporter] IBNetDiscover file does not exist: " + dir_ + "/absent"},
        {empty, "[Pagora exporter] IBNetDiscover file is empty: " + empty},
        {dir_, "[Pagora exporter] Error reading IBNetDiscover file: " + dir_},
        {good, "[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: refused"},
    };
    post_.FailWith("refused");
    auto side = Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CapturedLog::clear();
        EXPECT_NO_THROW(side.SendIBNetDiscoverFileToBinaryReceiver(c.path));
        EXPECT_EQ(Logged(c.logged), 1u);
    }
    // The recorder isn't cleared between cases, so this covers the whole table: just the good file
    // reached the POST, and it counts although it was refused.
    EXPECT_EQ(post_.requests().size(), 1u);
}

TEST(PagoraHostnameTest, NamesAreMadeSafeForFileNames)
{
    // Replacement goes byte by byte: the last letter of the fourth name takes two bytes in UTF-8
    // and so becomes two underscores.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"node-01.example", "node-01.example"},
        {"two words", "two_words"},
        {"a/b\\c:d", "a_b_c_d"},
        {"caf\xc3\xa9", "caf__"},
        {"", ""},
    };
    for (const auto& [raw, safe] : cases)
        EXPECT_EQ(PagoraSideFiles::SanitizeHostname(raw), safe) << raw;
    const std::string host = PagoraSideFiles::GetHostname();
    EXPECT_FALSE(host.empty());
    // A second pass changes nothing, so GetHostname() can go into a file name or URL as it is.
    EXPECT_EQ(PagoraSideFiles::SanitizeHostname(host), host);
}

// Two threads make three calls each on one object, so six requests are due. With no saved file
// under the root, the calls have to generate, and they do it in the same folder.
TEST_F(SideFilesTest, GenerationsFromTwoThreadsShareOneFolder)
{
    zur::common::PlatformPath::setRoot(dir_ + "/root");
    UseFakeTool();
    auto side = Make("", true);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&side] {
            for (int n = 0; n < 3; ++n)
                side.SendIBNetDiscoverFileIfConfigured();
        });
    for (auto& t : threads)
        t.join();
    const auto requests = post_.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.url,
                  std::string(kEndpoint) + "/ibnetdiscover/ibnetdiscover." + PagoraSideFiles::GetHostname());
        // A run that disturbed another's file between writing and sending would show as a missing
        // request or a wrong start of the body.
        EXPECT_EQ(r.body.rfind("#\n# Topology file", 0), 0u);
    }
    // The object is still alive, and a thread that finishes must not remove the folder the other
    // is using.
    EXPECT_EQ(CapturedLog::matching("[Pagora exporter] Cleaned up").size(), 0u);
    // Saved first, so the check doesn't depend on what TemporaryFolder() returns after the
    // clean-up.
    const std::string folder = side.TemporaryFolder();
    side.CleanupTemporaryDirectories();
    EXPECT_FALSE(fs::exists(folder));
}

} // namespace
