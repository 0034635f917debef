/*
 * Turns the all-types metadata table into fixed-layout text records. dataFragments copies the rows
 * and their timestamp under locks, then passes the copy to reconstructDataFragments, which first
 * has reconstructCounterSet settle the slot width and offsets and then writes one record per row.
 * The counter set, slotWidth and fieldOffsets persist between calls, so records may be written
 * only after the layout has been settled for the same rows.
 */
#include "prometheus/store/zur_meta_data.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "metadata/zur_metadata_labels.h"
#include "prometheus/store/zur_data_block.h"
#include "sets/zur_counter_set.h"

namespace zur::prometheus {

namespace {

bool ContainsGuid(std::string name)
{
    // The unsigned char parameter matters: std::tolower has undefined behaviour for negative char
    // values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("guid") != std::string::npos;
}

bool HasHexPrefix(const std::string& text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

} // namespace

MetaData::MetaData(zur::data::MetadataStorage* metadataStorage, std::vector<std::string> names)
    : storage(metadataStorage), indexFieldNames(std::move(names))
{
}

std::vector<zur::data::DataFragment> MetaData::dataFragments()
{
    if (!storage) return {};
    std::shared_ptr<zur::data::MetadataFile> table;
    {
        // The shared pointer keeps the table alive once this lock is dropped, so its rows can be
        // copied under its own lock.
        std::lock_guard<std::mutex> lock(storage->mutex_);
        table = storage->getMetadataFile(zur::data::MetadataStorage::kNameForAllType);
    }
    if (!table) return {};
    zur::data::MetadataRows rows;
    uint64_t timestamp = 0;
    {
        std::lock_guard<std::mutex> lock(table->mutex_);
        rows = table->rows_;
        timestamp = table->last_update_usec_;
    }
    reconstructDataFragments(timestamp, rows);
    return fragments;
}

void MetaData::reconstructCounterSet(const zur::data::MetadataRows& rows)
{
    std::unordered_set<std::string> names;
    size_t longest = 0;
    for (const auto& [key, labels] : rows)
        for (const auto& [name, value] : labels) {
            names.insert(name);
            longest = std::max(longest, value.size());
        }
    // The layout is reused when the label names are the same and every value is shorter than the
    // slot. slotWidth never shrinks: a 100-byte value widens 64 to 100 for later calls too.
    if (counterSet && names == labelNames && longest < slotWidth) return;
    slotWidth = std::max<unsigned>(slotWidth, static_cast<unsigned>(longest));
    labelNames = std::move(names);
    counterSet = std::make_shared<zur::data::CounterSet>();
    counterSet->name_ = kCounterSetName;
    fieldOffsets.clear();
    uint64_t offset = 0;
    auto add = [&](const std::string& name) {
        zur::data::Counter slot(name, "", "", offset, slotWidth, ZUR_BUILTIN_CHAR,
                                static_cast<zur_counting_type_t>(0));
        slot.length_ = slot.size_ = slotWidth;
        counterSet->label_counters_.push_back(std::move(slot));
        fieldOffsets.emplace(name, offset);
        offset += slotWidth;
    };
    for (const auto& name : indexFieldNames)
        add(name);
    for (const auto& name : labelNames)
        add(name);
}

void MetaData::reconstructDataFragments(uint64_t timestamp, const zur::data::MetadataRows& rows)
{
    reconstructCounterSet(rows);
    const size_t recordSize = (indexFieldNames.size() + labelNames.size()) * slotWidth;
    fragments.clear();
    for (const auto& [key, labels] : rows) {
        // Zero fill pads values shorter than the slot and leaves the slot empty for a field the
        // row lacks.
        ByteVector record(recordSize, 0);
        auto put = [&](const std::string& name, const std::string& value) {
            auto slot = fieldOffsets.find(name);
            if (slot == fieldOffsets.end()) return;
            std::memcpy(record.data() + slot->second, value.data(),
                        std::min<size_t>(value.size(), slotWidth));
        };
        size_t field = 0;
        // Key pieces go to the index fields in order. Empty pieces use up no field, so "a__b"
        // fills the first two fields with a and b; pieces beyond the last field are ignored.
        for (size_t start = 0; start <= key.size() && field < indexFieldNames.size();) {
            size_t end = key.find('_', start);
            if (end == std::string::npos) end = key.size();
            if (end > start) {
                std::string piece = key.substr(start, end - start);
                const std::string& name = indexFieldNames[field++];
                // A field named node_guid gets "ab12" stored as "0xab12", while "0XAB" stays as it
                // is.
                if (ContainsGuid(name) && !HasHexPrefix(piece)) piece = "0x" + piece;
                put(name, piece);
            }
            start = end + 1;
        }
        for (const auto& [name, value] : labels)
            put(name, value);
        auto block = std::make_shared<SimpleTaggedStorage>(std::string_view(), record.size(), record.data());
        fragments.push_back({timestamp, std::move(block), counterSet});
    }
}

} // namespace zur::prometheus
