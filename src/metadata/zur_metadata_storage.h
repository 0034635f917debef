#pragma once

// Plain-function interface of the label metadata storage. A storage is
// made by zur_metadata_storage_create and released by
// zur_metadata_storage_destroy; its operations do their own locking.

#include <stdbool.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_metadata_storage zur_metadata_storage_t;

ZUR_EXPORT zur_metadata_storage_t* zur_metadata_storage_create(const char* source);
ZUR_EXPORT bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage);
ZUR_EXPORT bool zur_metadata_storage_refresh(zur_metadata_storage_t* storage);
// A new text in malloc memory: the URL with the token added, the URL alone
// for an empty token, "" for a null URL.
ZUR_EXPORT char* zur_metadata_append_token(const char* url, const char* token);

ZUR_END_DECLS
