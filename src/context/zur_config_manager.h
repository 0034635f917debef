#pragma once

// Plain-function interface of the configuration manager: a thread-safe
// store of key/value texts, mostly INI file paths under file ids, whose
// files a configuration command may rewrite section by section. Any thread.
//
// Only ids stored through zur_config_manager_add_string or _add_int (by the
// process itself) name files a command may rewrite; ids a command adds
// name one only when its real path lies under a folder listed in the
// process environment variable ZUR_CONFIG_MANAGER_INI_DIRS (':'-separated,
// none by default). A command never replaces an id the process stored.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

ZUR_BEGIN_DECLS

typedef struct zur_config_manager zur_config_manager_t;

ZUR_EXPORT zur_config_manager_t* zur_create_config_manager(void);
ZUR_EXPORT bool zur_destroy_config_manager(zur_config_manager_t* manager);
ZUR_EXPORT bool zur_config_manager_add_string(zur_config_manager_t* manager, const char* key,
                                              const char* value);
ZUR_EXPORT bool zur_config_manager_add_int(zur_config_manager_t* manager, const char* key, int32_t value);
// The value length plus one, or 0 for an absent key; true in both cases.
ZUR_EXPORT bool zur_config_manager_get_string_size(zur_config_manager_t* manager, const char* key,
                                                   size_t* size);
ZUR_EXPORT bool zur_config_manager_get_string(zur_config_manager_t* manager, const char* key, char* buffer,
                                              size_t size, const char* default_value);
ZUR_EXPORT bool zur_config_manager_get_int(zur_config_manager_t* manager, const char* key, int32_t* value,
                                           int32_t default_value);
ZUR_EXPORT bool zur_config_manager_remove_key(zur_config_manager_t* manager, const char* key);
// The `zur` section of a configuration command:
// "services.config_manager.add" and "services.config_manager.set_content".
ZUR_EXPORT bool zur_config_manager_add_values(zur_config_manager_t* manager,
                                              const zur_json_object_t* section);
ZUR_EXPORT bool zur_config_manager_set_content(zur_config_manager_t* manager,
                                               const zur_json_object_t* section);

ZUR_END_DECLS
