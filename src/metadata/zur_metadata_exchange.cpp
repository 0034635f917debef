#include <openssl/evp.h>

#include <sstream>
#include <stdexcept>

#include "common/zur_env.h"
#include "common/zur_file_replace.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::data {

namespace {

const char kTag[] = "[metadata storage]";

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Characters outside the alphabet (padding, line breaks) are skipped.
std::string DecodeBase64Lenient(const std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3 / 4 + 1);
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = Base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

std::string JsonString(const std::string& text)
{
    return "\"" + zur::string::escapeJsonString(text) + "\"";
}

} // namespace

void MetadataStorage::setDtConfig(const std::string& address, const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (address == dt_address_ && id == dt_id_) return;
    dt_address_ = address;
    dt_id_ = id;
    zur_log_info("%s Distributed metadata configuration changed: address=%s, id=%s", kTag, address.c_str(),
                 id.c_str());
}

std::string MetadataStorage::getMD5(const std::string& received)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!md5_.empty()) {
        if (md5_ != received) sendMetadata();
        return md5_;
    }
    last_refresh_usec_ = 0;
    last_generation_usec_ = 0;
    refresh_unsafely(&received);
    return md5_;
}

void MetadataStorage::calculateMd5()
{
    if (files_.valuesByKey.empty()) return;
    const std::string text = serializeTxt();
    char md5[33] = {};
    zur_HexMD5(text.data(), text.size(), md5);
    md5_ = md5;
    zur_log_info("Metadata file updated MD5: %s", md5_.c_str());
}

std::string MetadataStorage::serializeBase64() const
{
    const std::string text = serializeTxt();
    if (text.empty()) return {};
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool MetadataStorage::sendMetadata() const
{
    if (dt_address_.empty()) {
        zur_log_warning("%s No address to send for host", kTag);
        return false;
    }
    if (dt_id_.empty()) {
        zur_log_warning("%s No ID to send for host %s", kTag, dt_address_.c_str());
        return false;
    }
    try {
        const std::string labels = serializeBase64();
        if (labels.empty()) {
            zur_log_info("%s No labels to send for host %s", kTag, dt_id_.c_str());
            return true;
        }
        MetadataHttpPost request;
        request.body = "{\"id\":" + JsonString(dt_id_) + ",\"labels\":" + JsonString(labels) + "}";
        request.connect_timeout = 10;
        request.timeout = 30;
        if (const char* proxy = zur_getenv("ZUR_DT_HTTP_CLIENT_PROXY"); proxy && *proxy)
            request.proxy = proxy;
        request.url = "http://" + dt_address_ + "/management/metadata/contents";
        request.content_type = "application/json";
        zur_log_info("%s Sending metadata to %s with payload size: %zu bytes", kTag, request.url.c_str(),
                     request.body.size());
        const std::string response = metadataHttpPost(request);
        if (response.empty()) {
            zur_log_warning("%s Empty response from %s", kTag, dt_address_.c_str());
            return false;
        }
        if (response.find("Error") != std::string::npos) {
            zur_log_error("%s Error from %s: %s", kTag, dt_address_.c_str(), response.c_str());
            return false;
        }
        zur_log_info("%s Response from %s: %s", kTag, dt_address_.c_str(), response.c_str());
        return true;
    } catch (const std::exception& e) {
        zur_log_warning("%s Failed to send metadata to %s: %s", kTag, dt_address_.c_str(), e.what());
        return false;
    }
}

bool MetadataStorage::deserializeBase64(const std::string& labels, const std::string& id)
{
    if (labels.empty()) {
        zur_log_info("%s No labels to deserialize for id %s", kTag, id.c_str());
        return true;
    }
    if (id.empty()) {
        zur_log_error("%s No id to deserialize labels for id %s", kTag, id.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string path;
    if (!GetFilePath(id, path)) {
        zur_log_error("%s Failed to get file path for id %s", kTag, id.c_str());
        return false;
    }
    // Decoded first and replaced whole: a failure leaves the earlier file
    // and runs no merge on a cut one.
    const std::string decoded = DecodeBase64Lenient(labels);
    std::string error;
    if (zur::common::FileReplacer::replace(path, decoded, &error) != zur::common::ReplaceStatus::kOk) {
        zur_log_error("%s Failed to open file for id %s", kTag, id.c_str());
        return false;
    }
    if (!executeMergeCommand(path)) return false;
    last_refresh_usec_ = 0;
    refresh_unsafely(nullptr);
    return true;
}

void MetadataStorage::print(std::ostream& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::map<std::string, std::shared_ptr<MetadataFile>> ordered(files_.valuesByKey.begin(),
                                                                       files_.valuesByKey.end());
    for (const auto& [key, file] : ordered) {
        out << "Type name= " << key << "\nContents:\n";
        if (file) out << *file;
        out << "\n" << std::flush;
    }
}

void MetadataStorage::log() const
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG) || !stack_.current_file_) return;
    std::ostringstream dump;
    dump << *stack_.current_file_;
    zur_log_debug("%s Type name=%s\n Contents:\n%s", kTag, stack_.current_type_names_.str(true).c_str(),
                  dump.str().c_str());
}

} // namespace zur::data
