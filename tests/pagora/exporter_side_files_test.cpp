// The labels and topology files as the exporter sends them: at start on the
// host's thread, and again on the strand when the receiver asks for them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/python_fixture_process.h"
#include "common/zur_dict.h"
#include "common/zur_platform_path.h"
#include "pagora/tool_env.h"
#include "exporters/pagora/zur_pagora_driver.h"
#include "exporters/pagora/zur_pagora_http_client.h"
#include "exporters/pagora/zur_pagora_side_files.h"
#include "fakes/beast_http_client.h"
#include "http/http_client.h"
#include "pagora/recording_client.h"
#include "serializers/serializer_fixture.h"

namespace {

namespace fs = std::filesystem;
using zur::exporter::PagoraExporter;
using zur::exporter::PagoraExporterDriver;
using zur::exporter::PagoraSideFiles;
using zur::test::CapturedLog;
using zur::test::PageBuilder;
using zur::test::RecordedRequest;
using zur::test::RequestRecorder;
using zur::test::ScriptedAnswer;
using Options = std::map<std::string, std::string>;

// The .test domain is reserved for testing, so this name belongs to no real host.
const std::string kEndpoint = "http://receiver.test:8080";

// Folders "/tmp/ibnetdiscover_<pid>_*" of this process.
std::vector<std::string> TopologyFolders()
{
    // The process id keeps out the folders of tests running in parallel, and the underscore after
    // it keeps process 12 from matching a folder of process 123.
    const std::string prefix = "ibnetdiscover_" + std::to_string(getpid()) + "_";
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

// Gives each test its own temporary folder with label and topology files, a request recorder and a
// record for OnDataPage. No driver exists until the test calls Start, because the options and the
// recorder's script have to be settled first.
class ExporterSideFilesTest : public ::testing::Test, protected zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char name[] = "/tmp/pagora_exporter_side_files_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // The stray spaces, the CR LF endings and the include without a folder are deliberate: the
        // tests expect the flattened text "rack=1\nrow=2", with the include resolved, the carriage
        // returns gone and no newline at the end.
        std::ofstream(dir_ + "/top.labels") << "#include:  pair.labels  \r\n";
        std::ofstream(dir_ + "/pair.labels") << "rack=1\r\nrow=2\r\n";
        std::ofstream(dir_ + "/fabric.topo") << "user topology\n";
        // No saved topology file under this root; the tool is the stand-in.
        zur::common::PlatformPath::setRoot(dir_ + "/root");
        zur::test::SetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_EXE", ZUR_TEST_SOURCE_DIR "/tests/fakes/fabsweep");
        recorder_ = std::make_shared<RequestRecorder>();
        record_.user_data = types;
    }
    void TearDown() override
    {
        // The driver goes first, so that it is gone before the tool setting, the root and the
        // folder it was started with are taken away.
        driver_.reset();
        zur::test::UnsetToolEnv("ZUR_HTTP_EXPORTER_FABSWEEP_EXE");
        zur::common::PlatformPath::setRoot("");
        fs::remove_all(dir_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // The exporter on `endpoint` (the recording client's by default) with
    // the options, started.
    void Start(Options options, zur::exporter::PagoraClientFactory clients = {},
               const std::string& endpoint = kEndpoint)
    {
        // Overwrites an endpoint in the options; a test that wants another one passes it as the
        // last argument.
        options["http-exporter-endpoint"] = endpoint;
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        // The dictionary is deleted before the driver is made, so nothing in the configuration may
        // still point into it.
        const PagoraExporter::Config config(dict);
        zur_dict_delete(dict);
        // An empty std::function tests as false, so the default argument selects the recorder's
        // clients.
        driver_ = std::make_unique<PagoraExporterDriver>(config, clients ? clients : recorder_->Factory());
        driver_->Start();
    }

    std::unique_ptr<PageBuilder> CountersPage()
    {
        auto page = std::make_unique<PageBuilder>(4096);
        page->source("a", "t");
        const auto values = Values();
        page->counters(11, values.data(), values.size());
        return page;
    }

    std::string dir_;
    std::shared_ptr<RequestRecorder> recorder_;
    // Zeroed, so user_data_is_schema_manager stays off and user_data is taken as a type system,
    // which SetUp stores there.
    zur_exporter_schema_manager_t record_{};
    std::unique_ptr<PagoraExporterDriver> driver_;
};

// Covers the start-up path with a topology made by the tool: the order of the two requests, their
// contents and settings, and the life of the temporary folder.
TEST_F(ExporterSideFilesTest, StartSendsTheFlattenedLabelsThenTheGeneratedTopology)
{
    Start({{"http-exporter-labels-file-path", dir_ + "/top.labels"},
           {"http-exporter-generate-ibnetdiscover-runtime", "1"}});
    // Start's requests are made before it returns.
    const auto requests = recorder_->Requests();
    // Exactly two: schemas are not sent at start but wait for a page.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, kEndpoint + "/labels/top.labels");
    EXPECT_EQ(requests[0].body, "rack=1\nrow=2");
    EXPECT_EQ(requests[1].url, kEndpoint + "/ibnetdiscover/ibnetdiscover." + PagoraSideFiles::GetHostname());
    EXPECT_EQ(requests[1].body.rfind("#\n# Topology file", 0), 0u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.content_type, "text/plain");
        // The exporter hands its endpoint to WithUnixSocket even when it is a URL; telling the two
        // apart is left to the client.
        EXPECT_EQ(r.socket, kEndpoint);
        EXPECT_EQ(r.connect_timeout, 30);
        EXPECT_EQ(r.timeout, 30);
        EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Expect", ""}}));
    }
    // The generated file stays on disk while the driver lives. The folder's name is kept here
    // because the log check at the end needs it after the folder is gone.
    const auto folders = TopologyFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::exists(folders[0] + "/ibnetdiscover." + PagoraSideFiles::GetHostname()));

