/*
 * Turns texts and counter values into finished CSV fields and reads the header rename setting into
 * a map. Both cell writers end in appendCsvField, which alone decides on quotes. A counter is
 * first printed with the CSV bit cleared, so that its text is quoted once, here, and not also by
 * the printer.
 */
#include "serializers/zur_csv_text.h"

#include "common/zur_env.h"
#include "common/zur_log.h"

namespace zur::data {

void appendCsvField(std::string& out, std::string_view text)
{
    // A text with none of the four special characters is copied unquoted. Otherwise 5" disk
    // becomes "5"" disk", the inner quote doubled.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string csvField(std::string_view text)
{
    std::string out;
    appendCsvField(out, text);
    return out;
}

namespace {

bool isQuotedNa(std::string_view text, Format format)
{
    // The last two tests make sure that the not-available text really is a quoted field before it
    // is let through unquoted.
    return (format & kFormatQuotedNa) && text == notAvailableText(format) && text.size() > 1 &&
           text.front() == '"';
}

// Texts, constants and empty-data texts never carry the not-available mark.
bool mayBeNotAvailable(const Counter& counter)
{
    const uint32_t type = static_cast<uint32_t>(counter.type_);
    return counter.constant_value_.empty() && type != 0 &&
           !(type == ZUR_BUILTIN_CHAR && counter.length_ >= 2);
}

} // namespace

void appendCsvCounterCell(std::string& out, const Counter& counter, const zur_counters_data_t* block,
                          Format format)
{
    std::string text;
    appendCounterValue(text, counter, block, static_cast<Format>(format & ~kFormatCsvQuoting));
    // A text counter whose own content equals the quoted mark is data, so it is quoted again like
    // any other text.
    if (mayBeNotAvailable(counter) && isQuotedNa(text, format))
        out += text;
    else
        appendCsvField(out, text);
}

void appendCsvValueCell(std::string& out, std::string_view text, Format format)
{
    if (isQuotedNa(text, format))
        out += text;
    else
        appendCsvField(out, text);
}

std::map<std::string, std::string> parseCsvHeaderRenameText(std::string_view text, bool firstWins)
{
    std::map<std::string, std::string> map;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // Only the first colon splits, so a:b:c maps a to b:c. A trailing comma leaves an empty
        // last piece, which is logged as an error.
        const size_t colon = piece.find(':');
        if (colon == std::string::npos)
            zur_log_error("HEADER_RENAME expects to get a list of key,vals delimited by':', got: '%s'",
                          piece.c_str());
        else if (firstWins)
            map.emplace(piece.substr(0, colon), piece.substr(colon + 1));
        else
            map[piece.substr(0, colon)] = piece.substr(colon + 1);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return map;
}

std::map<std::string, std::string> parseCsvHeaderRename()
{
    const char* setting = zur_getenv("PROMETHEUS_CSV_HEADER_RENAME");
    return setting ? parseCsvHeaderRenameText(setting, false) : std::map<std::string, std::string>{};
}

} // namespace zur::data
