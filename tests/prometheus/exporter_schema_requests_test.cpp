// The schema management command's parameters and sources, and the
// "/get_schema/*" route over loopback.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_writer.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::test::CapturedLog;
namespace fs = std::filesystem;

// The text is the written output on success and the error message otherwise.
struct Answer {
    int status = 200;
    std::string text;
};

// Has the form of a schema id, 32 hexadecimal digits, but is made up and not a digest of the files
// stored under it. Finding it in a listing shows that the id comes from the file name.
constexpr const char* kFileId = "0123456789abcdef0123456789abcdef";

// Gives each test an exporter that knows the fixture's two schemas in memory and an empty
// temporary directory. The directory is not handed to the exporter here; a test that reads files
// calls setSchemaPath itself.
class ExporterSchemaRequestsTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/schema_requests_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        exporter->addTypeSystem(types);
        eventsId = types->schemas[1]->schema_id_str;
    }
    void TearDown() override
    {
        // The exporter goes before the directory and the log capture, so neither disappears while
        // it is still alive.
        zur_destroy_pt_exporter(handle);
        fs::remove_all(dir);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }
    // Calls the command directly, without a server. On an error it also checks that the stream is
    // still empty, so a failing request cannot leave half a listing in front of its message.
    Answer Schema(const yrn::http::Parameters& params)
    {
        Answer answer;
        std::ostringstream out;
        try {
            exporter->printSchemaManagementRequest(params, out);
            answer.text = out.str();
        } catch (const yrn::http::GenericError& e) {
            answer.status = static_cast<int>(e.status());
            answer.text = e.what();
            EXPECT_EQ(out.str(), "") << "nothing is written before an error";
        }
        return answer;
    }
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the file is complete on return.
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }

    std::string dir;
    std::string eventsId;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterSchemaRequestsTest, ParameterErrors)
{
    const std::string invalid = "Invalid value for '";
    // The id rows mark the edges of the format: 31 or 33 characters, or a "g" among 32, give 400,
    // while 32 capital letters "A" pass the check and fail later with 404 because no such schema
    // is in memory.
    struct Case {
        yrn::http::Parameters params;
        int status;
        std::string text;
    } cases[] = {
        {{{"schema_id", "all"}, {"file", "true"}}, 404, "Schema directory is not set"},
        {{{"schema_id", std::string(31, 'a')}}, 400, "invalid schema_id"},
        {{{"schema_id", std::string(33, 'a')}}, 400, "invalid schema_id"},
        {{{"schema_id", std::string(31, 'a') + "g"}}, 400, "invalid schema_id"},
        {{{"schema_id", std::string(32, 'A')}},
         404,
         "No schema_" + std::string(32, 'A') + " found in memory"},
        {{{"file", "yes"}}, 400, "Invalid value for 'file'. Expected one of: 0, 1, false, true. Got: yes"},
        {{{"pretty", "2"}}, 400, "Invalid value for 'pretty'. Expected one of: 0, 1, false, true. Got: 2"},
        {{{"File", "1"}},
         400,
         "Invalid query parameter 'File'. Valid query parameters are: 'file', 'schema_id', 'pretty'."},
        // Each parameter is checked when met.
        {{{"pretty", "x"}, {"File", "1"}},
         400,
         "Invalid value for 'pretty'. Expected one of: 0, 1, false, true. Got: x"},
    };
    for (const Case& c : cases) {
        // Reads the first parameter, so a row without parameters would break here.
        SCOPED_TRACE(c.params[0].name + "=" + c.params[0].value);
        const Answer answer = Schema(c.params);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
    }

    // Setting a bad path is not an error in itself; the request that needs files reports it.
    exporter->setSchemaPath(dir + "/missing");
    EXPECT_EQ(Schema({{"file", "1"}}).text,
              "Schema directory '" + dir + "/missing' does not exist or cannot be accessed");
    Write("plain", "x");
    exporter->setSchemaPath(dir + "/plain");
    EXPECT_EQ(Schema({{"file", "true"}}).text,
              "Schema directory path '" + dir + "/plain' exists but is not a directory");
}

