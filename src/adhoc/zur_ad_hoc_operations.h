#pragma once

// The operations behind the ad-hoc HTTP API, on the ad-hoc runner context.
// They run on HTTP threads, one request per endpoint at a time; different
// endpoints may run at once (the context's locks cover that).
//
// Start, upload and data download return false with a message for the
// client; stop, list and status throw std::runtime_error.

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "adhoc/zur_ad_hoc_context.h"

namespace zur::ad_hoc_op {

using zur::ad_hoc_runner::Context;

struct CollectionDataRequest {
    uint64_t collection_id = 0;
    bool delta = false;
    std::string client_id;
};

struct HftCountersetFileConfig {
    std::string file_name;
    std::string file_content;
};

using StatusMap = std::map<uint64_t, zur_ad_hoc_runner_collection_state_t>;

// A request that is not a start request: a JSON body that is not an
// object, a provider (named, or the default when none is named) that has
// no single installed provider library, or a num-iterations that is no
// unsigned decimal count. start_collection throws it before it reserves an
// id or writes anything; the API answers 400.
class StartRequestRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws only StartRequestRefused; every other failure is the result false
// with its message.
bool start_collection(Context& context, const std::string& body, uint64_t& collection_id,
                      std::string& message);
bool stop_collection(Context& context);
bool stop_collection(Context& context, const std::string& provider);
std::set<uint64_t> list_collections(Context& context);
bool get_status(Context& context, bool all, uint64_t collection_id, StatusMap& states);

// Start internals, exposed for tests.
std::map<std::string, std::string> default_provider_parameters();
std::map<std::string, std::string>
extract_transient_provider_options(std::map<std::string, std::string>& params);
std::string get_ad_hoc_config_file_path(Context& context);

// Collection data.
bool get_collection_data(Context& context, const CollectionDataRequest& request, std::ostream& out,
                         std::string& error);
void getFolderContent(const std::string& folder, std::ostream& out, std::string& error);
// Where archives are packed ("/tmp"), each in a private folder of its own;
// tests point it elsewhere.
void SetArchiveFolderBase(const std::string& base);
void getDeltaContent(const std::string& folder, const CollectionDataRequest& request, Context& context,
                     std::ostream& out, std::string& error);
// Appends the files new (or changed) for the delta context: data files
// below the folder's sub-directories, and with `include_json` every schema
// or metadata file the client has not seen.
void getCollectionFiles(const std::string& folder, bool include_json, const Context::DeltaDirContext& delta,
                        std::vector<std::string>& files);

// Removes what is at its path when it goes; never throws.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Counter-set upload.
bool upload_hft_counterset_from_json(Context& context, const std::string& file_name, const std::string& body,
                                     std::string& message);
bool upload_hft_counterset_from_file(Context& context, const HftCountersetFileConfig& config,
                                     std::string& message);

} // namespace zur::ad_hoc_op
