#include "common/zur_float_text.h"

#include <charconv>
#include <cmath>

namespace zur::common {

size_t formatGeneralFloat(char* out, double value, bool asFloat)
{
    char* const end = out + kFloatTextSize;
    if (!std::isfinite(value)) {
        const auto r = std::to_chars(out, end, value, std::chars_format::general, 6);
        return static_cast<size_t>(r.ptr - out);
    }
    const int maxPrecision = asFloat ? 9 : 17;
    for (int precision = 6;; ++precision) {
        const auto r = std::to_chars(out, end, value, std::chars_format::general, precision);
        const size_t length = static_cast<size_t>(r.ptr - out);
        if (precision == maxPrecision) return length;
        if (asFloat) {
            float back = 0;
            std::from_chars(out, r.ptr, back);
            if (back == static_cast<float>(value)) return length;
        } else {
            double back = 0;
            std::from_chars(out, r.ptr, back);
            if (back == value) return length;
        }
    }
}

std::string generalFloatText(double value, bool asFloat)
{
    char buffer[kFloatTextSize];
    return std::string(buffer, formatGeneralFloat(buffer, value, asFloat));
}

void appendFixedFloat(std::string& out, double value, int decimals)
{
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    out.append(buffer, r.ptr);
}

} // namespace zur::common
