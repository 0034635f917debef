// The staged zur_info (the library run as a program, through its link in
// stage/bin) over a root of fixture provider plug-ins: options, exit codes
// and the listings.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_json.h"

namespace {

namespace fs = std::filesystem;

// Runs the zur_info program through a shell and compares its exit code, standard output and
// standard error with the expected text. Run executes a command line and returns these three as an
// Outcome; Info builds such a line with ZUR_ROOT set to a temporary root. That root is made once
// for the suite, holds links to three fixture plug-ins and also takes the file that collects
// standard error. Since each run overwrites that file, runs must follow one another.
struct Outcome {
    // Stays -1 when the shell could not be started, and is -1 too when it did not end by a normal
    // exit.
    int status = -1;
    std::string out;
    std::string err;
};

class InfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp changes the name in place, so it gets the string's own buffer; root_ is set only
        // once the folder exists.
        std::string pattern = ::testing::TempDir() + "/zur_info_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/lib/providers");
        const std::string fixtures = std::string(ZUR_TEST_BUILD_DIR) + "/tests/provider_root/lib/providers/";
        // The counter plug-in is linked first, yet the listings expect libfx_both_provider.so
        // before it: the order of creation does not decide the order of the providers.
        for (const char* name :
             {"libfx_counter_provider.so", "libfx_both_provider.so", "libfx_event_provider.so"})
            fs::create_symlink(fixtures + name, root_ + "/lib/providers/" + name);
    }
    // remove_all deletes symbolic links without following them, so the fixture plug-ins in the
    // build folder stay.
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // Runs the program with the fixture root (or `root`).
    static Outcome Info(const std::string& args, const std::string& root = root_,
                        const std::string& program = std::string(ZUR_TEST_STAGE_DIR) + "/bin/zur_info")
    {
        // `args` is left unquoted so that the shell splits it into separate arguments.
        return Run("ZUR_ROOT='" + root + "' " + program + " " + args);
    }

    // Runs a shell command line; its standard error is collected apart.
    static Outcome Run(const std::string& line)
    {
        const std::string err = root_ + "/stderr";
        // The parentheses make the redirection cover the whole line, including each part of a
        // chain such as "cd ... && ...".
        const std::string command = "(" + line + ") 2>" + err;
        Outcome run;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return run;
        char buffer[4096];
        size_t n = 0;
        // Reads to the end before pclose, as closing the pipe earlier would cut off a program that
        // is still writing.
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            run.out.append(buffer, n);
        // pclose gives a wait status, not the exit code: on Linux an exit with 1 arrives as 256,
        // and WEXITSTATUS turns it back into 1.
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Read only after pclose has waited for the command, when the file is complete.
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        run.err = text.str();
        return run;
    }

    // Compared with the program's output byte for byte, so a change to the help text has to be
    // made here as well.
    static std::string Usage()
    {
        return "\nTelvane information utility.\n\n"
               "Usage: zur_info [OPTIONS]\n\n"
               "Options are:\n"
               "  -h, --help                Print this message\n"
               "  -s, --struct              Print offsets and sizes of main data structures.\n"
               "  -t, --type-system         Print type system information (built-in types).\n"
               "  -p, --providers           Show counter providers available\n"
               "  -c, --components pid      Show components of given provider by provider index.\n"
               "  -e, --counters pid:cid    Show available event counters of the component, identified by "
               "provider and component indexes\n"
               "  -w, --hardware            Show hardware information\n"
               "  -f, --format detailed|json|plain   Output information about available counters.\n"
               "                                     plain format can be used as an input file for 'zur "
               "--counter-file'.\n"
               "  -v, --verbose level       Level of verbosity 0-7 (0).\n"
               "  -X, --disable-provider name   Exclude pluggable counter provider with the name from being "
               "loaded.\n"
               "\n";
    }

    static std::string root_;
};

std::string InfoTest::root_;

