#pragma once

// Collections run by a remote provider through the outside client library
// "libqel_client.so", owned by the exporter. The handler loads the library
// once at construction and is ready from then on, or never. Nothing here
// locks: the caller holds one lock over every sequence of calls on a
// handler and its collections.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/zur_dict.h"
#include "prometheus/exporter/zur_kmv_collection.h"

// The run request handed to the client library by pointer; its layout is
// the client's.
struct KMVRunProviderParams {
    const zur_custom_options* options;
    const char* provider_name;
    const char* write_dir;
    uint32_t sample_time_ms;
    uint32_t num_iterations;
};
static_assert(sizeof(KMVRunProviderParams) == 32, "the client's run record is 32 bytes");
static_assert(offsetof(KMVRunProviderParams, provider_name) == 8);
static_assert(offsetof(KMVRunProviderParams, write_dir) == 16);
static_assert(offsetof(KMVRunProviderParams, sample_time_ms) == 24);
static_assert(offsetof(KMVRunProviderParams, num_iterations) == 28);

class KMVCollectionHandler {
public:
    // Never fails: a disabled feature or a missing or incomplete library
    // leaves the handler not ready.
    KMVCollectionHandler();
    ~KMVCollectionHandler();
    KMVCollectionHandler(const KMVCollectionHandler&) = delete;
    KMVCollectionHandler& operator=(const KMVCollectionHandler&) = delete;

    // Ready: library loaded, its three entry points found, client context made.
    bool isEnabled() const { return ready_; }

    bool tryLoadLib();
    uint16_t getNextCollectionId() const;
    // Only a ready handler may run a provider.
    bool runProvider(const std::string& provider, const std::string& write_root, const std::string& read_root,
                     const zur_custom_options* options, uint32_t sample_time_ms, uint32_t num_iterations,
                     std::string& schema_id, uint16_t& collection_id);
    // The handler keeps ownership; the collection lives as long as it.
    KMVCollection* getCollection(uint16_t id) const;

private:
    using InitFn = void* (*)();
    using RunProviderFn = bool (*)(void*, const KMVRunProviderParams*, char**);
    using DestroyFn = void (*)(void*);

    void* library_ = nullptr;
    void* client_ = nullptr;
    RunProviderFn run_provider_ = nullptr;
    InitFn init_ = nullptr;
    DestroyFn destroy_ = nullptr;
    std::map<uint16_t, std::unique_ptr<KMVCollection>> collections_;
    bool ready_ = false;
};
