/*
 * Cuts a filter text such as "cpu+mem-idle" into an inclusive and an exclusive token list, and
 * tests names against such lists. split walks the text sign by sign and appends through Store into
 * slots the caller owns; haveMatch runs matchToken over the exclusive slots first, then over the
 * inclusive ones. A name passes when no exclusive token matches it and the inclusive tokens all
 * do.
 */
#include "common/zur_name_filter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/zur_log.h"

namespace zur::common {
namespace {

// Appends at the caller's current count, so that count must be valid before the first call. A
// refused token leaves slots and count unchanged.
bool Store(NameFilter::TokenList list, const char* token, std::size_t length)
{
    if (*list.count >= NameFilter::kMaxTokens) {
        zur_log_error("Cannot handle more than %d tokens", static_cast<int>(NameFilter::kMaxTokens));
        return false;
    }
    // A token of exactly kTokenSize characters is refused too, because the slot must also hold the
    // NUL.
    if (length >= NameFilter::kTokenSize) {
        zur_log_error("Token of size %zu is too long to keep in the tokens array", length);
        return false;
    }
    char* slot = list.slots[*list.count];
    std::memcpy(slot, token, length);
    slot[length] = '\0';
    ++*list.count;
    return true;
}

int Lower(char c)
{
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char can hold.
    return std::tolower(static_cast<unsigned char>(c));
}

// Leftmost case-insensitive occurrence of `word` in `text`, or npos.
std::size_t FindFolded(std::string_view text, std::string_view word)
{
    if (word.size() > text.size()) return std::string_view::npos;
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < word.size() && Lower(text[at + i]) == Lower(word[i]))
            ++i;
        if (i == word.size()) return at;
    }
    return std::string_view::npos;
}

// Logs one tried token; slots are read within their bounds.
void LogTried(const char* kind, const char* token, bool found, const char* text)
{
    zur_log_debug("[zur_filter_have_match] %s token '%.*s' %s found in '%s'", kind,
                  static_cast<int>(strnlen(token, NameFilter::kTokenSize)), token, found ? "was" : "was not",
                  text);
}

} // namespace

void NameFilter::split(const char* filter, TokenList inclusive, TokenList exclusive)
{
    if (!filter || !*filter) return;
    const char* p = filter;
    bool is_exclusive = false;
    if (*p == '+' || *p == '-') {
        is_exclusive = *p == '-';
        ++p;
    }
    const char* start = p;
    for (;; ++p) {
        const char c = *p;
        if (c != '+' && c != '-' && c != '\0') continue;
        const std::size_t length = static_cast<std::size_t>(p - start);
        // Empty runs are skipped, so in "a-+b" the sign nearest to b decides and b is inclusive. A
        // refused token ends the split, while the tokens stored before it stay.
        if (length > 0 && !Store(is_exclusive ? exclusive : inclusive, start, length)) return;
        if (c == '\0') return;
        is_exclusive = c == '-';
        start = p + 1;
    }
}

bool NameFilter::matchToken(std::string_view text, const char* token)
{
    // The bound lets a slot without a NUL be read without running past its end.
    const std::size_t size = strnlen(token, kTokenSize);
    std::size_t i = 0;
    bool at_start = false;
    while (i < size && token[i] == '^') {
        at_start = true;
        ++i;
    }
    const std::size_t word_start = i;
    while (i < size && token[i] != '^' && token[i] != '$')
        ++i;
    const std::string_view word(token + word_start, i - word_start);
    bool at_end = false;
    while (i < size && token[i] == '$') {
        at_end = true;
        ++i;
    }
    if (i < size) return false; // anything after the '$' anchors
    // With no word, "^$" matches only an empty text; "^", "$" or an empty token matches any text.
    if (word.empty()) return !at_start || !at_end || text.empty();
    const std::size_t found = FindFolded(text, word);
    if (found == std::string_view::npos) return false;
    if (at_start && found != 0) return false;
    // Only the first occurrence counts: "ab$" does not match "ab_ab".
    if (at_end && found + word.size() != text.size()) return false;
    return true;
}

bool NameFilter::haveMatch(const Slot* inclusive, std::uint64_t inclusive_count, const Slot* exclusive,
                           std::uint64_t exclusive_count, const char* text)
{
    if (!text) return false;
    if ((!inclusive && inclusive_count != 0) || (!exclusive && exclusive_count != 0)) return false;
    const std::string_view name(text);
    // Capping the count keeps the loop within kMaxTokens slots, whatever number the caller passes.
    const std::uint64_t excl = std::min<std::uint64_t>(exclusive_count, kMaxTokens);
    for (std::uint64_t i = 0; i < excl; ++i) {
        const bool found = matchToken(name, exclusive[i]);
        LogTried("exclusive", exclusive[i], found, text);
        if (found) return false;
    }
    const std::uint64_t incl = std::min<std::uint64_t>(inclusive_count, kMaxTokens);
    // The inclusive tokens are joined by "and": the first miss rejects the name, and an empty list
    // accepts it.
    for (std::uint64_t i = 0; i < incl; ++i) {
        const bool found = matchToken(name, inclusive[i]);
        LogTried("inclusive", inclusive[i], found, text);
        if (!found) return false;
    }
    return true;
}

} // namespace zur::common
