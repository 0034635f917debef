/*
 * Turns counter values into text and looks up a stored counter by name and labels.
 */
#include "serializers/zur_statistic_storage.h"

#include <cstdio>

std::string StatisticStorage::valueText(uint64_t value)
{
    return std::to_string(value);
}

std::string StatisticStorage::valueText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string StatisticStorage::getCounter(const std::string& name,
                                         const std::map<std::string, std::string>& labels)
{
    // The set's comparator reads name and labels alone, so type, value and timestamp can keep
    // their defaults in the key.
    CounterRepresentation key;
    key.name = name;
    key.labels = labels;
    // Held until the value has been copied into the result.
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = counters.find(key);
    return found == counters.end() ? std::string() : found->value;
}
