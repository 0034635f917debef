#include "metrics/zur_metrics_filter.h"

namespace zur::metrics {

void MetricsFilter::addName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    names_.insert(name);
}

void MetricsFilter::addPattern(int32_t kind, const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(mutex_);
    patterns_.emplace_back(kind, pattern);
}

void MetricsFilter::setUsePatterns(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    usePatterns_ = on;
}

size_t MetricsFilter::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return names_.size() + patterns_.size();
}

bool MetricsFilter::exists(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (names_.count(name)) return true;
    if (!usePatterns_) return false;
    for (const auto& [kind, pattern] : patterns_) {
        switch (kind) {
        case Whole:
            if (name == pattern) return true;
            break;
        case Prefix:
            if (name.compare(0, pattern.size(), pattern) == 0) return true;
            break;
        case Suffix:
            if (name.size() >= pattern.size() &&
                name.compare(name.size() - pattern.size(), pattern.size(), pattern) == 0)
                return true;
            break;
        case Substring:
            if (name.find(pattern) != std::string::npos) return true;
            break;
        default: break;
        }
    }
    return false;
}

} // namespace zur::metrics