TEST_F(ExporterSchemaRequestsTest, MemoryListingsAndOneSchema)
{
    // Without parameters the command lists the schemas in memory, indented and ending in a
    // newline.
    const Answer pretty = Schema({});
    ASSERT_EQ(pretty.status, 200);
    const zur::json::Document listing = zur::json::Parse(pretty.text);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(pretty.text.back(), '\n');
    // Compact output has no newline, not even at the end, yet must parse to the same document.
    const Answer compact = Schema({{"pretty", "0"}});
    EXPECT_EQ(compact.text.find('\n'), std::string::npos);
    EXPECT_EQ(zur::json::Parse(compact.text), listing);
    for (const auto& record : listing) {
        EXPECT_TRUE(record.contains("schema_id"));
        EXPECT_TRUE(record.contains("provider_name"));
        EXPECT_TRUE(record.contains("creation_time"));
    }
    // The "*" asks for the schemas themselves instead of the summary records; the missing
    // creation_time tells the two forms apart.
    const zur::json::Document full = zur::json::Parse(Schema({{"schema_id", "*"}}).text);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_FALSE(full[0].contains("creation_time"));

    const Answer one = Schema({{"schema_id", eventsId}, {"pretty", "false"}});
    ASSERT_EQ(one.status, 200);
    // The caller owns the returned value, so it is freed after the comparison that still reads its
    // document.
    json_value_t* json = exporter->schemasFromMemory().find(eventsId)->get()->getSchemaJson();
    EXPECT_EQ(one.text, zur::json::CompactText(json->document));
    json_value_free(json);
}

