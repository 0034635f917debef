#pragma once

// Counter sets over small counters blocks for the Prometheus text tests,
// and the two outside checks of every output: promtool's parser and
// linter, and the Python client's parser reading samples back.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sets/zur_counter_set.h"

namespace zur::test {

// A counters block (or event record) of 256 bytes; values at any offset.
struct Block {
    alignas(8) unsigned char bytes[256] = {'Z', 'U', 'R', 'D'};

    template <typename T> Block& put(size_t offset, const T& value)
    {
        std::memcpy(bytes + offset, &value, sizeof(T));
        return *this;
    }
    Block& text(size_t offset, const char* text, size_t size)
    {
        std::memcpy(bytes + offset, text, size);
        return *this;
    }
    const zur_counters_data_t* data() const { return reinterpret_cast<const zur_counters_data_t*>(bytes); }
};

inline zur::data::Counter MakeCounter(const std::string& name, uint64_t offset, uint32_t type,
                                      zur_counting_type_t counting = ZUR_COUNTING_ABSOLUTE,
                                      uint64_t length = 1)
{
    zur::data::Counter c(name, name, "", offset, length, static_cast<zur_builtin_type_t>(type), counting);
    c.is_hex_ = false;
    return c;
}

inline zur::data::CounterSet MakeSet(const std::string& typeName, std::vector<zur::data::Counter> counters,
                                     std::vector<zur::data::Counter> labels = {})
{
    static thread_local boost::uuids::random_generator generator;
    zur::data::CounterSet set;
    set.type_name_ = typeName;
    set.id_ = generator();
    set.counters_ = std::move(counters);
    set.label_counters_ = std::move(labels);
    return set;
}

inline std::string TempPath(const char* stem)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "_XXXXXX";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd >= 0) close(fd);
    return buffer.data();
}

struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult Run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// promtool parses the text: exit 0 (clean) or 3 (lint remarks only, such
// as missing HELP lines) and no lint failure.
inline ::testing::AssertionResult PromtoolAccepts(const std::string& text)
{
    const std::string path = TempPath("prom_check");
    std::ofstream(path, std::ios::binary) << text;
    const CommandResult r = Run("promtool check metrics < '" + path + "' 2>&1");
    std::remove(path.c_str());
    if ((r.status == 0 || r.status == 3) && r.output.find("error while linting") == std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "promtool exit " << r.status << ": " << r.output << "\n--- text:\n"
           << text;
}

// Runs a Python script (Debian's interpreter) over the text in a file; the
// script's output, or a text starting with "python failed" when it fails.
inline std::string RunPython(const std::string& script, const std::string& text)
{
    const std::string path = TempPath("py_text");
    std::ofstream(path, std::ios::binary) << text;
    const std::string scriptPath = TempPath("py_script");
    std::ofstream(scriptPath) << script;
    const CommandResult r = Run("/usr/bin/python3 '" + scriptPath + "' '" + path + "' 2>&1");
    std::remove(path.c_str());
    std::remove(scriptPath.c_str());
    return r.status == 0 ? r.output : "python failed: " + r.output;
}

// The samples as the Python client reads them, one per line:
// name{label=value,...} value, labels in the order written.
inline std::string PythonSamples(const std::string& text)
{
    return RunPython("import sys\n"
                     "from prometheus_client.parser import text_string_to_metric_families\n"
                     "data = open(sys.argv[1], encoding='utf-8').read()\n"
                     "for f in text_string_to_metric_families(data):\n"
                     "    for s in f.samples:\n"
                     "        labels = ','.join('%s=%s' % (k, v) for k, v in s.labels.items())\n"
                     "        sys.stdout.write('%s{%s} %r\\n' % (s.name, labels, s.value))\n",
                     text);
}

} // namespace zur::test