    driver_->Stop();
    driver_.reset();
    EXPECT_TRUE(TopologyFolders().empty());
    EXPECT_EQ(CapturedLog::count("[Pagora exporter] Cleaned up temporary directory: " + folders[0]), 1u);
}

// Checks that a receiver's answer to a page can request the labels and topology files, and that
// both go out before the next page does.
TEST_F(ExporterSideFilesTest, TheReceiverAsksForBothFilesAgain)
{
    size_t pages = 0;
    // The count moves only for page requests, because the || stops early for other URLs. The first
    // page sees 0 and gets the request for both files; the second sees 1 and gets the default
    // answer, so the files are asked for once.
    recorder_->SetScript([&](const RecordedRequest& r) {
        if (r.url.find("/data/") == std::string::npos || pages++ != 0) return ScriptedAnswer{};
        return ScriptedAnswer{ScriptedAnswer::kText,
                              "{\"missing_initial_data\":[\"labels\",\"ibnetdiscover\"]}"};
    });
    Start({{"http-exporter-labels-file-path", dir_ + "/top.labels"},
           {"http-exporter-ibnetdiscover-file-path", dir_ + "/fabric.topo"}});
    auto first = CountersPage();
    auto second = CountersPage();
    driver_->exporter().OnDataPage(first->page(), &record_);
    driver_->exporter().OnDataPage(second->page(), &record_);
    // The second page ends the expected order, so its arrival means that the re-sent files have
    // been recorded too.
    ASSERT_TRUE(recorder_->WaitCount("/data/", 2));
    driver_->Stop();

    // Start's two, then after the first page its answer's two, then the
    // second page: the files went out on the strand between the pages.
    std::vector<std::string> order;
    for (const auto& r : recorder_->Requests())
        if (r.url.find("/schema/") == std::string::npos) order.push_back(r.url.substr(kEndpoint.size()));
    EXPECT_EQ(order,
              (std::vector<std::string>{"/labels/top.labels", "/ibnetdiscover/fabric.topo", "/data/a/t",
                                        "/labels/top.labels", "/ibnetdiscover/fabric.topo", "/data/a/t"}));
    // The start-up request and the repeated one must carry the same flattened text.
    for (const auto& r : recorder_->Matching("/labels/"))
        EXPECT_EQ(r.body, "rack=1\nrow=2");
    for (const auto& r : recorder_->Matching("/ibnetdiscover/"))
        EXPECT_EQ(r.body, "user topology\n");
    EXPECT_EQ(
        CapturedLog::count("[Pagora exporter] Re-sending labels file to receiver: " + dir_ + "/top.labels"),
        1u);
    EXPECT_EQ(CapturedLog::count("[Pagora exporter] Re-sending ibnetdiscover file to receiver"), 1u);
}

