#pragma once

// One metadata collection file as the join templates read it: rows of
// labels by key, under the file's own lock. Owned by the metadata storage
// through shared pointers; any thread may read it while holding mutex_.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zur::data {

class MetadataFile {
public:
    // Callers hold mutex_ for both.
    bool hasContent() const { return !rows_.empty(); }
    // Every label name of every row, ascending.
    std::set<std::string> labelNames() const
    {
        std::set<std::string> names;
        for (const auto& row : rows_)
            for (const auto& label : row.second)
                names.insert(label.first);
        return names;
    }
    // The label names of the first row of the row table, ascending; none
    // when the file has no row. Takes mutex_ itself.
    std::vector<std::string> firstRowLabelNames() const;

    std::unordered_map<std::string, std::map<std::string, std::string>> rows_;
    mutable std::mutex mutex_;
};

} // namespace zur::data
