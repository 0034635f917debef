#pragma once

// Per-scraper row tracking: for every row asked about, the version of its
// data and the scrapers that received that version, so a scraper gets a
// row again only when it changed.
//
// One process-wide tracker (processScrapeTracker). It has no lock: every
// caller holds zur_api_data_write_lock, which serializes its use.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "fabprobe/direct_csv/direct_csv.h"
#include "prometheus/store/zur_data_block.h"

namespace zur::direct_csv {

class DirectCsvScrapeTracker {
public:
    // Scraper ids kept per row and version; a further scraper is not
    // recorded and so receives the row on every request (never less data).
    static constexpr size_t kMaxScrapersPerRow = 64;

    // A placeholder block: carries only its id.
    class DirectCsvScrapeBlock : public zur::prometheus::IDataBlock {
    public:
        explicit DirectCsvScrapeBlock(const boost::uuids::uuid& id) : blockId(id) {}
        zur::prometheus::BlockAccessor getData() const override;
        void getData(zur::prometheus::ByteVector& out) const override;
        size_t copyDataTo(zur::prometheus::ByteVector& out, size_t offset) const override;
        const zur::prometheus::Tag& tag() const override { return blockTag; }
        const boost::uuids::uuid& Id() const override { return blockId; }
        zur::prometheus::SchemaTypeKey getSchemaTypeKey() const override;
        size_t getDataSize() const override { return 0; }
        size_t getAllocatedSize() const override { return 0; }
        bool isCompressed() const override { return false; }
        std::shared_ptr<zur::prometheus::IDataBlock> clone(size_t size, const void* bytes,
                                                           PrometheusStatistics* stats) const override;
        std::shared_ptr<zur::prometheus::IDataBlock> clone(zur::prometheus::ByteVector&& bytes,
                                                           PrometheusStatistics* stats) const override;

    private:
        zur::prometheus::Tag blockTag;
        boost::uuids::uuid blockId;
    };

    struct RowKey {
        DirectCsvRowKind kind;
        RowIdentity identity;
        bool operator==(const RowKey&) const = default;
    };
    struct RowKeyHash {
        size_t operator()(const RowKey& key) const
        {
            const uint64_t id = key.identity;
            const uint64_t kind = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(key.kind)));
            return static_cast<size_t>(id ^ ((id << 6) + (id >> 2) + 0x9e3779b9u + kind));
        }
    };
    struct BlockState {
        DirectCsvScrapeBlock block;
        uint64_t version = 0;
    };

    DirectCsvScrapeTracker();

    bool shouldEmitRow(const std::string& scraperId, DirectCsvRowKind kind, RowIdentity identity,
                       uint64_t version);
    void pruneMissing(DirectCsvRowKind kind, const RowIdentitySet& present);

    // For tests: remembered rows.
    size_t rowCount() const { return blocks.size(); }

private:
    boost::uuids::uuid newBlockId();

    std::unordered_map<RowKey, BlockState, RowKeyHash> blocks;
    // Block ids are random: their first eight bytes are hash enough.
    struct BlockIdHash {
        size_t operator()(const boost::uuids::uuid& id) const
        {
            size_t h;
            std::memcpy(&h, id.data, sizeof(h));
            return h;
        }
    };
    std::unordered_map<boost::uuids::uuid, std::unordered_set<std::string>, BlockIdHash> scrapersByBlock;
    std::mt19937 uuidGenerator;
};

// The tracker of the process, made when the library is loaded.
DirectCsvScrapeTracker& processScrapeTracker();

} // namespace zur::direct_csv
