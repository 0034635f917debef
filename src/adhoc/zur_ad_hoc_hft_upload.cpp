// HFT counter-set files uploaded into the configs directory.

#include <filesystem>
#include <map>
#include <stdexcept>

#include "adhoc/zur_ad_hoc_operations.h"
#include "common/zur_file_replace.h"
#include "common/zur_json.h"
#include "common/zur_log.h"

namespace fs = std::filesystem;

namespace zur::ad_hoc_op {

namespace {

// Checks uploaded counter-set text and stores it as a .yml file in the configs directory. Two
// entry points feed the same final steps: one builds the text from a JSON object of counter names
// and ids, the other takes the text as uploaded. Both check the file name first, then the content,
// and touch the disk only once everything has passed. Helpers report a problem by throwing; the
// entry points catch it, fill the message and return false.
constexpr size_t kMaxNameLength = 255;
// An upper limit that is itself allowed: content of exactly 1048576 bytes passes, one byte more is
// refused.
constexpr size_t kMaxContentSize = 1048576;

// Explicit ranges keep the result independent of the locale. Taking an unsigned char makes bytes
// of 128 and above compare as large values, so every byte of a UTF-8 multi-byte character is
// refused.
bool NameCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool HexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts everything NameCharacter does, plus tab, space, '#', ',' and ':'. Quotes, braces,
// slashes and carriage returns are refused, so a file with CRLF line ends fails. A newline never
// gets here because the caller splits on it.
bool YamlCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '\t' || c == ' ' || c == '#' || c == ',' || c == '-' || c == '.' || c == ':';
}

void validate_hft_counterset_filename(const std::string& name)
{
    if (name.empty()) {
        zur_log_error("[HFT Counterset Upload] Filename cannot be empty");
        throw std::invalid_argument("Filename cannot be empty");
    }
    if (name.size() > kMaxNameLength) {
        // The cast matches %d: a size_t passed through variable arguments would not.
        zur_log_error("[HFT Counterset Upload] Filename exceeds maximum length of %d characters",
                      static_cast<int>(kMaxNameLength));
        throw std::invalid_argument("Filename exceeds maximum length");
    }
    // The character loop below permits dots, so only this test stops "..". It matches anywhere in
    // the name: "a..b" is refused too.
    if (name.find("..") != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        zur_log_error("[HFT Counterset Upload] Invalid filename. Path traversal not allowed: %s",
                      name.c_str());
        throw std::invalid_argument("Invalid filename. Path traversal not allowed");
    }
    for (unsigned char c : name)
        if (!NameCharacter(c)) {
            zur_log_error(
                "[HFT Counterset Upload] Invalid filename. Must contain only alphanumeric characters, "
                "underscores, hyphens, and dots: %s",
                name.c_str());
            throw std::invalid_argument(
                "Invalid filename. Must contain only alphanumeric characters, underscores, "
                "hyphens, and dots");
        }
}

// Checks line by line so that the log can quote the offending line. Empty text passes here, which
// is why the file upload tests for emptiness itself.
void validate_yaml_content(const std::string& text)
{
    size_t start = 0;
    // The comparison includes equality so that the piece after a last newline is visited as well.
    // For "a\n" the starts are 0 and 2, the second giving an empty line; start then becomes 3 and
    // the loop ends. substr accepts a start equal to the size.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (unsigned char c : line)
            if (!YamlCharacter(c)) {
                zur_log_error("[HFT Counterset Upload] Invalid character in yaml content: '%c' in line: '%s'",
                              c, line.c_str());
                throw std::invalid_argument("Invalid character in yaml content");
            }
        start = end + 1;
    }
}

// Each failed test logs its own reason and clears the flag; the shared block at the end then logs
// the name and throws, so callers see one exception text for all three cases.
void ValidateCounterName(const std::string& name)
{
    bool valid = true;
    if (name.empty()) {
        zur_log_error("[HFT Counterset Upload] Counter name cannot be empty");
        valid = false;
    } else if (name.size() > kMaxNameLength) {
        zur_log_error("[HFT Counterset Upload] Counter name exceeds maximum length of %d characters",
                      static_cast<int>(kMaxNameLength));
        valid = false;
    } else {
        for (unsigned char c : name)
            if (!NameCharacter(c)) {
                zur_log_error("[HFT Counterset Upload] Invalid counter name. Must contain only alphanumeric "
                              "characters, underscores, hyphens, and dots: %s",
                              name.c_str());
                valid = false;
                break;
            }
    }
    if (!valid) {
        zur_log_error("[HFT Counterset Upload] Invalid counter name: %s", name.c_str());
        throw std::invalid_argument("Invalid counter name: " + name);
    }
}

void ValidateCounterId(const std::string& id)
{
    // Needs at least one digit after a lower-case "0x": "0x1F" passes, "0x" and "0X1F" do not. The
    // size test also guarantees that index 2 exists.
    bool valid = id.size() > 2 && id.compare(0, 2, "0x") == 0;
    for (size_t i = 2; valid && i < id.size(); ++i)
        valid = HexDigit(static_cast<unsigned char>(id[i]));
    if (!valid) {
        zur_log_error("[HFT Counterset Upload] Invalid hex format for ID: %s", id.c_str());
        throw std::invalid_argument("Invalid hex format for ID: " + id);
    }
}