TEST_F(InfoTest, OptionErrorsPrintTheMessageAndTheUsageAndExitWithOne)
{
    // The pairs fail on text after a number, a missing component, a hexadecimal number or a
    // missing colon. Hexadecimal is refused only in a pair; -c accepts it, as the listings test
    // shows.
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"-e 1:2x", "Incorrect provider/component id pair '1:2x'"},
        {"-e 1:", "Incorrect provider/component id pair '1:'"},
        {"-e 0x1:0", "Incorrect provider/component id pair '0x1:0'"},
        {"-e 1", "Incorrect provider/component id pair '1'"},
        {"-c 12abc", "Incorrect provider id '12abc'"},
        {"-c -1", "Incorrect provider id '-1'"},
        {"-f jsom", "Unknown output format 'jsom'"},
        {"-v 8", "Verbosity level is a number between 0 and 7, 8 is given."},
        // An error after a good option still ends the program.
        {"-p -v x", "Verbosity level is a number between 0 and 7, x is given."},
    };
    for (const auto& c : cases) {
        const Outcome run = Info(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        // The whole of standard error is compared, so the message has no line break after it. The
        // usage goes to standard output.
        EXPECT_EQ(run.err, c.message) << c.args;
        EXPECT_EQ(run.out, Usage()) << c.args;
    }

    // What getopt_long refuses is an option error too; its message is its own.
    const Case refused[] = {
        {"--bogus", "unrecognized option '--bogus'\n"},
        {"-x", "invalid option -- 'x'\n"},
        {"-p -X", "option requires an argument -- 'X'\n"},
        {"--format", "option '--format' requires an argument\n"},
    };
    for (const auto& c : refused) {
        const Outcome run = Info(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        // Only searched for, because getopt_long puts the program's name, as it was called, before
        // the message.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(run.out, Usage()) << c.args;
    }
}

TEST_F(InfoTest, HelpLayoutsAndTypesActWhenTheyAreMet)
{
    // --help ends the program as soon as it is met, so the bad -e argument after it is not
    // reported.
    const Outcome help = Info("--help -e bad");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, Usage());

    // -X's missing argument is never read.
    const Outcome layouts = Info("-s -X");
    EXPECT_EQ(layouts.status, 0);
    EXPECT_EQ(layouts.err, "");
    // rfind with position 0 can match only at the very start, so this compares a prefix and leaves
    // the rest of the output open.
    EXPECT_EQ(layouts.out.rfind("\nTelvane data structures\n\n"
                                "> Binary data file\n\n"
                                "Field                       Offset    Size\n"
                                " header                     0         256\n"
                                " data_blocks[]              256     \n"
                                "\n"
                                "> Binary data file header\n\n"
                                "Field                       Offset    Size\n",
                                0),
              0u)
        << layouts.out;
    // These sections are only required to be present; their order and the rows between them are
    // not fixed here.
    for (const char* part : {"\n> Counters data block:\n\n",
                             "\n> Counter value\n\nField                       "
                             "Offset    Size\n value                      0  "
                             "       8\n\n",
                             "\n> Schemas data record:\n\n", "\n> Event record:\n\n", " magic_end "})
        EXPECT_NE(layouts.out.find(part), std::string::npos) << part;

    // -p comes first but only selects a listing for later, while -t prints at once and ends the
    // program, so no provider list appears.
    const Outcome types = Info("-p -t");
    EXPECT_EQ(types.status, 0);
    EXPECT_EQ(types.out.rfind("\nTelvane type system\n\n> Built-in types\n\n", 0), 0u) << types.out;
    EXPECT_EQ(types.out.find("Counter providers"), std::string::npos);
}

