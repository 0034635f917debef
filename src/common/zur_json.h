#pragma once

// The JSON layer: documents, their canonical texts, the parser, dotted
// names and templates, and the heap value of the plain-function interface.

#include <string_view>

#include "common/zur_json_document.h"
#include "common/zur_json_parser.h"
#include "common/zur_json_path.h"
#include "common/zur_json_value.h"
#include "common/zur_json_writer.h"

// The heap value behind `json_value_t`. Made with zur::json::NewValue,
// released with json_value_free; whoever holds the pointer owns it.
struct zur_json_value {
    zur::json::Document document;
};

namespace zur::json {

// A new heap value holding `document`. Throws std::bad_alloc.
json_value_t* NewValue(Document document);

// A copy of `text` in malloc memory, for json_free_serialized_string (or
// free); null when memory runs out.
char* NewCString(std::string_view text) noexcept;

// Serializes into malloc memory; null on failure (logged).
char* SerializeToCString(const Document& document, const WriteOptions& options) noexcept;

// The handle of an object (the address of its member map), and back. It
// never owns the object and stays valid while the document around it is
// unchanged: adding members to the object's parent may move the object
// (ordered members live in a vector), which is why response views keep a
// path instead (zur_command_json.h). ObjectHandle gives null for a value
// that is not an object.
inline zur_json_object_t* ObjectHandle(Document& object)
{
    return object.is_object() ? reinterpret_cast<zur_json_object_t*>(&object.get_ref<Object&>()) : nullptr;
}
inline const zur_json_object_t* ObjectHandle(const Document& object)
{
    return object.is_object() ? reinterpret_cast<const zur_json_object_t*>(&object.get_ref<const Object&>())
                              : nullptr;
}
inline Object* FromHandle(zur_json_object_t* object)
{
    return reinterpret_cast<Object*>(object);
}
inline const Object* FromHandle(const zur_json_object_t* object)
{
    return reinterpret_cast<const Object*>(object);
}

} // namespace zur::json
