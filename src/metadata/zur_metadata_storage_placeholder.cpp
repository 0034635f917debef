// Stand-in body of the label metadata storage until the storage itself is
// built: an empty storage whose refresh always succeeds. It accepts labels
// and files but keeps nothing, so it serializes to nothing: writing "{}"
// would overwrite a metadata file that a real storage saved earlier.

#include "metadata/zur_metadata_storage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

struct zur_metadata_storage {
    std::string source;
};

zur_metadata_storage_t* zur_metadata_storage_create(const char* source)
{
    auto* storage = new (std::nothrow) zur_metadata_storage();
    if (storage && source) storage->source = source;
    return storage;
}

bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage)
{
    delete storage;
    return true;
}

bool zur_metadata_storage_refresh(zur_metadata_storage_t* storage)
{
    return storage != nullptr;
}

bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t* storage, const char*, bool, bool,
                                           const zur_custom_options*)
{
    return storage != nullptr;
}

void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t*, const zur_custom_options*) {}

bool zur_metadata_storage_load_from_file(zur_metadata_storage_t* storage, const char* path)
{
    return storage && path;
}

char* zur_metadata_storage_serialize_json(zur_metadata_storage_t*)
{
    return nullptr;
}

char* zur_metadata_append_token(const char* url, const char* token)
{
    if (!url) return strdup("");
    std::string text = url;
    // The storage's own issue fixes how the token travels; a query member
    // keeps the URL usable meanwhile.
    if (token && *token) text += std::string(strchr(url, '?') ? "&" : "?") + "token=" + token;
    return strdup(text.c_str());
}
