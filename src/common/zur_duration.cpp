#include "common/zur_duration.h"

#include <cmath>
#include <regex>
#include <stdexcept>

#include "common/zur_log.h"

namespace zur::common {
namespace {

struct Unit {
    const char* name;
    int64_t weight_us;
    int rank;
};

constexpr Unit kUnits[] = {
    {"y", 31536000000000LL, 7}, {"w", 604800000000LL, 6}, {"d", 86400000000LL, 5}, {"h", 3600000000LL, 4},
    {"m", 60000000LL, 3},       {"s", 1000000LL, 2},      {"ms", 1000LL, 1},       {"us", 1LL, 0},
};

const Unit* findUnit(const std::string& name)
{
    for (const Unit& unit : kUnits) {
        if (name == unit.name) return &unit;
    }
    return nullptr;
}

// Digits with at most one '.', and at least one digit.
bool isPlainNumber(const std::string& text)
{
    bool seen_digit = false;
    bool seen_point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            seen_digit = true;
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            return false;
        }
    }
    return seen_digit;
}

// Rounded to the nearest integer, halves away from zero.
int64_t scaled(double value, int64_t weight_us)
{
    const double result = std::round(value * static_cast<double>(weight_us));
    // 2^63 as a double: anything at or past it has no int64 value.
    if (!(result < 9223372036854775808.0)) throw std::out_of_range("duration out of range");
    return static_cast<int64_t>(result);
}

const std::regex& piecePattern()
{
    static const std::regex pattern(R"((\d+(?:\.\d+)?)(us|ms|[smhdwy]))", std::regex::ECMAScript);
    return pattern;
}

[[noreturn]] void throwInvalid(const std::string& original)
{
    throw std::invalid_argument("Invalid duration format: " + original);
}

int64_t parse(const std::string& original, bool lenient)
{
    if (original.empty()) throw std::invalid_argument("Duration string cannot be empty");
    std::string text = original;
    if (text[0] == '-') text.erase(0, 1);
    if (text.empty()) throwInvalid(original);

    if (lenient && isPlainNumber(text)) {
        bool converted = false;
        double seconds = 0;
        try {
            seconds = std::stod(text);
            converted = true;
        } catch (const std::out_of_range& e) {
            zur_log_error("[DurationParser] Numeric-only duration: '%s', error: %s", original.c_str(),
                          e.what());
        }
        if (converted) return scaled(seconds, 1000000);
    }

    if (text.size() >= 2) {
        const std::string tail2 = text.substr(text.size() - 2);
        const Unit* unit = nullptr;
        size_t unit_length = 0;
        if (tail2 == "us" || tail2 == "ms") {
            unit = findUnit(tail2);
            unit_length = 2;
        } else {
            unit = findUnit(text.substr(text.size() - 1));
            unit_length = 1;
        }
        if (unit) {
            const std::string number = text.substr(0, text.size() - unit_length);
            if (isPlainNumber(number)) return scaled(std::stod(number), unit->weight_us);
        }
    }

    const std::regex& pattern = piecePattern();
    auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
    const auto end = std::sregex_iterator();
    if (it == end) throwInvalid(original);
    int64_t total = 0;
    int previous_rank = 8;
    std::string joined;
    for (; it != end; ++it) {
        const std::smatch& match = *it;
        const Unit* unit = findUnit(match[2].str());
        if (unit->rank >= previous_rank)
            throw std::invalid_argument(
                "Invalid duration format: units must be in descending order (y, w, d, h, m, s, ms, us): " +
                original);
        previous_rank = unit->rank;
        const int64_t piece = scaled(std::stod(match[1].str()), unit->weight_us);
        if (piece > INT64_MAX - total) throw std::out_of_range("duration out of range");
        total += piece;
        joined += match.str();
    }
    if (joined != text) throwInvalid(original);
    return total;
}

} // namespace

std::string DurationMsToString(uint64_t milliseconds)
{
    if (milliseconds == 0) return "0s";
    if (milliseconds < 1000) return std::to_string(milliseconds) + "ms";
    if (milliseconds < 60000) return std::to_string(milliseconds / 1000) + "s";
    if (milliseconds < 3600000) return std::to_string(milliseconds / 60000) + "m";
    if (milliseconds < 86400000) return std::to_string(milliseconds / 3600000) + "h";
    return std::to_string(milliseconds / 86400000) + "d";
}

std::string DurationUsToString(uint64_t microseconds)
{
    if (microseconds == 0) return "0us";
    const uint64_t parts[] = {
        microseconds / 3600000000ULL,
        microseconds / 60000000ULL % 60,
        microseconds / 1000000ULL % 60,
        microseconds / 1000ULL % 1000,
        microseconds % 1000,
    };
    static const char* const kNames[] = {"h", "m", "s", "ms", "us"};
    std::string text;
    for (size_t i = 0; i < 5; ++i) {
        if (parts[i] == 0) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(parts[i]) + kNames[i];
    }
    return text;
}

int64_t ParseDurationToUs(const std::string& text)
{
    return parse(text, true);
}

int64_t ParseDurationStrictToUs(const std::string& text)
{
    return parse(text, false);
}

} // namespace zur::common