// A side file that cannot be delivered must cost no more than a log line: Start still returns
// normally and pages still flow.
TEST_F(ExporterSideFilesTest, AFailedSideFileRequestDoesNotStopTheExporter)
{
    // The two files fail in different ways, a general failure and a 400 answer, so that both error
    // paths of the side files are run.
    recorder_->SetScript([](const RecordedRequest& r) {
        if (r.url.find("/labels/") != std::string::npos)
            return ScriptedAnswer{ScriptedAnswer::kFailure, "down"};
        if (r.url.find("/ibnetdiscover/") != std::string::npos)
            return ScriptedAnswer{ScriptedAnswer::kBadRequest, "no"};
        return ScriptedAnswer{};
    });
    Start({{"http-exporter-labels-file-path", dir_ + "/top.labels"},
           {"http-exporter-ibnetdiscover-file-path", dir_ + "/fabric.topo"}});
    EXPECT_EQ(CapturedLog::count("[Pagora exporter] Failed to send labels file to binary receiver: down"),
              1u);
    // Matched by its beginning, since the text after the colon is not pinned down here.
    EXPECT_EQ(
        CapturedLog::matching("[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: ")
            .size(),
        1u);
    // Fed after both failures; its arrival shows that the exporter is still working.
    auto page = CountersPage();
    driver_->exporter().OnDataPage(page->page(), &record_);
    EXPECT_TRUE(recorder_->WaitCount("/data/", 1));
}

// The build's client sends nothing and says so: no side file or page is
// reported sent, each failure is logged as one.
TEST_F(ExporterSideFilesTest, TheBuildsClientSendsNothingAndNothingIsReportedSent)
{
    // These clients replace the recorder's, so the log is the only evidence the test has.
    Start({{"http-exporter-labels-file-path", dir_ + "/top.labels"},
           {"http-exporter-ibnetdiscover-file-path", dir_ + "/fabric.topo"}},
          zur::exporter::ShippedClientFactory());
    EXPECT_TRUE(CapturedLog::matching("Successfully sent").empty());
    // Taken from the client itself, so the expected lines follow its wording.
    const std::string unavailable = zur::http::Client::kUnavailable;
    EXPECT_EQ(
        CapturedLog::count("[Pagora exporter] Failed to send labels file to binary receiver: " + unavailable),
        1u);
    EXPECT_EQ(CapturedLog::count("[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: " +
                                 unavailable),
              1u);
    auto page = CountersPage();
    driver_->exporter().OnDataPage(page->page(), &record_);
    // The page is sent after OnDataPage has returned and there is no recorder to wait on, so the
    // log is polled. The steady clock keeps the 20 second limit independent of changes to the
    // system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string failed = "[Pagora exporter] Failed to send binary data to receiver: " + unavailable;
    while (CapturedLog::count(failed) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(CapturedLog::count(failed), 1u);
    EXPECT_TRUE(CapturedLog::matching("Successfully sent").empty());
    // The feature said once, when it started, that it will get no answers.
    EXPECT_EQ(CapturedLog::count("[http] This build sends no HTTP requests: page forwarding over HTTP "
                                 "(turned on by http-exporter-endpoint) will get no answers"),
              1u);
}

// Repeats the start-up case over a real TCP connection, with the Python fixture reporting what it
// received.
TEST_F(ExporterSideFilesTest, TheReceiverFixtureGetsBothFilesOverTcp)
{
    zur::test::PythonFixtureProcess receiver(ZUR_TEST_SOURCE_DIR "/tests/pagora/binary_receiver.py", {});
    ASSERT_NE(receiver.port(), 0);
    Start(
        {{"http-exporter-labels-file-path", dir_ + "/top.labels"},
         {"http-exporter-generate-ibnetdiscover-runtime", "1"}},
        [] { return std::make_unique<zur::test::BeastClient>(); },
        "http://127.0.0.1:" + std::to_string(receiver.port()));
    const auto records = receiver.WaitRecords(2);
    ASSERT_EQ(records.size(), 2u);
    const std::string labels = "rack=1\nrow=2";
    EXPECT_EQ(records[0]["path"], "/labels/top.labels");
    EXPECT_EQ(records[0]["length"], labels.size());
    // The receiver reports a checksum and not the body, so the same CRC-32 is computed here over
    // the expected text, starting from 0.
    EXPECT_EQ(records[0]["crc"],
              crc32(0, reinterpret_cast<const Bytef*>(labels.data()), static_cast<uInt>(labels.size())));
    EXPECT_EQ(records[1]["path"], "/ibnetdiscover/ibnetdiscover." + PagoraSideFiles::GetHostname());
    // The generated text is not fixed here, so it only has to be non-empty.
    EXPECT_GT(records[1]["length"].get<size_t>(), 0u);
    for (const auto& r : records) {
        // Headers come as name and value pairs in no assumed position, so one matching pair
        // anywhere is enough.
        bool text_plain = false;
        for (const auto& h : r["headers"])
            text_plain |= h[0] == "Content-Type" && h[1] == "text/plain";
        EXPECT_TRUE(text_plain) << r.dump();
    }
}

} // namespace
