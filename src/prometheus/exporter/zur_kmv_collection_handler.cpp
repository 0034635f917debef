#include "prometheus/exporter/zur_kmv_collection_handler.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/zur_env.h"
#include "common/zur_log.h"

namespace {

constexpr const char kClientLibrary[] = "libqel_client.so";
constexpr const char kDefaultRoot[] = "/opt/brisca/telvane";

} // namespace

KMVCollectionHandler::KMVCollectionHandler()
{
    const char* enable = zur_getenv("ZUR_KMV_COLLECTION_ENABLE");
    const char first = enable ? enable[0] : '\0';
    if (first != '1' && first != 't' && first != 'T' && first != 'y' && first != 'Y') {
        zur_log_debug("[KMV Collection Handler] not enabled (use ZUR_KMV_COLLECTION_ENABLE=1 to enable)");
        return;
    }
    if (!tryLoadLib()) {
        zur_log_debug("[KMV Collection Handler] incomplete instance");
        return;
    }
    void* symbols[3] = {};
    const char* const names[3] = {"qel_client_run_provider", "qel_client_init", "qel_client_destroy"};
    for (int i = 0; i < 3; ++i) {
        dlerror();
        symbols[i] = dlsym(library_, names[i]);
        if (!symbols[i]) {
            const char* reason = dlerror();
            zur_log_error("[KMV Collection Handler] failed to dlsym '%s': %s", names[i],
                          reason ? reason : "symbol is null");
            return;
        }
    }
    run_provider_ = reinterpret_cast<RunProviderFn>(symbols[0]);
    init_ = reinterpret_cast<InitFn>(symbols[1]);
    destroy_ = reinterpret_cast<DestroyFn>(symbols[2]);
    client_ = init_();
    if (!client_) {
        zur_log_error("[KMV Collection Handler] failed to initialize QEL context");
        return;
    }
    ready_ = true;
}

KMVCollectionHandler::~KMVCollectionHandler()
{
    if (client_ && destroy_) destroy_(client_);
    if (library_) dlclose(library_);
}

bool KMVCollectionHandler::tryLoadLib()
{
    const char* root = zur_getenv_plain("ZUR_ROOT");
    const std::string fallback = std::string(root ? root : kDefaultRoot) + "/lib/" + kClientLibrary;
    const char* configured = zur_getenv_plain("QEL_CLIENT_SO");
    if (configured && *configured) library_ = dlopen(configured, RTLD_LAZY);
    if (!library_) library_ = dlopen(kClientLibrary, RTLD_LAZY);
    if (!library_) library_ = dlopen(fallback.c_str(), RTLD_LAZY);
    if (!library_) {
        zur_log_debug("[KMV Collection Handler] Could not load QEL client. please set QEL_CLIENT_SO with the "
                      "library path");
        return false;
    }
    return true;
}

uint16_t KMVCollectionHandler::getNextCollectionId() const
{
    return collections_.empty() ? 0 : static_cast<uint16_t>(collections_.rbegin()->first + 1);
}

bool KMVCollectionHandler::runProvider(const std::string& provider, const std::string& write_root,
                                       const std::string& read_root, const zur_custom_options* options,
                                       uint32_t sample_time_ms, uint32_t num_iterations,
                                       std::string& schema_id, uint16_t& collection_id)
{
    if (!ready_) {
        zur_log_error("[kmv_collection_handler] Failed to run provider %s: the QEL client is not loaded",
                      provider.c_str());
        return false;
    }
    // Ids count up and are never reused, so a full table has no id left;
    // the next one would wrap onto collection 0.
    if (!collections_.empty() && collections_.rbegin()->first == std::numeric_limits<uint16_t>::max()) {
        zur_log_error("[kmv_collection_handler] Failed to run provider %s: all %zu collection ids are taken",
                      provider.c_str(), collections_.size());
        return false;
    }
    const uint16_t id = getNextCollectionId();
    const std::string write_dir = write_root + "/" + std::to_string(id);
    const std::string collection_dir = read_root + "/" + std::to_string(id);

    std::error_code error;
    std::filesystem::create_directories(write_dir, error);
    if (error) {
        zur_log_error("[kmv_collection_handler] Failed create collection directory: %s, Err: %s",
                      write_dir.c_str(), error.message().c_str());
        return false;
    }

    const KMVRunProviderParams params{options, provider.c_str(), write_dir.c_str(), sample_time_ms,
                                      num_iterations};
    char* returned = nullptr;
    const bool ran = run_provider_(client_, &params, &returned);
    if (!ran) {
        zur_log_error("[kmv_collection_handler] Failed to run provider");
        schema_id.clear();
        free(returned);
        return false;
    }
    schema_id = returned ? returned : "";
    free(returned);
    collection_id = id;
    try {
        auto collection = std::make_unique<KMVCollection>(provider, collection_dir, schema_id);
        collections_.emplace(id, std::move(collection));
    } catch (const std::exception& e) {
        zur_log_error("[kmv_collection_handler] Failed to create KMVCollection, Err: %s", e.what());
        return false;
    }
    return true;
}

KMVCollection* KMVCollectionHandler::getCollection(uint16_t id) const
{
    auto it = collections_.find(id);
    return it == collections_.end() ? nullptr : it->second.get();
}
