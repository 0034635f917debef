#pragma once

// Collections run by a remote provider through an outside client library,
// owned by the exporter. That library does not exist on this build, so the
// handler is never enabled: it runs nothing and knows no collection.
// Neither operation takes a lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/zur_dict.h"
#include "common/zur_log.h"

class KMVCollection;

class KMVCollectionHandler {
public:
    bool isEnabled() const { return false; }

    bool runProvider(const std::string& provider, const std::string&, const std::string&,
                     const zur_custom_options*, uint64_t, uint64_t, std::string&, uint16_t&)
    {
        zur_log_error("Unable to run provider %s: remote provider collections are not enabled",
                      provider.c_str());
        return false;
    }
    std::shared_ptr<KMVCollection> getCollection(uint16_t id) const
    {
        auto it = collections.find(id);
        return it == collections.end() ? nullptr : it->second;
    }

    std::map<uint16_t, std::shared_ptr<KMVCollection>> collections;
};
