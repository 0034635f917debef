// The metadata exchange and the labelled scrape over real loopback HTTP: one
// storage posts its collection to a running exporter, which writes the
// labels file; an exporter with a metadata storage serves "/metrics" series
// with the file's labels and the constant labels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_reader.h"
#include "metadata/zur_metadata_storage.h"
#include "metadata_fixture.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::data::MetadataHttpPost;
using zur::data::MetadataStorage;
using zur::test::ShellOutput;
using zur::test::TempDir;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The project's client cannot transfer on this machine: curl carries the
// request exactly as the sender built it.
std::string CurlPost(const MetadataHttpPost& request, const std::string& bodyFile)
{
    std::ofstream(bodyFile, std::ios::binary) << request.body;
    std::string command = "curl -s --connect-timeout " + std::to_string(request.connect_timeout) +
                          " --max-time " + std::to_string(request.timeout) +
                          " -H 'Content-Type: " + request.content_type + "' --data-binary @" + bodyFile;
    command += request.proxy.empty() ? " --noproxy '*'" : " -x '" + request.proxy + "'";
    return ShellOutput(command + " '" + request.url + "'");
}

class MetadataLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
        for (const char* name : {"ZUR_METADATA_FILE", "ZUR_METADATA_COMMAND", "ZUR_METADATA_COMMAND2",
                                 "ZUR_DT_HTTP_CLIENT_PROXY", "PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS"})
            unsetenv(name);
        base = "127.0.0.1:" + std::to_string(zur::test::FreeLoopbackPort());
    }
    void TearDown() override
    {
        zur::data::setMetadataHttpPost(nullptr);
        if (exporter) zur_destroy_pt_exporter(exporter);
        if (storage) zur_metadata_storage_destroy(storage);
        for (const char* name : {"ZUR_METADATA_FILE", "PROMETHEUS_CONSTANT_LABELS",
                                 "PROMETHEUS_ALWAYS_USE_LABELS", "ZUR_METADATA_LABELS_ONLY"})
            unsetenv(name);
    }
    // An exporter serving on `base` with `storage` attached.
    void Serve()
    {
        exporter = zur_create_pt_exporter(nullptr);
        ASSERT_NE(exporter, nullptr);
        ASSERT_NE(storage, nullptr);
        ASSERT_TRUE(zur_pt_exporter_set_metadata_storage(exporter, storage));
        ASSERT_TRUE(zur_pt_exporter_set_endpoint(exporter, ("http://" + base).c_str()));
        ASSERT_TRUE(zur_pt_exporter_start(exporter));
    }

    TempDir dir;
    std::string base;
    zur_metadata_storage_t* storage = nullptr;
    zur_pt_exporter_t* exporter = nullptr;
};

TEST_F(MetadataLoopback, PostedCollectionBecomesTheLabelsFileOfThatId)
{
    // The receiver's merge copies the received file into its own source.
    const std::string root = dir.write("root.txt", "");
    setenv("ZUR_METADATA_COMMAND2", ("cat $(echo --input=x | cut -d= -f2-) > " + root).c_str(), 1);
    storage = zur_metadata_storage_create(root.c_str());
    unsetenv("ZUR_METADATA_COMMAND2");
    Serve();
    std::vector<std::string> answers;
    zur::data::setMetadataHttpPost([&](const MetadataHttpPost& request) {
        answers.push_back(CurlPost(request, dir.path() + "/body.json"));
        return answers.back();
    });

    MetadataStorage sender;
    ASSERT_TRUE(sender.insert(dir.write("m.txt", "#type_name: t\nk|role|uplink\nj|tier|spine\n"), "t"));
    sender.setDtConfig(base, "a/b c");

    // Without ZUR_METADATA_FILE the receiver has nowhere to write.
    const std::string md5 = sender.getMD5("");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "Error: failed to deserialize labels for id a/b c");

    setenv("ZUR_METADATA_FILE", (dir.path() + "/meta.txt").c_str(), 1);
    EXPECT_EQ(sender.getMD5(""), md5);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], "Successfully deserialized labels for id a/b c");
    std::string text;
    {
        std::lock_guard<std::mutex> lock(sender.mutex_);
        text = sender.serializeTxt();
    }
    EXPECT_NE(text.find("k|role|uplink\n"), std::string::npos) << text;
    EXPECT_EQ(ReadAll(dir.path() + "/labels_a_b_c.txt"), text);
    // Merged and refreshed: the receiver serves the sender's rows.
    const std::string contents =
        ShellOutput("curl -s --noproxy '*' http://" + base + "/management/metadata/contents");
    EXPECT_NE(contents.find("uplink"), std::string::npos) << contents;
    EXPECT_NE(contents.find("spine"), std::string::npos) << contents;

    // The central instance holding the same digest is not sent to again.
    EXPECT_EQ(sender.getMD5(md5), md5);
    EXPECT_EQ(answers.size(), 2u);
}

// A body the receiver cannot use is a bad request, not a success.
TEST_F(MetadataLoopback, PostedBodiesItCannotUseAreBadRequests)
{
    storage = zur_metadata_storage_create(dir.write("root.txt", "").c_str());
    Serve();
    const std::string invalid = R"({"error":"Bad Request","message":"Error: invalid JSON payload"})";
    const struct {
        std::string body;
        std::string answer;
    } cases[] = {
        {"not json", "400 " + invalid},       {"[]", "400 " + invalid},
        {R"({"id": "a"})", "400 " + invalid}, {R"({"id": 1, "labels": "x"})", "400 " + invalid},
        {"", "200 Error: request is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string file = dir.write("post.json", c.body);
        const std::string reply = dir.path() + "/reply";
        const std::string status =
            ShellOutput("curl -s --noproxy '*' -o " + reply + " -w '%{http_code}' --data-binary @" + file +
                        " http://" + base + "/management/metadata/contents");
        // Error bodies are pretty JSON; compared compact.
        const std::string body = status == "400" ? ShellOutput("jq -cj . " + reply) : ReadAll(reply);
        EXPECT_EQ(status + " " + body, c.answer);
    }
}

class MetadataLabelledScrape : public MetadataLoopback, public zur::test::SerializerFixture {};

TEST_F(MetadataLabelledScrape, MetricsCarryFileAndConstantLabels)
{
    setenv("PROMETHEUS_CONSTANT_LABELS", "cluster=east", 1);
    // Read once per process on the first render (none before this one);
    // by default rows found leave only the metadata labels.
    setenv("ZUR_METADATA_LABELS_ONLY", "0", 1);
    setenv("PROMETHEUS_ALWAYS_USE_LABELS", "1", 1);
    storage = zur_metadata_storage_create(
        dir.write("meta.txt", "#type_name:\n#key_indexes: source_id\nhost1|role|uplink\n").c_str());
    ASSERT_TRUE(zur_metadata_storage_refresh(storage));
    Serve();
    auto page = Page();
    page->source("host1", "nic");
    ASSERT_TRUE(zur_pt_exporter_export_data_page(exporter, page->page(), types, nullptr));

    const std::string scrape = ShellOutput("curl -s --noproxy '*' http://" + base + "/metrics");
    std::istringstream lines(scrape);
    size_t samples = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++samples;
        EXPECT_NE(line.find("role=\"uplink\""), std::string::npos) << line;
        EXPECT_NE(line.find("cluster=\"east\""), std::string::npos) << line;
        EXPECT_NE(line.find("source=\"host1\""), std::string::npos) << line;
    }
    EXPECT_GT(samples, 0u) << scrape;
}

} // namespace
