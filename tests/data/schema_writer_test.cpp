/*
 * Exercises how schema documents become files on disk: how a document is sorted into event schema,
 * counters schema or type system, what name and bytes each file gets, and what the caller sees
 * when a write cannot succeed. Test-support helpers build the documents, a SchemaWriter pointed at
 * a scratch folder stores them, and the folder is then listed and read back. The file name carries
 * the MD5 of the bytes written, so saving the same schema twice gives one file. Calls through
 * onSchema and SaveSchema are tested apart from the checked ones, writeOneFile and
 * saveSchemaChecked, which report refusals as false. The last test goes through the C handle.
 * Several tests change process-wide state, such as the umask or the working directory, and must
 * put it back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "data/schema_manager_test_support.h"
#include "data/zur_schema_writer.h"
#include "data/zur_schema_writer_api.h"

namespace {

using zur::SchemaWriter;
using zur::json::Document;
using zur::test::LogCapture;
using zur::test::ScratchDir;

// Gives the path a schema is expected at, with the id computed by the test support rather than by
// the writer under test. With sub "schema" the result is <dir>/schema/schema_<id>.json; without
// sub the file sits directly in the scratch folder.
std::string SchemaFile(const ScratchDir& dir, const Document& schema, const std::string& sub = "")
{
    return (sub.empty() ? dir.path() : dir.file(sub)) + "/schema_" + zur::test::IdOf(schema) + ".json";
}

// Sets the umask for the life of the object.
class Umask {
public:
    // umask() returns the mask it replaces, so this one call both sets the new mask and saves the
    // old one.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    // The mask belongs to the whole process. Restoring it in the destructor also covers a test
    // body that returns early from a failed ASSERT.
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(SchemaWriterHelpersTest, Md5IsTheHexDigestOfTheBytes)
{
    EXPECT_EQ(zur::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(zur::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length 3 keeps the zero byte inside the string. A digest that treated its input
    // as a C string would stop after "a" and differ here.
    EXPECT_EQ(zur::md5(std::string("a\0b", 3)), zur::test::Md5Text(std::string("a\0b", 3)));
}

TEST(SchemaWriterHelpersTest, TemplateExpansion)
{
    // The value of "year" looks like a placeholder itself. It must come out as the text {{id}},
    // not 42, which shows that inserted text is not expanded a second time.
    const std::map<std::string, std::string> values = {{"id", "42"}, {"", "EMPTY"}, {"year", "{{id}}"}};
    // The text between the braces has to match a key exactly. The unknown {{day}}, the padded {{
    // id }}, the upper-case {{ID}} and the unclosed {{id stay as they are, and none of them is an
    // error.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"schema_{{id}}.json", "schema_42.json"},
        {"{{id}}/{{day}}", "42/{{day}}"},
        {"{{id}} and {{id", "42 and {{id"},
        {"no placeholder", "no placeholder"},
        {"{{}}", "EMPTY"},
        {"{{ id }}", "{{ id }}"},
        {"{{ID}}", "{{ID}}"},
        {"{{year}}", "{{id}}"},
        {"}}{{id}}{{", "}}42{{"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zur::string_template(c.text, values), c.expected) << c.text;
}

TEST(SchemaWriterHelpersTest, FilePathComesFromSchemaPathOrDataRoot)
{
    SchemaWriter writer;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // With nothing configured the data root is ".", and it is joined to the working directory
    // without being tidied up, hence the "/./" in the result.
    EXPECT_EQ(writer.schemaFilePath("ab"), std::string(cwd) + "/./schema/schema_ab.json");
    writer.setDataRoot("/data/root");
    EXPECT_EQ(writer.schemaFilePath("ab"), "/data/root/schema/schema_ab.json");
    // A schema path takes precedence over the data root set above, and no "schema" folder is added
    // to it.
    writer.setSchemaPath("/schemas");
    EXPECT_EQ(writer.schemaFilePath("ab"), "/schemas/schema_ab.json");
    // A relative schema path is made absolute against the working directory.
    writer.setSchemaPath("rel");
    EXPECT_EQ(writer.schemaFilePath("ab"), std::string(cwd) + "/rel/schema_ab.json");
}

TEST(SchemaWriterHelpersTest, EnsureFilePathExists)
{
    ScratchDir dir;
    SchemaWriter writer;
    const std::string file = dir.file("a/b/c/schema_x.json");
    // The missing parent folders a, b and c are created, and the path is handed back unchanged so
    // the call can be used inline.
    EXPECT_EQ(writer.ensureFilePathExists(file), file);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    // A bare name has no folder part, so there is nothing to create.
    EXPECT_EQ(writer.ensureFilePathExists("bare.json"), "bare.json");
    // A regular file stands where a parent folder is needed. That cannot be repaired by creating
    // folders, so the call throws.
    zur::test::WriteAll(dir.file("plain"), "x");
    EXPECT_THROW(writer.ensureFilePathExists(dir.file("plain/schema_x.json")), std::runtime_error);
}

// Gives each test its own scratch folder and writer. Because the schema path is set, files land
// directly in dir_ and not in a "schema" folder below it, so dir_.entries() lists exactly what a
// test wrote or planted.
class SchemaWriterTest : public ::testing::Test {
protected:
    void SetUp() override { writer_.setSchemaPath(dir_.path()); }

    ScratchDir dir_;
    SchemaWriter writer_;
};

TEST_F(SchemaWriterTest, TypeSystemWritesOneFilePerSchemaNamedAfterItsBytes)
{
    zur_type_system_t* ts = zur::test::NewTypeSystem("ports", "fabric");
    zur_schema_t* second = zur_type_system_add_schema(ts, "other", 2, nullptr);
    const zur_type_field_info_t fields[] = {{"path", "a/b", "uint32_t", 0, 1}};
    ASSERT_EQ(zur_schema_add_type(second, "t", fields, 1, nullptr), 0);
    // The JSON document holds its own copy of the schemas, so the type system can be destroyed
    // before the document is used.
    const Document document = zur::test::TypeSystemJson(ts);
    zur_destroy_type_system(ts);

    EXPECT_TRUE(writer_.onSchema(document));
    EXPECT_TRUE(writer_.onSchema(document)); // the same schemas again: the same files
    // One counters schema and two event schemas make three files. The second call adds none,
    // because equal bytes give equal names.
    EXPECT_EQ(dir_.entries().size(), 3u);
    EXPECT_EQ(zur::test::ReadAll(SchemaFile(dir_, document["counters_schema"])),
              zur::json::CanonicalText(document["counters_schema"]));
    for (const Document& schema : document["schemas"]) {
        EXPECT_EQ(zur::test::ReadAll(SchemaFile(dir_, schema)), zur::json::CanonicalText(schema));
    }
    // The second event schema holds '/', written escaped as in every id text.
    EXPECT_NE(zur::test::ReadAll(SchemaFile(dir_, document["schemas"][1])).find("a\\/b"), std::string::npos);
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir_.path()), "ok 3\n");
}

TEST_F(SchemaWriterTest, Classification)
{
    const Document event = zur::test::EventSchemaJson("prov");
    const Document counters = zur::test::CountersSchemaJson("grp");
    // Skipping this schema depends on ALLOW_EMPTY_COUNTER_SCHEMA not being set for the process. As
    // the setting is read once, the opposite behaviour is tested in a separate file.
    Document empty_counters = counters;
    empty_counters["counter_groups"] = Document::array();

    Document with_empty = Document::object();
    with_empty["version"] = "1.5.0";
    with_empty["counters_schema"] = empty_counters;
    with_empty["schemas"] = Document::array({event});

    Document both = event;
    both["version"] = "1.0.0"; // ignored: provider_version makes it one event schema

    Document bare = counters; // version 1.x from the counters schema itself

    // A type system may lack counters_schema altogether; its event schemas are still written.
    Document no_counters = Document::object();
    no_counters["version"] = "1.4.0";
    no_counters["schemas"] = Document::array({event});

    Document patch_version = no_counters;
    patch_version["version"] = "1.4.7";

    const struct {
        const char* name;
        Document document;
        std::vector<Document> files;
    } cases[] = {
        {"empty counters skipped", with_empty, {event}},
        {"event schema with version", both, {both}},
        {"bare counters schema", bare, {bare}},
        {"type system without counters", no_counters, {event}},
        {"version 1.4.7", patch_version, {event}},
    };
    // Each case gets a folder and a writer of its own, so the number of files found belongs to
    // that case alone.
    for (const auto& c : cases) {
        ScratchDir dir;
        SchemaWriter writer;
        writer.setSchemaPath(dir.path());
        LogCapture log;
        EXPECT_TRUE(writer.onSchema(c.document)) << c.name;
        // The count is compared before the names: together they show that the expected files exist
        // and that nothing else was written.
        ASSERT_EQ(dir.entries().size(), c.files.size()) << c.name;
        for (const Document& file : c.files)
            EXPECT_TRUE(std::filesystem::exists(SchemaFile(dir, file))) << c.name;
        if (std::string(c.name) == "empty counters skipped") {
            EXPECT_EQ(log.count("[schema writer] Skipping empty counters_schema."), 1u);
        }
    }
}

TEST_F(SchemaWriterTest, UnclassifiableDocumentsThrow)
{
    // 1.3.9 lies just below the minimum of 1.4.0, while the 1.4.0 and 1.4.7 documents in the test
    // above are accepted.
    Document old = Document::object();
    old["version"] = "1.3.9";
    old["schemas"] = Document::array();
    Document no_version = Document::object();
    no_version["schemas"] = Document::array();
    // The version is recent enough, but there is neither a "schemas" list nor enough to pass as a
    // counters schema: counter_groups alone does not decide it.
    Document unknown = Document::object();
    unknown["version"] = "1.5.0";
    unknown["counter_groups"] = Document::array();

    const struct {
        Document document;
        const char* message;
    } cases[] = {
        {old,
         "[schema writer] schema version 1.3.9 is incompatible with the serializer, the minimal supported "
         "version is 1.4.0"},
        {no_version, "[schema writer] missing Telvane schema version"},
        {unknown, "[schema writer] schema was not recognized neither as type system nor as counters schema"},
        {Document::array(), "[schema writer] missing Telvane schema version"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        try {
            writer_.onSchema(c.document);
            // Reached only if onSchema returned without throwing; the message names the case that
            // failed.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The text of the exception is also logged, and exactly once, so a caller that catches it
        // need not log it again.
        EXPECT_EQ(log.count(c.message), 1u);
    }
    EXPECT_TRUE(dir_.entries().empty());
    // Text that does not parse as JSON gives false, unlike the documents above, which throw.
    EXPECT_FALSE(writer_.onSchema(std::string("{not json")));
}

TEST_F(SchemaWriterTest, DataRootDotLandsInSchemaUnderTheWorkingDirectory)
{
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    // The default data root is relative, so the working directory is moved into the scratch folder
    // to keep the file out of the directory the tests were started from.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    SchemaWriter writer;
    const Document event = zur::test::EventSchemaJson("prov");
    // The result is kept and checked later, so that the working directory is restored before the
    // checks on it run.
    const bool written = writer.SaveSchema(event);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_TRUE(written);
    EXPECT_TRUE(std::filesystem::exists(SchemaFile(dir_, event, "schema")));
}

TEST_F(SchemaWriterTest, PlainWriteFailureIsLoggedOnceUntilTheNextSuccess)
{
    const Document event = zur::test::EventSchemaJson("prov");
    // A regular file as a parent makes folder creation fail even for root, which missing
    // permissions would not.
    zur::test::WriteAll(dir_.file("blocker"), "x");
    SchemaWriter writer;
    writer.setSchemaPath(dir_.file("blocker/schemas"));
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    EXPECT_FALSE(writer.SaveSchema(event));
    EXPECT_FALSE(writer.SaveSchema(event));
    EXPECT_EQ(log.count("[data] Could not create schema file"), 1u);

    // A successful write ends the quiet period: the failure after it is logged again, which brings
    // the count from 1 to 2.
    writer.setSchemaPath(dir_.path());
    EXPECT_TRUE(writer.SaveSchema(event));
    writer.setSchemaPath(dir_.file("blocker/schemas"));
    EXPECT_FALSE(writer.SaveSchema(event));
    EXPECT_EQ(log.count("[data] Could not create schema file"), 2u);

    // A folder where the file should be: the write itself fails.
    writer.setSchemaPath(dir_.path());
    std::filesystem::remove(SchemaFile(dir_, event));
    // A folder under the exact name of the schema file lets the parent folder check pass, so it is
    // opening the file for writing that fails.
    std::filesystem::create_directory(SchemaFile(dir_, event));
    EXPECT_FALSE(writer.SaveSchema(event));
    // Both messages share one quiet state. The folder failure logged above also silences this
    // write failure, since no write succeeded in between.
    EXPECT_EQ(log.count("[data] Could not write schema file"), 0u); // still quiet after the last failure
    std::filesystem::remove(SchemaFile(dir_, event));
    // This success allows logging again, so the same obstacle now produces its one message.
    EXPECT_TRUE(writer.SaveSchema(event));
    std::filesystem::remove(SchemaFile(dir_, event));
    std::filesystem::create_directory(SchemaFile(dir_, event));
    EXPECT_FALSE(writer.SaveSchema(event));
    EXPECT_EQ(log.count("[data] Could not write schema file"), 1u);
}

TEST_F(SchemaWriterTest, CheckedWriteKeepsTheModeOfTheTarget)
{
    const Document event = zur::test::EventSchemaJson("prov");
    const std::string target = SchemaFile(dir_, event);
    // With this mask a newly created file would end up as 0600: 0644 less 077 is 0600. Finding
    // 0644 or 0666 afterwards shows that the mode was taken from the old target and set
    // explicitly.
    Umask mask(077);
    for (unsigned mode : {0600u, 0640u, 0644u, 0666u}) {
        zur::test::WriteAll(target, "old");
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        EXPECT_TRUE(writer_.writeOneFile(event));
        EXPECT_EQ(zur::test::FileMode(target), mode);
        EXPECT_EQ(zur::test::ReadAll(target), zur::json::CanonicalText(event));
    }
    // Without a target there is no mode to copy, so the ordinary rule for new files applies.
    std::filesystem::remove(target);
    EXPECT_TRUE(writer_.writeOneFile(event));
    EXPECT_EQ(zur::test::FileMode(target), 0600u); // a new file: 0666 less the umask
    // A leftover temporary file from any of the five writes would show up as a second entry.
    EXPECT_EQ(dir_.entries().size(), 1u);
}

TEST_F(SchemaWriterTest, CheckedWriteRefusesLinksAndFolders)
{
    const Document event = zur::test::EventSchemaJson("prov");
    const std::string target = SchemaFile(dir_, event);
    const std::string elsewhere = dir_.file("elsewhere");
    zur::test::WriteAll(elsewhere, "keep");

    // Following the link would overwrite "elsewhere", and renaming over it would replace the link.
    // The checks below rule out both: the link is still there and the file behind it is unchanged.
    ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
    EXPECT_FALSE(writer_.writeOneFile(event));
    EXPECT_FALSE(writer_.saveSchemaChecked(event));
    EXPECT_TRUE(std::filesystem::is_symlink(target));
    EXPECT_EQ(zur::test::ReadAll(elsewhere), "keep");

    ASSERT_EQ(unlink(target.c_str()), 0);
    // A dangling link looks like a missing file to a check that follows links, so the target
    // itself has to be examined without following.
    ASSERT_EQ(symlink("/nonexistent/dangling", target.c_str()), 0);
    EXPECT_FALSE(writer_.writeOneFile(event));
    ASSERT_EQ(unlink(target.c_str()), 0);

    ASSERT_TRUE(std::filesystem::create_directory(target));
    EXPECT_FALSE(writer_.writeOneFile(event));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // The refused writes must leave no temporary file next to the target. The schema name in this
    // list is the folder created above.
    EXPECT_EQ(dir_.entries(),
              (std::vector<std::string>{"elsewhere", "schema_" + zur::test::IdOf(event) + ".json"}));
}

TEST_F(SchemaWriterTest, CheckedWriteTriesAnotherTemporaryNameWhenOneExists)
{
    const Document event = zur::test::EventSchemaJson("prov");
    // The temporary name ends in the random bytes as hex: eight bytes of value 1 give
    // 0101010101010101. Planting this file makes the name collide on purpose.
    const std::string taken = dir_.file(".schema_tmp.0101010101010101");
    zur::test::WriteAll(taken, "someone else's");

    // Every draw names the taken file: 32 attempts, then failure.
    int draws = 0;
    // The lambda refers to the local counter, so the writer may call it only while this test body
    // is running.
    writer_.setRandomSourceForTest([&](uint8_t* out, size_t size) {
        ++draws;
        std::memset(out, 1, size);
        return true;
    });
    EXPECT_FALSE(writer_.writeOneFile(event));
    EXPECT_EQ(draws, 32);
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{".schema_tmp.0101010101010101"});

    // The second draw is free.
    draws = 0;
    writer_.setRandomSourceForTest([&](uint8_t* out, size_t size) {
        // The counter is read before it is raised: draw 0 fills the bytes with 1 and hits the
        // taken name, draw 1 fills them with 2 and finds a free one.
        std::memset(out, draws++ == 0 ? 1 : 2, size);
        return true;
    });
    EXPECT_TRUE(writer_.writeOneFile(event));
    EXPECT_EQ(draws, 2);
    // A collision must not overwrite or remove the file that already holds the name, as it belongs
    // to someone else.
    EXPECT_EQ(zur::test::ReadAll(taken), "someone else's");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{".schema_tmp.0101010101010101",
                                                        "schema_" + zur::test::IdOf(event) + ".json"}));

    // A random source that fails fails the write.
    std::filesystem::remove(SchemaFile(dir_, event));
    writer_.setRandomSourceForTest([](uint8_t*, size_t) { return false; });
    EXPECT_FALSE(writer_.writeOneFile(event));
    // What remains is the planted file: without random bytes nothing was created.
    EXPECT_EQ(dir_.entries().size(), 1u);
}

TEST_F(SchemaWriterTest, FailedCheckedWriteLeavesNoTemporaryFile)
{
    // A file size limit below the schema's size makes the write of the
    // temporary file fail after it was created; run in a child so the
    // limit stays there.
    const Document event = zur::test::EventSchemaJson("prov");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process when the limit is exceeded. Ignored, it lets the
        // write return an error that the writer can handle.
        signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are 16 bytes. The file can be created, but the schema
        // does not fit into it.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors and exit handlers, so the child does not tear down objects such
        // as dir_ that the parent still uses. Exit code 0 means the write failed as expected.
        _exit(writer_.writeOneFile(event) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Rules out a child killed by a signal, for which the exit code would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(SchemaWriterTest, CheckedWriteOfPlainSlashesNamesTheFileAfterItsBytes)
{
    Document event = zur::test::EventSchemaJson("prov", "rx/tx");
    EXPECT_TRUE(writer_.writeOneFile(event, zur::json::Slashes::kPlain));
    // Slashes written plain change the bytes, so the expected name is the digest of this text and
    // not the usual schema id, which is taken over escaped slashes.
    const std::string plain = zur::json::PrettyText(event, zur::json::Slashes::kPlain);
    const std::string path = dir_.file("schema_" + zur::test::Md5Text(plain) + ".json");
    EXPECT_EQ(zur::test::ReadAll(path), plain);
    EXPECT_NE(plain.find("rx/tx"), std::string::npos);
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir_.path()), "ok 1\n");
}

TEST_F(SchemaWriterTest, CheckedClassification)
{
    const Document event = zur::test::EventSchemaJson("prov");
    const Document counters = zur::test::CountersSchemaJson("grp");
    Document empty = Document::object();
    empty["version"] = "1.5.0";
    empty["counters_schema"] = counters;
    empty["counters_schema"]["counter_groups"] = Document::array();
    empty["schemas"] = Document::array();
    Document old = event;
    // Without this erase the document would pass as an event schema and its version would be
    // ignored, so the version check would not be reached.
    old.erase("provider_version");
    old["version"] = "1.3.0";
    Document full = empty;
    full["counters_schema"] = counters;
    full["schemas"] = Document::array({event});

    // Where onSchema throws for documents it cannot classify, the checked call returns false.
    EXPECT_FALSE(writer_.saveSchemaChecked(Document::array()));
    // This type system has neither counter groups nor event schemas. Having nothing to write
    // counts as failure here.
    EXPECT_FALSE(writer_.saveSchemaChecked(empty));
    EXPECT_FALSE(writer_.saveSchemaChecked(old));
    Document no_version = counters;
    no_version.erase("version");
    EXPECT_FALSE(writer_.saveSchemaChecked(no_version));
    EXPECT_TRUE(dir_.entries().empty());

    EXPECT_TRUE(writer_.saveSchemaChecked(event));
    EXPECT_TRUE(writer_.saveSchemaChecked(counters));
    EXPECT_TRUE(writer_.saveSchemaChecked(full));
    // The full type system contains the same two schemas that were just saved one by one, so it
    // rewrites their files and the count stays at two.
    EXPECT_EQ(dir_.entries().size(), 2u);
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir_.path()), "ok 2\n");
}

TEST(SchemaWriterApiTest, HandleReportsWhetherTheFilesWereWritten)
{
    ScratchDir dir;
    // The C functions accept a null handle: the setters and on_schema return false, and destroy
    // does nothing.
    EXPECT_FALSE(zur_schema_writer_set_schema_path(nullptr, "x"));
    EXPECT_FALSE(zur_schema_writer_on_schema(nullptr, nullptr));
    zur_destroy_schema_writer(nullptr);

    zur_schema_writer_t* writer = zur_create_schema_writer();
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(zur_schema_writer_set_schema_path(writer, nullptr));
    EXPECT_FALSE(zur_schema_writer_set_data_root(writer, nullptr));
    // With only the data root set, the files go to its "schema" folder, which is the one counted
    // below.
    EXPECT_TRUE(zur_schema_writer_set_data_root(writer, dir.path().c_str()));

    zur_type_system_t* ts = zur::test::NewTypeSystem("grp", "prov");
    json_value_t* value = zur_type_system_jsonify(ts);
    zur_destroy_type_system(ts);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(zur_schema_writer_on_schema(writer, value));
    EXPECT_EQ(dir.entries("schema").size(), 2u);

    // A failed write is a failure, not a success.
    zur::test::WriteAll(dir.file("blocker"), "x");
    // Setting the path succeeds although the folder cannot be created; the problem appears when a
    // schema is written.
    EXPECT_TRUE(zur_schema_writer_set_schema_path(writer, dir.file("blocker/sub").c_str()));
    EXPECT_FALSE(zur_schema_writer_on_schema(writer, value));

    // A document without a version makes the C++ writer throw. The C call must turn that into
    // false, as no exception may cross a C interface.
    json_value_t* bad = zur::json::NewValue(Document::object());
    EXPECT_FALSE(zur_schema_writer_on_schema(writer, bad));
    json_value_free(bad);
    // on_schema does not take ownership: the same value was passed twice, and the caller frees it
    // once.
    json_value_free(value);
    zur_destroy_schema_writer(writer);
}

} // namespace
