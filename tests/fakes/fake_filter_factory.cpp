// A recording stand-in for the row filter factory, linked in place of the
// data filters. Every call is recorded as "<set name>: <spec text>". The
// predicate of a field that is a counter of the set matches a row whose
// 64-bit value at the counter's offset equals the operand; a field that is
// no counter gives a predicate that never matches; the operand "throw"
// makes the factory throw, as a bad operand would.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sets/zur_counter_set.h"
#include "sets/zur_filter_factory.h"

namespace zur::test {
std::vector<std::string> g_filter_requests;

// Describes a built filter: "eq(<field>@<offset>=<value>)" or "never".
struct FakeFilter : zur::data::DataFilter {
    std::string text;
    bool never = false;
    uint64_t offset = 0;
    uint64_t value = 0;
    bool match(unsigned long, const void* data) const override
    {
        if (never || !data) return false;
        uint64_t v;
        memcpy(&v, static_cast<const char*>(data) + offset, sizeof v);
        return v == value;
    }
};
} // namespace zur::test

namespace zur::data::filter {

std::unique_ptr<DataFilter> FilterFactory::constructFilter(const CounterSet& set, const FilterSpec& spec)
{
    zur::test::g_filter_requests.push_back(set.name_ + ": " + spec.str());
    if (spec.field.empty()) throw std::invalid_argument("empty field name");
    if (!spec.operands.empty() && spec.operands[0] == "throw")
        throw std::invalid_argument("failed to construct filter " + spec.str() + ": bad operand");
    auto filter = std::make_unique<zur::test::FakeFilter>();
    const CounterSet::CounterIndex where = set.getCounterIndex(spec.field, true);
    if (where.kind == 0) {
        filter->never = true;
        filter->text = "never";
        return filter;
    }
    const Counter& counter =
        where.kind == 1 ? set.label_counters_[where.position] : set.counters_[where.position];
    filter->offset = counter.offset_;
    filter->value = std::stoull(spec.operands.at(0));
    filter->text = "eq(" + spec.field + "@" + std::to_string(filter->offset) + "=" + spec.operands[0] + ")";
    return filter;
}

} // namespace zur::data::filter
