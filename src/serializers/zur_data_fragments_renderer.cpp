// Rendering joined groups of data fragments row by row.

#include "serializers/zur_data_fragments_renderer.h"

#include <algorithm>
#include <cstring>

#include "common/zur_log.h"
#include "filters/zur_instantiator.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_template.h"

namespace zur::data {

namespace {

const std::string kNoSourceId;

// Joins the tags with plus signs and no length limit, unlike JoinedTag below. Fragments without a
// block or with an empty tag add no separator.
void AppendTag(std::string& tags, const DataFragment* fragment)
{
    if (!fragment->block) return;
    const std::string_view tag = fragment->block->tag().text();
    if (tag.empty()) return;
    if (!tags.empty()) tags += '+';
    tags.append(tag.data(), tag.size());
}

// The group's joined tag, cut to the characters a block tag keeps; built on
// the stack for every group.
zur::prometheus::Tag JoinedTag(const std::vector<DataFragment const*>& fragments)
{
    char joined[zur::prometheus::Tag::kCapacity];
    size_t length = 0;
    for (const DataFragment* fragment : fragments) {
        // Leaving out a full buffer here guarantees room for the plus sign below. With one
        // character left the plus sign takes it, and the copy length becomes zero.
        if (!fragment->block || length == sizeof joined) continue;
        const std::string_view tag = fragment->block->tag().text();
        if (tag.empty()) continue;
        if (length) joined[length++] = '+';
        const size_t take = std::min(tag.size(), sizeof joined - length);
        std::memcpy(joined + length, tag.data(), take);
        length += take;
    }
    return zur::prometheus::Tag(std::string_view(joined, length));
}

} // namespace

// Records one size per fragment in group order, with 0 for a fragment that has no block, so that
// sizes[i] always belongs to fragments[i].
DataFragmentsRenderer::FragmentMetadata
DataFragmentsRenderer::calculateMetadata(const std::vector<DataFragment const*>& fragments) const
{
    FragmentMetadata metadata;
    std::set<std::string> types;
    for (const DataFragment* fragment : fragments) {
        if (fragment->counterSet) types.insert(templateTypeName(*fragment->counterSet));
        AppendTag(metadata.tags, fragment);
        const uint64_t size = fragment->block ? fragment->block->getDataSize() : 0;
        metadata.totalSize += size;
        metadata.sizes.push_back(size);
    }
    for (const std::string& type : mandatoryTypes)
        if (!types.count(type)) metadata.complete = false;
    return metadata;
}

bool DataFragmentsRenderer::serializeCounterSet(const std::vector<DataFragment const*>& fragments,
                                                const CounterSet& joinedSet,
                                                filter::Instantiator& instantiator,
                                                PrometheusSerializer* serializer)
{
    // The metadata is computed once per joined set id, from the first group that arrives with it.
    // Later groups are measured against those sizes and do not change them.
    auto it = metadataBySet.find(joinedSet.id_);
    if (it == metadataBySet.end())
        it = metadataBySet.emplace(joinedSet.id_, calculateMetadata(fragments)).first;
    const FragmentMetadata& metadata = it->second;
    if (!metadata.complete) return false;

    // The joined set's offsets hold only for the sizes it was bound to.
    bool sameSizes = fragments.size() == metadata.sizes.size();
    // A missing block fails this test even if its recorded size is 0, so the copy loop may use the
    // block pointer without another check.
    for (size_t i = 0; sameSizes && i < fragments.size(); ++i)
        sameSizes = fragments[i]->block && fragments[i]->block->getDataSize() == metadata.sizes[i];
    if (!sameSizes) {
        zur_log_debug("fragment group left out: its fragment sizes differ from those its joined counter set "
                      "was built for");
        return false;
    }

    // The buffer takes the sum of the sizes, and each fragment starts where the one before it
    // ended. Sizes 16 and 24 give 40 bytes, with the second fragment at offset 16.
    rowData.resize(metadata.totalSize);
    uint64_t timestamp = 0;
    size_t offset = 0;
    for (size_t i = 0; i < fragments.size(); ++i) {
        const DataFragment* fragment = fragments[i];
        timestamp = std::max(timestamp, fragment->timestamp);
        const auto data = fragment->block->getData();
        // The size of the data itself must also agree, because a longer block would run past its
        // share of the buffer and a shorter one would shift all the fragments after it.
        if (data.size != metadata.sizes[i]) {
            zur_log_debug("fragment group left out: a block's data does not have its stated size");
            return false;
        }
        if (data.size) std::memcpy(rowData.data() + offset, data.data, data.size);
        offset += data.size;
    }

    // The filter reads the joined row, so it can run only after every fragment has been copied.
    const DataFilter* filter = instantiator(joinedSet);
    if (filter && !filter->match(timestamp, rowData.data())) return false;

    const zur::prometheus::Tag tag = JoinedTag(fragments);
    // Without a serializer the group still goes through all the checks and the result is still
    // true; only the writing is left out. The row pointer refers to rowData, which the next group
    // overwrites.
    if (serializer)
        serializer->serializeCounterSet(kNoSourceId, tag, joinedSet,
                                        reinterpret_cast<const zur_counters_data_t*>(rowData.data()),
                                        timestamp, nullptr);
    return true;
}

} // namespace zur::data
