#pragma once

// A selection of metric names and patterns; without entries it selects
// every metric. Guarded by its own mutex, so any thread may ask.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zur::metrics {

class MetricsFilter {
public:
    enum PatternKind : int32_t { Whole = 0, Prefix = 1, Suffix = 2, Substring = 3 };

    void addName(const std::string& name);
    void addPattern(int32_t kind, const std::string& pattern);
    void setUsePatterns(bool on);
    // Names and patterns together; zero means every metric is selected.
    size_t size() const;
    bool exists(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> names_;
    bool usePatterns_ = false;
    std::vector<std::pair<int32_t, std::string>> patterns_;
};

} // namespace zur::metrics
