#pragma once

// Extended counter-set files (".xcset"): counter lines with captions and
// hints, lookup lines, filter lines and includes of other files of the
// same folder, read into the parts of a counter set of the type
// "__xcset_template__" that the join templates later fit to real fields.
//
// A content object is built by its constructor and then only read; it is
// owned by the caller. Reading takes no lock; the data set file manager it
// reads through is only read.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter.h"
#include "sets/zur_data_set_file_manager.h"
#include "sets/zur_filter_spec.h"
#include "sets/zur_lookup.h"

namespace zur::data {

class CounterSet;

struct ZUR_EXPORT HintsParser {
    std::vector<std::pair<std::string, std::string>> operator()(const std::string& hints) const;
};

class ZUR_EXPORT CounterSetFileContent {
public:
    using DataSetName = zur::prometheus::DataSetName;

    // Files one top-level read may open, includes counted each time they
    // are read. Includes are not de-duplicated (a file included from two
    // places is read twice), so a chain of files that each include the
    // next one twice would grow without this bound.
    static constexpr size_t kMaxFileReads = 1000;

    CounterSetFileContent(const DataSetFileManager& manager, const DataSetName& name,
                          const LookupStorage& lookups);
    CounterSetFileContent(const std::filesystem::path& path, const LookupStorage& lookups);

    bool parseCounterSetFile(const DataSetFileManager& manager, const DataSetName& name,
                             std::deque<DataSetName>& reading);
    bool parseFilterLine(const std::string& line);
    bool parseExtendedCounterSetLine(const std::string& line);

    // A manager whose extended counter-set folder is the path's folder.
    static DataSetFileManager managerForPath(const std::filesystem::path& path);

    std::vector<Counter> counters;
    LookupStorage lookups;
    std::list<filter::FilterSpec> filters;

private:
    std::string rootName_;
    size_t fileReads_ = 0;
};

class ZUR_EXPORT CounterSetFactory {
public:
    static constexpr const char* kTemplateTypeName = "__xcset_template__";

    static std::shared_ptr<CounterSet> constructExtendedCounterSet(const DataSetFileManager& manager,
                                                                   const zur::prometheus::DataSetName& name,
                                                                   const std::set<std::string>& ignoreNames,
                                                                   bool stringsAsLabels,
                                                                   const LookupStorage& lookups);
    static std::shared_ptr<CounterSet> constructExtendedCounterSet(const std::filesystem::path& path,
                                                                   const std::set<std::string>& ignoreNames,
                                                                   bool stringsAsLabels,
                                                                   const LookupStorage& lookups);
};

} // namespace zur::data
