// Remote-provider collections over HTTP: starting one, and paging through
// the blocks of its files.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "common/zur_convert.h"
#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "serializers/zur_prometheus_serializer.h"

namespace {

constexpr const char kStartWhere[] = "processCollectionRequest";
constexpr const char kInternalError[] = "internal error - please check logs";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The parameters of a collection start; the first bad one ends the walk
// with its answer text.
struct StartRequest {
    std::string provider;
    std::optional<uint32_t> iterations;
    std::optional<uint32_t> sampleTimeMs;
};

std::optional<std::string> ReadStartParameters(const yrn::http::Parameters& params,
                                               zur_custom_options* arguments, StartRequest& request)
{
    for (const auto& param : params) {
        const std::string& name = param.name;
        const std::string& value = param.value;
        if (name == "sample_time_ms" || name == "num_iterations") {
            uint32_t number = 0;
            if (!string_to_u32(value.c_str(), &number) || number == 0)
                return "Invalid value of '" + name + "': should be int in (0,2^32), got " + value;
            (name == "sample_time_ms" ? request.sampleTimeMs : request.iterations) = number;
        } else if (name == "provider_name") {
            request.provider = value;
        } else if (StartsWith(name, "arg_")) {
            if (!zur_dict_add(arguments, name.c_str() + 4, value.c_str()))
                return "failed to add " + name + "=" + value;
        } else {
            return "unexpected parameter '" + name + "=" + value + "'";
        }
    }
    return std::nullopt;
}

template <typename T>
T ParseOrThrow(const std::string& value, bool (*parse)(const char*, T*), const std::string& message)
{
    T number{};
    if (!parse(value.c_str(), &number)) throw yrn::http::ErrorBadRequest(message + value);
    return number;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a + std::min(b, std::numeric_limits<uint64_t>::max() - a);
}

std::string RelativeTo(const std::string& path, const std::string& root)
{
    std::error_code error;
    std::filesystem::path relative = std::filesystem::relative(path, root, error);
    if (error || relative.empty()) relative = std::filesystem::path(path).lexically_relative(root);
    return relative.string();
}

} // namespace

void PrometheusExporter::processCollectionRequest(const std::string& target,
                                                  const yrn::http::Parameters& params,
                                                  const std::string& method, const std::string&,
                                                  std::ostream& out)
{
    if (!kmvHandler_->isEnabled()) {
        zur_log_info("cannot process %s %s request - KMV collection handler is not set", target.c_str(),
                     method.c_str());
        return;
    }
    zur_custom_options* arguments = zur_dict_create();
    if (!arguments) {
        zur_log_error("[%s] could not allocate zur_dict_t", kStartWhere);
        out << '\n';
        return;
    }
    std::string answer;
    if (collectionsReadRoot_.empty()) {
        zur_log_error("[%s] %s", kStartWhere, "'kmv_read_root_' unsepcified");
        answer = kInternalError;
    } else {
        StartRequest request;
        if (auto error = ReadStartParameters(params, arguments, request)) {
            zur_log_error("[%s] %s", kStartWhere, error->c_str());
            answer = *error;
        } else if (request.provider.empty()) {
            answer = "'provider_name' unspecified";
        } else if (!request.iterations) {
            answer = "'num_iterations' unspecified";
        } else if (!request.sampleTimeMs) {
            answer = "'sample_time_ms' unspecified";
        } else {
            std::string schemaId;
            uint16_t collectionId = 0;
            bool ran = false;
            {
                std::lock_guard<std::mutex> lock(collectionsMutex_);
                ran = kmvHandler_->runProvider(request.provider, collectionsWriteRoot_, collectionsReadRoot_,
                                               arguments, *request.sampleTimeMs, *request.iterations,
                                               schemaId, collectionId);
            }
            if (ran) {
                answer = "schema_id: " + schemaId + ", collection_id: " + std::to_string(collectionId);
            } else {
                zur_log_error("[%s] %s", kStartWhere, kInternalError);
                answer = kInternalError;
            }
        }
    }
    zur_dict_delete(arguments);
    out << answer << '\n';
}

void PrometheusExporter::processGetCollectionRequest(const std::string&, const yrn::http::Parameters& params,
                                                     zur::prometheus::OutputType type, std::ostream& out)
{
    if (collectionsReadRoot_.empty())
        throw yrn::http::ErrorInternalFailure("'kmv_read_root_' path is unspecified");
    std::optional<uint16_t> collectionId;
    uint64_t first = 0;
    uint64_t wanted = 1;
    for (const auto& param : params) {
        if (param.name == "blocks_num")
            wanted =
                ParseOrThrow<uint64_t>(param.value, string_to_u64, "invalid 'block_num' expecting u64 got: ");
        else if (param.name == "block")
            first = ParseOrThrow<uint64_t>(param.value, string_to_u64, "invalid 'block' expecting u64 got: ");
        else if (param.name == "collection_id")
            collectionId = ParseOrThrow<uint16_t>(param.value, string_to_u16,
                                                  "invalid 'collection_id' expecting u16 got: ");
    }
    if (!collectionId) throw yrn::http::ErrorBadRequest("'collection_id' unspecified");
    const std::string idText = std::to_string(*collectionId);

    std::vector<char> bytes;
    uint64_t delivered = 0;
    bool containsHeader = false;
    std::optional<std::string> path;
    {
        std::lock_guard<std::mutex> lock(collectionsMutex_);
        KMVCollection* collection = kmvHandler_->getCollection(*collectionId);
        if (!collection) throw yrn::http::ErrorBadRequest("collection: " + idText + " not found");
        if (!collection->updateFiles())
            throw yrn::http::ErrorInternalFailure("failed to update collection " + idText);
        if (KMVCollectionFile* file = collection->getFileByBlk(first)) {
            auto stream = file->getBlockPointer(first);
            if (!stream)
                throw yrn::http::ErrorInternalFailure("cannot get file pointer to block: " +
                                                      std::to_string(first) + " file: " + file->getPath());
            // A huge count must not wrap the range's end, and one answer holds
            // at most the cap in whole blocks, so the client pages on from
            // "block" instead of the server buffering the whole range.
            uint64_t end = SaturatingAdd(first, wanted);
            if (file->getBlockRangeSize(first, end) > kMaxCollectionAnswerBytes) {
                const uint64_t header = file->getBlockRangeSize(first, first);
                const uint64_t room =
                    kMaxCollectionAnswerBytes > header ? kMaxCollectionAnswerBytes - header : 0;
                end = SaturatingAdd(
                    first, std::max<uint64_t>(1, room / std::max<uint64_t>(1, file->getBlockSize())));
            }
            bytes.resize(file->getBlockRangeSize(first, end));
            stream->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const size_t got = static_cast<size_t>(stream->gcount());
            if (got < bytes.size() && !stream->eof())
                throw yrn::http::ErrorInternalFailure("read error file: " + file->getPath() +
                                                      " offset: " + std::to_string(got));
            bytes.resize(got);
            delivered = file->getNumOfBlocksInRange(first, end);
            containsHeader = file->hasHeader(first);
            path = RelativeTo(file->getPath(), collectionsReadRoot_);
        }
    }
    auto serializer = constructSerializer(type, alwaysUseLabels_, out);
    if (!serializer) throw yrn::http::ErrorNotImplemented("Unsupported output type");
    // A file that holds the block always gives text, empty or not.
    const char* data = path ? (bytes.empty() ? "" : bytes.data()) : nullptr;
    serializer->serializeGetCollection(first + delivered, path ? path->c_str() : nullptr, data, bytes.size(),
                                       containsHeader);
    serializer->generateOutput();
}
