#pragma once

// Writes one group of data fragments as one row through a serializer: the
// group must hold every mandatory schema type and have the fragment sizes
// its joined counter set was bound to; the fragments' data is laid end to
// end, the joined set's filter may reject the row, and the serializer gets
// the row with the group's joined tag and its largest timestamp.
//
// One renderer serves one rendering pass on one thread; no lock. The row
// buffer keeps its capacity from group to group; the joined tag of every
// group is built on the stack.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_data_fragment.h"

class PrometheusSerializer;

namespace zur::data {

class CounterSet;
namespace filter {
class Instantiator;
}

class ZUR_EXPORT DataFragmentsRenderer {
public:
    struct FragmentMetadata {
        std::string tags;
        uint64_t totalSize = 0;
        bool complete = true;
        // The data sizes of the first group rendered with a joined set, in
        // order: its offsets are bound to them.
        std::vector<uint64_t> sizes;
    };

    DataFragmentsRenderer() = default;
    explicit DataFragmentsRenderer(std::set<std::string> mandatory) : mandatoryTypes(std::move(mandatory)) {}

    FragmentMetadata calculateMetadata(const std::vector<DataFragment const*>& fragments) const;
    bool serializeCounterSet(const std::vector<DataFragment const*>& fragments, const CounterSet& joinedSet,
                             filter::Instantiator& instantiator, PrometheusSerializer* serializer);

    std::vector<uint8_t> rowData;
    std::set<std::string> mandatoryTypes;
    std::map<boost::uuids::uuid, FragmentMetadata> metadataBySet;
};

} // namespace zur::data
