#pragma once

// Typed access to the JSON objects of configuration commands and their
// answers. A key holding '.' is a dotted path (a.b is the member b of the
// object member a); a missing member is normal and logged at debug level.
//
// Views are small values kept on the stack, over documents the caller owns.
// A request view holds the object itself; a request is never changed, so it
// stays valid as long as its document. A response view holds the response's
// root object and the member positions that lead from it to the viewed
// object: members move in memory when members are added beside them, so a
// response view finds its object again on every call and stays valid while
// the document grows (members are only ever added or replaced). A view whose
// object was replaced by another type fails its calls.
//
// No state, no locks: a request and its response belong to the code
// handling the command. C++ code makes the view of a document `doc` (an
// object) with command_request_t{zur::json::ObjectHandle(doc)}, and the same
// for command_response_t.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "common/zur_string_array.h"

ZUR_BEGIN_DECLS

// C++ callers may name the object alone, as in command_response_t{root};
// the rest starts zeroed.
#ifdef __cplusplus
#define ZUR_CMD_ZERO = {}
#else
#define ZUR_CMD_ZERO
#endif

typedef struct command_request {
    const zur_json_object_t* object;
} command_request_t;

// Deepest response view below its root object.
#define ZUR_CMD_RESPONSE_MAX_DEPTH 30

typedef struct command_response {
    zur_json_object_t* object;                              // root object of the response document
    uint32_t depth ZUR_CMD_ZERO;                            // steps from the root to the viewed object
    uint32_t path[ZUR_CMD_RESPONSE_MAX_DEPTH] ZUR_CMD_ZERO; // member position of each step
} command_response_t;

// Views reach separately built plug-ins through their command callbacks.
#ifdef __cplusplus
static_assert(sizeof(command_request_t) == 8, "command_request_t is one pointer");
static_assert(sizeof(command_response_t) == 136, "command_response_t layout");
static_assert(offsetof(command_response_t, depth) == 8 && offsetof(command_response_t, path) == 12,
              "command_response_t layout");
#else
_Static_assert(sizeof(command_request_t) == 8, "command_request_t is one pointer");
_Static_assert(sizeof(command_response_t) == 136, "command_response_t layout");
#endif

// Typed gets: true when the member exists with that JSON type (an integer is
// a number, a number held as text is not); the out value is untouched
// otherwise. A string is handed out as a pointer into the document.
ZUR_EXPORT bool cmd_get_float_by_key(const command_request_t* request, const char* key, float* value);
ZUR_EXPORT bool cmd_get_string_by_key(const command_request_t* request, const char* key, const char** value);
ZUR_EXPORT bool cmd_get_bool_by_key(const command_request_t* request, const char* key, bool* value);

// A new list with copies of the array's strings, in order (empty for an
// empty array), for the caller to free; null when absent or when any
// element is not a string.
ZUR_EXPORT zur_string_array_t* cmd_get_string_array_by_key(const command_request_t* request, const char* key);

// Typed sets: replace a member of the same name; dotted keys create the
// missing objects on the way. Texts are copied. A number that is not finite
// has no JSON form and is refused.
ZUR_EXPORT bool cmd_set_float_by_key(command_response_t* response, const char* key, float value);
ZUR_EXPORT bool cmd_set_string_by_key(command_response_t* response, const char* key, const char* value);
ZUR_EXPORT bool cmd_set_bool_by_key(command_response_t* response, const char* key, bool value);

// Sets the member to a new array of the list's strings; a null list gives an
// empty array, a null element the empty string.
ZUR_EXPORT bool cmd_set_string_array_by_key(command_response_t* response, const char* key,
                                            const zur_string_array_t* list);

// Fills `out` with the object at the dotted key when there is one.
ZUR_EXPORT bool cmd_get_internal_request_by_key(const command_request_t* request, command_request_t* out,
                                                const char* key);

// Fills `out` with the object at the dotted key, creating it (and the
// objects on the way) when missing; a member of another type at the last
// step is replaced by an empty object. Fails, changing nothing, when the
// result would lie deeper than ZUR_CMD_RESPONSE_MAX_DEPTH.
ZUR_EXPORT bool cmd_get_internal_response_by_key(command_response_t* response, command_response_t* out,
                                                 const char* key);

// Number of members, and the name of the member at an index (a text inside
// the document; null beyond the last member), in document order.
ZUR_EXPORT uint64_t cmd_get_number_of_items(const command_request_t* object);
ZUR_EXPORT const char* cmd_get_item_name(const command_request_t* object, uint64_t index);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::command {
// The object a response view stands for, or null when the view is stale.
ZUR_EXPORT zur_json_object_t* ResponseObject(const command_response_t* response);
} // namespace zur::command

// The same questions on a response.
inline uint64_t cmd_get_number_of_items(const command_response_t* object)
{
    const command_request_t view{zur::command::ResponseObject(object)};
    return cmd_get_number_of_items(&view);
}
inline const char* cmd_get_item_name(const command_response_t* object, uint64_t index)
{
    const command_request_t view{zur::command::ResponseObject(object)};
    return cmd_get_item_name(&view, index);
}
#endif
