/*
 * Checks the reading, writing and updating of INI files against real files in a temporary folder.
 * A test puts a file there, calls the C functions and compares three things: the file's text
 * afterwards, the document as compact JSON, and the captured log lines. Reading and refusals are
 * table-driven, while the other tests cover what a rewrite must preserve, such as links, mode,
 * owner and the old content after a failure. Documents from zur_read_ini() and NewValue() belong
 * to the test, which releases them with json_value_free().
 */
#include "common/zur_ini.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_ini_file.h"
#include "common/zur_json.h"

namespace {

using zur::json::Document;
using zur::test::CapturedLog;
namespace fs = std::filesystem;

// A null document becomes the text "null", so a failed read shows as a plain mismatch in the
// comparison and not as a crash.
std::string compact(const json_value_t* value)
{
    return value ? zur::json::CompactText(value->document, zur::json::Slashes::kPlain) : "null";
}

// Gives each test a folder of its own and a log capture installed before the test body runs, so
// tests can use the same file names.
class IniFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() writes the final name over the X's, so this must be a writable array, and dir_
        // can be set only after the call.
        char pattern[] = "/tmp/ini_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        CapturedLog::install();
    }
    // remove_all() deletes symbolic links themselves and does not follow them, so a link to
    // /dev/null in the folder is harmless here.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& content) const
    {
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // file is complete before the code under test opens it.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string get(const std::string& name) const
    {
        // A file that cannot be opened gives an empty string, the same as an empty file; a test
        // that must tell them apart asks the file system.
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Files in the folder other than the named ones (left-over temporaries).
    std::vector<std::string> strays(const std::vector<std::string>& known) const
    {
        std::vector<std::string> out;
        // The iterator does not descend, so a subfolder counts as one name and has to be listed by
        // the caller as known.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename();
            if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
        }
        return out;
    }
    std::string dir_;
};

// One input with the document and the log it must produce. The log is compared whole and in order,
// so an empty list demands that nothing was logged.
struct ReadCase {
    const char* name;
    std::string text;
    std::string json;
    std::vector<std::string> logs;
};

class IniRead : public IniFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, Document)
{
    const ReadCase& c = GetParam();
    put("in.ini", c.text);
    json_value_t* ini = zur_read_ini(path("in.ini").c_str());
    EXPECT_EQ(compact(ini), c.json);
    EXPECT_EQ(CapturedLog::snapshot(), c.logs);
    json_value_free(ini);
}

