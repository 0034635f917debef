#pragma once

// The one text of a floating-point value shared by every writer and the
// metrics store: the general notation with six significant digits, unless
// six digits do not read back as the same value; then the fewest digits
// above six that do (at most 9 for a float, 17 for a double). So 2.5 stays
// 2.5 and 1e+20 stays 1e+20, while 123456789 no longer prints 1.23457e+08.
// Pure functions; any thread.

#include <cstddef>
#include <string>

namespace zur::common {

// Large enough for every text formatGeneralFloat writes.
inline constexpr size_t kFloatTextSize = 32;

// Writes into out (kFloatTextSize bytes, not terminated) and returns the
// length. asFloat: the value came from a float and must read back as one.
size_t formatGeneralFloat(char* out, double value, bool asFloat);
std::string generalFloatText(double value, bool asFloat);

// Appends the fixed notation with `decimals` digits after the point
// ("%.*f"; the largest double has 309 digits before it).
void appendFixedFloat(std::string& out, double value, int decimals);

} // namespace zur::common
