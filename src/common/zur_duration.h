#pragma once

// Durations and their texts. The readers return microseconds and throw
// std::invalid_argument on bad input. All functions are reentrant.

#include <cstdint>
#include <string>

namespace zur::common {

// One unit, truncated: "0s", "250ms", "59s", "1m", "23h", "1d".
std::string DurationMsToString(uint64_t milliseconds);

// Hours, minutes, seconds, milliseconds, microseconds, the non-zero ones
// separated by blanks: "1h 2m 3s 4ms 5us", "0us". Not accepted back.
std::string DurationUsToString(uint64_t microseconds);

// "1h30m", "250ms", "1.5s", and a bare number of seconds ("90", "1.5").
int64_t ParseDurationToUs(const std::string& text);

// The same without the bare-number form.
int64_t ParseDurationStrictToUs(const std::string& text);

} // namespace zur::common
