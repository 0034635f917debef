#pragma once

// Writers of transfer records for the data plug-ins' tests: a provider data
// API context of a schema of the test's choice, whose pages the tests cut
// into the buffers a peer would send.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"

namespace fabprobe_test {

// A context with the data root "<root>/<name>" and the types `declare`
// gives a provider named `name` with `slots` type-index bytes. The caller
// destroys both.
inline zur_api_context_t* TransferWriter(const std::string& root, const std::string& name,
                                         bool (*declare)(zur_api_context_t*, zur_api_provider_t*),
                                         zur_api_provider_t** provider, size_t slots = 1)
{
    static const fabprobe::plugin::ParamSettings settings{
        "writer", "w", "NO_SUCH_SIZE", 1, nullptr, 0, "NO_SUCH_BUFFER", 0, "NO_SUCH_TEMPLATE"};
    zur_api_params_t* params = fabprobe::plugin::CreateParams(settings);
    free(params->data_root);
    params->data_root = strdup((root + "/" + name).c_str());
    free(params->schema_path);
    params->schema_path = strdup((root + "/" + name + "/schema").c_str());
    *provider = fabprobe::plugin::CreateProvider("[test]", name.c_str(), name.c_str(), slots, declare);
    zur_api_context_t* context = zur_api_create_context(params, *provider);
    zur_api_params_delete(params);
    return context;
}

// The page bytes after the header that `count` records of `type` left; the
// page is emptied again.
inline std::vector<uint8_t> CutRecords(zur_api_context_t* context, uint8_t type, const void* record,
                                       int32_t count)
{
    if (!zur_api_write_event_ts(context, record, 4242, type, count)) return {};
    const auto* page = reinterpret_cast<const uint8_t*>(context->current_page);
    std::vector<uint8_t> bytes(page + ZUR_DATA_PAGE_HEADER_SIZE, page + context->current_page->filled_bytes);
    context->current_page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
    return bytes;
}

// The schema file a writer of TransferWriter left for `id`.
inline std::string WriterSchemaText(const std::string& root, const std::string& name, const uint8_t* id)
{
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(id, text);
    std::ifstream in(root + "/" + name + "/schema/schema_" + text + ".json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace fabprobe_test
