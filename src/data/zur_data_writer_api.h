#pragma once

// Plain-function handle over zur::DataWriter (zur_data_writer.h) for the
// collector context and the provider data API. A handle is used by one
// thread at a time (the context holds its feed mutex around every call).

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_client.h"
#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

#ifdef __cplusplus
namespace zur {
class DataWriter;
}
typedef zur::DataWriter zur_data_writer_t;
#else
typedef struct zur_data_writer zur_data_writer_t;
#endif

ZUR_BEGIN_DECLS

// Null when it cannot be made; freed (headers of current files updated,
// files kept) by zur_destroy_writer, which accepts null.
ZUR_EXPORT zur_data_writer_t* zur_create_writer(const zur_client_id_t* client_id);
ZUR_EXPORT void zur_destroy_writer(zur_data_writer_t* writer);

ZUR_EXPORT bool zur_data_writer_set_file_size_limit(zur_data_writer_t* writer, uint64_t bytes);
ZUR_EXPORT bool zur_data_writer_set_file_time_limit(zur_data_writer_t* writer, uint64_t usec);
// 0 (no limit) or more than the file size limit.
ZUR_EXPORT bool zur_data_writer_set_data_size_limit(zur_data_writer_t* writer, uint64_t bytes);
ZUR_EXPORT bool zur_data_writer_set_keep_open(zur_data_writer_t* writer, bool keep_open);
ZUR_EXPORT bool zur_data_writer_set_data_root(zur_data_writer_t* writer, const char* root);
ZUR_EXPORT bool zur_data_writer_set_data_path_template(zur_data_writer_t* writer, const char* path_template);
ZUR_EXPORT bool zur_data_writer_set_event_path_template(zur_data_writer_t* writer, const char* path_template);
ZUR_EXPORT bool zur_data_writer_set_node_info_enabled(zur_data_writer_t* writer, bool enabled);
// Reads the "output-*" filter keys of the options dictionary.
ZUR_EXPORT bool zur_data_writer_set_data_page_filter(zur_data_writer_t* writer,
                                                     const zur_custom_options* options);

// type_system may be null.
ZUR_EXPORT bool zur_writer_on_data_page(zur_data_writer_t* writer, const zur_data_page_t* page,
                                        const zur_type_system_t* type_system);
ZUR_EXPORT uint64_t zur_writer_get_current_file_timestamp(zur_data_writer_t* writer,
                                                          const zur_data_page_t* page);
// Ends the files whose time limit has passed at `now_usec` and forgets
// their sources; false on an error. Called with the writer's other calls
// (the collector's feed mutex held).
ZUR_EXPORT bool zur_data_writer_close_expired_files(zur_data_writer_t* writer, uint64_t now_usec);
// Ends the file of one source (its producer detached); true when the writer
// had one.
ZUR_EXPORT bool zur_data_writer_close_source(zur_data_writer_t* writer, const char* source_id,
                                             const char* source_tag);

ZUR_END_DECLS
