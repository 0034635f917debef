#include "exporters/pagora/zur_pagora_side_files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/program_options/parsers.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/zur_env.h"
#include "common/zur_external_command.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"

namespace zur::exporter {

namespace fs = std::filesystem;

namespace {

constexpr const char kIncludeMarker[] = "#include:";
constexpr const char kSavedTopologyFile[] = "/var/log/fabsweep2.ibnetdiscover";
constexpr const char kDefaultTool[] = "/opt/korvex/zelt/bin/fabsweep";
constexpr const char kToolVariable[] = "ZUR_HTTP_EXPORTER_FABSWEEP_EXE";
constexpr const char kFlagsVariable[] = "ZUR_HTTP_EXPORTER_FABSWEEP_FLAGS";
constexpr const char* kToolOutputNames[] = {"fabsweep2.ibnetdiscover", "fabsweep.ibnetdiscover"};

// Any kind of file system entry; an entry we may not even look at counts
// as absent.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

// The last path component, or `fallback` when the path ends in a separator.
std::string FileNameOf(const std::string& path, const char* fallback)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? fallback : name;
}

std::string Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// A relative include is taken from the including file's folder.
std::string ResolveInclude(const std::string& including, const std::string& name)
{
    if (name[0] == '/') return name;
    const size_t slash = including.rfind('/');
    if (slash == std::string::npos) return name;
    return including.substr(0, slash + 1) + name;
}

bool IsNonEmptyRegularFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size != 0;
}

} // namespace

PagoraSideFiles::PagoraSideFiles(std::string endpoint, std::string labels_path, std::string topology_path,
                                 bool generate_topology, PostFn post)
    : endpoint_(std::move(endpoint)), labels_path_(std::move(labels_path)),
      topology_path_(std::move(topology_path)), generate_topology_(generate_topology), post_(std::move(post))
{
}

PagoraSideFiles::~PagoraSideFiles()
{
    CleanupTemporaryDirectories();
}

void PagoraSideFiles::SendLabelsFileToBinaryReceiver(const std::string& path)
{
    try {
        if (path.empty()) {
            zur_log_debug("[Pagora exporter] Labels file path is empty. Skipping.");
            return;
        }
        if (!Exists(path)) {
            zur_log_warning("[Pagora exporter] Labels file does not exist: %s", path.c_str());
            return;
        }
        const std::string text = FlattenRecursiveLabelsFile(path);
        if (text.empty()) {
            zur_log_warning("[Pagora exporter] Labels file is empty after flattening: %s", path.c_str());
            return;
        }
        const std::string url = endpoint_ + "/labels/" + FileNameOf(path, "labels_file");
        const std::string response = post_(url, text, "text/plain");
        zur_log_debug("[Pagora exporter] Labels file HTTP response: %s", response.c_str());
        zur_log_info("[Pagora exporter] Successfully sent flattened labels file to binary receiver: %s "
                     "(size: %zu bytes)",
                     path.c_str(), text.size());
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Failed to send labels file to binary receiver: %s", e.what());
    } catch (...) {
        zur_log_error("[Pagora exporter] Failed to send labels file to binary receiver: %s", "unknown error");
    }
}

std::string PagoraSideFiles::FlattenRecursiveLabelsFile(const std::string& path)
{
    zur_log_info("[Pagora exporter] Flattening recursive labels file: %s", path.c_str());
    std::set<std::string> visited;
    const std::vector<std::string> lines = ProcessLabelsFileRecursively(path, visited, 0);
    if (lines.empty()) {
        zur_log_warning("[Pagora exporter] No content found in labels file after flattening: %s",
                        path.c_str());
        return {};
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::vector<std::string> PagoraSideFiles::ProcessLabelsFileRecursively(const std::string& path,
                                                                       std::set<std::string>& visited,
                                                                       int depth)
{
    if (depth > kMaxIncludeDepth) {
        zur_log_error("[Pagora exporter] Maximum recursion depth (%d) exceeded for file: %s",
                      kMaxIncludeDepth, path.c_str());
        return {};
    }
    if (visited.count(path) != 0) {
        zur_log_warning("[Pagora exporter] Circular include detected for %s (depth: %d)", path.c_str(),
                        depth);
        return {};
    }
    if (!Exists(path)) {
        zur_log_warning("[Pagora exporter] Include file not found: %s (depth: %d)", path.c_str(), depth);
        return {};
    }
    visited.insert(path);
    zur_log_debug("[Pagora exporter] Processing labels file: %s (depth: %d)", path.c_str(), depth);

    std::ifstream in(path);
    if (!in.is_open()) {
        zur_log_error("[Pagora exporter] Failed to open labels file: %s", path.c_str());
        return {};
    }
    std::vector<std::string> lines;
    try {
        // A read error (a folder, an I/O failure) throws instead of looking
        // like the end of the file.
        in.exceptions(std::ios::badbit);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.compare(0, sizeof kIncludeMarker - 1, kIncludeMarker) != 0) {
                lines.push_back(std::move(line));
                continue;
            }
            const std::string name = Trim(std::string_view(line).substr(sizeof kIncludeMarker - 1));
            if (name.empty()) continue;
            const std::string resolved = ResolveInclude(path, name);
            zur_log_debug("[Pagora exporter] Including file: %s (resolved: %s, depth: %d)", name.c_str(),
                          resolved.c_str(), depth);
            std::vector<std::string> included = ProcessLabelsFileRecursively(resolved, visited, depth + 1);
            lines.insert(lines.end(), std::make_move_iterator(included.begin()),
                         std::make_move_iterator(included.end()));
        }
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Error processing labels file %s: %s", path.c_str(), e.what());
        return {};
    }
    return lines;
}