TEST_F(InfoTest, ListingsOfTheFixtureProviders)
{
    const std::string title = std::string("Telvane performance counters collector v.");
    const Outcome bare = Info("");
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out.rfind(title, 0), 0u);
    // The first line break is also the last character, so the output is exactly one line.
    EXPECT_EQ(bare.out.find('\n'), bare.out.size() - 1) << bare.out;

    // Providers in file order, event providers after the counter lists.
    const Outcome plain = Info("-p -f plain");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out,
              "###\n### Provider: fx_both_counters   Component: comp\n###\nfx_both_counters_value\n"
              "###\n### Provider: fx_counter_rec   Component: comp\n###\nfx_counter_rec_value\n"
              "\n--- Event providers ---\n\n"
              "Provider             : fx_both_events\n"
              "Description          : fixture event provider\n"
              "Version              : 1.0.0\n---\n"
              "Provider             : fx_event_rec\n"
              "Description          : fixture event provider\n"
              "Version              : 1.0.0\n---\n");

    // -c takes any number text; -X keeps a plug-in from loading.
    const Outcome selected = Info("-c 0x1 -f plain -X fx_both");
    // A provider index outside the range is reported on standard error, but the exit code stays 0.
    EXPECT_EQ(selected.status, 0);
    // After the loader's note that the file is disabled.
    EXPECT_NE(selected.err.find("'libfx_both_provider.so' will not run."), std::string::npos) << selected.err;
    // Without the excluded plug-in a single counter provider is left at index 0. The text 0x1 is
    // read as 1, which lies outside [0:0].
    EXPECT_NE(selected.err.find("\nError: provider id 1 is out of scope [0:0]\n"), std::string::npos);
    EXPECT_EQ(selected.out, "");
    // With both plug-ins loaded, index 1 is valid and names fx_counter_rec. An index is a position
    // in the loaded list, so it shifts when a plug-in is excluded.
    EXPECT_EQ(Info("-c 0x1 -f plain").out, "###\n### Provider: fx_counter_rec   Component: comp\n###\n"
                                           "fx_counter_rec_value\n");

    // The pair is provider first, then component: provider 1, its component 0.
    const Outcome component = Info("-e 1:0");
    EXPECT_EQ(component.status, 0);
    EXPECT_NE(
        component.out.find("\n--- Counters of component 'comp' (0), provider fx_counter_rec (1) ---\n\n"),
        std::string::npos)
        << component.out;
    EXPECT_NE(component.out.find("fx_counter_rec_value"), std::string::npos);
    EXPECT_EQ(Info("-e 1:1").err, "Error: component id 1 is out of scope [0:0]\n");
    // Two counter providers are loaded, so valid indexes are 0 and 1. The event providers do not
    // count towards this range.
    EXPECT_EQ(Info("-c 5").err, "Error: provider id 5 is out of scope [0:1]\n");

    // JSON: every provider with components and counters, no hardware; a
    // format word with more after it is still that format.
    const Outcome json = Info("-f jsonX -p");
    ASSERT_EQ(json.status, 0);
    // Only the outermost closing brace stands at the start of a line, so this finds the end of the
    // first document; adding 3 steps over the line break, the brace and the next line break.
    const size_t end = json.out.find("\n}\n") + 3;
    auto main = zur::json::TryParse(json.out.substr(0, end));
    ASSERT_TRUE(main) << json.out;
    EXPECT_EQ((*main)["title"], "Telvane performance counters collector");
    EXPECT_FALSE(main->contains("hardware"));
    ASSERT_EQ((*main)["providers"].size(), 2u);
    // The event providers follow as documents of their own.
    auto first = zur::json::TryParse(json.out.substr(end, json.out.find("\n}\n", end) + 3 - end));
    ASSERT_TRUE(first) << json.out;
    // The event providers come in the same order here as in the plain listing.
    EXPECT_EQ((*first)["name"], "fx_both_events");

    const Outcome detailed = Info("-f detailed");
    EXPECT_EQ(detailed.status, 0);
    EXPECT_NE(detailed.out.find("\n--- Counter providers with components and counters---\n\n"),
              std::string::npos)
        << detailed.out;
    EXPECT_NE(detailed.out.find("\n--- Event providers ---\n\n"), std::string::npos);

    // Without providers there is nothing to show, which is no failure.
    const Outcome none = Info("-p", root_ + "/empty");
    EXPECT_EQ(none.status, 0);
    // The folder "empty" was never created, so a root that does not exist gives this message too,
    // on standard error.
    EXPECT_EQ(none.err, "No providers exists to show\n");
}

