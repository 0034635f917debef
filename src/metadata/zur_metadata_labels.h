#pragma once

// The class side of the label metadata storage as the serializers use it:
// one row of label names and values for a block of a counter set. The
// storage locks itself, so any thread may ask; callers keep it alive for as
// long as a serializer refers to it.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "counters/zur_counter_info.h"
#include "metadata/zur_metadata_file.h"

namespace zur::data {

class CounterSet;

class MetadataStorage {
public:
    virtual ~MetadataStorage() = default;

    // The row that serves the counter set's type (else the source id's
    // file) for this block; empty when there is none.
    virtual std::map<std::string, std::string> getMetadata(const std::string& sourceId,
                                                           const CounterSet& counterSet,
                                                           const zur_counters_data_t* block) const;

    // The file that serves a type name (the first whose rule accepts it,
    // else the file for all types), or null. Found under the storage's
    // mutex, which is released before the caller reads the file.
    virtual std::shared_ptr<MetadataFile> getMetadataFileForTypeName(const std::string& typeName) const;

    // The process-wide constant labels, plus (with a storage and a source
    // id) the device labels the storage resolves; a name present first is
    // not replaced.
    static std::map<std::string, std::string>
    resolveLevelLabels(const MetadataStorage* storage, const std::string& sourceId,
                       const std::unordered_map<std::string, std::string>& labels);

protected:
    // The device labels of a source and its series' labels.
    virtual std::map<std::string, std::string>
    deviceLabels(const std::string& sourceId,
                 const std::unordered_map<std::string, std::string>& labels) const;
};

} // namespace zur::data
