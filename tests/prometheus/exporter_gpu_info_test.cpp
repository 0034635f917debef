// The GPU information file served as text and converted to JSON.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/zur_json.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

// Prints the exporter's GPU information from a temporary file whose path is handed over in
// ZUR_PROMETHEUS_GEN_GPU_FILE. Open sets or clears that variable and then creates an exporter,
// Write replaces the file's content, and Json reads it back through the exporter. Rewritten
// content shows up in the next print without a new exporter.
class ExporterGpuInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp fills in the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/gpu_info_XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        close(fd);
        path = pattern;
        Open(path);
    }
    void TearDown() override
    {
        zur_destroy_pt_exporter(handle);
        unsetenv("ZUR_PROMETHEUS_GEN_GPU_FILE");
        unlink(path.c_str());
    }
    void Open(const std::string& file)
    {
        // A test may call Open again after SetUp, so the earlier exporter is destroyed before its
        // handle is overwritten.
        if (handle) zur_destroy_pt_exporter(handle);
        if (file.empty())
            unsetenv("ZUR_PROMETHEUS_GEN_GPU_FILE");
        else
            setenv("ZUR_PROMETHEUS_GEN_GPU_FILE", file.c_str(), 1);
        handle = zur_create_pt_exporter(nullptr);
        ASSERT_NE(handle, nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
    }
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Json()
    {
        std::ostringstream out;
        exporter->printJsonGpuInfo(out);
        return out.str();
    }

    std::string path;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

TEST_F(ExporterGpuInfoTest, LinesBecomeGuidsWithLabels)
{
    // GPU-2 has no separator and gives no entry, while GPU-3|model gives one without labels
    // because its only name has no value.
    const std::pair<std::string, std::string> cases[] = {
        {"GPU-1|model|X|bus|\nGPU-2\n", R"({"gpu_info":[{"guid":"GPU-1","labels":{"model":"X"}}]})"},
        {"GPU-3|model", R"({"gpu_info":[{"guid":"GPU-3"}]})"},
        {"", R"({"gpu_info":[]})"},
        // Blank lines skipped, the later of a repeated name, the unpaired
        // last field ignored, a carriage return kept in the last field.
        {"\n\nG|z|1|a|2|z|3|odd\nH|m|v\r\n",
         "{\"gpu_info\":[{\"guid\":\"G\",\"labels\":{\"a\":\"2\",\"z\":\"3\"}},{\"guid\":\"H\",\"labels\":{"
         "\"m\":\"v\\r\"}}]}"},
        {"G/1|n\"q|v\xc3\xa9", "{\"gpu_info\":[{\"guid\":\"G/1\",\"labels\":{\"n\\\"q\":\"v\xc3\xa9\"}}]}"},
    };
    for (const auto& [file, json] : cases) {
        SCOPED_TRACE(file);
        Write(file);
        EXPECT_EQ(Json(), json);
        EXPECT_TRUE(zur::json::TryParse(Json()).has_value());
        std::ostringstream text;
        exporter->printGpuInfo(text);
        EXPECT_EQ(text.str(), file);
    }
    // The byte 0xff cannot occur in UTF-8, so the JSON form throws instead of writing it.
    Write("G|n|\xff");
    EXPECT_THROW(Json(), std::runtime_error);
}

TEST_F(ExporterGpuInfoTest, MissingSettingOrFile)
{
    unlink(path.c_str());
    std::ostringstream out;
    try {
        exporter->printGpuInfo(out);
        FAIL();
    } catch (const yrn::http::ErrorNotFound& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open GPU info file: " + path);
    }
    Open("");
    try {
        exporter->printJsonGpuInfo(out);
        FAIL();
    } catch (const yrn::http::ErrorNotFound& e) {
        EXPECT_EQ(std::string(e.what()), "ZUR_PROMETHEUS_GEN_GPU_FILE environment variable not set");
    }
    // Both refusals came before anything was written to the stream.
    EXPECT_EQ(out.str(), "");
}

} // namespace
