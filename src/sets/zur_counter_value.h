#pragma once

// The one value printer of every writer: counters of counter sets read from
// a counters block or an event record, and bare values of metrics stores
// and histograms, printed under a Format word. Its text is also the key
// under which cached blocks are indexed and metadata rows are matched.
//
// Stateless; any thread, each with its own stream. The stream's flags,
// fill, width and precision are left as found.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "data/zur_counter_info.h"
#include "sets/zur_counter.h"

namespace zur::data {

using Format = uint16_t;

inline constexpr Format kFormatDecimal = 0x0001;
inline constexpr Format kFormatHexadecimal = 0x0002;
inline constexpr Format kFormatUsecTimestamps = 0x0004;
inline constexpr Format kFormatHexLeading0x = 0x0008;
inline constexpr Format kFormatGuidLeadingZeros = 0x0010;
inline constexpr Format kFormatFixedPoint = 0x0020;
inline constexpr Format kFormatCsvQuoting = 0x0040;
inline constexpr Format kFormatMaxAsNa = 0x0080;
inline constexpr Format kFormatQuotedNa = 0x0100;
inline constexpr Format kFormatNaAsNan = 0x0200;
inline constexpr Format kFormatJsonEscaping = 0x0400;
inline constexpr Format kFormatRaw = 0x0800;

// The text of a value that is not available: "NaN", "-1" (setting
// PROMETHEUS_REPR_NA_MINUS1, read once per process), "\"N/A\"" or "N/A".
std::string_view notAvailableText(Format format);

// `block` is the start of the counters block (or event record) the
// counter's offset addresses; the caller guarantees the counter's bytes lie
// inside it.
void counterValueToStream(const Counter& counter, const zur_counters_data_t* block, Format format,
                          std::ostream& out);

// The same characters appended to a text.
void appendCounterValue(std::string& text, const Counter& counter, const zur_counters_data_t* block,
                        Format format);

template <typename T>
void printCounterValueAs(const Counter& counter, const zur_counters_data_t* block, Format format,
                         std::ostream& out);

template <typename T>
void printCounterValueAsByte(const Counter& counter, const zur_counters_data_t* block, Format format,
                             std::ostream& out);

// A uint128 or int128 counter: its string format raised to HEXADECIMAL
// when lower, hexadecimal after a logged error when no text comes back.
void printCounterValueAs128(const Counter& counter, const zur_counters_data_t* block, std::ostream& out);

// T: double, uint64_t, int64_t, std::string.
template <typename T> void printValueAs(const T& value, Format format, std::ostream& out);
template <> void printValueAs<double>(const double& value, Format format, std::ostream& out);
template <> void printValueAs<uint64_t>(const uint64_t& value, Format format, std::ostream& out);
template <> void printValueAs<int64_t>(const int64_t& value, Format format, std::ostream& out);
template <> void printValueAs<std::string>(const std::string& value, Format format, std::ostream& out);

} // namespace zur::data