void PagoraSideFiles::SendIBNetDiscoverFileIfConfigured()
{
    try {
        std::string chosen;
        if (!topology_path_.empty()) {
            zur_log_info("[Pagora exporter] Using user-provided ibnetdiscover file: %s",
                         topology_path_.c_str());
            chosen = topology_path_;
        } else if (generate_topology_) {
            const std::string saved = common::PlatformPath::of(kSavedTopologyFile);
            if (Exists(saved)) {
                zur_log_info("[Pagora exporter] Found saved ibnetdiscover file at default location: %s",
                             saved.c_str());
                chosen = saved;
            } else {
                zur_log_info(
                    "[Pagora exporter] No saved ibnetdiscover file found at %s, generating at runtime",
                    saved.c_str());
                chosen = GenerateIBnetdiscoverFile();
                if (!chosen.empty())
                    zur_log_info("[Pagora exporter] Generated ibnetdiscover file: %s", chosen.c_str());
                else
                    zur_log_warning("[Pagora exporter] Failed to generate ibnetdiscover file at runtime");
            }
        } else {
            zur_log_info(
                "[Pagora exporter] No ibnetdiscover file path provided and runtime generation is disabled");
        }
        if (!chosen.empty()) {
            zur_log_info("[Pagora exporter] Sending ibnetdiscover file to receiver: %s", chosen.c_str());
            SendIBNetDiscoverFileToBinaryReceiver(chosen);
        }
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: %s", e.what());
    }
}

std::string PagoraSideFiles::EnsureTemporaryFolder()
{
    if (!temporary_folder_.empty()) {
        // Reused only while it is still our own folder; otherwise a new one.
        struct stat st;
        if (lstat(temporary_folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            return temporary_folder_;
        temporary_folder_.clear();
    }
    // A fresh folder only we can enter (mode 0700): a folder planted under a
    // guessable name by another user is never used.
    std::string pattern = "/tmp/ibnetdiscover_" + std::to_string(getpid()) + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        const int error = errno;
        zur_log_error("[Pagora exporter] Failed to create temporary directory %s: %s", pattern.c_str(),
                      strerror(error));
        return {};
    }
    temporary_folder_ = name.data();
    return temporary_folder_;
}

std::string PagoraSideFiles::GenerateIBnetdiscoverFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string folder = EnsureTemporaryFolder();
    if (folder.empty()) return {};
    if (!ExecuteFabsweepCommand(folder)) {
        zur_log_error("[Pagora exporter] Failed to execute fabsweep command");
        return {};
    }
    std::string result = FindGeneratedIBnetdiscoverFile(folder);
    if (result.empty()) {
        zur_log_error("[Pagora exporter] No ibnetdiscover file found in %s", folder.c_str());
        return {};
    }
    const std::string renamed = folder + "/" + "ibnetdiscover." + GetHostname();
    std::error_code ec;
    fs::rename(result, renamed, ec);
    if (!ec) {
        zur_log_info("[Pagora exporter] Renamed ibnetdiscover file to include hostname: %s", renamed.c_str());
        result = renamed;
    } else {
        zur_log_warning("[Pagora exporter] Failed to rename ibnetdiscover file to include hostname: %s",
                        ec.message().c_str());
    }
    zur_log_info("[Pagora exporter] Successfully generated ibnetdiscover file: %s", result.c_str());
    return result;
}

