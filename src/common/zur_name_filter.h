/*
 * Declares a stateless helper whose token lists live in caller memory as fixed-size character
 * slots, filled by split and read by haveMatch.
 */
#pragma once

// The filter-token language behind zur_filter_tokens.h.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/zur_filter_tokens.h"

namespace zur::common {

class NameFilter {
public:
    static constexpr std::size_t kMaxTokens = ZUR_FILTER_MAX_TOKENS;
    static constexpr std::size_t kTokenSize = ZUR_FILTER_TOKEN_SIZE;
    using Slot = char[kTokenSize];

    // A caller's token list: slots and their count.
    struct TokenList {
        Slot* slots;
        // Read and advanced in place, so successive split calls add to the same list.
        std::uint64_t* count;
    };

    static void split(const char* filter, TokenList inclusive, TokenList exclusive);
    static bool matchToken(std::string_view text, const char* token);
    static bool haveMatch(const Slot* inclusive, std::uint64_t inclusive_count, const Slot* exclusive,
                          std::uint64_t exclusive_count, const char* text);
};

} // namespace zur::common