TEST_F(ExporterSchemaRequestsTest, FileListingsSkipShortNamesAndWarnOnOthers)
{
    const std::string text = "{\"provider_name\": \"from_file\"}\n";
    Write(std::string("schema_") + kFileId + ".json", text);
    Write("a.json", "{}");                                  // six characters: skipped silently
    Write("metadata_x.json", "{}");                         // names a schema file that is not there
    Write(std::string("schema_") + kFileId + ".txt", "{}"); // not ".json"
    exporter->setSchemaPath(dir);

    // Drops earlier messages so that the counts below cover this listing alone.
    CapturedLog::clear();
    const Answer listing = Schema({{"file", "1"}, {"pretty", "0"}});
    ASSERT_EQ(listing.status, 200);
    const zur::json::Document records = zur::json::Parse(listing.text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["schema_id"], kFileId);
    // The file holds a plain string, but the record lists it as an array with one element.
    EXPECT_EQ(records[0]["provider_name"], zur::json::Parse(R"(["from_file"])"));
    // Exactly one warning: the short name and the ".txt" file must not cause another.
    EXPECT_EQ(CapturedLog::count_prefix("Could not add schema_"), 1u);
    // The odd id comes from cutting by length: removing seven characters, as many as "schema_"
    // has, and the final ".json" from "metadata_x.json" leaves "a_x", and the lookup then puts
    // "schema_" in front of that.
    EXPECT_EQ(CapturedLog::count("Could not add schema_a_x to schemas from files set: Schema path '" + dir +
                                 "/schema_a_x.json' does not exist"),
              1u);

    // One schema from file is its text; the same id from memory is absent.
    EXPECT_EQ(Schema({{"file", "1"}, {"schema_id", kFileId}}).text, text);
    EXPECT_EQ(Schema({{"schema_id", kFileId}}).status, 404);
    // Asking for all parses the files and prints them as one indented array, whereas a single id
    // returns the file's text untouched.
    EXPECT_EQ(Schema({{"file", "1"}, {"schema_id", "all"}}).text, "[\n    {\n        \"provider_name\": "
                                                                  "\"from_file\"\n    }\n]\n");
    // A well-formed id without a file gives 404, not the 400 of a malformed one.
    const Answer missing = Schema({{"file", "1"}, {"schema_id", std::string(32, 'e')}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.text, "Failed to create PrometheusSchemaFromFile: Schema path '" + dir + "/schema_" +
                                std::string(32, 'e') + ".json' does not exist");
}

// Files of the schema writer are listed under the ids an outside MD5 of
// their bytes gives, and served byte for byte.
TEST_F(ExporterSchemaRequestsTest, SchemaWriterFilesListedUnderTheirDigests)
{
    zur::SchemaWriter writer;
    writer.setSchemaPath(dir);
    // The caller owns this value and frees it once the writer has taken the schema.
    json_value_t* events = zur_schema_jsonify(types->schemas[1]);
    ASSERT_NE(events, nullptr);
    ASSERT_TRUE(writer.onSchema(events->document));
    json_value_free(events);
    exporter->setSchemaPath(dir);

    // Prints one digest per line in order of path, computed outside the program so that the
    // writer's own naming is not checked against itself.
    const std::string digests =
        zur::test::ShellOutput("/usr/bin/python3 -c 'import glob,hashlib,os,sys\n"
                               "for p in sorted(glob.glob(sys.argv[1] + \"/schema_*.json\")):\n"
                               "    print(hashlib.md5(open(p, \"rb\").read()).hexdigest())' " +
                               dir);
    // Without this, a failed command and an empty listing would compare equal and the test would
    // prove nothing.
    ASSERT_FALSE(digests.empty());
    std::string listed;
    // Ends each id with a newline to match the script's output, so the comparison also requires
    // the listing to be sorted by file name.
    for (const auto& record : zur::json::Parse(Schema({{"file", "1"}, {"pretty", "0"}}).text))
        listed += record["schema_id"].get<std::string>() + "\n";
    EXPECT_EQ(listed, digests);
    // An MD5 digest is 32 hexadecimal digits, so this takes the first line without its newline.
    const std::string first = digests.substr(0, 32);
    std::ifstream file(dir + "/schema_" + first + ".json", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Schema({{"file", "true"}, {"schema_id", first}}).text, bytes);
}

TEST_F(ExporterSchemaRequestsTest, GetSchemaRouteOverLoopback)
{
    // The slash and the final newline would reveal a parse and rewrite on the way: the route must
    // send the file's bytes unchanged.
    const std::string text = "{\"a\": \"b/c\"}\n";
    Write(std::string("schema_") + kFileId + ".json", text);
    exporter->setSchemaPath(dir);
    const std::string base = "http://127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(handle, base.c_str()));
    ASSERT_TRUE(zur_pt_exporter_start(handle));
    // Curl appends a newline, the status and the content type after the body, so the last line of
    // the result is known whatever the body contains.
    auto get = [&](const std::string& query) {
        return zur::test::ShellOutput("curl -s -w '\\n%{http_code} %{content_type}' '" + base +
                                      "/get_schema/x?" + query + "'");
    };
    EXPECT_EQ(get(std::string("schema_id=") + kFileId), text + "\n200 application/json");
    const std::string missing = std::string(32, 'd');
    const std::string notFound = get("schema_id=" + missing);
    EXPECT_NE(notFound.find("No schema '" + missing + "' found at '" + dir + "/schema_" + missing + ".json'"),
              std::string::npos);
    // Takes the three characters after the last newline, which are the status code.
    EXPECT_EQ(notFound.substr(notFound.rfind('\n') + 1, 3), "404");
    // The first row has a valid schema id, so just the collection can be at fault: 70000 exceeds
    // 65535, the largest 16-bit value. The second has a valid collection and lacks the id.
    const std::pair<std::string, std::string> refused[] = {
        {"collection_id=70000&schema_id=" + std::string(kFileId),
         "invalid collection_id expecting u16 got: 70000"},
        {"collection_id=7", "Parameter 'schema_id' is unspecified"},
        {"schema_id=xyz", "invalid schema_id"},
    };
    for (const auto& [query, message] : refused) {
        const std::string answer = get(query);
        EXPECT_NE(answer.find(message), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(answer.rfind('\n') + 1, 3), "400") << answer;
    }
    // The listings through the management routes, read by a strict parser.
    const std::string strict =
        " | /usr/bin/python3 -c 'import json,sys; print(len(json.loads(sys.stdin.read())))'";
    EXPECT_EQ(zur::test::ShellOutput("curl -s '" + base + "/json/management/schema?pretty=0'" + strict),
              "2\n");
    EXPECT_EQ(
        zur::test::ShellOutput("curl -s '" + base + "/management/schema?file=1&schema_id=all'" + strict),
        "1\n");
    // 7 is a valid number, so it passes the range check and fails at the lookup of the collection,
    // even though the schema id names an existing file.
    const std::string unknown = get("collection_id=7&schema_id=" + std::string(kFileId));
    EXPECT_NE(unknown.find("collection: 7 not found"), std::string::npos) << unknown;
}

} // namespace
