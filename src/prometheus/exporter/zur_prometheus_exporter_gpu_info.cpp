// The GPU information file (ZUR_PROMETHEUS_GEN_GPU_FILE) served as it is or
// as JSON. Read at every request; nothing is shared.

#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_utf8_text.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

// JSON texts hold UTF-8 only; a file that is not fails the request.
void requireUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    while (left > 0) {
        const size_t n = zur::common::utf8SequenceLength(p, left);
        if (n == 0) throw std::runtime_error("GPU info file is not valid UTF-8");
        p += n;
        left -= n;
    }
}

} // namespace

std::string PrometheusExporter::readGpuInfoFile(const std::string& path) const
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw yrn::http::ErrorNotFound("Failed to open GPU info file: " + path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PrometheusExporter::printGpuInfo(std::ostream& out) const
{
    zur_log_info("received gpu info request");
    if (gpuFilePath_.empty())
        throw yrn::http::ErrorNotFound("ZUR_PROMETHEUS_GEN_GPU_FILE environment variable not set");
    out << readGpuInfoFile(gpuFilePath_);
}

void PrometheusExporter::printJsonGpuInfo(std::ostream& out) const
{
    zur_log_info("received json gpu info request");
    if (gpuFilePath_.empty())
        throw yrn::http::ErrorNotFound("ZUR_PROMETHEUS_GEN_GPU_FILE environment variable not set");
    const std::string text = readGpuInfoFile(gpuFilePath_);
    requireUtf8(text);
    zur::json::Document gpus = zur::json::Document::array();
    for (const std::string& line : zur::string::split(text, '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = zur::string::split(line, '|');
        if (fields.size() < 2) continue;
        zur::json::Document gpu = zur::json::Document::object();
        gpu["guid"] = fields[0];
        // Sorted by name, a repeated name keeping its later value.
        std::map<std::string, std::string> labels;
        for (size_t i = 1; i + 1 < fields.size(); i += 2)
            if (!fields[i].empty() && !fields[i + 1].empty()) labels[fields[i]] = fields[i + 1];
        if (!labels.empty()) {
            zur::json::Document object = zur::json::Document::object();
            for (const auto& [name, value] : labels)
                object[name] = value;
            gpu["labels"] = std::move(object);
        }
        gpus.push_back(std::move(gpu));
    }
    zur::json::Document answer = zur::json::Document::object();
    answer["gpu_info"] = std::move(gpus);
    out << zur::json::CompactText(answer, zur::json::Slashes::kPlain);
}
