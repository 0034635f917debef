#pragma once

// The exporter's self-statistics as the serializers read them: renderable
// objects that append their current values on demand, and a set of fixed
// entries. The renderables list is filled while the exporter is set up and
// then only read; the entries set is guarded by the storage's mutex.

#include <cstdint>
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

        bool operator<(const CounterRepresentation& other) const
        {
            return std::tie(type, name, value, labels, timestamp) <
                   std::tie(other.type, other.name, other.value, other.labels, other.timestamp);
        }
    };

    class Renderable {
    public:
        virtual ~Renderable() = default;
        // Appends the object's current statistics; called without the
        // storage's mutex held.
        virtual void fillCounterRepList(std::list<CounterRepresentation>& list) = 0;
    };

    std::mutex mutex;
    // Not owned; registered before rendering starts.
    std::vector<Renderable*> renderables;
    std::set<CounterRepresentation> counters;
};
