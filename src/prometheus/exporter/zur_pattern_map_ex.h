#pragma once

// Type-name patterns to values, most specific pattern first (longer text
// first, byte order among equal lengths, so the empty default key comes
// last). Unlike the counter-set PatternMap every comparison here folds
// ASCII case, also the plain "contains" rule.
//
// No lock: filled once by the owner before any reader, then read-only.

#include <cstring>
#include <map>
#include <string>

#include "common/zur_log.h"
#include "sets/zur_pattern_map.h"

namespace zur::data {

template <typename T> class PatternMapEx {
public:
    using CmpByStringLength = typename PatternMap<T>::CmpByStringLength;
    using Matcher = bool (*)(const std::string& text, const std::string& pattern);

    bool validateKeys = false;
    std::map<std::string, T, CmpByStringLength> patterns;
    Matcher matcher = &PatternMapEx::match_pattern;
    T defaultValue{};

    const T& find(const std::string& text) const
    {
        for (const auto& [pattern, value] : patterns)
            if (matcher(text, pattern)) return value;
        return defaultValue;
    }

    bool empty() const { return patterns.empty(); }
    void clear() { patterns.clear(); }

    static bool match_pattern(const std::string& text, const std::string& pattern)
    {
        const size_t pl = pattern.size(), tl = text.size();
        if (pl == 0) return true;
        if (pl == 1) return contains(text, pattern);
        const bool head = pattern[0] == '^', tail = pattern[pl - 1] == '$';
        if (head && tail) return tl == pl - 2 && foldedEqual(text.data(), pattern.data() + 1, pl - 2);
        if (head) return tl >= pl - 1 && foldedEqual(text.data(), pattern.data() + 1, pl - 1);
        if (tail) return tl >= pl - 1 && foldedEqual(text.data() + tl - (pl - 1), pattern.data(), pl - 1);
        return contains(text, pattern);
    }

    // Anchor-only and two-character anchored patterns carry no body worth
    // matching: with validateKeys they fold into the default key.
    std::string normalizeKey(const std::string& pattern) const
    {
        if (!validateKeys) return pattern;
        if (pattern.size() == 1 && (pattern[0] == '^' || pattern[0] == '$')) return {};
        if (pattern.size() == 2 && (pattern[0] == '^' || pattern[1] == '$')) return {};
        return pattern;
    }

    // Warns for every later key that also applies to an earlier key's core;
    // changes nothing.
    void patternKeysValidator(const char* input) const
    {
        if (validateKeys) reportPatternKeyCollisions(patterns, &PatternMapEx::match_pattern, input);
    }

    void log(const char* title) const
    {
        if (patterns.empty() || !zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
        zur_log_debug("[pattern map] %s", title);
        for (const auto& [pattern, value] : patterns) {
            zur_log_debug("[pattern map] key: %s", pattern.c_str());
            zur_log_debug("[pattern map] patterns:\n %s\n", std::to_string(value).c_str());
        }
    }

private:
    static char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    static bool foldedEqual(const char* a, const char* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (fold(a[i]) != fold(b[i])) return false;
        return true;
    }

    static bool contains(const std::string& text, const std::string& part)
    {
        if (part.size() > text.size()) return false;
        for (size_t i = 0; i + part.size() <= text.size(); ++i)
            if (foldedEqual(text.data() + i, part.data(), part.size())) return true;
        return false;
    }
};

} // namespace zur::data
