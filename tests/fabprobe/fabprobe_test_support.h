/*
 * Turns a list of script lines into decoded records. RunHost writes the script into a Folder,
 * builds a shell command around it and returns exit status and standard output; Records then
 * collects the data files below the same folder, passes them to the reader together with the
 * schema, and groups the result by source id. The two halves share nothing but the folder on disk,
 * so a run must have ended before its records are read, and the Folder object must outlive both.
 */
#pragma once

// Runs the diagnostics tool's stand-in (tests/fakes/fabprobe_host) on the
// staged libzur_fabprobe.so in a folder of its own, and decodes what it
// wrote with the independent Python reader.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fabprobe_test {

inline const std::string kHost = std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/fabprobe_host";
inline const std::string kLibrary = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_fabprobe.so";
inline const std::string kLookups =
    std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/libfabprobe_host_lookups.so";
inline const std::string kSourceDir = ZUR_TEST_SOURCE_DIR;
inline const std::string kReader = kSourceDir + "/tests/fabprobe/fabprobe_records.py";
inline const std::string kNotation = kSourceDir + "/src/fabprobe/export_api/counter_sections.txt";

struct Result {
    // Stays -1 when the command could not be started or did not exit normally.
    int status = -1;
    std::string output;
};

inline Result Run(const std::string& command)
{
    Result r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose, since a child still writing could otherwise
    // block or be cut off.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

// A folder removed with the object.
class Folder {
public:
    Folder()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fabprobe_test_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // Hand the object on by reference: the end of a copy would delete the folder as well.
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The shell command of one run of the host with `env` (on top of a data
// root in `folder`); writes the script file `name`.txt.
inline std::string HostCommand(const Folder& folder, const std::vector<std::string>& script,
                               const std::map<std::string, std::string>& env = {},
                               const std::string& name = "script")
{
    const std::string path = folder.path() + "/" + name + ".txt";
    std::ofstream out(path);
    for (const std::string& line : script)
        out << line << "\n";
    // Closing flushes the script to disk before the command is run.
    out.close();
    std::string command =
        "cd " + Quote(folder.path()) + " && env ZUR_DATA_ROOT=" + Quote(folder.path() + "/data");
    // These follow ZUR_DATA_ROOT on the env command line, so an entry of the same name would
    // replace the default root. Error output is dropped, so tests see standard output only.
    for (const auto& [key, value] : env)
        command += " " + key + "=" + Quote(value);
    return command + " " + Quote(kHost) + " " + Quote(kLibrary) + " " + Quote(path) + " 2>/dev/null";
}

inline Result RunHost(const Folder& folder, const std::vector<std::string>& script,
                      const std::map<std::string, std::string>& env = {}, const std::string& name = "script")
{
    return Run(HostCommand(folder, script, env, name));
}

inline std::vector<std::string> Files(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().string().ends_with(suffix))
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting lets two listings be compared and fixes the order in
    // which records are joined.
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string SchemaFile(const Folder& folder)
{
    const auto files = Files(folder.path() + "/data/schema", ".json");
    // Exactly one schema is expected; none or several give an empty path.
    return files.size() == 1 ? files[0] : std::string();
}

// Records per source id, in file order: [{"timestamp":..., "values":{...}}].
inline std::map<std::string, nlohmann::json> Records(const Folder& folder, const std::string& names)
{
    std::map<std::string, nlohmann::json> bySource;
    const auto files = Files(folder.path() + "/data", ".bin");
    if (files.empty()) return bySource;
    std::string command = "/usr/bin/python3 " + Quote(kReader) + " " + Quote(SchemaFile(folder));
    for (const std::string& f : files)
        command += " " + Quote(f);
    command += " --names " + Quote(names);
    const Result r = Run(command);
    // A reader failure looks the same as no data, so callers check the size before they look up a
    // source.
    if (r.status != 0) return bySource;
    const nlohmann::json all = nlohmann::json::parse(r.output);
    for (const std::string& f : files) {
        const nlohmann::json& file = all.at(f);
        nlohmann::json& list = bySource[file.at("source_id").get<std::string>()];
        // A new key starts as null; the array makes a source without records an empty list.
        // Several files of one source are joined in path order.
        if (list.is_null()) list = nlohmann::json::array();
        for (const auto& record : file.at("records"))
            list.push_back(record);
    }
    return bySource;
}

inline size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    // Goes on behind each hit, so overlapping hits count once. The needle must not be empty, or
    // the search would not advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace fabprobe_test
