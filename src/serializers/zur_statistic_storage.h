#pragma once

// The exporter's self-statistics as the serializers read them: renderable
// objects that append their current values on demand, and a set of named
// counters. The renderables list (not owned) is filled while the exporter
// is set up and then only read; the counters are guarded by the storage's
// mutex.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zur::prometheus {

enum MetricType : int32_t {
    Counter = 0,
    Gauge = 1,
};

} // namespace zur::prometheus

class StatisticStorage {
public:
    struct CounterRepresentation {
        zur::prometheus::MetricType type = zur::prometheus::Gauge;
        std::string name;
        std::string value;
        std::map<std::string, std::string> labels;
        uint64_t timestamp = 0; // 0: none

        // The same counter: equal name and labels (value and type aside).
        struct Comparator {
            bool operator()(const CounterRepresentation& a, const CounterRepresentation& b) const
            {
                if (a.name != b.name) return a.name < b.name;
                if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
                return a.labels < b.labels;
            }
        };
    };

    class Renderable {
    public:
        virtual ~Renderable() = default;
        // Appends the object's current statistics; called without the
        // storage's mutex held.
        virtual void fillCounterRepList(std::list<CounterRepresentation>& list) = 0;
    };

    // Renders the statistics object `target` (not owned) with `render`.
    template <typename T> class RenderableStorage : public Renderable {
    public:
        RenderableStorage(T* object, std::function<void(T&, std::list<CounterRepresentation>&)> function)
            : target(object), render(std::move(function))
        {
        }
        void fillCounterRepList(std::list<CounterRepresentation>& list) override { render(*target, list); }

        T* target;
        std::function<void(T&, std::list<CounterRepresentation>&)> render;
    };

    // `labels` ends with a pair whose name is null; a repeated label name
    // keeps its first value. Replaces a counter of the same name and labels.
    template <typename T>
    bool setCounter(zur::prometheus::MetricType type, const char* name, T value, const uint64_t* timestamp,
                    const char* const (*labels)[2]);
    // The stored value text, empty when absent.
    std::string getCounter(const std::string& name, const std::map<std::string, std::string>& labels);

    // One gauge, labelled when `labelName` is not empty.
    template <typename T>
    static void addValueToCounterList(T value, const std::string& name, const std::string& labelName,
                                      const std::string& labelValue, std::list<CounterRepresentation>& list);

    static std::string valueText(uint64_t value);
    static std::string valueText(double value);

    std::mutex mutex;
    // Not owned; registered before rendering starts.
    std::vector<Renderable*> renderables;
    std::set<CounterRepresentation, CounterRepresentation::Comparator> counters;
};

template <typename T>
bool StatisticStorage::setCounter(zur::prometheus::MetricType type, const char* name, T value,
                                  const uint64_t* timestamp, const char* const (*labels)[2])
{
    CounterRepresentation counter;
    counter.type = type;
    counter.name = name ? name : "";
    counter.value = valueText(value);
    for (size_t i = 0; labels && labels[i][0]; ++i)
        counter.labels.emplace(labels[i][0], labels[i][1] ? labels[i][1] : "");
    counter.timestamp = timestamp ? *timestamp : 0;
    std::lock_guard<std::mutex> lock(mutex);
    counters.erase(counter);
    return counters.insert(std::move(counter)).second;
}

template <typename T>
void StatisticStorage::addValueToCounterList(T value, const std::string& name, const std::string& labelName,
                                             const std::string& labelValue,
                                             std::list<CounterRepresentation>& list)
{
    CounterRepresentation counter;
    counter.type = zur::prometheus::Gauge;
    counter.name = name;
    counter.value = valueText(value);
    if (!labelName.empty()) counter.labels.emplace(labelName, labelValue);
    list.push_back(std::move(counter));
}