// Without ZUR_ROOT the root is the folder of the program's real file:
// zur_info found on PATH, by a relative path or through a link of its own
// lists the providers beside it.
TEST_F(InfoTest, RunByNameFindsTheProvidersBesideTheLibrary)
{
    // An installed tree: the library itself (a hard link, else a copy) in
    // lib, zur_info linked to it from bin, and the fixture providers.
    std::string pattern = std::string(ZUR_TEST_BUILD_DIR) + "/tests/context/zur_info_tree_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The program reports its real folder, so the expected path must be free of symbolic links as
    // well.
    const std::string tree = fs::canonical(pattern).string();
    fs::create_directories(tree + "/lib");
    fs::create_directories(tree + "/bin");
    fs::create_directories(tree + "/elsewhere");
    // Resolves the name to the regular file behind it, so that the tree gets the library itself
    // and not another link.
    const fs::path library = fs::canonical(std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so.1");
    std::error_code error;
    // A hard link cannot cross file systems. The error_code form reports that without throwing,
    // and the copy takes over.
    fs::create_hard_link(library, tree + "/lib/libzur_api.so.1", error);
    if (error) fs::copy_file(library, tree + "/lib/libzur_api.so.1");
    // A relative link target is resolved from the link's own folder, here bin, not from the
    // working directory.
    fs::create_symlink("../lib/libzur_api.so.1", tree + "/bin/zur_info");
    // A link to a link: from zi the program has to pass through bin/zur_info to reach the library
    // in lib.
    fs::create_symlink(tree + "/bin/zur_info", tree + "/elsewhere/zi");
    fs::create_symlink(root_ + "/lib/providers", tree + "/lib/providers");

    // The folder is expected under its name in the tree, although lib/providers is itself a link
    // into the suite's root.
    const std::string search = "[plugins] Plug-ins search path   : " + tree + "/lib/providers\n";
    struct Case {
        const char* folder; // where it runs, under the tree
        std::string command;
    };
    // The first two commands are looked up in PATH, once through an absolute entry and once
    // through ".", which finds zi in the working directory. The others contain a slash, so the
    // shell runs them by path without a search.
    const std::vector<Case> cases = {
        {"elsewhere", "PATH='" + tree + "/bin':\"$PATH\" zur_info"},
        {"elsewhere", "PATH=.:\"$PATH\" zi"},
        {"", "bin/zur_info"},
        {"bin", "./zur_info"},
        {"elsewhere", "../bin/zur_info"},
    };
    for (const Case& c : cases) {
        // Unsetting ZUR_ROOT keeps a value from the caller's environment from deciding the root.
        // -v 6 brings out the search path line that is checked below.
        const std::string command =
            "cd '" + tree + "/" + c.folder + "' && unset ZUR_ROOT && " + c.command + " -c 0 -f plain -v 6";
        const Outcome run = Run(command);
        EXPECT_EQ(run.status, 0) << c.command;
        EXPECT_EQ(run.out,
                  "###\n### Provider: fx_both_counters   Component: comp\n###\nfx_both_counters_value\n")
            << c.command << "\n"
            << run.err;
        // The right listing alone would not show where the plug-ins came from, so the logged path
        // is checked too.
        EXPECT_NE(run.err.find(search), std::string::npos) << c.command << "\n" << run.err;
        EXPECT_EQ(run.err.find("No providers exists to show"), std::string::npos) << c.command;
    }
    // Deletes the link to the providers but not the folder it points to, which other tests of the
    // suite still use.
    fs::remove_all(tree);
}

TEST_F(InfoTest, TheLibraryFileItselfIsTheProgram)
{
    // Runs the shared library directly, without a link called zur_info, so the program does not
    // depend on being called by that name.
    const Outcome run = Info("-h", root_, std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so.1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Usage());
}

} // namespace
