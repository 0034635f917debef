/*
 * Compiles the filter lines of a set file and decides port by port whether a row stays. The
 * constructor maps each operator and compiles '~' patterns once; passes() then needs every filter
 * to hold, so an empty list accepts each port. A comparison first asks for the field as a number
 * and turns to text when there is none, while '~' goes straight to text. Both field readers
 * resolve names through parseFieldId(), so one table decides what a field means.
 */
#include "fabprobe/direct_csv/xcset_filter.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>

namespace zur::direct_csv {

namespace {

// Identity field names, tried in order; index = field id.
struct FieldName {
    const char* name;
    int id;
};
// PORT_NUM and PORT share id 2. Entries must be upper case, because parseFieldId() upper-cases the
// input before it compares.
const FieldName kFields[] = {
    {"NODE_GUID", 0}, {"PORT_GUID", 1}, {"PORT_NUM", 2},  {"PORT", 2},  {"NODE_DESCRIPTION", 3},
    {"LID", 4},       {"PORT_TYPE", 5}, {"NODE_TYPE", 6}, {"APORT", 7}, {"SYS_IMAGE_GUID", 8},
};
constexpr int kUnknownField = 9;

std::string upperCase(const std::string& text)
{
    const std::locale locale;
    std::string out = text;
    for (char& c : out)
        c = std::toupper(c, locale);
    return out;
}

std::string guidText(uint64_t guid)
{
    // "0x", 16 digits and the terminator take 19 bytes. The zero padding gives '~' patterns a
    // fixed width: 0x1a reads "0x000000000000001a".
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "0x%016" PRIx64, guid);
    return buffer;
}

// strtoull base 0 over the whole operand; false when nothing is read, text
// is left behind or the value is out of range.
bool parseOperand(const std::string& text, uint64_t& value)
{
    if (text.empty()) return false;
    // strtoull leaves errno alone on success, so a stale ERANGE would reject a good operand.
    errno = 0;
    char* end = nullptr;
    // The prefix sets the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
    value = parsed;
    return true;
}

bool hexNumber(const std::string& text, uint64_t& value)
{
    // Needs the prefix and at least one digit; a bare "1f" is refused, and equalTexts() then
    // compares it as text.
    if (text.size() <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    for (size_t i = 2; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    char* end = nullptr;
    const char* digits = text.c_str() + 2;
    value = std::strtoull(digits, &end, 16); // ULLONG_MAX on overflow, as wanted
    return *end == '\0';
}

bool isSyntaxError(const boost::regex_error& error)
{
    // These three report exhausted resources, not a bad pattern. The constructor rethrows them and
    // handles the rest as syntax errors.
    switch (error.code()) {
    case boost::regex_constants::error_complexity:
    case boost::regex_constants::error_space:
    case boost::regex_constants::error_stack: return false;
    default: return true;
    }
}

} // namespace

FilterEvaluator::FilterEvaluator(const std::vector<XcsetParseResult::FilterSpec>& specs)
{
    for (const XcsetParseResult::FilterSpec& spec : specs) {
        CompiledFilter filter;
        filter.field = spec.field;
        filter.operands = spec.values;
        if (filter.operands.empty() && !spec.value.empty()) filter.operands.push_back(spec.value);
        if (spec.op == "!=") {
            filter.op = XcsetFilterOp::NotEquals;
        } else if (spec.op == "~") {
            filter.op = XcsetFilterOp::Matches;
        }
        if (filter.op == XcsetFilterOp::Matches && !filter.operands.empty()) {
            // no_mod_m / no_mod_s keep '^', '$' and '.' as ECMAScript has them.
            try {
                filter.pattern = boost::regex(filter.operands.front(),
                                              boost::regex::ECMAScript | boost::regex::icase |
                                                  boost::regex::no_mod_m | boost::regex::no_mod_s);
                filter.patternValid = true;
            } catch (const boost::regex_error& error) {
                // A malformed pattern becomes a literal comparison: "NODE_DESCRIPTION ~ [abc"
                // passes just the description "[abc", ignoring case.
                if (!isSyntaxError(error)) throw;
                filter.op = XcsetFilterOp::Equals;
            }
        }
        filters_.push_back(std::move(filter));
    }
}

bool FilterEvaluator::passes(const collected_data_ext_t* ext, const counters_src_t* src, int portNum) const
{
    for (const CompiledFilter& filter : filters_)
        if (!evaluateFilter(filter, ext, src, portNum)) return false;
    return true;
}

bool FilterEvaluator::evaluateFilter(const CompiledFilter& filter, const collected_data_ext_t* ext,
                                     const counters_src_t* src, int portNum)
{
    uint64_t number = 0;
    // A field with a number is not retried as text. A missing or non-numeric operand rejects the
    // port even under "!=", so "LID != abc" passes none, while "LID = 0x10" passes lid 16.
    if (filter.op != XcsetFilterOp::Matches && getNumericFieldValue(src, portNum, filter.field, number)) {
        uint64_t operand = 0;
        if (filter.operands.empty() || !parseOperand(filter.operands.front(), operand)) return false;
        return filter.op == XcsetFilterOp::Equals ? number == operand : number != operand;
    }
    // Reached by '~', by the description, by unknown fields and by a null source. The last two
    // give an empty text, so with a non-empty operand "!=" passes and "=" fails.
    const std::string text = getFieldValue(ext, src, portNum, filter.field);
    switch (filter.op) {
    case XcsetFilterOp::Equals: return !filter.operands.empty() && equalTexts(text, filter.operands.front());
    case XcsetFilterOp::NotEquals:
        return !filter.operands.empty() && !equalTexts(text, filter.operands.front());
    case XcsetFilterOp::Matches: return filter.patternValid && boost::regex_search(text, filter.pattern);
    }
    return false;
}

int FilterEvaluator::parseFieldId(const std::string& field)
{
    const std::string upper = upperCase(field);
    for (const FieldName& entry : kFields)
        if (upper == entry.name) return entry.id;
    return kUnknownField;
}

bool FilterEvaluator::getNumericFieldValue(const counters_src_t* src, int portNum, const std::string& field,
                                           uint64_t& value)
{
    if (!src) return false;
    switch (parseFieldId(field)) {
    case 0: value = src->node_guid; return true;
    case 1: value = src->port_guid; return true;
    // Sign extension turns port -1 into 2^64-1, which is also what strtoull returns for the
    // operand "-1".
    case 2: value = static_cast<uint64_t>(static_cast<int64_t>(portNum)); return true;
    case 4: value = src->lid; return true;
    case 5: value = src->port_type; return true;
    case 6: value = src->node_type; return true;
    case 7: value = src->aport; return true;
    case 8: value = src->sys_image_guid; return true;
    default: return false;
    }
}

std::string FilterEvaluator::getFieldValue(const collected_data_ext_t*, const counters_src_t* src,
                                           int portNum, const std::string& field)
{
    if (!src) return {};
    switch (parseFieldId(field)) {
    case 0: return guidText(src->node_guid);
    case 1: return guidText(src->port_guid);
    case 2: return std::to_string(portNum);
    case 3:
        // The length is bounded by the array, so a description that fills it without a terminator
        // is not read past its end.
        return std::string(src->node_description,
                           strnlen(src->node_description, sizeof(src->node_description)));
    case 4: return std::to_string(src->lid);
    case 5: return std::to_string(static_cast<int32_t>(src->port_type));
    case 6: return std::to_string(static_cast<int32_t>(src->node_type));
    case 7: return std::to_string(src->aport);
    case 8: return guidText(src->sys_image_guid);
    default: return {};
    }
}

bool FilterEvaluator::equalTexts(const std::string& a, const std::string& b)
{
    uint64_t x = 0;
    uint64_t y = 0;
    // Two prefixed numbers compare by value, so "0x1A" equals "0x001a". Otherwise the whole texts
    // must agree, ignoring case.
    if (hexNumber(a, x) && hexNumber(b, y)) return x == y;
    return a.size() == b.size() && upperCase(a) == upperCase(b);
}

} // namespace zur::direct_csv
