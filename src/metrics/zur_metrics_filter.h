#pragma once

// Decides by name which metrics pass. Built by its owner; `exists` and the
// setters hold `mutex`, so any thread may ask. The serializers filter only
// while `names` is non-empty (read its size under `mutex`); the batch
// parser asks `exists` for every metric that has no series yet.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_export.h"

namespace zur::metrics {

class ZUR_EXPORT MetricsFilter {
public:
    enum PatternKind : int32_t { Whole = 0, Prefix = 1, Suffix = 2, Substring = 3 };

    struct Pattern {
        std::string text;
        int32_t mode;
    };

    // A selected name passes outright.
    void addName(const std::string& name);
    void addPattern(int32_t kind, const std::string& pattern);
    void setUsePatterns(bool on);
    void setSkipUnchanged(bool on);
    // Names and patterns together; zero means every metric is selected.
    size_t size() const;
    bool exists(const std::string& name) const;

    mutable std::mutex mutex;
    std::set<std::string> names;
    std::set<std::string> exact_names;
    std::vector<Pattern> patterns;
    bool patterns_enabled = false;
    // The batch parser does not write a sample equal to its series' newest.
    bool skip_unchanged = false;
};

} // namespace zur::metrics
