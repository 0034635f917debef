#pragma once

// The data page filter: decides by tag, source scope and content type which
// pages a consumer sees. This build carries the rule-less form only: every
// well-formed page passes, and the rule texts are kept but not applied.
//
// A filter is a value owned by its consumer; one thread at a time.

#include <string>
#include <utility>

#include "common/zur_log.h"
#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"

namespace zur::exporter {

class DataPageFilter {
public:
    DataPageFilter() = default;
    DataPageFilter(std::string allowed_tags, std::string excluded_tags, std::string allowed_scope,
                   std::string excluded_scope, std::string scope_file, std::string excluded_scope_file,
                   std::string allowed_types, std::string excluded_types, std::string log_prefix,
                   bool type_filter_cache)
        : allowed_tags_(std::move(allowed_tags)), excluded_tags_(std::move(excluded_tags)),
          allowed_scope_(std::move(allowed_scope)), excluded_scope_(std::move(excluded_scope)),
          scope_file_(std::move(scope_file)), excluded_scope_file_(std::move(excluded_scope_file)),
          allowed_types_(std::move(allowed_types)), excluded_types_(std::move(excluded_types)),
          log_prefix_(std::move(log_prefix)), type_filter_cache_(type_filter_cache)
    {
    }

    // False for a missing page or one whose filled size is outside
    // [header size, page size]; otherwise true.
    bool ShouldExport(const zur_data_page_t* page,
                      const zur_exporter_schema_manager_t* /*schema_manager*/) const
    {
        if (!page) return false;
        return page->filled_bytes >= ZUR_DATA_PAGE_HEADER_SIZE && page->filled_bytes <= page->page_size;
    }

    // True when any rule text is set (none of them is applied yet).
    bool HasRules() const
    {
        return !allowed_tags_.empty() || !excluded_tags_.empty() || !allowed_scope_.empty() ||
               !excluded_scope_.empty() || !scope_file_.empty() || !excluded_scope_file_.empty() ||
               !allowed_types_.empty() || !excluded_types_.empty();
    }

    void LogConfiguration() const
    {
        if (HasRules())
            zur_log_warning(
                "%sdata page filter rules are set but not applied in this build: every page passes",
                log_prefix_.c_str());
        else
            zur_log_debug("%sdata page filter has no rules", log_prefix_.c_str());
    }

    bool typeFilterCache() const { return type_filter_cache_; }

private:
    std::string allowed_tags_;
    std::string excluded_tags_;
    std::string allowed_scope_;
    std::string excluded_scope_;
    std::string scope_file_;
    std::string excluded_scope_file_;
    std::string allowed_types_;
    std::string excluded_types_;
    std::string log_prefix_;
    bool type_filter_cache_ = false;
};

} // namespace zur::exporter
