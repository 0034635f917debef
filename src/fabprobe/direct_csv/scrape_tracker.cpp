/*
 * Remembers which scraper has already been given which version of a row. A row key leads to a
 * block holding a random id and the last version seen, and that id leads to the set of scrapers
 * served with that version. shouldEmitRow both answers and records, so a second call with the same
 * arguments normally returns false. The two maps are linked only by the block id, so code that
 * drops a row has to clear both.
 */
#include "fabprobe/direct_csv/scrape_tracker.h"

#include <algorithm>
#include <array>

namespace zur::direct_csv {

using zur::prometheus::BlockAccessor;
using zur::prometheus::ByteVector;
using zur::prometheus::IDataBlock;

BlockAccessor DirectCsvScrapeTracker::DirectCsvScrapeBlock::getData() const
{
    return BlockAccessor(nullptr, 0);
}

void DirectCsvScrapeTracker::DirectCsvScrapeBlock::getData(ByteVector& out) const
{
    out.clear();
}

size_t DirectCsvScrapeTracker::DirectCsvScrapeBlock::copyDataTo(ByteVector&, size_t) const
{
    return 0;
}

zur::prometheus::SchemaTypeKey DirectCsvScrapeTracker::DirectCsvScrapeBlock::getSchemaTypeKey() const
{
    static const uint8_t kCleared[16] = {};
    return zur::prometheus::SchemaTypeKey(kCleared, 0);
}

std::shared_ptr<IDataBlock> DirectCsvScrapeTracker::DirectCsvScrapeBlock::clone(size_t, const void*,
                                                                                PrometheusStatistics*) const
{
    return std::make_shared<DirectCsvScrapeBlock>(blockId);
}

std::shared_ptr<IDataBlock> DirectCsvScrapeTracker::DirectCsvScrapeBlock::clone(ByteVector&&,
                                                                                PrometheusStatistics*) const
{
    return std::make_shared<DirectCsvScrapeBlock>(blockId);
}

DirectCsvScrapeTracker::DirectCsvScrapeTracker()
{
    // Twelve 32-bit words from the system source seed the generator, so ids differ between
    // processes.
    std::random_device device("default");
    std::array<uint32_t, 12> words;
    for (uint32_t& w : words)
        w = device();
    std::seed_seq seed(words.begin(), words.end());
    uuidGenerator.seed(seed);
}

boost::uuids::uuid DirectCsvScrapeTracker::newBlockId()
{
    boost::uuids::uuid id;
    for (size_t w = 0; w < 4; ++w) {
        const uint32_t word = uuidGenerator();
        for (size_t b = 0; b < 4; ++b)
            id.data[4 * w + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    // Version 4 and variant bits of a random UUID: a byte 0xab at index 6 becomes 0x4b.
    id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0f) | 0x40);
    id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3f) | 0x80);
    return id;
}

bool DirectCsvScrapeTracker::shouldEmitRow(const std::string& scraperId, DirectCsvRowKind kind,
                                           RowIdentity identity, uint64_t version)
{
    // Without a scraper id or row identity nothing is recorded and the row is sent.
    if (scraperId.empty() || identity == 0) return true;
    const RowKey key{kind, identity};
    auto it = blocks.find(key);
    if (it != blocks.end()) {
        // Version 0 means unknown and keeps the stored state. Any other difference counts as a
        // change, even a lower number, and forgets the scrapers served.
        if (version != 0 && version != it->second.version) {
            scrapersByBlock.erase(it->second.block.Id());
            it->second.version = version;
        }
    } else {
        it = blocks.emplace(key, BlockState{DirectCsvScrapeBlock(newBlockId()), 0}).first;
        it->second.version = version;
    }
    auto& scrapers = scrapersByBlock[it->second.block.Id()];
    if (scrapers.count(scraperId)) return false;
    if (scrapers.size() < kMaxScrapersPerRow) scrapers.insert(scraperId);
    return true;
}

void DirectCsvScrapeTracker::pruneMissing(DirectCsvRowKind kind, const RowIdentitySet& present)
{
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->first.kind != kind || present.count(it->first.identity)) {
            ++it;
            continue;
        }
        // Goes first, because the id is read from the entry erased next.
        scrapersByBlock.erase(it->second.block.Id());
        it = blocks.erase(it);
    }
}

DirectCsvScrapeTracker& processScrapeTracker()
{
    static DirectCsvScrapeTracker tracker;
    return tracker;
}

} // namespace zur::direct_csv
