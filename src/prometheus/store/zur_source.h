#pragma once

// The cache of one data source: its latest counter blocks and event
// records by block index. The intake and its lookups complete this class;
// until then it carries only its name, which the index tracker registers.

#include <string>

#include "common/zur_export.h"

namespace zur::prometheus {

class ZUR_EXPORT Source {
public:
    explicit Source(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

} // namespace zur::prometheus
