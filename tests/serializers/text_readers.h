#pragma once

// The outside readers every CSV and JSON output must satisfy: Python's csv
// module (strict) and its json module (strict UTF-8 decoding, NaN and
// Infinity refused).

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "prometheus_fixture.h"

namespace zur::test {

// The rows as Python's csv reader sees them.
inline std::vector<std::vector<std::string>> PythonCsvRows(const std::string& text)
{
    const std::string out =
        RunPython("import csv, json, sys\n"
                  "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
                  "    rows = list(csv.reader(f, strict=True))\n"
                  "sys.stdout.write(json.dumps(rows))\n",
                  text);
    std::vector<std::vector<std::string>> rows;
    std::string error;
    const auto document = zur::json::TryParse(out, &error);
    EXPECT_TRUE(document.has_value()) << out << "\n--- text:\n" << text;
    if (!document) return rows;
    for (const auto& row : *document) {
        rows.emplace_back();
        for (const auto& cell : row)
            rows.back().push_back(cell.get<std::string>());
    }
    return rows;
}

// The text read by Python's json module in strict mode, written back
// compactly with sorted-free member order (ASCII escapes): a refusal gives
// "python failed: ...".
inline std::string PythonJson(const std::string& text)
{
    return RunPython("import json, sys\n"
                     "def refuse(name):\n"
                     "    raise ValueError('constant ' + name)\n"
                     "data = open(sys.argv[1], 'rb').read().decode('utf-8', errors='strict')\n"
                     "value = json.loads(data, parse_constant=refuse)\n"
                     "sys.stdout.write(json.dumps(value, separators=(',', ':')))\n",
                     text);
}

inline ::testing::AssertionResult PythonJsonAccepts(const std::string& text)
{
    const std::string out = PythonJson(text);
    if (out.rfind("python failed", 0) != 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out << "\n--- text:\n" << text;
}

} // namespace zur::test
