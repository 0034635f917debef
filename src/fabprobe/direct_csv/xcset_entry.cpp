// The extended counter-set entry and its driver.
#include "common/zur_export.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/xcset_view.h"

namespace zur::direct_csv {

// The lookup file is loaded by the view, together with the set's own lines.
int serialize_xcset_file(std::ostream& out, const export_api_context_t* context, const char* path,
                         const SerializerOptions& options)
{
    if (!path) return -22;
    Serializer serializer(out, options);
    return serializer.serializeFromXcsetFile(context, path);
}

} // namespace zur::direct_csv

extern "C" ZUR_EXPORT int32_t export_api_direct_csv_serialize_xcset(
    std::ostream* out, const char* path, const export_api_direct_csv_options_t* options,
    const export_api_direct_csv_query_t* query)
{
    return zur::direct_csv::runDirectCsvEntry(zur::direct_csv::DirectCsvEntry::Xcset, out, path, options,
                                              query, zur::direct_csv::serialize_xcset_file);
}
