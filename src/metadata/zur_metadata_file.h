#pragma once

// One metadata collection file as the outputs read it: rows of label
// values by index key. The storage shares files through shared pointers;
// a reader keeps its reference and takes the file's own mutex, never while
// it holds the storage's.

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zur::data {

class MetadataFile {
public:
    virtual ~MetadataFile() = default;

    // The label names of the first row of the row table, ascending; none
    // when the file has no row. Takes mutex_.
    std::vector<std::string> firstRowLabelNames() const;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::map<std::string, std::string>> rows_;
};

} // namespace zur::data
