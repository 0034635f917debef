/*
 * Tells whether a metric name is selected: a set lookup first, then, when patterns are on, each
 * pattern in insertion order until one matches. An empty filter matches nothing here, so callers
 * use the size to recognise it.
 */
#include "metrics/zur_metrics_filter.h"

namespace zur::metrics {

void MetricsFilter::addName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The size counts `names`, while lookups read only `exact_names`, so both must get the name.
    names.insert(name);
    exact_names.insert(name);
}

void MetricsFilter::addPattern(int32_t kind, const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(mutex);
    patterns.push_back({pattern, kind});
}

void MetricsFilter::setUsePatterns(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    patterns_enabled = on;
}

void MetricsFilter::setSkipUnchanged(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    skip_unchanged = on;
}

size_t MetricsFilter::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return names.size() + patterns.size();
}

bool MetricsFilter::exists(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (exact_names.count(name)) return true;
    if (!patterns_enabled) return false;
    for (const Pattern& p : patterns) {
        switch (p.mode) {
        case Whole:
            if (name == p.text) return true;
            break;
        case Prefix:
            if (name.size() >= p.text.size() && name.compare(0, p.text.size(), p.text) == 0) return true;
            break;
        case Suffix:
            // The length test keeps the subtraction from wrapping: "cpu_sum" against "_sum"
            // compares from 7 - 4 = 3.
            if (name.size() >= p.text.size() &&
                name.compare(name.size() - p.text.size(), p.text.size(), p.text) == 0)
                return true;
            break;
        case Substring:
            if (name.find(p.text) != std::string::npos) return true;
            break;
        // addPattern stores any kind unchecked; an unknown one matches nothing.
        default: break;
        }
    }
    return false;
}

} // namespace zur::metrics
