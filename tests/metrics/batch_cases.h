/*
 * Runs the encoder script once, turns each line of JSON it prints into a case, and keeps the cases
 * in a static vector for the rest of the process. The lookup by name goes through that same
 * vector, so the first use of either function pays for the script run. A script that cannot start
 * or exits with an error throws instead of giving a short list.
 */
#pragma once

// Metrics batches written by the independent Python encoder
// (tests/metrics/metrics_batch_tool.py) with the store each one should leave.

#include <cstdio>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zur::test {

struct BatchCase {
    std::string name;
    std::string mode;
    std::vector<uint8_t> bytes;
    std::optional<std::string> error;
    // The whole row, including the fields copied above.
    nlohmann::json expected;
};

// Each two digits make one byte, so 0aff gives 10 and 255; a lone last digit is dropped.
inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline const std::vector<BatchCase>& BatchCases()
{
    static const std::vector<BatchCase> cases = [] {
        const std::string command =
            "/usr/bin/python3 " ZUR_TEST_SOURCE_DIR "/tests/metrics/metrics_batch_tool.py cases";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot run the batch encoder");
        std::string text;
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        if (pclose(pipe) != 0) throw std::runtime_error("the batch encoder failed");
        std::vector<BatchCase> loaded;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            const nlohmann::json row = nlohmann::json::parse(text.substr(start, end - start));
            BatchCase c;
            c.name = row["name"];
            c.mode = row["mode"];
            c.bytes = FromHex(row["hex"]);
            if (!row["error"].is_null()) c.error = row["error"].get<std::string>();
            c.expected = row;
            loaded.push_back(std::move(c));
            // Without a final newline end is npos, and npos + 1 would wrap to 0 and parse the text
            // again from its beginning.
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return loaded;
    }();
    return cases;
}

inline const BatchCase& FindBatchCase(const std::string& name)
{
    for (const BatchCase& c : BatchCases())
        if (c.name == name) return c;
    throw std::runtime_error("no batch case " + name);
}

} // namespace zur::test
