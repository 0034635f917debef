#pragma once

// The filter lines of an extended counter-set file, compiled once per
// request and tested against each port's identity fields. Immutable after
// construction; used on the rendering thread, which holds
// zur_api_data_write_lock while it reads the port records.
//
// '~' operands run on Boost.Regex, which ends a runaway match with an
// exception instead of backtracking without bound; that exception leaves
// passes() and fails the request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "fabprobe/direct_csv/xcset_parser.h"
#include "fabprobe/export_api/fabprobe_export_api.h"

namespace zur::direct_csv {

enum class XcsetFilterOp : int32_t { Equals = 0, NotEquals = 1, Matches = 2 };

class FilterEvaluator {
public:
    struct CompiledFilter {
        std::string field;
        XcsetFilterOp op = XcsetFilterOp::Equals;
        std::vector<std::string> operands;
        boost::regex pattern;
        bool patternValid = false;
    };

    explicit FilterEvaluator(const std::vector<XcsetParseResult::FilterSpec>& specs);

    bool passes(const collected_data_ext_t* ext, const counters_src_t* src, int portNum) const;
    bool empty() const { return filters_.empty(); }
    const std::vector<CompiledFilter>& filters() const { return filters_; }

    static bool evaluateFilter(const CompiledFilter& filter, const collected_data_ext_t* ext,
                               const counters_src_t* src, int portNum);
    static int parseFieldId(const std::string& field);
    static bool getNumericFieldValue(const counters_src_t* src, int portNum, const std::string& field,
                                     uint64_t& value);
    static std::string getFieldValue(const collected_data_ext_t* ext, const counters_src_t* src, int portNum,
                                     const std::string& field);
    static bool equalTexts(const std::string& a, const std::string& b);

private:
    std::vector<CompiledFilter> filters_;
};

} // namespace zur::direct_csv
