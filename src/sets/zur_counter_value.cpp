/*
 * Turns counter values stored in a data block, and free-standing values, into text. The stream and
 * string entry points both lead to counterValueTo, which settles constants and format flags and
 * then picks a printer by the counter's type. The printers take the output as a template
 * parameter, so both destinations share one set of formatting rules. Values without a counter go
 * through the printValueAs specializations, which have their own marks for a missing value. The
 * one piece of kept state is the environment setting for how missing values look, read once per
 * process.
 */
#include "sets/zur_counter_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_float_text.h"
#include "common/zur_log.h"
#include "sets/zur_lookup.h"
#include "sets/zur_text_escape.h"

namespace zur::data {
namespace {

// The machine epsilons of the two types, used by printFloating as the distance from -1 within
// which a value counts as missing.
constexpr float kFloatEpsilon = 1.1920928955078125e-07f;
constexpr double kDoubleEpsilon = 2.220446049250313e-16;

// The offset counts in bytes from the start of the block, header included. No bounds are checked
// here, so the block must reach past the end of the value.
const unsigned char* valueAddress(const Counter& counter, const zur_counters_data_t* block)
{
    return reinterpret_cast<const unsigned char*>(block) + counter.offset_;
}

// Values sit at any offset of a record; memcpy keeps unaligned reads defined.
template <typename T> T readValue(const Counter& counter, const zur_counters_data_t* block)
{
    T value;
    std::memcpy(&value, valueAddress(counter, block), sizeof(T));
    return value;
}

// Where a value goes: the caller's stream, or a text being built (the
// Prometheus writers collect a counter set's lines before one write).
struct StringSink {
    // A reference, so the string has to outlive the sink; text is appended behind what is already
    // there.
    std::string& text;
    void write(const char* p, std::streamsize n) { text.append(p, static_cast<size_t>(n)); }
};

bool serializeLookup(const Lookup& lookup, std::ostream& out, unsigned long value)
{
    return lookup.serialize(out, value);
}

bool serializeLookup(const Lookup& lookup, StringSink& out, unsigned long value)
{
    // Lookup writes to streams, hence the detour. On failure nothing reaches the text, so
    // printInteger can still write the plain number.
    std::ostringstream text;
    if (!lookup.serialize(text, value)) return false;
    out.text += text.str();
    return true;
}

template <typename Out> void writeText(Out& out, std::string_view text)
{
    out.write(text.data(), text.size());
}

// Decimal under the stream's own width and fill when a caller set them;
// otherwise straight characters (the common, fast case).
template <typename Out, typename T> void writeDecimal(Out& out, T value)
{
    using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    if constexpr (std::is_same_v<Out, std::ostream>) {
        // Stream inserters honour the width and reset it, which write() would not do. The base is
        // forced to decimal in case the caller left the stream in hex, and the caller's flags are
        // restored afterwards.
        if (out.width() != 0) {
            const std::ios::fmtflags flags = out.flags();
            out.setf(std::ios::dec, std::ios::basefield);
            out << static_cast<Wide>(value);
            out.flags(flags);
            return;
        }
    }
    // Enough for 20 characters, the longest case: the largest unsigned 64-bit number, or the
    // smallest signed one with its sign.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<Wide>(value));
    out.write(buffer, r.ptr - buffer);
}

// digits: the zero-fill width under kFormatGuidLeadingZeros.
template <typename Out> void writeHex(Out& out, unsigned long long bits, size_t digits, Format format)
{
    // Room for "0x" and 16 digits, so digits must not exceed 16. The value 0x1f with digits 4
    // gives "0x001f" when both the prefix and the zero fill are on.
    char buffer[2 + 16];
    size_t n = 0;
    if (format & kFormatHexLeading0x) {
        buffer[n++] = '0';
        buffer[n++] = 'x';
    }
    char hex[16];
    const auto r = std::to_chars(hex, hex + sizeof(hex), bits, 16);
    const size_t length = static_cast<size_t>(r.ptr - hex);
    // The width is a minimum: a longer number is written in full.
    if ((format & kFormatGuidLeadingZeros) && length < digits) {
        std::memset(buffer + n, '0', digits - length);
        n += digits - length;
    }
    std::memcpy(buffer + n, hex, length);
    out.write(buffer, static_cast<std::streamsize>(n + length));
}

bool printsHex(Format format)
{
    // Decimal wins when both flags are set, which lets a counter's decimal format override its hex
    // mark.
    return (format & kFormatHexadecimal) && !(format & kFormatDecimal);
}

template <typename T, typename Out>
void printInteger(const Counter& counter, T value, bool hasMark, Format format, Out& out)
{
    // The largest value of the type stands for "not available", such as 65535 for an unsigned
    // short or 32767 for a short. This comes before the lookup, so under the flag that value is
    // never looked up.
    if (hasMark && (format & kFormatMaxAsNa) && value == std::numeric_limits<T>::max()) {
        writeText(out, notAvailableText(format));
        return;
    }
    // If the lookup fails, the number itself is printed below.
    if (!(format & kFormatRaw) && counter.lookup_ &&
        serializeLookup(*counter.lookup_, out, static_cast<unsigned long>(value)))
        return;
    // The cast to the unsigned type of equal width keeps negative numbers short: a short of -1
    // gives "ffff" and not 16 digits.
    if (printsHex(format))
        writeHex(out, static_cast<std::make_unsigned_t<T>>(value), sizeof(T) * 2, format);
    else
        writeDecimal(out, value);
}

template <typename Out>
void printText(const Counter& counter, const zur_counters_data_t* block, Format format, Out& out)
{
    const char* start = reinterpret_cast<const char*>(valueAddress(counter, block));
    // The text ends at the first zero byte or, if there is none, at the counter's length, so a
    // field filled to the last byte needs no terminator.
    const void* zero = std::memchr(start, 0, counter.length_);
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : counter.length_;
    const std::string_view text(start, length);
    // CSV quoting is tested first, so it wins if JSON escaping is requested as well.
    if (format & kFormatCsvQuoting) {
        if (text.find_first_of("\n\r\",") == std::string_view::npos) {
            writeText(out, text);
            return;
        }
        std::string quoted = "\"";
        for (char c : text) {
            // A quote inside a quoted field is doubled: a"b becomes "a""b".
            if (c == '"') quoted += '"';
            quoted += c;
        }
        quoted += '"';
        writeText(out, quoted);
    } else if (format & kFormatJsonEscaping) {
        std::string escaped;
        escaped.reserve(text.size());
        appendJsonEscaped(escaped, text);
        writeText(out, escaped);
    } else {
        writeText(out, text);
    }
}

template <typename Out> void printFloating(double value, bool isFloat, Format format, Out& out)
{
    if (format & kFormatMaxAsNa) {
        // Missing floating values are stored as -1, unlike integers, where the maximum is the
        // mark. The check precedes both output forms, so it holds for fixed point too.
        const double epsilon = isFloat ? kFloatEpsilon : kDoubleEpsilon;
        if (std::fabs(value + 1.0) < epsilon) {
            writeText(out, notAvailableText(format));
            return;
        }
    }
    if (format & kFormatFixedPoint) {
        std::string text;
        zur::common::appendFixedFloat(text, value, 3);
        writeText(out, text);
        return;
    }
    char buffer[zur::common::kFloatTextSize];
    out.write(buffer, static_cast<std::streamsize>(zur::common::formatGeneralFloat(buffer, value, isFloat)));
}

template <typename Out> void print128(const Counter& counter, const zur_counters_data_t* block, Out& out)
{
    // Codes below 2 are raised to 2, so a counter without a usable format still gets a valid one.
    const int code = counter.string_format_ < 2 ? 2 : static_cast<int>(counter.string_format_);
    const unsigned char* bytes = valueAddress(counter, block);
    char* text = counter.type_ == ZUR_BUILTIN_UINT128 ? zur_format_uint128_string(bytes, code)
                                                      : zur_format_int128_string(bytes, code);
    if (text) {
        writeText(out, text);
        // The formatted text belongs to this function and must be released with free, not delete.
        std::free(text);
        return;
    }
    zur_log_error("failed to format 128-bit counter '%s' (format=%d), falling back to hex",
                  counter.name_.c_str(), code);
    static constexpr char kHex[] = "0123456789abcdef";
    char buffer[2 + 32] = {'0', 'x'};
    // Each byte gives two digits, high half first, in the order the bytes lie in memory: 0xa7
    // becomes "a7". The last byte fills positions 32 and 33, so the buffer is full and has no
    // terminator.
    for (size_t i = 0; i < 16; ++i) {
        buffer[2 + 2 * i] = kHex[bytes[i] >> 4];
        buffer[3 + 2 * i] = kHex[bytes[i] & 0xF];
    }
    out.write(buffer, sizeof(buffer));
}

bool naIsMinusOne()
{
    // The static keeps the first answer, so later changes to the environment have no effect.
    static const bool value = zur_getenv_bool("PROMETHEUS_REPR_NA_MINUS1", false);
    return value;
}

} // namespace

std::string_view notAvailableText(Format format)
{
    // The order is the priority: the NaN flag beats the environment setting, which in turn beats
    // the quoted form, so -1 appears without quotes even if quoting was asked for.
    if (format & kFormatNaAsNan) return "NaN";
    if (naIsMinusOne()) return "-1";
    if (format & kFormatQuotedNa) return "\"N/A\"";
    return "N/A";
}

namespace {

template <typename T, typename Out>
void printAs(const Counter& counter, const zur_counters_data_t* block, Format format, Out& out)
{
    // Plain char means a text field, while signed char and unsigned char are numbers. The distinct
    // types are what keeps the two apart.
    if constexpr (std::is_same_v<T, char>) {
        printText(counter, block, format, out);
    } else {
        printInteger(counter, readValue<T>(counter, block), true, format, out);
    }
}

template <typename T, typename Out>
void printAsByte(const Counter& counter, const zur_counters_data_t* block, Format format, Out& out)
{
    // Passing false turns off the missing-value mark, so 127 or 255 prints as a number even under
    // kFormatMaxAsNa.
    printInteger(counter, readValue<T>(counter, block), false, format, out);
}

} // namespace

template <typename T>
void printCounterValueAs(const Counter& counter, const zur_counters_data_t* block, Format format,
                         std::ostream& out)
{
    printAs<T>(counter, block, format, out);
}

template <typename T>
void printCounterValueAsByte(const Counter& counter, const zur_counters_data_t* block, Format format,
                             std::ostream& out)
{
    printAsByte<T>(counter, block, format, out);
}

void printCounterValueAs128(const Counter& counter, const zur_counters_data_t* block, std::ostream& out)
{
    print128(counter, block, out);
}

// The templates are defined in this source file, so other sources can link to just the
// instantiations listed here; a new value type needs a line of its own.
template void printCounterValueAs<char>(const Counter&, const zur_counters_data_t*, Format, std::ostream&);
template void printCounterValueAs<short>(const Counter&, const zur_counters_data_t*, Format, std::ostream&);
template void printCounterValueAs<int>(const Counter&, const zur_counters_data_t*, Format, std::ostream&);
template void printCounterValueAs<long>(const Counter&, const zur_counters_data_t*, Format, std::ostream&);
template void printCounterValueAs<long long>(const Counter&, const zur_counters_data_t*, Format,
                                             std::ostream&);
template void printCounterValueAs<unsigned char>(const Counter&, const zur_counters_data_t*, Format,
                                                 std::ostream&);
template void printCounterValueAs<unsigned short>(const Counter&, const zur_counters_data_t*, Format,
                                                  std::ostream&);
template void printCounterValueAs<unsigned int>(const Counter&, const zur_counters_data_t*, Format,
                                                std::ostream&);
template void printCounterValueAs<unsigned long>(const Counter&, const zur_counters_data_t*, Format,
                                                 std::ostream&);
template void printCounterValueAs<unsigned long long>(const Counter&, const zur_counters_data_t*, Format,
                                                      std::ostream&);
template void printCounterValueAsByte<signed char>(const Counter&, const zur_counters_data_t*, Format,
                                                   std::ostream&);
template void printCounterValueAsByte<unsigned char>(const Counter&, const zur_counters_data_t*, Format,
                                                     std::ostream&);

namespace {

template <typename Out>
void counterValueTo(const Counter& counter, const zur_counters_data_t* block, Format format, Out& out)
{
    // A constant is written as it stands, without reading the block or applying any format flag.
    if (!counter.constant_value_.empty()) {
        writeText(out, counter.constant_value_);
        return;
    }
    // These change the local copy of the flags, so a counter's settings add to the caller's and do
    // not leak into the next value.
    if (counter.is_hex_) format |= kFormatHexadecimal;
    if (counter.string_format_ == ZUR_STRING_FORMAT_DECIMAL) format |= kFormatDecimal;
    if (counter.string_format_ == ZUR_STRING_FORMAT_HEXADECIMAL)
        format |= kFormatHexadecimal | kFormatHexLeading0x;

    switch (static_cast<uint32_t>(counter.type_)) {
    // Type 0 is a counter bound to no data: its empty value is printed and the block is not read.
    case 0: writeText(out, counter.empty_value_); return;
    case ZUR_BUILTIN_BOOL: {
        // Read as a byte because a bool holding anything but 0 or 1 would be undefined; every
        // non-zero byte counts as true.
        const bool value = readValue<unsigned char>(counter, block) != 0;
        writeText(out, (format & kFormatDecimal) ? (value ? "1" : "0") : (value ? "true" : "false"));
        return;
    }
    case ZUR_BUILTIN_CHAR:
        // A single char is printed as a number, longer fields as text.
        if (counter.length_ < 2)
            printAsByte<signed char>(counter, block, format, out);
        else
            printAs<char>(counter, block, format, out);
        return;
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16: printAs<short>(counter, block, format, out); return;
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32: printAs<int>(counter, block, format, out); return;
    case ZUR_BUILTIN_LONG:
    // Read as long, so this relies on long having 64 bits, as it does on 64-bit Linux.
    case ZUR_BUILTIN_INT64: printAs<long>(counter, block, format, out); return;
    case ZUR_BUILTIN_LONG_LONG: printAs<long long>(counter, block, format, out); return;
    // Goes through printAs and so can print 255 as missing, whereas the UINT8 case below cannot.
    case ZUR_BUILTIN_UNSIGNED_CHAR: printAs<unsigned char>(counter, block, format, out); return;
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: printAs<unsigned short>(counter, block, format, out); return;
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32: printAs<unsigned int>(counter, block, format, out); return;
    case ZUR_BUILTIN_UNSIGNED_LONG:
    case ZUR_BUILTIN_UINT64: printAs<unsigned long>(counter, block, format, out); return;
    case ZUR_BUILTIN_UNSIGNED_LONG_LONG: printAs<unsigned long long>(counter, block, format, out); return;
    case ZUR_BUILTIN_FLOAT: printFloating(readValue<float>(counter, block), true, format, out); return;
    case ZUR_BUILTIN_DOUBLE: printFloating(readValue<double>(counter, block), false, format, out); return;
    case ZUR_BUILTIN_INT8: printAsByte<signed char>(counter, block, format, out); return;
    case ZUR_BUILTIN_UINT8: printAsByte<unsigned char>(counter, block, format, out); return;
    case ZUR_BUILTIN_TIMESTAMP: {
        const uint64_t micros = readValue<uint64_t>(counter, block);
        // Stored in microseconds and cut down to milliseconds unless the flag asks otherwise:
        // 1500999 prints as 1500. Hex flags are not applied.
        writeDecimal(out, (format & kFormatUsecTimestamps) ? micros : micros / 1000);
        return;
    }
    case ZUR_BUILTIN_UINT128:
    case ZUR_BUILTIN_INT128: print128(counter, block, out); return;
    // An unknown type is logged and writes nothing, so the caller gets an empty value instead of
    // an error.
    default: zur_log_error("Error: unexpected counter type %d", static_cast<int>(counter.type_)); return;
    }
}

} // namespace

void counterValueToStream(const Counter& counter, const zur_counters_data_t* block, Format format,
                          std::ostream& out)
{
    counterValueTo(counter, block, format, out);
}

void appendCounterValue(std::string& text, const Counter& counter, const zur_counters_data_t* block,
                        Format format)
{
    StringSink sink{text};
    counterValueTo(counter, block, format, sink);
}

namespace {

// Zero-filled to `width` characters under kFormatGuidLeadingZeros, after
// "0x" under kFormatHexLeading0x: the hexadecimal form of bare texts.
void writePrefixedFilled(std::ostream& out, std::string_view text, size_t width, Format format)
{
    if (format & kFormatHexLeading0x) writeText(out, "0x");
    // Fills up to the width without counting the prefix: "ab" with width 4 gives "0x00ab" when
    // both flags are set. Longer text is not cut.
    if ((format & kFormatGuidLeadingZeros) && text.size() < width) {
        const std::string zeros(width - text.size(), '0');
        writeText(out, zeros);
    }
    writeText(out, text);
}

} // namespace

template <> void printValueAs<double>(const double& value, Format format, std::ostream& out)
{
    // The mark here is the largest double, not the -1 that printFloating looks for.
    if ((format & kFormatMaxAsNa) && value == std::numeric_limits<double>::max()) {
        writeText(out, notAvailableText(format));
        return;
    }
    char buffer[zur::common::kFloatTextSize];
    const std::string_view text(buffer, zur::common::formatGeneralFloat(buffer, value, false));
    // The digits stay decimal under the hex flags; just the prefix and the zero fill are added, so
    // 1.5 filled to 16 characters gets 13 zeros in front.
    if (printsHex(format))
        writePrefixedFilled(out, text, 16, format);
    else
        writeText(out, text);
}

template <> void printValueAs<uint64_t>(const uint64_t& value, Format format, std::ostream& out)
{
    if ((format & kFormatMaxAsNa) && value == std::numeric_limits<uint64_t>::max()) {
        writeText(out, notAvailableText(format));
        return;
    }
    if (printsHex(format))
        writeHex(out, value, 16, format);
    else
        writeDecimal(out, value);
}

template <> void printValueAs<int64_t>(const int64_t& value, Format format, std::ostream& out)
{
    if ((format & kFormatMaxAsNa) && value == std::numeric_limits<int64_t>::max()) {
        writeText(out, notAvailableText(format));
        return;
    }
    if (printsHex(format))
        writeHex(out, static_cast<uint64_t>(value), 16, format);
    else
        writeDecimal(out, value);
}

template <> void printValueAs<std::string>(const std::string& value, Format format, std::ostream& out)
{
    // For strings the empty text is the missing value.
    if ((format & kFormatMaxAsNa) && value.empty()) {
        writeText(out, notAvailableText(format));
        return;
    }
    if (printsHex(format))
        writePrefixedFilled(out, value, 64, format);
    else
        writeText(out, value);
}

} // namespace zur::data
