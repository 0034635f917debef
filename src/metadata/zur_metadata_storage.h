#pragma once

// Plain-function interface of the label metadata storage. A storage is
// made by zur_metadata_storage_create and released by
// zur_metadata_storage_destroy; its operations do their own locking.

#include <stdbool.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_metadata_storage zur_metadata_storage_t;

ZUR_EXPORT zur_metadata_storage_t* zur_metadata_storage_create(const char* source);
ZUR_EXPORT bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage);
ZUR_EXPORT bool zur_metadata_storage_refresh(zur_metadata_storage_t* storage);
// Loads the level labels from the INI file (or none for the empty path) and
// the PCI address and NUMA node labels that the flags ask for; false when
// they cannot be made (no file and both flags off, no options). A set-up
// step: no other thread may use the storage meanwhile.
ZUR_EXPORT bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t* storage, const char* file,
                                                      bool add_pci_address_label, bool add_numa_node_label,
                                                      const zur_custom_options* options);
// Registers the options dictionary (kept, not copied); level labels made
// before without options are rebuilt with it and applied.
ZUR_EXPORT void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t* storage,
                                                           const zur_custom_options* options);
// Adds counter metadata (a JSON object of pattern to an object of string
// labels) under the index name to the level labels, making option-less
// level labels first when there are none; false on bad arguments or JSON.
ZUR_EXPORT bool zur_metadata_storage_add_counter_metadata_to_level_labels(zur_metadata_storage_t* storage,
                                                                          const char* index_name,
                                                                          const char* json);
// Loads the counter metadata of a saved metadata JSON file (a missing file
// is no failure); false on failure.
ZUR_EXPORT bool zur_metadata_storage_load_from_file(zur_metadata_storage_t* storage, const char* path);
// The level labels' metadata JSON in malloc memory (the caller frees it),
// or null when the storage has no level labels.
ZUR_EXPORT char* zur_metadata_storage_serialize_json(zur_metadata_storage_t* storage);
// A new text in malloc memory: the URL with the token added, the URL alone
// for an empty token, "" for a null URL.
ZUR_EXPORT char* zur_metadata_append_token(const char* url, const char* token);

ZUR_END_DECLS
