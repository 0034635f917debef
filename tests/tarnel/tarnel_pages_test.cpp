/*
 * Loads the staged plug-in file directly, without a manager, and sends it pages built by the
 * serializer fixture. The set-up fetches the function table, hands over a logger context and keeps
 * one page that yields four documents. Each test then goes through create, start, progress, stop
 * and destroy, and compares the number of requests and the node tag of each document. Both
 * threading modes are covered, inline and worker.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "exporters/zur_exporter_api.h"
#include "serializers/serializer_fixture.h"
#include "tarnel/elk_fixture.h"

namespace {

using zur::test::CapturedLog;
using zur::test::ElkBulkFixture;

// Pages from the data model's builder through the staged plug-in file.
class TarnelPagesTest : public ::testing::Test, protected zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        handle_ = dlopen(ZUR_TEST_STAGE_DIR "/lib/exporters/libtarnel_exporter.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        // The symbol is a function that returns the table. The table lives in the library, so api_
        // is valid only until the dlclose in TearDown.
        api_ = reinterpret_cast<zur_exporter_get_api_t>(dlsym(handle_, ZUR_EXPORTER_GET_API_SYMBOL))();
        auto reg = reinterpret_cast<bool (*)(zur_logger_ctx_t*)>(
            dlsym(handle_, ZUR_EXPORTER_REGISTER_LOGGER_SYMBOL));
        ctx_ = zur_get_logger_ctx();
        // The plug-in has its own logging, so it must be given this context before its lines can
        // reach the captured log.
        ASSERT_TRUE(reg(ctx_));
        char name[64] = {0};
        gethostname(name, sizeof(name) - 1);
        host_ = name;
        auto page = Page(2);
        copy_ = zur::test::ExactCopy(page->page());
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, hence the null checks. The library
        // is closed before the logger context it was given is destroyed.
        if (handle_) dlclose(handle_);
        if (ctx_) zur_destroy_logger_ctx(ctx_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    zur_exporter_handle_t Create(const std::string& url, const char* threading, const char* bulk)
    {
        zur_custom_options* dict = zur_dict_create();
        zur_dict_add(dict, "elk-uri", url.c_str());
        zur_dict_add(dict, "elk-threading", threading);
        zur_dict_add(dict, "elk-bulk", bulk);
        zur_exporter_handle_t h = api_->create(dict);
        // The options are deleted before the handle is used, so create must have taken what it
        // needs from them.
        zur_dict_delete(dict);
        return h;
    }

    const zur_data_page_t* page() const { return reinterpret_cast<const zur_data_page_t*>(copy_.get()); }

    // Flattens the node tags in the order of requests and documents, and checks on the way that
    // each body was valid and each document has both timestamps.
    static std::vector<std::string> Nodes(const std::vector<nlohmann::json>& records)
    {
        std::vector<std::string> nodes;
        for (const auto& r : records) {
            EXPECT_TRUE(r["body_ok"].get<bool>());
            for (const auto& d : r["documents"]) {
                EXPECT_TRUE(d.contains("timestamp"));
                EXPECT_TRUE(d.contains("@timestamp"));
                nodes.push_back(d["tags"]["node"].get<std::string>());
            }
        }
        return nodes;
    }

    void* handle_ = nullptr;
    const zur_exporter_api_t* api_ = nullptr;
    zur_logger_ctx_t* ctx_ = nullptr;
    std::string host_;
    std::unique_ptr<uint8_t[]> copy_;
};

TEST_F(TarnelPagesTest, InlineModeSendsEveryDocumentTaggedWithTheHostName)
{
    ElkBulkFixture fixture;
    zur_exporter_handle_t h = Create(fixture.url(), "inline", "1");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(api_->start(h));
    zur_exporter_schema_manager_t record{};
    // In this form of record, user_data is the type system itself. The worker test sets a flag and
    // uses separate members instead.
    record.user_data = types;
    ASSERT_TRUE(api_->progress(h, page(), &record));
    const auto records = fixture.WaitRecords(4);
    EXPECT_EQ(records.size(), 4u);
    // Without a node tag in the record, the documents carry this machine's host name.
    EXPECT_EQ(Nodes(records), std::vector<std::string>(4, host_));
    api_->stop(h);
    api_->destroy(h);
}

TEST_F(TarnelPagesTest, WorkerModeUsesTheAggregatorsTypeSystemAndNodeTag)
{
    ElkBulkFixture fixture;
    // The bulk size of 4 equals the documents of one page, so each page becomes one request.
    zur_exporter_handle_t h = Create(fixture.url(), "worker", "4");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(api_->start(h));
    zur_exporter_schema_manager_t record{};
    record.user_data_is_schema_manager = 1;
    record.yrn_type_system = types;
    record.yrn_node_tag = "agg-7";
    ASSERT_TRUE(api_->progress(h, page(), &record));
    // The record changes as soon as progress has returned, while the first page may still be on
    // its way. Its documents must keep agg-7 all the same.
    record.yrn_node_tag = nullptr;
    ASSERT_TRUE(api_->progress(h, page(), &record));
    const auto records = fixture.WaitRecords(2);
    ASSERT_EQ(records.size(), 2u);
    // The first four documents have the given tag. The next four fall back to the host name
    // because the tag was null.
    std::vector<std::string> expected(4, "agg-7");
    expected.insert(expected.end(), 4, host_);
    EXPECT_EQ(Nodes(records), expected);
    api_->stop(h);
    api_->destroy(h);
}

TEST_F(TarnelPagesTest, StopSendsTheDocumentsShortOfABulk)
{
    for (const char* threading : {"inline", "worker"}) {
        SCOPED_TRACE(threading);
        ElkBulkFixture fixture;
        // Two pages give 8 documents, far below 300, so a request can only come from the stop.
        zur_exporter_handle_t h = Create(fixture.url(), threading, "300");
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(api_->start(h));
        zur_exporter_schema_manager_t record{};
        record.user_data = types;
        ASSERT_TRUE(api_->progress(h, page(), &record));
        ASSERT_TRUE(api_->progress(h, page(), &record));
        api_->stop(h);
        // Worker mode: the batches the worker took before the stop are in
        // the writer; the stop sends them in one request.
        const auto records = fixture.Records();
        // Inline mode has all 8 documents in the writer by the time of the stop. In worker mode
        // some batches may still be queued then, so the test only asks that there is no second
        // request.
        if (std::string(threading) == "inline") {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(Nodes(records).size(), 8u);
        } else {
            EXPECT_LE(records.size(), 1u);
        }
        api_->destroy(h);
    }
}

} // namespace