std::string hft_counterset_file_path(const Context& context, const std::string& name)
{
    // The suffix is added unconditionally, so a name given as "a.yml" is stored as "a.yml.yml".
    return zur::ad_hoc_runner::JoinPath(context.config().configs_dir, name + ".yml");
}

// Replaced whole through a temporary file: a starting collection never
// reads half a file, and a failed write leaves the old one. The temporary
// name does not grow with the target's, so every accepted name fits.
bool write_config_file(const std::string& path, const std::string& text)
{
    const auto result = zur::common::FileReplacer::replaceChecked(path, text, ".hft_upload_");
    if (result.committed) return true;
    // An empty temporary name is reported as a failure to create the file, anything else as a
    // failed write with the error text.
    if (result.temporary.empty())
        zur_log_error("[HFT Counterset Upload] Failed to create config file: %s", path.c_str());
    else
        zur_log_error("[HFT Counterset Upload] Failed to write config file %s: %s", path.c_str(),
                      result.error.c_str());
    return false;
}

void PlaceFile(Context& context, const std::string& name, const std::string& text)
{
    const std::string target = hft_counterset_file_path(context, name);
    // canonical resolves links on both sides, so a configs directory that is itself a link still
    // compares equal. It throws when the directory does not exist; the upload then fails and no
    // directory is made.
    const fs::path configs = fs::canonical(fs::absolute(context.config().configs_dir));
    // Resolves the parent rather than the target, because canonical needs an existing path and a
    // new target is not there yet.
    const fs::path parent = fs::canonical(fs::absolute(fs::path(target).parent_path()));
    if (configs != parent) {
        zur_log_error("[HFT Counterset Upload] Invalid path: %s", target.c_str());
        throw std::invalid_argument("Invalid path: " + target);
    }
    std::error_code error;
    // Must be read before the write, after which the target would exist in any case.
    // symlink_status does not follow links, so a dangling link counts as overridden. The result
    // only feeds the log line.
    const bool overridden = fs::exists(fs::symlink_status(target, error));
    if (!write_config_file(target, text)) throw std::runtime_error("Failed to write config file");
    zur_log_info("[HFT Counterset Upload] HFT counterset saved successfully: %s (overridden: %s)",
                 name.c_str(), overridden ? "true" : "false");
}

} // namespace

bool upload_hft_counterset_from_json(Context& context, const std::string& file_name, const std::string& body,
                                     std::string& message)
{
    try {
        validate_hft_counterset_filename(file_name);
        auto document = zur::json::TryParse(body);
        if (!document) {
            zur_log_error("[HFT Counterset Upload] Failed to parse JSON content");
            throw std::invalid_argument("Failed to parse JSON content");
        }
        if (!document->is_object()) {
            zur_log_error("[HFT Counterset Upload] Failed to get JSON object from content");
            throw std::invalid_argument("Failed to get JSON object from content");
        }
        if (document->empty()) {
            zur_log_error("[HFT Counterset Upload] No counters provided in JSON");
            throw std::invalid_argument("No counters provided in JSON");
        }
        // Ordered by name, so the generated file lists counters alphabetically whatever their
        // order in the JSON.
        std::map<std::string, std::string> counters;
        for (const auto& [name, value] : document->items()) {
            // Has to precede get_ref below, which requires a string value. One bad entry rejects
            // the whole upload, since nothing is written until the loop has finished.
            if (!value.is_string()) {
                zur_log_error("[HFT Counterset Upload] All counter values must be strings in JSON");
                throw std::invalid_argument("All counter values must be strings in JSON");
            }
            const std::string& id = value.get_ref<const std::string&>();
            ValidateCounterName(name);
            ValidateCounterId(id);
            counters[name] = id;
        }
        std::string text = "counters:\n";
        // The entry "tx": "0x1A" becomes "  - id: 0x1A" followed by "    name: tx"; the four
        // spaces line name up with id as keys of one list item.
        for (const auto& [name, id] : counters)
            text += "  - id: " + id + "\n    name: " + name + "\n";
        validate_yaml_content(text);
        PlaceFile(context, file_name, text);
        message = "HFT counterset saved successfully";
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[HFT Counterset Upload] Failed to upload HFT counterset from JSON: %s", e.what());
        // Covers failures from parsing checks through to the write, so the caller gets the reason
        // as text instead of an exception.
        message = std::string("Failed to upload HFT counterset: ") + e.what();
        return false;
    }
}

bool upload_hft_counterset_from_file(Context& context, const HftCountersetFileConfig& config,
                                     std::string& message)
{
    try {
        validate_hft_counterset_filename(config.file_name);
        if (config.file_content.empty()) {
            zur_log_error("[HFT Counterset Upload] File content cannot be empty");
            throw std::invalid_argument("File content cannot be empty");
        }
        // Tested before the character scan, which bounds the text that scan has to walk.
        if (config.file_content.size() > kMaxContentSize) {
            zur_log_error("[HFT Counterset Upload] File size exceeds maximum allowed size of %d bytes",
                          static_cast<int>(kMaxContentSize));
            throw std::invalid_argument("File size exceeds maximum allowed size");
        }
        validate_yaml_content(config.file_content);
        PlaceFile(context, config.file_name, config.file_content);
        message = "HFT counterset saved successfully";
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[HFT Counterset Upload] Failed to upload HFT counterset from file: %s", e.what());
        message = std::string("Failed to upload HFT counterset: ") + e.what();
        return false;
    }
}

} // namespace zur::ad_hoc_op
