#pragma once

// Which scraper has been served which cached block: block id to the
// scraper ids served it. Used only under the owning Source's mutex.

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "prometheus/store/zur_data_block.h"

namespace zur::prometheus {

class ScrapeTracker {
public:
    // Scraper ids hold the client's port and the query, so a block that
    // never changes would collect one per connection; beyond this many the
    // id is not recorded and that scraper is served the block again.
    static constexpr size_t kMaxScrapersPerBlock = 64;

    // False when the id could not be recorded (the bound is reached).
    bool markScraped(const std::string& scraperId, const IDataBlock* block)
    {
        if (!block) return true;
        auto& served = scraped_[block->Id()];
        if (served.size() < kMaxScrapersPerBlock) served.insert(scraperId);
        return served.count(scraperId) != 0;
    }
    bool wasScraped(const std::string& scraperId, const IDataBlock* block) const
    {
        if (!block) return false;
        auto found = scraped_.find(block->Id());
        return found != scraped_.end() && found->second.count(scraperId) != 0;
    }
    void erase(const boost::uuids::uuid& blockId) { scraped_.erase(blockId); }
    void clear() { scraped_.clear(); }
    size_t size() const { return scraped_.size(); }
    size_t scrapersOf(const IDataBlock* block) const
    {
        auto found = block ? scraped_.find(block->Id()) : scraped_.end();
        return found == scraped_.end() ? 0 : found->second.size();
    }

private:
    std::unordered_map<boost::uuids::uuid, std::unordered_set<std::string>, boost::hash<boost::uuids::uuid>>
        scraped_;
};

} // namespace zur::prometheus