// Keys before a header go to the section named "", which exists only if it has keys: an empty file
// gives {}. A repeated header continues its section, and an overwritten key keeps its first
// position, so x ends as "6" but still stands before y. A header without ']' is logged and
// skipped, which leaves b=2 in the section before it. A line is split at its first '=', so
// "url=a=b" has the value "a=b".
const ReadCase kReadCases[] = {
    {"BlanksAroundKeyAndValue", " \t key \t= \t v;a l  ue \t \n", R"({"":{"key":"v;a l  ue"}})", {}},
    {"HeaderWithTrailingWords", "[main] more words\nk=v\n", R"({"main":{"k":"v"}})", {}},
    {"HeaderWithoutBracket",
     "[s]\na=1\n[broken\nb=2\n",
     R"({"s":{"a":"1","b":"2"}})",
     {"[ini file] Invalid section at line 3: missing ']'"}},
    {"KeysBeforeFirstHeader", "a=1\n[s]\nb=2\n", R"({"":{"a":"1"},"s":{"b":"2"}})", {}},
    {"RepeatedSectionAndKeys",
     "[s]\nx=1\ny=2\n[t]\nz=3\n[s]\nx=4\nw=5\nx=6\n",
     R"({"s":{"x":"6","y":"2","w":"5"},"t":{"z":"3"}})",
     {"[ini file] Duplicate key 'x' in section [s] at line 7: overwriting value '1' with '4'",
      "[ini file] Duplicate key 'x' in section [s] at line 9: overwriting value '4' with '6'"}},
    {"DuplicateWithoutSection",
     "k=1\nk=2\n",
     R"({"":{"k":"2"}})",
     {"[ini file] Duplicate key 'k' (no section) at line 2: overwriting value '1' with '2'"}},
    {"IgnoredLines", "# c\n  ; c\n\n\t\nnoequals\n=novalue\n  = x\n[s]\nk=\n", R"({"s":{"k":""}})", {}},
    {"CrLfAndNoFinalNewline", "[s]\r\na = 1\r\nb=2", R"({"s":{"a":"1","b":"2"}})", {}},
    {"NoCommentsBehindText", "k=v # not a comment\n", R"({"":{"k":"v # not a comment"}})", {}},
    {"SectionNameKeptAsWritten", "[ Mixed Case ]\nK=V\n", R"({" Mixed Case ":{"K":"V"}})", {}},
    {"ValueWithEquals", "url=a=b\n", R"({"":{"url":"a=b"}})", {}},
    {"EmptyFile", "", R"({})", {}},
};

// The case name becomes the end of the test name, as in Table/IniRead.Document/EmptyFile, so it
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, IniRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST_F(IniFixture, LongLinesAreReadWhole)
{
    // With "a=" in front, the first line is exactly 10000 characters long. The second is longer
    // still and ends at the end of the file without a newline.
    const std::string value10k(10000 - 2, 'v');
    const std::string value100k(100000, 'w');
    put("long.ini", "a=" + value10k + "\n[s]\nb=" + value100k);
    json_value_t* ini = zur_read_ini(path("long.ini").c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->document[""]["a"], value10k);
    EXPECT_EQ(ini->document["s"]["b"], value100k);
    json_value_free(ini);
}

TEST_F(IniFixture, ReadFailures)
{
    // Each failure returns null, so there is no document to free.
    EXPECT_EQ(zur_read_ini(path("missing.ini").c_str()), nullptr);
    EXPECT_EQ(CapturedLog::count("[ini file] Failed to open '" + path("missing.ini") + "'"), 1u);
    EXPECT_EQ(zur_read_ini(dir_.c_str()), nullptr); // a folder opens but cannot be read
    EXPECT_EQ(zur_read_ini(nullptr), nullptr);
}

TEST_F(IniFixture, WriteGolden)
{
    // The unnamed section stands second here but must be written first: it has no header, so
    // behind [s] its keys would read back as keys of s. Values that are not strings are written as
    // JSON text, and the empty section t still gets its header.
    Document doc = zur::json::Parse(R"({"s":{"b":"2","c":"x=y"},"":{"a":"1"},"t":{},"u":{"n":1,"f":0.5,)"
                                    R"("t":true,"z":null,"o":{"p":["a/b",2]}}})");
    auto* value = zur::json::NewValue(doc);
    ASSERT_TRUE(zur_write_ini(path("out.ini").c_str(), value));
    EXPECT_EQ(get("out.ini"), R"(a=1
[s]
b=2
c=x=y
[t]
[u]
n=1
f=0.5
t=true
z=null
o={"p":["a/b",2]}
)");
    json_value_free(value);
    EXPECT_TRUE(strays({"out.ini"}).empty());
}

TEST_F(IniFixture, ReadWriteRoundTripIsAFixedPoint)
{
    // The text is already in the writer's own form, without comments, blank lines or spaces around
    // '=', none of which the document would keep. Section order, key order and the empty section
    // have to survive.
    const std::string text = "top=level\nother=x; y\n[net]\nhost=example.org\nport=80\n[empty]\n[z]\nk=v\n";
    put("a.ini", text);
    json_value_t* ini = zur_read_ini(path("a.ini").c_str());
    ASSERT_NE(ini, nullptr);
    ASSERT_TRUE(zur_write_ini(path("b.ini").c_str(), ini));
    EXPECT_EQ(get("b.ini"), text);
    json_value_free(ini);
}

TEST_F(IniFixture, UpdateSectionWithAndWithoutClear)
{
    put("plain.ini", "a=1\nb=2\n");
    // Without clearing, a stays, b changes in place and c goes to the end.
    Document merge = zur::json::Parse(R"({"b":"20","c":"30"})");
    ASSERT_TRUE(zur_update_ini_section(path("plain.ini").c_str(), "", zur::json::ObjectHandle(merge), false));
    EXPECT_EQ(get("plain.ini"), "a=1\nb=20\nc=30\n");

    // With clearing, the keys that the new object lacks are dropped, so a, b and c all go.
    Document replace = zur::json::Parse(R"({"z":"9"})");
    ASSERT_TRUE(
        zur_update_ini_section(path("plain.ini").c_str(), "", zur::json::ObjectHandle(replace), true));
    EXPECT_EQ(get("plain.ini"), "z=9\n");

    // A new section goes after the others; the unnamed part stays first.
    Document fresh = zur::json::Parse(R"({"k":"v","n":5})");
    ASSERT_TRUE(
        zur_update_ini_section(path("plain.ini").c_str(), "new", zur::json::ObjectHandle(fresh), true));
    EXPECT_EQ(get("plain.ini"), "z=9\n[new]\nk=v\nn=5\n");

    // A missing file starts empty.
    ASSERT_TRUE(
        zur_update_ini_section(path("created.ini").c_str(), "s", zur::json::ObjectHandle(fresh), false));
    EXPECT_EQ(get("created.ini"), "[s]\nk=v\nn=5\n");
    EXPECT_TRUE(CapturedLog::snapshot().empty());
}

TEST_F(IniFixture, UpdateInMemory)
{
    json_value_t* ini = zur::json::NewValue(zur::json::Parse(R"({"s":{"a":"1","b":"2"}})"));
    Document merge = zur::json::Parse(R"({"b":"3","c":"4"})");
    EXPECT_TRUE(zur_update_ini(ini, "s", zur::json::ObjectHandle(merge), false));
    EXPECT_EQ(compact(ini), R"({"s":{"a":"1","b":"3","c":"4"}})");
    // A section that does not exist yet is created, also without clearing.
    EXPECT_TRUE(zur_update_ini(ini, "t", zur::json::ObjectHandle(merge), false));
    EXPECT_EQ(compact(ini), R"({"s":{"a":"1","b":"3","c":"4"},"t":{"b":"3","c":"4"}})");

    EXPECT_FALSE(zur_update_ini(nullptr, "s", zur::json::ObjectHandle(merge), false));
    EXPECT_FALSE(zur_update_ini(ini, nullptr, zur::json::ObjectHandle(merge), false));
    EXPECT_FALSE(zur_update_ini(ini, "s", nullptr, false));
    EXPECT_EQ(CapturedLog::count("[ini file] Invalid zur_update_ini() function arguments"), 3u);
    json_value_free(ini);
}

// The texts are std::string so that a key or value can carry a NUL. The section is passed on as a
// C string, where a NUL would just end the name, so no case puts one there.
struct RefusalCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
    const char* log; // start of the expected error
};