bool PagoraSideFiles::ExecuteFabsweepCommand(const std::string& output_folder)
{
    // Read by these exact names, never through the option lookup.
    const char* tool_value = zur_getenv_plain(kToolVariable);
    const std::string tool = tool_value ? std::string(tool_value) : common::PlatformPath::of(kDefaultTool);
    if (!Exists(tool))
        zur_log_warning("[Pagora exporter] fabsweep executable not found at: %s", tool.c_str());

    const char* flags_value = zur_getenv_plain(kFlagsVariable);
    const std::string flags = flags_value ? std::string(flags_value) : std::string();
    std::string extra_flags;
    if (!flags.empty()) {
        extra_flags = " " + flags;
        zur_log_info("[Pagora exporter] Using additional fabsweep flags from environment: %s",
                     extra_flags.c_str());
    }
    const std::string command = tool + " --discovery_only --output_path " + output_folder + extra_flags;
    zur_log_info("[Pagora exporter] Executing fabsweep command: %s", command.c_str());

    // The same words as an argument list, with no shell: quotes and
    // backslashes of the flags group words, and nothing else is interpreted.
    std::vector<std::string> argv = {
        "env", "-i", "timeout", "300", tool, "--discovery_only", "--output_path", output_folder};
    if (!flags.empty()) {
        try {
            for (auto& word : boost::program_options::split_unix(flags))
                argv.push_back(std::move(word));
        } catch (const std::exception& e) {
            zur_log_error("[Pagora exporter] Invalid fabsweep flags in %s: %s", kFlagsVariable, e.what());
            return false;
        }
    }
    const int status = external::CommandRunner().run(argv);
    if (status != 0) {
        // The wait status as it came back, not decoded (exit code 3 is 768).
        zur_log_error("[Pagora exporter] fabsweep command failed with exit code: %d", status);
        return false;
    }
    zur_log_info("[Pagora exporter] fabsweep command completed successfully");
    return true;
}

std::string PagoraSideFiles::FindGeneratedIBnetdiscoverFile(const std::string& folder)
{
    for (const char* name : kToolOutputNames) {
        const std::string candidate = folder + "/" + name;
        if (IsNonEmptyRegularFile(candidate)) return candidate;
    }
    try {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ibnetdiscover" && IsNonEmptyRegularFile(entry.path()))
                return entry.path().string();
        }
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Error searching for ibnetdiscover files: %s", e.what());
    }
    return {};
}

void PagoraSideFiles::SendIBNetDiscoverFileToBinaryReceiver(const std::string& path)
{
    try {
        if (path.empty()) {
            zur_log_debug("[Pagora exporter] IBNetDiscover file path is empty. Skipping.");
            return;
        }
        if (!Exists(path)) {
            zur_log_warning("[Pagora exporter] IBNetDiscover file does not exist: %s", path.c_str());
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            zur_log_error("[Pagora exporter] Failed to open IBNetDiscover file: %s", path.c_str());
            return;
        }
        std::string body;
        char chunk[64 * 1024];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            body.append(chunk, static_cast<size_t>(in.gcount()));
        if (in.bad()) {
            zur_log_error("[Pagora exporter] Error reading IBNetDiscover file: %s", path.c_str());
            return;
        }
        if (body.empty()) {
            zur_log_warning("[Pagora exporter] IBNetDiscover file is empty: %s", path.c_str());
            return;
        }
        const std::string url = endpoint_ + "/ibnetdiscover/" + FileNameOf(path, "ibnetdiscover_file");
        const std::string response = post_(url, body, "text/plain");
        zur_log_debug("[Pagora exporter] IBNetDiscover file HTTP response: %s", response.c_str());
        zur_log_info(
            "[Pagora exporter] Successfully sent IBNetDiscover file to binary receiver: %s (size: %zu bytes)",
            path.c_str(), body.size());
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: %s", e.what());
    } catch (...) {
        zur_log_error("[Pagora exporter] Failed to send IBNetDiscover file to binary receiver: %s",
                      "unknown error");
    }
}

void PagoraSideFiles::CleanupTemporaryDirectories()
{
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (temporary_folder_.empty()) return;
        const std::string folder = std::exchange(temporary_folder_, std::string());
        if (!Exists(folder)) return;
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec)
            zur_log_warning("[Pagora exporter] Failed to cleanup temporary directory %s: %s", folder.c_str(),
                            ec.message().c_str());
        else
            zur_log_info("[Pagora exporter] Cleaned up temporary directory: %s", folder.c_str());
    } catch (...) {
        // Called from the destructor: nothing may leave.
    }
}

std::string PagoraSideFiles::TemporaryFolder() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return temporary_folder_;
}

std::string PagoraSideFiles::SanitizeHostname(std::string_view name)
{
    std::string safe(name);
    for (char& c : safe) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.') c = '_';
    }
    return safe;
}

std::string PagoraSideFiles::GetHostname()
{
    char buffer[256];
    if (gethostname(buffer, sizeof buffer) != 0) {
        zur_log_warning("[Pagora exporter] Failed to get hostname, using 'unknown'");
        return "unknown";
    }
    buffer[sizeof buffer - 1] = '\0';
    const std::string safe = SanitizeHostname(buffer);
    if (safe.empty()) {
        zur_log_warning("[Pagora exporter] Hostname is empty after sanitization, using 'unknown'");
        return "unknown";
    }
    return safe;
}

} // namespace zur::exporter
