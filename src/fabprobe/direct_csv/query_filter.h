#pragma once

// Query filters over cached rows: the request's filter list compiled once,
// evaluated per row through a resolver that gives a field's typed value.
// Immutable after construction; used by one request on its thread. Never
// writes output, never logs.

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "sets/zur_filter_spec.h"

namespace zur::direct_csv {

enum class QueryValueKind : int32_t { None = 0, String = 1, Unsigned = 2, Double = 3 };

struct QueryValue {
    QueryValueKind kind = QueryValueKind::None;
    std::string text;
    uint64_t unsignedValue = 0;
    double doubleValue = 0.0;

    void setUnsigned(uint64_t v)
    {
        kind = QueryValueKind::Unsigned;
        unsignedValue = v;
    }
    void setDouble(double v)
    {
        kind = QueryValueKind::Double;
        doubleValue = v;
    }
    void setString(std::string v)
    {
        kind = QueryValueKind::String;
        text = std::move(v);
    }
};

enum class QueryOp : int32_t {
    Eq = 0,
    Ne = 1,
    Gt = 2,
    Lt = 3,
    Ge = 4,
    Le = 5,
    BitAnd = 6,
    BitOr = 7,
    In = 8,
    Shard = 9,
    Contains = 10,
    Is = 11,
};

class QueryFilterEvaluator {
public:
    struct CompiledFilter {
        std::string field;
        QueryOp op = QueryOp::Eq;
        std::vector<std::string> operands;
    };

    QueryFilterEvaluator() = default;
    explicit QueryFilterEvaluator(const std::list<zur::data::filter::FilterSpec>& specs);

    static QueryOp parseOp(const std::string& word);
    static bool evaluateFilter(const CompiledFilter& filter, const QueryValue& value);

    // resolver(field, value) -> bool: true when it filled the row's value.
    template <typename Resolver> bool passes(Resolver&& resolver) const
    {
        for (const CompiledFilter& filter : filters_) {
            QueryValue value;
            if (!resolver(filter.field, value)) value = QueryValue{};
            if (!evaluateFilter(filter, value)) return false;
        }
        return true;
    }
    bool empty() const { return filters_.empty(); }

private:
    std::vector<CompiledFilter> filters_;
};

// Fixed identity fields of the cached records.
class QueryValueResolver {
public:
    static bool resolvePortSourceFixedField(const std::string& field, const counters_src_t* src, int portNum,
                                            QueryValue& value);
    static bool resolveCableFixedField(const std::string& field, const collected_cable_data_t* cable,
                                       QueryValue& value);
    static bool resolvePciFixedField(const std::string& field, const collected_pci_data_t* pci,
                                     QueryValue& value);
    static bool resolveSwitchFixedField(const std::string& field, uint64_t nodeGuid, int32_t sensorIndex,
                                        int32_t psuIndex, QueryValue& value);
};

using AccessorsByName = std::unordered_map<std::string, const CounterAccessor*>;

// The filters of one counter-set rendering and a name index of its columns
// (pointers into the caller's column vector, which outlives the context).
class CsetQueryFilterContext {
public:
    CsetQueryFilterContext(std::list<zur::data::filter::FilterSpec> filters, AccessorsByName accessors);
    // Parser errors (std::invalid_argument) pass to the caller.
    static CsetQueryFilterContext build(const std::string& queryString,
                                        const std::vector<CounterAccessor>& columns);

    std::list<zur::data::filter::FilterSpec> filters;
    QueryFilterEvaluator evaluator;
    AccessorsByName accessorsByName;
};

class CsetQueryFilterSupport {
public:
    static bool filtersTargetKnownFields(const AccessorsByName& accessorsByName,
                                         const std::list<zur::data::filter::FilterSpec>& filters);
};

} // namespace zur::direct_csv