class IniRefusal : public IniFixture, public ::testing::WithParamInterface<RefusalCase> {};

// A refused update logs why and leaves the document and the file untouched.
TEST_P(IniRefusal, LeavesFileUntouched)
{
    const RefusalCase& c = GetParam();
    const std::string original = "keep=me\n[s]\nx=1\n";
    put("t.ini", original);
    Document object = Document::object();
    // The valid entry beside the bad one shows that a refusal covers the whole object. The update
    // also asks for clearing, so x=1 would be lost if the section were emptied before the check.
    object["ok"] = "fine";
    object[c.key] = c.value;

    EXPECT_FALSE(zur_update_ini_section(path("t.ini").c_str(), c.section.c_str(),
                                        zur::json::ObjectHandle(object), true));
    EXPECT_EQ(get("t.ini"), original);
    // Counted before the calls further down, which are refused for the same reason and may log it
    // again.
    EXPECT_EQ(CapturedLog::count_prefix(c.log), 1u) << ::testing::PrintToString(CapturedLog::snapshot());
    EXPECT_EQ(CapturedLog::count("Failed to update INI file '" + path("t.ini") + "'"), 1u);

    json_value_t* ini = zur_read_ini(path("t.ini").c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_FALSE(zur_update_ini(ini, c.section.c_str(), zur::json::ObjectHandle(object), true));
    EXPECT_EQ(compact(ini), R"({"":{"keep":"me"},"s":{"x":"1"}})");

    // A document built by hand with the same content is refused at writing.
    ini->document[c.section][c.key] = c.value;
    // Writing has to check the names and values itself, since this document was changed without
    // going through an update.
    EXPECT_FALSE(zur_write_ini(path("t.ini").c_str(), ini));
    EXPECT_EQ(get("t.ini"), original);
    EXPECT_TRUE(strays({"t.ini"}).empty());
    json_value_free(ini);
}

// The length is given because the constructor for a plain C string would stop at the NUL and keep
// just "a".
const std::string kNul("a\0b", 3);

// Each entry would read back as something else. The value "a\nb=c" would become two lines, k=a and
// b=c; the key "a=b" with value v would read as key a with value "b=v"; "#x" would be a comment;
// and outer blanks would be trimmed away. The log shows control characters escaped, so a refused
// name cannot break the message into several lines.
const RefusalCase kRefusals[] = {
    {"ValueLf", "s", "k", "a\nb=c",
     "[ini file] Refusing the value of key \"k\" in section \"s\": it holds a NUL"},
    {"ValueCr", "s", "k", "a\rb",
     "[ini file] Refusing the value of key \"k\" in section \"s\": it holds a NUL"},
    {"ValueNul", "s", "k", kNul,
     "[ini file] Refusing the value of key \"k\" in section \"s\": it holds a NUL"},
    {"ValueLeadingBlank", "s", "k", " v",
     "[ini file] Refusing the value of key \"k\" in section \"s\": it has"},
    {"ValueTrailingTab", "s", "k", "v\t",
     "[ini file] Refusing the value of key \"k\" in section \"s\": it has"},
    {"KeyNewSection", "s", "x\n[evil]\ny", "v",
     "[ini file] Refusing key \"x\\n[evil]\\ny\" in section \"s\": it holds"},
    {"KeyNul", "s", kNul, "v", "[ini file] Refusing key \"a\\u0000b\" in section \"s\": it holds a NUL"},
    {"KeyEquals", "s", "a=b", "v", "[ini file] Refusing key \"a=b\" in section \"s\": it holds '='"},
    {"KeyBracket", "", "[x]", "v", "[ini file] Refusing key \"[x]\" in section \"\": it starts with"},
    {"KeyHash", "s", "#x", "v", "[ini file] Refusing key \"#x\" in section \"s\": it starts with"},
    {"KeySemicolon", "s", ";x", "v", "[ini file] Refusing key \";x\" in section \"s\": it starts with"},
    {"KeyLeadingBlank", "s", " k", "v", "[ini file] Refusing key \" k\" in section \"s\": it has leading"},
    {"KeyTrailingBlank", "s", "k ", "v", "[ini file] Refusing key \"k \" in section \"s\": it has leading"},
    {"SectionBracket", "a]b", "k", "v", "[ini file] Refusing section name \"a]b\": it holds ']'"},
    {"SectionLf", "a\n[b", "k", "v", "[ini file] Refusing section name \"a\\n[b\": it holds a NUL"},
};

INSTANTIATE_TEST_SUITE_P(Table, IniRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Names and values near the refused ones that read back exactly.
TEST_F(IniFixture, AcceptedNamesReadBackAsWritten)
{
    // The values are all strings because the reader returns strings: a number 5 would come back as
    // "5" and the comparison would fail. Quotes have no special meaning and stay part of the
    // value.
    Document object = zur::json::Parse(R"({"a[b":"#x","a#b":"[y]","a;b":"p=q","k":"","in ner":"in ner",)"
                                       R"("q":"\"quoted\"","u":"ünï\u00e7ode"})");
    // The first round creates the file; each later one adds a section and must keep those written
    // before.
    for (const char* section : {"", "s", " spaced ", "a[b", "x=y"}) {
        ASSERT_TRUE(
            zur_update_ini_section(path("ok.ini").c_str(), section, zur::json::ObjectHandle(object), true))
            << section;
    }
    json_value_t* ini = zur_read_ini(path("ok.ini").c_str());
    ASSERT_NE(ini, nullptr);
    for (const char* section : {"", "s", " spaced ", "a[b", "x=y"}) {
        EXPECT_EQ(ini->document[section], object) << section;
    }
    json_value_free(ini);
    EXPECT_TRUE(CapturedLog::snapshot().empty());
}

// A write that fails half-way (here: the file size limit) keeps the old
// content whole and leaves no temporary behind.
TEST_F(IniFixture, FailedWriteKeepsOriginal)
{
    const std::string original = "[s]\nk=old\n";
    put("big.ini", original);
    Document object = Document::object();
    // 64 KiB against a limit of 4096 bytes, so the write fails after a part has already gone out.
    object["k"] = std::string(64 * 1024, 'n');

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the code can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = saved;
    // Only the soft limit is lowered: a process without privileges could not raise the hard one
    // again.
    low.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool ok =
        zur_update_ini_section(path("big.ini").c_str(), "s", zur::json::ObjectHandle(object), true);
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(get("big.ini"), original);
    EXPECT_TRUE(strays({"big.ini"}).empty());
    // Two messages are expected, one from the failing write and one from the update that called
    // it.
    EXPECT_EQ(CapturedLog::count_prefix("[ini file] Failed to write '" + path("big.ini") + "'"), 1u);
    EXPECT_EQ(CapturedLog::count("Failed to write INI file '" + path("big.ini") + "'"), 1u);

    // A target that cannot be opened at all.
    EXPECT_FALSE(
        zur_update_ini_section(path("no/such/dir.ini").c_str(), "s", zur::json::ObjectHandle(object), true));
    EXPECT_EQ(
        CapturedLog::count("[ini file] Error opening file '" + path("no/such/dir.ini") + "' for writing!"),
        1u);
}

TEST_F(IniFixture, SymlinkedTargetKeepsItsLink)
{
    fs::create_directory(path("real"));
    put("real/target.ini", "[s]\nk=1\n");
    // A relative target counts from the link's own folder, not from the current directory. The
    // chain thus covers an absolute link that leads to a relative one.
    fs::create_symlink("real/target.ini", path("relative.ini"));
    fs::create_symlink(path("relative.ini"), path("chain.ini"));
    Document object = zur::json::Parse(R"({"k":"2"})");

    ASSERT_TRUE(
        zur_update_ini_section(path("chain.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
    // Renaming a new file over the given path would replace the link with a regular file and leave
    // the real target at k=1.
    EXPECT_TRUE(fs::is_symlink(path("chain.ini")));
    EXPECT_TRUE(fs::is_symlink(path("relative.ini")));
    EXPECT_EQ(get("real/target.ini"), "[s]\nk=2\n");
    EXPECT_TRUE(strays({"real", "relative.ini", "chain.ini"}).empty());

    // A dangling link gets its target created.
    fs::create_symlink("real/new.ini", path("dangling.ini"));
    // The folder real exists and only the file is missing, so following the link gives a path that
    // can be created.
    ASSERT_TRUE(
        zur_update_ini_section(path("dangling.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
    EXPECT_TRUE(fs::is_symlink(path("dangling.ini")));
    EXPECT_EQ(get("real/new.ini"), "[s]\nk=2\n");

    // A loop is refused.
    fs::create_symlink("loop_b.ini", path("loop_a.ini"));
    fs::create_symlink("loop_a.ini", path("loop_b.ini"));
    json_value_t* ini = zur::json::NewValue(zur::json::Parse(R"({"s":{"k":"v"}})"));
    // The two links point at each other, so there is no final target to write.
    EXPECT_FALSE(zur_write_ini(path("loop_a.ini").c_str(), ini));
    json_value_free(ini);
}

TEST_F(IniFixture, RewriteKeepsModeAndOwner)
{
    put("m.ini", "[s]\nk=1\n");
    ASSERT_EQ(chmod(path("m.ini").c_str(), 0640), 0);
    // Giving a file to another owner takes privileges, so that half is checked only when the test
    // runs as root.
    const bool privileged = geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(chown(path("m.ini").c_str(), 4321, 4322), 0);
    }
    Document object = zur::json::Parse(R"({"k":"2"})");
    ASSERT_TRUE(zur_update_ini_section(path("m.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
    struct stat st;
    ASSERT_EQ(stat(path("m.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (privileged) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }

    // A new file gets the usual creation mode, not that of a temporary.
    const mode_t mask = umask(022);
    ASSERT_TRUE(zur_update_ini_section(path("n.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
    umask(mask);
    ASSERT_EQ(stat(path("n.ini").c_str(), &st), 0);
    // The usual 0666 less the mask 022 gives 0644, whereas a file made by mkstemp() would have
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IniFixture, NonRegularTargetIsWrittenInPlace)
{
    if (access("/dev/null", W_OK) != 0) GTEST_SKIP() << "no writable /dev/null";
    fs::create_symlink("/dev/null", path("null.ini"));
    json_value_t* ini = zur::json::NewValue(zur::json::Parse(R"({"s":{"k":"v"}})"));
    // Replacing the target by renaming would put a regular file in the place of the device; the
    // check below sees that it is still a character device.
    EXPECT_TRUE(zur_write_ini(path("null.ini").c_str(), ini));
    json_value_free(ini);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(IniFixture, RemoveSection)
{
    // Removing from a missing file succeeds, as there is nothing to remove, and must not create
    // the file.
    EXPECT_TRUE(zur_remove_ini_section(path("missing.ini").c_str(), "s"));
    EXPECT_FALSE(fs::exists(path("missing.ini")));

    const std::string text = "a=1\n[s]\nk=v\n[t]\nj=w\n";
    put("r.ini", text);
    EXPECT_TRUE(zur_remove_ini_section(path("r.ini").c_str(), "absent"));
    EXPECT_EQ(get("r.ini"), text);
    EXPECT_TRUE(zur_remove_ini_section(path("r.ini").c_str(), "s"));
    EXPECT_EQ(get("r.ini"), "a=1\n[t]\nj=w\n");
    // The empty name stands for the keys before the first header, here a=1.
    EXPECT_TRUE(zur_remove_ini_section(path("r.ini").c_str(), ""));
    EXPECT_EQ(get("r.ini"), "[t]\nj=w\n");

    CapturedLog::clear();
    EXPECT_FALSE(zur_remove_ini_section(nullptr, "s"));
    EXPECT_FALSE(zur_remove_ini_section(path("r.ini").c_str(), nullptr));
    EXPECT_EQ(CapturedLog::count("[ini file] Invalid zur_remove_ini_section() arguments"), 2u);
}

// Only a missing file counts as empty: one that exists and cannot be read is
// not replaced by the single section.
TEST_F(IniFixture, UnreadableFileIsNotReplaced)
{
    // A folder can be opened but not read, so it must not pass for a missing file that starts
    // empty.
    fs::create_directory(path("folder.ini"));
    Document object = zur::json::Parse(R"({"k":"v"})");
    EXPECT_FALSE(
        zur_update_ini_section(path("folder.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
    EXPECT_EQ(CapturedLog::count("Failed to update INI file '" + path("folder.ini") + "'"), 1u);
    EXPECT_TRUE(fs::is_directory(path("folder.ini")));

    // Root reads files whatever their mode, so the case would prove nothing there.
    if (geteuid() != 0) {
        put("locked.ini", "[a]\nb=c\n");
        // Write-only: saving would be possible but reading is not, so a wrong "starts empty" would
        // destroy the content.
        chmod(path("locked.ini").c_str(), 0200);
        EXPECT_FALSE(
            zur_update_ini_section(path("locked.ini").c_str(), "s", zur::json::ObjectHandle(object), false));
        // The mode is opened up again so that get() can read the file.
        chmod(path("locked.ini").c_str(), 0600);
        EXPECT_EQ(get("locked.ini"), "[a]\nb=c\n");
    }
    EXPECT_FALSE(zur_update_ini_section(path("x.ini").c_str(), "s", nullptr, false));
    EXPECT_FALSE(zur_update_ini_section(nullptr, "s", zur::json::ObjectHandle(object), false));
}

// An independent reader agrees with what we write.
TEST_F(IniFixture, PythonConfigParserReadsOurFiles)
{
    // There is no unnamed section, because configparser rejects keys before the first header. The
    // number 3 comes back as the string "3".
    Document doc = zur::json::Parse(R"({"net":{"host":"example.org","url":"http://h/p?a=b","n":3},)"
                                    R"("paths":{"dir":"/var/lib/x y","pct":"50%"}})");
    json_value_t* ini = zur::json::NewValue(doc);
    ASSERT_TRUE(zur_write_ini(path("py.ini").c_str(), ini));
    json_value_free(ini);
    const std::string script = path("read.py");
    // Interpolation is off so that the '%' in "50%" stays literal, and strict mode makes the
    // reader fail on a repeated section or key.
    std::ofstream(script)
        << "import configparser, json, sys\n"
           "p = configparser.ConfigParser(interpolation=None, delimiters=('=',),\n"
           "    comment_prefixes=('#', ';'), strict=True)\n"
           "p.optionxform = str\n"
           "p.read(sys.argv[1])\n"
           "print(json.dumps({s: dict(p[s]) for s in p.sections()}, separators=(',', ':')))\n";
    FILE* pipe = popen(("/usr/bin/python3 " + script + " " + path("py.ini")).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::string out;
    size_t n;
    // The output is read to its end before pclose(), which waits for the script and returns its
    // status; 0 also shows that the interpreter was found.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, R"({"net":{"host":"example.org","url":"http://h/p?a=b","n":"3"},)"
                   R"("paths":{"dir":"/var/lib/x y","pct":"50%"}})"
                   "\n");
}

} // namespace
