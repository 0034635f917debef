#pragma once

// The field-set rendering driver's helpers: a stream buffer that drops
// everything (the probe writes into it) and the known-field tests of the
// request's query filters. Stateless.

#include <list>
#include <streambuf>
#include <string>
#include <unordered_set>

#include "fabprobe/direct_csv/fset_plan.h"
#include "fabprobe/direct_csv/fset_schema.h"
#include "sets/zur_filter_spec.h"

namespace zur::direct_csv {

class NullStreamBuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char_type*, std::streamsize n) override { return n; }
};

class FsetQueryFilterSupport {
public:
    static void addFixedFieldsForSectionType(FsetSectionType type, std::unordered_set<std::string>& names);
    static void addFixedFieldForWriterKind(WriterKind kind, std::unordered_set<std::string>& names);
    // Field names are compared exactly, case kept.
    static bool planSupportsQueryFilters(const FsetPlan& plan,
                                         const std::list<zur::data::filter::FilterSpec>& filters);
    static bool filtersTargetKnownFields(const FsetSchema& schema,
                                         const std::list<zur::data::filter::FilterSpec>& filters);
};

// The field set served when "default.fset" does not exist.
FsetParseResult builtInDefaultFieldSet(bool isMetricsTarget);

} // namespace zur::direct_csv
