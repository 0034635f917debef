#include "data/zur_schema_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_json_parser.h"
#include "common/zur_json_path.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"

namespace zur {

namespace {

using zur::json::Document;

constexpr char kFileNameTemplate[] = "schema_{{id}}.json";
constexpr char kTemporaryPrefix[] = ".schema_tmp.";
constexpr uint32_t kMinVersion = 1u | (4u << 8); // 1.4.0

std::string errorText(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof(buffer));
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void raise(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    const std::string text =
        n < 0 ? std::string("Unknown error (failed to format message)") : std::string(buffer);
    zur_log_error("%s", text.c_str());
    throw std::runtime_error(text);
}

const Document* stringMember(const Document& document, const char* name)
{
    const Document* member = zur::json::Member(document, name);
    return member && member->is_string() ? member : nullptr;
}

const Document* arrayMember(const Document& document, const char* name)
{
    const Document* member = zur::json::Member(document, name);
    return member && member->is_array() ? member : nullptr;
}

bool hasCounterGroups(const Document& counters)
{
    const Document* groups = arrayMember(counters, "counter_groups");
    return groups && !groups->empty();
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string schemaText(const Document& schema, zur::json::Slashes slashes)
{
    return slashes == zur::json::Slashes::kEscaped ? zur::json::CanonicalText(schema)
                                                   : zur::json::PrettyText(schema, slashes);
}

} // namespace

std::string md5(const std::string& text)
{
    char hex[33];
    zur_HexMD5(text.data(), text.size(), hex);
    return hex;
}

std::string string_template(const std::string& text, const std::map<std::string, std::string>& values)
{
    std::string out;
    size_t position = 0;
    while (true) {
        const size_t open = text.find("{{", position);
        if (open == std::string::npos) break;
        const size_t close = text.find("}}", open + 2);
        if (close == std::string::npos) break;
        out.append(text, position, open - position);
        const std::string key = text.substr(open + 2, close - open - 2);
        const auto it = values.find(key);
        if (it != values.end()) {
            out += it->second;
        } else {
            out.append("{{").append(key).append("}}");
        }
        position = close + 2;
    }
    out.append(text, position, std::string::npos);
    return out;
}

bool SchemaWriter::allowEmptyCounterSchema()
{
    static const bool allowed = zur_getenv_bool("ZUR_ALLOW_EMPTY_COUNTER_SCHEMA", false);
    return allowed;
}

std::string SchemaWriter::schemaFilePath(const std::string& id) const
{
    const std::filesystem::path folder = schema_path_.empty()
                                             ? std::filesystem::absolute(data_root_) / "schema"
                                             : std::filesystem::absolute(schema_path_);
    return (folder / string_template(kFileNameTemplate, {{"id", id}})).string();
}

std::string SchemaWriter::ensureFilePathExists(const std::filesystem::path& file) const
{
    const std::filesystem::path parent = file.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent);
        if (!std::filesystem::is_directory(parent)) {
            throw std::runtime_error("Inaccessible data path " + parent.string());
        }
    }
    return file.string();
}

bool SchemaWriter::SaveSchema(const Document& schema)
{
    std::string text;
    try {
        text = zur::json::CanonicalText(schema);
    } catch (const std::exception&) {
        raise("[data] Failed to serialize JSON schema");
    }
    std::string path = md5(text);
    try {
        path = schemaFilePath(path);
        ensureFilePathExists(path);
    } catch (const std::exception& e) {
        if (log_failures_) {
            zur_log_warning("[data] Could not create schema file '%s': %s", path.c_str(), e.what());
            log_failures_ = false;
        }
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool written = fd >= 0 && writeAll(fd, text);
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (log_failures_) {
            zur_log_warning("[data] Could not write schema file '%s': %s", path.c_str(),
                            errorText(error).c_str());
            log_failures_ = false;
        }
        return false;
    }
    log_failures_ = true;
    return true;
}

