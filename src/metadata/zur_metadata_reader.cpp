#include "metadata/zur_metadata_reader.h"

#include <sys/stat.h>

#include <boost/url.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_url_display.h"
#include "http/http_client.h"

namespace zur::data {

namespace {

using zur::common::RateLimit;

std::mutex& HttpGetMutex()
{
    static std::mutex mutex;
    return mutex;
}

MetadataHttpGet& HttpGetOverride()
{
    static MetadataHttpGet get;
    return get;
}

std::string ProjectClientGet(const MetadataHttpRequest& request)
{
    zur::http::Client::WarnNothingIsSent("metadata read from a URL",
                                         "a URL in ZUR_METADATA_FILE or metadata-file, or ZUR_QVN_ADDR");
    zur::http::Client client;
    for (const auto& [name, value] : request.headers)
        client.SetHeader(name, value);
    if (!request.user.empty() && !request.password.empty())
        client.WithBasicAuth(request.user, request.password);
    return client.Get(request.url);
}

// Whole seconds of the modification time, following links; errno on failure.
bool ModificationTime(const std::string& path, int64_t& seconds)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    return true;
}

MetadataHttpPostFn& HttpPostOverride()
{
    static MetadataHttpPostFn post;
    return post;
}

} // namespace

void setMetadataHttpPost(MetadataHttpPostFn post)
{
    std::lock_guard<std::mutex> lock(HttpGetMutex());
    HttpPostOverride() = std::move(post);
}

std::string metadataHttpPost(const MetadataHttpPost& request)
{
    MetadataHttpPostFn post;
    {
        std::lock_guard<std::mutex> lock(HttpGetMutex());
        post = HttpPostOverride();
    }
    if (post) return post(request);
    zur::http::Client::WarnNothingIsSent("the posting of metadata to the transfer receiver",
                                         "receiver_ctrl of set_dt_destination");
    zur::http::Client client;
    client.WithConnectTimeout(request.connect_timeout).WithTimeout(request.timeout);
    if (!request.proxy.empty()) client.WithProxy(request.proxy);
    return client.Post(request.url, request.body, request.content_type);
}

void setMetadataHttpGet(MetadataHttpGet get)
{
    std::lock_guard<std::mutex> lock(HttpGetMutex());
    HttpGetOverride() = std::move(get);
}

bool MetadataFileReader::wasUpdated()
{
    if (path.empty()) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[metadata file reader] No metadata file provided");
        status_ = false;
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[metadata file reader] Metadata file %s is not exist.", path.c_str());
        status_ = false;
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[metadata file reader] Metadata file  %s is not regular.", path.c_str());
        status_ = false;
        return false;
    }
    const int64_t time = static_cast<int64_t>(info.st_mtim.tv_sec);
    if (time != lastWriteTime)
        zur_log_debug("[metadata file reader] Last write time of file %s was modified %llu -> %llu",
                      path.c_str(), static_cast<unsigned long long>(lastWriteTime),
                      static_cast<unsigned long long>(time));
    status_ = true;
    return time != lastWriteTime;
}

bool MetadataFileReader::open()
{
    stream.clear();
    stream.open(path, std::ios::in | std::ios::binary);
    return stream.is_open();
}

bool MetadataFileReader::close()
{
    if (stream.is_open()) stream.close();
    int64_t time = 0;
    if (!ModificationTime(path, time)) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[metadata file reader] Unable to get last write time for file %s, reason: %s",
                          path.c_str(), std::strerror(errno));
        return false;
    }
    lastWriteTime = time;
    zur_log_debug("[metadata file reader] Last write time of file %s %llu", path.c_str(),
                  static_cast<unsigned long long>(time));
    return !stream.is_open();
}

MetadataUrlReader::MetadataUrlReader(const std::string& source_) : source(source_)
{
    boost::urls::url parsed = boost::urls::parse_uri(source_).value();
    const std::string userinfo =
        parsed.has_userinfo() ? std::string(parsed.encoded_userinfo()) : std::string();
    const size_t colon = userinfo.find(':');
    if (colon != std::string::npos && userinfo.find(':', colon + 1) == std::string::npos) {
        user = boost::urls::pct_string_view(userinfo.substr(0, colon)).decode();
        password = boost::urls::pct_string_view(userinfo.substr(colon + 1)).decode();
    } else {
        zur_log_debug("[metadata url file] no user info in '%s'.", zur_url_display_form(source).c_str());
    }
    std::vector<boost::urls::param> kept;
    for (const auto& param : parsed.params()) {
        if (param.key == "token") {
            token = param.value;
            continue;
        }
        kept.emplace_back(param.key, param.value, param.has_value);
    }
    parsed.remove_userinfo();
    parsed.remove_query();
    for (const auto& param : kept)
        parsed.params().append(param);
    url = std::string(parsed.buffer());
}

bool MetadataUrlReader::wasUpdated()
{
    if (url.empty()) {
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_DEBUG)) zur_log_debug("[metadata url reader] No url provided");
        status_ = false;
        return false;
    }
    status_ = true;
    return true;
}

std::istream& MetadataUrlReader::read()
{
    buffer.str(std::string());
    buffer.clear();
    MetadataHttpRequest request;
    request.url = url;
    if (!token.empty()) request.headers.emplace_back("Authorization", "Basic " + token);
    request.user = user;
    request.password = password;
    MetadataHttpGet get;
    {
        std::lock_guard<std::mutex> lock(HttpGetMutex());
        get = HttpGetOverride();
    }
    try {
        buffer.str(get ? get(request) : ProjectClientGet(request));
    } catch (const std::exception& e) {
        status_ = false;
        buffer.str(std::string());
        static RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[metadata url reader] Could not read by url %s, reason: %s", url.c_str(),
                            e.what());
    }
    buffer.clear();
    return buffer;
}

std::shared_ptr<MetadataReader> createMetadataReader(const std::string& source)
{
    auto parsed = boost::urls::parse_uri(source);
    if (!parsed) {
        zur_log_info("%s '%s' is not URI. Reason %s. Try to open it like local file.", "[metadata storage]",
                     zur_url_display_form(source).c_str(), parsed.error().message().c_str());
        return std::make_shared<MetadataFileReader>(source);
    }
    const std::string scheme(parsed->scheme());
    if (scheme == "http" || scheme == "https") return std::make_shared<MetadataUrlReader>(source);
    if (scheme == "file") return std::make_shared<MetadataFileReader>(std::string(parsed->encoded_path()));
    return std::make_shared<MetadataFileReader>(source);
}

} // namespace zur::data
