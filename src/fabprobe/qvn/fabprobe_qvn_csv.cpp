#include "fabprobe/qvn/fabprobe_qvn_csv.h"

#include <boost/tokenizer.hpp>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "fabprobe/export_api/fabprobe_env.h"

namespace {

constexpr const char* kTag = "[ExportAPI][QVN_DATA]";

using Tokenizer = boost::tokenizer<boost::escaped_list_separator<char>>;

// Splits one line; false (with the line) when the tokenizer rejects it.
bool SplitLine(std::string_view line, std::vector<std::string>& fields)
{
    fields.clear();
    if (line.empty()) return true;
    // Without quotes or escapes the tokenizer only splits at commas.
    if (line.find('"') == std::string_view::npos && line.find('\\') == std::string_view::npos) {
        for (;;) {
            const size_t comma = line.find(',');
            fields.emplace_back(line.substr(0, comma));
            if (comma == std::string_view::npos) return true;
            line.remove_prefix(comma + 1);
        }
    }
    const std::string text(line);
    try {
        Tokenizer tokens(text, boost::escaped_list_separator<char>('\\', ',', '"'));
        for (const auto& token : tokens)
            fields.push_back(token);
        return true;
    } catch (const boost::escaped_list_error& e) {
        fabprobe::Print("%s [Error] Failed to parse line %s: %s", kTag, text.c_str(), e.what());
        return false;
    }
}

void PrintFields(const std::vector<std::string>& fields)
{
    for (const auto& field : fields)
        printf("%s,", field.c_str());
    printf("\n");
    fflush(stdout);
}

} // namespace

CSVParser::CSVParser(const std::string& csv) : text(csv) {}

int CSVParser::parseCSV()
{
    std::string_view rest(text);
    rows.reserve(std::count(text.begin(), text.end(), '\n'));
    bool first = true;
    std::vector<std::string> fields;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A carriage return before the line feed belongs to the line end.
        if (end != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        if (!SplitLine(piece, fields)) {
            if (first) return 1;
            continue; // only this row is lost
        }
        if (first) {
            header = std::move(fields);
            parseHeader();
            first = false;
        } else {
            rows.push_back(std::move(fields));
        }
        fields = {};
        fields.reserve(header.size());
    }
    initialized = true;
    return 0;
}

void CSVParser::parseHeader()
{
    columns.clear();
    for (size_t i = 0; i < header.size(); ++i)
        columns.emplace(header[i], static_cast<int>(i));
}

int CSVParser::getFieldIdx(const std::string& name) const
{
    const auto it = columns.find(name);
    return it == columns.end() ? -1 : it->second;
}

std::string CSVParser::getStrHeader() const
{
    std::string out;
    for (const auto& name : header)
        out += name + ",";
    return out;
}

void CSVParser::printHeader() const
{
    if (!initialized) fabprobe::Print("%s [Error] Cannot printHeader, need to initialize first!", kTag);
    PrintFields(header);
}

void CSVParser::printData() const
{
    if (!initialized) fabprobe::Print("%s [Error] Canot printData, need to initialize first!", kTag);
    printHeader();
    for (const auto& row : rows)
        PrintFields(row);
}
