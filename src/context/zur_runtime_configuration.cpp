#include "context/zur_runtime_configuration.h"

#include "common/zur_file_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/zur_json_parser.h"
#include "common/zur_json_path.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"

namespace zur::context {

namespace {

using zur::json::Document;

constexpr char kFileTemplate[] = "%s/zur_configuration_%d.json";

} // namespace

RuntimeConfiguration::RuntimeConfiguration(std::string folder, int port, ContentFiller filler)
    : folder_(std::move(folder)), port_(port), filler_(std::move(filler))
{
}

std::optional<std::string> RuntimeConfiguration::FilePath() const
{
    if (!HasFolder()) return std::nullopt;
    try {
        return folder_ + "/zur_configuration_" + std::to_string(port_) + ".json";
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Unable to allocate filename with template '%s' folder '%s' and port %d",
                      kFileTemplate, folder_.c_str(), port_);
        return std::nullopt;
    }
}

std::optional<Document> RuntimeConfiguration::Load() const
{
    const std::optional<std::string> path = FilePath();
    if (!path) return std::nullopt;
    struct stat st;
    if (stat(path->c_str(), &st) != 0) return std::nullopt;
    std::optional<Document> content = zur::json::TryParseFile(*path);
    if (!content) zur_log_error("[context] Unable to parse json in file %s", path->c_str());
    return content;
}

void RuntimeConfiguration::Write(const Document& content) const
{
    const std::optional<std::string> path = FilePath();
    if (!path) return;
    try {
        // Replaced whole through a temporary file: a crash mid-write must
        // not leave a torn file that the next start ignores.
        std::string error;
        if (zur::common::FileReplacer::replace(*path, zur::json::PrettyText(content), &error) !=
            zur::common::ReplaceStatus::kOk)
            zur_log_error("[context] Unable to save configuration in file %s", path->c_str());
    } catch (const std::exception&) {
        zur_log_error("[context] Unable to save configuration in file %s", path->c_str());
    }
}

std::optional<Document> RuntimeConfiguration::BuildContent() const
{
    try {
        Document content = Document::object();
        if (filler_) filler_(content);
        return content;
    } catch (const std::exception&) {
        zur_log_error("[context] failed to initialize JSON root object");
        return std::nullopt;
    }
}

void RuntimeConfiguration::SaveField(const std::string& dotted, Document value)
{
    if (!HasFolder()) {
        zur_log_debug("[context] No runtime folder configured, so runtime configuration will not be updated");
        return;
    }
    // The running state is gathered before the file's mutex is taken: the
    // filler may wait for the loop thread, which may itself be saving.
    std::optional<Document> built = BuildContent();
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Document> content = Load();
    if (!content) content = std::move(built);
    if (!content) {
        zur_log_error("[context] Unable to obtain JSON with runtime configuration");
        return;
    }
    if (!content->is_object()) {
        zur_log_error("[context] failed to get JSON root object");
        return;
    }
    if (!zur::json::DotSet(*content, dotted, std::move(value))) {
        zur_log_error("[plugins] Unable to set field %s", dotted.c_str());
        return;
    }
    Write(*content);
}

void RuntimeConfiguration::SaveBoolean(const std::string& dotted, bool value)
{
    SaveField(dotted, Document(value));
}

void RuntimeConfiguration::SaveString(const std::string& dotted, const std::string& value)
{
    SaveField(dotted, Document(value));
}

void RuntimeConfiguration::SaveActions(Document actions)
{
    SaveField("actions", std::move(actions));
}

void RuntimeConfiguration::SaveAll()
{
    if (!HasFolder()) {
        zur_log_debug("[context] No runtime folder configured, so runtime configuration will not be saved");
        return;
    }
    std::optional<Document> content = BuildContent();
    if (!content) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Write(*content);
}

} // namespace zur::context
