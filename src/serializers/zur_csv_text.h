#pragma once

// CSV cells as every CSV writer writes them (RFC 4180): a text holding a
// comma, a double quote, a carriage return or a line feed goes between
// double quotes with inner quotes doubled; any other text is unchanged.
// Each cell is quoted once, by its writer. Pure functions; any thread.

#include <map>
#include <string>
#include <string_view>

#include "common/zur_export.h"
#include "sets/zur_counter_value.h"

namespace zur::data {

// Exported: the fabric library's direct CSV cells use the same rule.
ZUR_EXPORT void appendCsvField(std::string& out, std::string_view text);
std::string csvField(std::string_view text);

// A counter's value printed under `format` less the CSV bit, then quoted.
// The quoted not-available text ("N/A" in quotes, under quote-na) is
// already a field and passes as it is.
void appendCsvCounterCell(std::string& out, const Counter& counter, const zur_counters_data_t* block,
                          Format format);
// The same for the text of a bare number.
void appendCsvValueCell(std::string& out, std::string_view text, Format format);

// PROMETHEUS_CSV_HEADER_RENAME: comma-separated column:display pieces; a
// piece without a colon is logged as an error and skipped, a later piece
// for a column replaces an earlier one.
std::map<std::string, std::string> parseCsvHeaderRename();
// The parser of that setting's text; `firstWins` keeps the first piece for a
// column instead of the last.
ZUR_EXPORT std::map<std::string, std::string> parseCsvHeaderRenameText(std::string_view text, bool firstWins);

} // namespace zur::data
