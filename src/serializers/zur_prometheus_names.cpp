/*
 * Scanners that decide whether a text can stand as a metric name, a label name or a sample value.
 * They look at plain ASCII characters, change nothing and report a failure by returning false.
 */
#include "serializers/zur_prometheus_names.h"

#include <strings.h>

namespace zur::data {
namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    // The sizes are compared first because strncasecmp reads word.size() characters and a
    // string_view has no terminator to stop it.
    return text.size() == word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

} // namespace

bool isValidMetricName(std::string_view name)
{
    if (name.empty() || !(isLetter(name[0]) || name[0] == '_' || name[0] == ':')) return false;
    for (char c : name)
        if (!(isLetter(c) || isDigit(c) || c == '_' || c == ':')) return false;
    return true;
}

bool isValidLabelName(std::string_view name)
{
    if (name.empty() || !(isLetter(name[0]) || name[0] == '_')) return false;
    for (char c : name)
        if (!(isLetter(c) || isDigit(c) || c == '_')) return false;
    return true;
}

bool isPrometheusNumber(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view rest = text.substr(i);
    if (equalsIgnoringCase(rest, "nan") || equalsIgnoringCase(rest, "inf") ||
        equalsIgnoringCase(rest, "infinity"))
        return true;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "-" fail.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Whatever follows the number makes it fail: for "0x1f" the scan stops at i = 1 of 4.
    return i == text.size();
}

} // namespace zur::data
