#pragma once

// Field-set plans: one per section of a field-set file, naming the kind of
// record it renders, its field patterns and titles, and (once built) its
// value columns. Also the rule tables every field-set path shares: known
// section names and their rendering order, the fields the emitters write
// themselves, the fields that identify a row, pattern selection and the
// index patterns of PROMETHEUS_FSET_INDEXES.
//
// Everything is stateless except the index-pattern table, read from the
// environment once per process (thread-safe) and read-only afterwards.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fabprobe/direct_csv/cset_parser.h"
#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/direct_csv/fset_parser.h"

namespace zur::direct_csv {

enum class FsetSectionType : int32_t {
    Unrecognized = 0,
    CableInfo = 1,
    PciInfo = 2,
    Counters = 3,
    SwitchTemperature = 4,
    SwitchFan = 5,
    SwitchGeneral = 6,
    SwitchNetwork = 7,
    SwitchPower = 8,
    SwitchPowerSupplies = 9,
    SwitchTotalPowerManaged = 10,
};

// Whole-name, case-insensitive; anything else (and "") is Unrecognized.
FsetSectionType parseFsetSectionType(const std::string& name);
bool isSupportedFsetSectionType(FsetSectionType type);

struct FsetFieldRules {
    // Plans render by ascending priority (stable): switch tables first,
    // cable and PCI tables last.
    static int typePriority(FsetSectionType type);
    // Fields the emitters of that kind write themselves. Null names: false.
    static bool isFixedFieldForType(FsetSectionType type, const char* field);
    // Fields that identify a row of that kind. Null names: false.
    static bool isSchemaIndexField(FsetSectionType type, const char* field);
    // True when the list is empty or one of its patterns selects the name.
    static bool fieldMatchesTokens(const std::vector<std::string>& patterns, const std::string& name);
};

// A list of field patterns compiled once; `selectsAny` is the rule of
// fieldMatchesTokens without its empty-list case.
class FsetPatternList {
public:
    explicit FsetPatternList(const std::vector<std::string>& patterns);
    FsetPatternList(const FsetPatternList&) = delete;
    FsetPatternList& operator=(const FsetPatternList&) = delete;

    bool empty() const { return patterns_.empty(); }
    bool selectsAny(const std::string& name) const;
    // fieldMatchesTokens: an empty list selects every name.
    bool selects(const std::string& name) const { return empty() || selectsAny(name); }

private:
    std::vector<FilterPattern> patterns_;
};

struct FsetPlan {
    explicit FsetPlan(std::string sectionName);

    std::string name;
    FsetSectionType type = FsetSectionType::Unrecognized;
    std::vector<std::string> fields;
    std::unordered_map<std::string, std::string> aliases; // field name -> title
    std::vector<CounterAccessor> accessors;
};

struct FsetPlans {
    std::vector<FsetPlan> plans;
    std::unordered_set<std::string> unsupportedSections;
};

class FsetPlanner {
public:
    FsetPlans buildPlans(const FsetParseResult& parsed, bool addStringCountersAsLabels) const;
};

struct FsetIndexTokens {
    std::vector<std::string> defaultTokens;
    std::unordered_map<std::string, std::vector<std::string>> tokensByType; // lower-cased type name
};

// The table a PROMETHEUS_FSET_INDEXES value gives (null or "": empty).
FsetIndexTokens parseFsetIndexTokens(const char* value);
bool hasFsetIndexTokens();
std::vector<std::string> getIndexTokensForType(const std::string& typeName);

} // namespace zur::direct_csv
