/*
 * Decides whether a typed value passes a query's filters, and finds such values by field name in
 * port, cable, PCI and switch records. A query string is parsed into filter specs, which the
 * evaluator turns into an operator plus operand texts; the operands stay text and are converted at
 * each evaluation according to the kind of the value tested. An operand that is missing or does
 * not convert makes a comparison fail, not raise an error. Field names and operator words are
 * matched without regard to case, string values with it.
 */
#include "fabprobe/direct_csv/query_filter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <unordered_set>

#include "fabprobe/direct_csv/counter_registry.h"
#include "sets/zur_query_parser.h"

namespace zur::direct_csv {

namespace {

// The whole text must be one number in 64-bit range; 0x10 and octal 010 are accepted, 12ab is not.
// A minus sign wraps as strtoull defines it, so -1 becomes the largest 64-bit value. errno is
// cleared first because strtoull does not reset it on success, and a stale ERANGE would reject a
// good number.
bool parseUnsigned(const std::string& text, uint64_t& out)
{
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 0);
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

bool parseDouble(const std::string& text, double& out)
{
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

// Serves the six ordering operators only; any other operator yields false. For doubles, a NaN on
// either side fails all of them except Ne.
template <typename T> bool compare(QueryOp op, T v, T x)
{
    switch (op) {
    case QueryOp::Eq: return v == x;
    case QueryOp::Ne: return v != x;
    case QueryOp::Gt: return v > x;
    case QueryOp::Lt: return v < x;
    case QueryOp::Ge: return v >= x;
    case QueryOp::Le: return v <= x;
    default: return false;
    }
}

// Ne without an operand is false, like Eq, so an incomplete filter passes no string. Ordering and
// bit operators never match text.
bool evaluateString(const QueryFilterEvaluator::CompiledFilter& f, const std::string& text)
{
    const auto& ops = f.operands;
    switch (f.op) {
    case QueryOp::Eq: return !ops.empty() && text == ops[0];
    case QueryOp::Ne: return !ops.empty() && text != ops[0];
    case QueryOp::In:
        for (const std::string& o : ops)
            if (text == o) return true;
        return false;
    case QueryOp::Contains: return !ops.empty() && text.find(ops[0]) != std::string::npos;
    default: return false;
    }
}

bool evaluateUnsigned(const QueryFilterEvaluator::CompiledFilter& f, uint64_t v)
{
    const auto& ops = f.operands;
    if (f.op == QueryOp::In) {
        for (const std::string& o : ops) {
            uint64_t x;
            // An operand that is not a number is skipped, so the remaining list entries still
            // count.
            if (parseUnsigned(o, x) && x == v) return true;
        }
        return false;
    }
    if (f.op == QueryOp::Shard) {
        uint64_t index, count;
        if (ops.size() < 2 || !parseUnsigned(ops[0], index) || !parseUnsigned(ops[1], count) || count == 0)
            return false;
        // The shard of a value is the sum of its eight bytes modulo count: 0x0102 sums to 3, so
        // with count 2 it belongs to index 1. Indexes run from 0 to count - 1, and a larger one
        // matches nothing.
        uint64_t sum = 0;
        for (int k = 0; k < 8; ++k)
            sum += (v >> (8 * k)) & 0xff;
        return sum % count == index;
    }
    if (f.op == QueryOp::Contains) return false;
    uint64_t x;
    if (ops.empty() || !parseUnsigned(ops[0], x)) return false;
    // BitAnd needs every bit of the operand, BitOr at least one: for value 4 and operand 5 the
    // first is false, the second true. A zero operand matches neither; without the check, BitAnd
    // with 0 would pass every value.
    if (f.op == QueryOp::BitAnd) return x != 0 && (v & x) == x;
    if (f.op == QueryOp::BitOr) return x != 0 && (v & x) != 0;
    return compare(f.op, v, x);
}

// List, shard, bit and text operators have no meaning here and give false. Eq and Ne compare
// exactly, with no tolerance for rounding.
bool evaluateDouble(const QueryFilterEvaluator::CompiledFilter& f, double v)
{
    switch (f.op) {
    case QueryOp::Eq:
    case QueryOp::Ne:
    case QueryOp::Gt:
    case QueryOp::Lt:
    case QueryOp::Ge:
    case QueryOp::Le: {
        double x;
        if (f.operands.empty() || !parseDouble(f.operands[0], x)) return false;
        return compare(f.op, v, x);
    }
    default: return false;
    }
}

} // namespace

QueryFilterEvaluator::QueryFilterEvaluator(const std::list<zur::data::filter::FilterSpec>& specs)
{
    filters_.reserve(specs.size());
    for (const auto& spec : specs)
        filters_.push_back(CompiledFilter{spec.field, parseOp(spec.operation), spec.operands});
}

QueryOp QueryFilterEvaluator::parseOp(const std::string& word)
{
    // The position of a word is cast straight to QueryOp, so this list must keep the order of the
    // enum's values: bitor, at index 7, becomes the operator with value 7. An unknown word falls
    // back to Eq.
    static const char* const kWords[] = {"eq",     "ne",    "gt", "lt",    "ge",       "le",
                                         "bitand", "bitor", "in", "shard", "contains", "is"};
    for (size_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); ++i)
        if (equalsIgnoreCase(word, kWords[i])) return static_cast<QueryOp>(i);
    return QueryOp::Eq;
}

bool QueryFilterEvaluator::evaluateFilter(const CompiledFilter& filter, const QueryValue& value)
{
    // Is comes before the switch because it alone can accept a value of kind None. With any other
    // operator an absent value fails, even with ne. The accepted operands are null, or not
    // followed by null.
    if (filter.op == QueryOp::Is) {
        const auto& ops = filter.operands;
        if (ops.size() == 1 && equalsIgnoreCase(ops[0], "null")) return value.kind == QueryValueKind::None;
        if (ops.size() == 2 && equalsIgnoreCase(ops[0], "not") && equalsIgnoreCase(ops[1], "null"))
            return value.kind != QueryValueKind::None;
        return false;
    }
    switch (value.kind) {
    case QueryValueKind::String: return evaluateString(filter, value.text);
    case QueryValueKind::Unsigned: return evaluateUnsigned(filter, value.unsignedValue);
    case QueryValueKind::Double: return evaluateDouble(filter, value.doubleValue);
    default: return false;
    }
}

// False means that there is no record or that the name is not a fixed field of it, and value is
// then left untouched. The unnamed int is ignored; the port number comes from the record. The
// description is read up to its field size at most, so one that fills the field without a
// terminating zero is not overrun.
bool QueryValueResolver::resolvePortSourceFixedField(const std::string& field, const counters_src_t* src, int,
                                                     QueryValue& value)
{
    if (!src) return false;
    auto is = [&](const char* name) { return equalsIgnoreCase(field, name); };
    if (is("node_guid"))
        value.setUnsigned(src->node_guid);
    else if (is("port_guid"))
        value.setUnsigned(src->port_guid);
    else if (is("sys_image_guid"))
        value.setUnsigned(src->sys_image_guid);
    else if (is("port_num") || is("port_number") || is("port"))
        value.setUnsigned(src->port_num);
    else if (is("aport"))
        value.setUnsigned(src->aport);
    else if (is("lid"))
        value.setUnsigned(src->lid);
    else if (is("node_type"))
        value.setUnsigned(src->node_type);
    else if (is("port_type"))
        value.setUnsigned(src->port_type);
    else if (is("node_description"))
        value.setString(std::string(src->node_description,
                                    strnlen(src->node_description, sizeof(src->node_description))));
    else
        return false;
    return true;
}

// Keeps the same contract and the same three port aliases as the port source resolver, but also
// knows timestamp and is_cage_manager and has no node_description.
bool QueryValueResolver::resolveCableFixedField(const std::string& field, const collected_cable_data_t* cable,
                                                QueryValue& value)
{
    if (!cable) return false;
    auto is = [&](const char* name) { return equalsIgnoreCase(field, name); };
    if (is("timestamp"))
        value.setUnsigned(cable->timestamp);
    else if (is("node_guid"))
        value.setUnsigned(cable->node_guid);
    else if (is("port_guid"))
        value.setUnsigned(cable->port_guid);
    else if (is("sys_image_guid"))
        value.setUnsigned(cable->sys_image_guid);
    else if (is("port_num") || is("port_number") || is("port"))
        value.setUnsigned(cable->Port);
    else if (is("aport"))
        value.setUnsigned(cable->aport);
    else if (is("lid"))
        value.setUnsigned(cable->Lid);
    else if (is("node_type"))
        value.setUnsigned(cable->node_type);
    else if (is("port_type"))
        value.setUnsigned(cable->port_type);
    else if (is("is_cage_manager"))
        value.setUnsigned(cable->is_cage_manager);
    else
        return false;
    return true;
}

bool QueryValueResolver::resolvePciFixedField(const std::string& field, const collected_pci_data_t* pci,
                                              QueryValue& value)
{
    if (!pci) return false;
    auto is = [&](const char* name) { return equalsIgnoreCase(field, name); };
    if (is("timestamp"))
        value.setUnsigned(pci->timestamp);
    else if (is("node_guid"))
        value.setUnsigned(pci->node_guid);
    else if (is("pci_node"))
        value.setUnsigned(pci->pci_node);
    else if (is("pcie_index"))
        value.setUnsigned(pci->pcie_index);
    else if (is("depth"))
        value.setUnsigned(pci->depth);
    else
        return false;
    return true;
}

// Takes plain values instead of a record, so there is no null case. The signed indexes are
// sign-extended to 64 bits: -1 becomes the largest unsigned value, which is also what the operand
// -1 parses to, so eq -1 matches.
bool QueryValueResolver::resolveSwitchFixedField(const std::string& field, uint64_t nodeGuid,
                                                 int32_t sensorIndex, int32_t psuIndex, QueryValue& value)
{
    auto is = [&](const char* name) { return equalsIgnoreCase(field, name); };
    if (is("node_guid"))
        value.setUnsigned(nodeGuid);
    else if (is("sensor_index"))
        value.setUnsigned(static_cast<uint64_t>(static_cast<int64_t>(sensorIndex)));
    else if (is("psu_idx"))
        value.setUnsigned(static_cast<uint64_t>(static_cast<int64_t>(psuIndex)));
    else
        return false;
    return true;
}

// Members are initialized in declaration order, whatever the order here, so filters must stay
// declared ahead of evaluator, which reads it.
CsetQueryFilterContext::CsetQueryFilterContext(std::list<zur::data::filter::FilterSpec> filterList,
                                               AccessorsByName accessors)
    : filters(std::move(filterList)), evaluator(filters), accessorsByName(std::move(accessors))
{
}

// The accessor map stores the addresses of elements of columns, so that vector must outlive the
// context and must not be resized meanwhile. An empty query gives an empty filter list.
CsetQueryFilterContext CsetQueryFilterContext::build(const std::string& queryString,
                                                     const std::vector<CounterAccessor>& columns)
{
    std::list<zur::data::filter::FilterSpec> filters;
    if (!queryString.empty()) filters = zur::data::filter::QueryParser::parse(queryString);
    AccessorsByName accessors;
    accessors.reserve(columns.size() * 2);
    // Each column can be found under both its name and its display name, hence the doubled
    // reserve. emplace keeps the first entry, so on a clash the earlier column wins.
    for (const CounterAccessor& column : columns) {
        if (!column.name.empty()) accessors.emplace(lowerCase(column.name), &column);
        if (!column.displayName.empty()) accessors.emplace(lowerCase(column.displayName), &column);
    }
    return CsetQueryFilterContext(std::move(filters), std::move(accessors));
}

// One unknown field is enough for false, while an empty filter list is true. Besides the four
// names below, a field counts as known only if the map has it as a key; those keys must already be
// lower case, as build() makes them, since just the filter's field is lowercased here.
bool CsetQueryFilterSupport::filtersTargetKnownFields(const AccessorsByName& accessorsByName,
                                                      const std::list<zur::data::filter::FilterSpec>& filters)
{
    if (filters.empty()) return true;
    std::unordered_set<std::string> known{"node_guid", "port_guid", "port_num", "port"};
    for (const auto& entry : accessorsByName)
        known.insert(entry.first);
    for (const auto& filter : filters)
        if (!known.count(lowerCase(filter.field))) return false;
    return true;
}

} // namespace zur::direct_csv
