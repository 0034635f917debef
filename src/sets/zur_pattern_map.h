#pragma once

// An ordered map from names or simple anchored patterns to values, asked
// which value applies to a text (usually a type name). Keys are walked
// longest first, byte order among equal lengths, so the empty key, when
// present, is the fallback for everything. Pattern mode ("^a" prefix,
// "a$" suffix, "^a$" whole text, letters folded; a plain key is a
// case-sensitive substring) is the default; exact mode compares equal
// strings.
//
// No lock: the owner fills the map during set-up and keeps writers apart
// from readers; any number of threads may read at once.

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_log.h"

namespace zur::data {

// For every non-empty key, the later non-empty keys that match its core
// (the key without a leading '^' and a trailing '$') are logged as
// collisions; input, when given, is quoted. Shared by the pattern maps,
// each with its own matching rule.
template <typename Map>
void reportPatternKeyCollisions(const Map& keys, bool (*match)(const std::string&, const std::string&),
                                const char* input)
{
    for (auto k = keys.begin(); k != keys.end(); ++k) {
        if (k->first.empty()) continue;
        std::string core = k->first;
        if (core[0] == '^') core.erase(0, 1);
        if (!core.empty() && core.back() == '$') core.pop_back();
        for (auto l = std::next(k); l != keys.end(); ++l) {
            if (l->first.empty() || !match(core, l->first)) continue;
            if (input)
                zur_log_warning("[pattern map] Collision for apply keys. Keys '%s' and '%s' may be apply to "
                                "same data. Input is '%s'",
                                core.c_str(), l->first.c_str(), input);
            else
                zur_log_warning("[pattern map] Collision for apply keys. Keys '%s' and '%s' may be apply to "
                                "same data",
                                core.c_str(), l->first.c_str());
        }
    }
}

template <typename T> class PatternMap {
public:
    struct CmpByStringLength {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        }
    };
    using Matcher = bool (*)(const std::string& text, const std::string& key);

    bool exactMatch = false;
    std::map<std::string, T, CmpByStringLength> valuesByKey;
    Matcher matcher = &PatternMap::match_pattern;
    T defaultValue{};

    void setExactMatch(bool on)
    {
        exactMatch = on;
        matcher = on ? &PatternMap::match_exact : &PatternMap::match_pattern;
    }

    static bool match_exact(const std::string& text, const std::string& key)
    {
        return key.empty() || std::strcmp(text.c_str(), key.c_str()) == 0;
    }

    static bool match_pattern(const std::string& text, const std::string& key)
    {
        const char* t = text.c_str();
        const char* k = key.c_str();
        const size_t tl = std::strlen(t), kl = std::strlen(k);
        if (kl == 0) return true;
        if (kl == 1) return std::strchr(t, k[0]) != nullptr;
        const bool head = k[0] == '^', tail = k[kl - 1] == '$';
        if (head && tail) return tl == kl - 2 && foldedEqual(t, k + 1, kl - 2);
        if (head) return tl >= kl - 1 && foldedEqual(t, k + 1, kl - 1);
        if (tail) return tl >= kl - 1 && foldedEqual(t + tl - (kl - 1), k, kl - 1);
        return std::strstr(t, k) != nullptr;
    }

    // The value of the first key in map order that applies, else the
    // (empty) default.
    const T& find(const std::string& text) const
    {
        for (const auto& [key, value] : valuesByKey)
            if (matcher(text, key)) return value;
        return defaultValue;
    }

    // Pattern mode only: "", "^", "$" and two-character keys starting with
    // "^" or ending with "$" become the empty key.
    std::string normalizeKey(const std::string& key) const
    {
        if (exactMatch) return key;
        if (key.empty() || key == "^" || key == "$") return {};
        if (key.size() == 2 && (key[0] == '^' || key[1] == '$')) return {};
        return key;
    }

    // The key as given; false (and the new value kept) when it existed.
    bool addNew(const std::string& key, T&& value)
    {
        auto [it, added] = valuesByKey.try_emplace(key, std::move(value));
        if (!added) it->second = std::move(value);
        return added;
    }

    bool insert(const std::string& key, T value, bool warnOnReplace)
    {
        const std::string normalized = normalizeKey(key);
        auto it = valuesByKey.find(normalized);
        if (it != valuesByKey.end()) {
            it->second = std::move(value);
            if (warnOnReplace)
                zur_log_warning("[pattern map] Key '%s' equals '%s'. Will use patterns '%s'", key.c_str(),
                                normalized.c_str(), valueText(it->second).c_str());
        } else {
            valuesByKey.emplace(normalized, std::move(value));
        }
        patternKeysValidator(nullptr);
        return true;
    }

    // "[key]name,name[key]name..."; a text without brackets is one group
    // under the empty key. For maps whose values hold a list `patterns`.
    void parse(const char* input)
    {
        if (!input) return;
        const std::vector<std::string> groups = split(input, '[');
        if (groups.empty()) {
            addNew(std::string(), T{});
            return;
        }
        for (const std::string& group : groups) {
            const std::vector<std::string> parts = split(group, ']');
            if (parts.empty() || parts.size() > 2) {
                zur_log_error("[pattern map] Incorrect key data '%s'. Expected pair []. Input is '%s'",
                              group.c_str(), input);
                continue;
            }
            const std::string key = parts.size() == 2 ? parts[0] : std::string();
            const std::string& names = parts.size() == 2 ? parts[1] : parts[0];
            const std::string normalized = normalizeKey(key);
            T value{};
            value.patterns = split(names, ',');
            auto it = valuesByKey.find(normalized);
            if (it != valuesByKey.end()) {
                it->second = std::move(value);
                zur_log_warning("[pattern map] Key '%s' equals '%s'. Will use patterns '%s'. Input is '%s'",
                                key.c_str(), normalized.c_str(), names.c_str(), input);
            } else {
                valuesByKey.emplace(normalized, std::move(value));
            }
        }
        patternKeysValidator(input);
    }

    // Warns about keys later in map order that also apply to the texts of
    // an earlier one; changes nothing.
    void patternKeysValidator(const char* input) const
    {
        if (exactMatch) return;
        reportPatternKeyCollisions(valuesByKey, &PatternMap::match_pattern, input);
    }

    void log(const char* title) const
    {
        if (valuesByKey.empty() || !zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
        zur_log_debug("[pattern map] %s", title);
        for (const auto& [key, value] : valuesByKey) {
            zur_log_debug("[pattern map] key: %s", key.c_str());
            zur_log_debug("[pattern map] patterns:\n %s\n", valueText(value).c_str());
        }
    }

    // Pieces between separators, empty ones dropped.
    static std::vector<std::string> split(const std::string& text, char separator)
    {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(separator, start);
            if (end == std::string::npos) end = text.size();
            if (end > start) pieces.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return pieces;
    }

private:
    static bool foldedEqual(const char* a, const char* b, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    }

    // A list as every name followed by ","; a shared object as its address.
    static std::string valueText(const T& value)
    {
        if constexpr (requires { value.patterns; }) {
            std::string text;
            for (const std::string& name : value.patterns)
                text += name + ",";
            return text;
        } else {
            std::ostringstream out;
            out << static_cast<const void*>(value.get());
            return out.str();
        }
    }
};

} // namespace zur::data