bool SchemaWriter::onSchema(const Document& document)
{
    if (stringMember(document, "provider_version")) {
        zur_log_info("zur::SchemaWriter::onSchema() identified single event schema.");
        return SaveSchema(document);
    }
    const Document* version = stringMember(document, "version");
    if (!version) raise("[schema writer] missing Telvane schema version");
    const std::string version_text = version->get<std::string>();
    const uint32_t packed = zur_version_from_string(version_text.c_str());
    if (zur_version_compare(packed, kMinVersion) < 0) {
        // The version text is per thread: take a copy before the second call.
        const std::string read = zur_version_to_string(packed);
        const std::string minimum = zur_version_to_string(kMinVersion);
        raise("[schema writer] schema version %s is incompatible with the serializer, the minimal supported "
              "version is %s",
              read.c_str(), minimum.c_str());
    }

    bool ok = true;
    const Document* counters = zur::json::Member(document, "counters_schema");
    const Document* schemas = arrayMember(document, "schemas");
    if (counters) {
        if (hasCounterGroups(*counters) || allowEmptyCounterSchema()) {
            ok = SaveSchema(*counters) && ok;
        } else {
            zur_log_info("[schema writer] Skipping empty counters_schema.");
        }
    }
    if (counters || schemas) {
        if (schemas) {
            for (const Document& schema : *schemas)
                ok = SaveSchema(schema) && ok;
        }
        return ok;
    }
    if (hasCounterGroups(document) || allowEmptyCounterSchema()) return SaveSchema(document);
    raise("[schema writer] schema was not recognized neither as type system nor as counters schema");
}

bool SchemaWriter::onSchema(const std::string& text)
{
    std::optional<Document> document = zur::json::TryParse(text);
    if (!document) {
        zur_log_warning("[schema writer] Could not deserialize schema JSON");
        return false;
    }
    return onSchema(*document);
}

bool SchemaWriter::writeOneFile(const Document& schema, zur::json::Slashes slashes) noexcept
{
    try {
        const std::string text = schemaText(schema, slashes);
        const std::filesystem::path target = schemaFilePath(md5(text));
        const std::filesystem::path folder = target.parent_path();
        if (!folder.empty()) {
            std::error_code error;
            if (!std::filesystem::exists(folder, error)) {
                std::filesystem::create_directories(folder, error);
                if (error) return false;
            }
            if (!std::filesystem::is_directory(folder, error)) return false;
        }
        const zur::common::CheckedReplaceResult result =
            zur::common::FileReplacer::replaceChecked(target.string(), text, kTemporaryPrefix, random_);
        if (result.committed && !result.folder_synced) {
            zur_log_warning("[data] schema '%s' committed but parent-dir fsync failed (durability only)",
                            target.c_str());
        }
        if (result.close_error != 0) {
            zur_log_warning("[data] failed to close temp schema fd: %s",
                            errorText(result.close_error).c_str());
        }
        if (result.unlink_error != 0) {
            zur_log_warning("[data] failed to unlink temp schema '%s': %s", result.temporary.c_str(),
                            errorText(result.unlink_error).c_str());
        }
        return result.committed;
    } catch (...) {
        return false;
    }
}

bool SchemaWriter::saveSchemaChecked(const Document& document, zur::json::Slashes slashes) noexcept
{
    try {
        if (!document.is_object()) return false;
        if (stringMember(document, "provider_version")) return writeOneFile(document, slashes);
        const Document* version = stringMember(document, "version");
        if (!version) return false;
        const std::string version_text = version->get<std::string>();
        if (zur_version_compare(zur_version_from_string(version_text.c_str()), kMinVersion) < 0) return false;

        const Document* counters = zur::json::Member(document, "counters_schema");
        const Document* schemas = arrayMember(document, "schemas");
        if (!counters && !schemas) {
            if (!hasCounterGroups(document) && !allowEmptyCounterSchema()) return false;
            return writeOneFile(document, slashes);
        }
        size_t written = 0;
        if (counters && (hasCounterGroups(*counters) || allowEmptyCounterSchema())) {
            if (!writeOneFile(*counters, slashes)) return false;
            ++written;
        }
        if (schemas) {
            for (const Document& schema : *schemas) {
                if (!writeOneFile(schema, slashes)) return false;
                ++written;
            }
        }
        return written > 0;
    } catch (...) {
        return false;
    }
}

} // namespace zur
