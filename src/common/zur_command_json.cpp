#include "common/zur_command_json.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "common/zur_json.h"
#include "common/zur_log.h"

namespace {

using zur::json::Document;
using zur::json::Object;

// The member at a key; the plain and the dotted form are the same walk,
// since a key without '.' names a member of the object itself.
const Document* Find(const command_request_t* request, const char* key)
{
    if (!request || !request->object || !key) return nullptr;
    return zur::json::DotGet(*zur::json::FromHandle(request->object), key);
}

// The object a response view stands for, found again from the root.
Object* Resolve(const command_response_t* response)
{
    if (!response || !response->object || response->depth > ZUR_CMD_RESPONSE_MAX_DEPTH) return nullptr;
    Object* current = zur::json::FromHandle(response->object);
    for (uint32_t i = 0; i < response->depth; ++i) {
        const uint32_t position = response->path[i];
        if (position >= current->size()) return nullptr;
        Document& member = (current->begin() + position)->second;
        if (!member.is_object()) return nullptr;
        current = &member.get_ref<Object&>();
    }
    return current;
}

// Appends to `out` the member positions of the objects along `dotted` below
// `base`; false when a step is missing, is not an object, or the view would
// be too deep.
bool AppendPath(Object& base, std::string_view dotted, command_response_t* out)
{
    Object* current = &base;
    while (true) {
        const std::size_t dot = dotted.find('.');
        const std::string_view name = dotted.substr(0, dot);
        std::size_t position = 0;
        while (position < current->size() && (current->begin() + position)->first != name)
            ++position;
        if (position == current->size() || out->depth >= ZUR_CMD_RESPONSE_MAX_DEPTH) return false;
        Document& member = (current->begin() + position)->second;
        if (!member.is_object()) return false;
        out->path[out->depth++] = static_cast<uint32_t>(position);
        if (dot == std::string_view::npos) return true;
        current = &member.get_ref<Object&>();
        dotted.remove_prefix(dot + 1);
    }
}

bool Set(command_response_t* response, const char* key, Document value)
{
    if (!key) return false;
    Object* object = Resolve(response);
    if (!object) return false;
    try {
        return zur::json::DotSet(*object, key, std::move(value));
    } catch (const std::exception& e) {
        zur_log_error("[cmd] failed to set '%s': %s", key, e.what());
    }
    return false;
}

} // namespace

zur_json_object_t* zur::command::ResponseObject(const command_response_t* response)
{
    Object* object = Resolve(response);
    return object ? reinterpret_cast<zur_json_object_t*>(object) : nullptr;
}

bool cmd_get_float_by_key(const command_request_t* request, const char* key, float* value)
{
    const Document* member = Find(request, key);
    if (!member || !member->is_number() || !value) {
        zur_log_debug("[cmd] Unable to find number with name %s in JSON request", key ? key : "(null)");
        return false;
    }
    *value = static_cast<float>(member->get<double>());
    return true;
}

bool cmd_get_string_by_key(const command_request_t* request, const char* key, const char** value)
{
    const Document* member = Find(request, key);
    if (!member || !member->is_string() || !value) {
        zur_log_debug("[cmd] Unable to find string with name %s in JSON request", key ? key : "(null)");
        return false;
    }
    *value = member->get_ref<const std::string&>().c_str();
    return true;
}

bool cmd_get_bool_by_key(const command_request_t* request, const char* key, bool* value)
{
    const Document* member = Find(request, key);
    if (!member || !member->is_boolean()) {
        zur_log_debug("[cmd] Unable to find boolean with name %s in JSON request", key ? key : "(null)");
        return false;
    }
    if (!value) {
        zur_log_debug("[cmd] Unable to get boolean with name %s in JSON request", key);
        return false;
    }
    *value = member->get<bool>();
    return true;
}

zur_string_array_t* cmd_get_string_array_by_key(const command_request_t* request, const char* key)
{
    if (!request || !key) return nullptr;
    const Document* member = Find(request, key);
    if (!member || !member->is_array()) {
        zur_log_debug("[cmd] Unable to find array with name %s in JSON request", key);
        return nullptr;
    }
    zur_string_array_t* list = zur_init_string_array();
    if (!list) {
        zur_log_error("[cmd] Failed to allocate string array for key %s", key);
        return nullptr;
    }
    size_t index = 0;
    for (const Document& element : *member) {
        if (!element.is_string()) {
            zur_log_error("[cmd] Element %zu of array '%s' is not a string", index, key);
            zur_free_string_array(list);
            return nullptr;
        }
        if (!zur_append_string_array(&list, element.get_ref<const std::string&>().c_str())) {
            zur_log_error("[cmd] Failed to append element %zu of array '%s'", index, key);
            zur_free_string_array(list);
            return nullptr;
        }
        ++index;
    }
    return list;
}

bool cmd_set_float_by_key(command_response_t* response, const char* key, float value)
{
    // A number that is not finite has no JSON text.
    if (!std::isfinite(value) || !Set(response, key, Document(static_cast<double>(value)))) {
        zur_log_debug("[cmd] Unable to set number name %s to JSON response", key ? key : "(null)");
        return false;
    }
    return true;
}

bool cmd_set_string_by_key(command_response_t* response, const char* key, const char* value)
{
    if (!value || !Set(response, key, Document(value))) {
        zur_log_debug("[cmd] Unable to set string name %s to JSON response", key ? key : "(null)");
        return false;
    }
    return true;
}

bool cmd_set_bool_by_key(command_response_t* response, const char* key, bool value)
{
    if (!Set(response, key, Document(value))) {
        zur_log_debug("[cmd] Unable to set boolean name %s to JSON response", key ? key : "(null)");
        return false;
    }
    return true;
}

bool cmd_set_string_array_by_key(command_response_t* response, const char* key,
                                 const zur_string_array_t* list)
{
    if (!response || !response->object || !key) return false;
    Document array;
    try {
        array = Document::array();
    } catch (const std::exception&) {
        zur_log_error("[cmd] failed to init JSON array for key %s", key);
        return false;
    }
    const uint64_t count = list ? list->count : 0;
    for (uint64_t i = 0; i < count; ++i) {
        try {
            array.push_back(list->strings[i] ? list->strings[i] : "");
        } catch (const std::exception&) {
            zur_log_error("[cmd] failed to append element %zu to array %s", static_cast<size_t>(i), key);
            return false;
        }
    }
    if (!Set(response, key, std::move(array))) {
        zur_log_error("[cmd] failed to set array %s to JSON response", key);
        return false;
    }
    return true;
}

bool cmd_get_internal_request_by_key(const command_request_t* request, command_request_t* out,
                                     const char* key)
{
    const Document* member = Find(request, key);
    if (!member || !member->is_object() || !out) {
        zur_log_debug("[cmd] Unable to get internal object to request by dot name %s", key ? key : "(null)");
        return false;
    }
    out->object = zur::json::ObjectHandle(*member);
    return true;
}

bool cmd_get_internal_response_by_key(command_response_t* response, command_response_t* out, const char* key)
{
    if (!response || !response->object || !key || !out) return false;
    Object* base = Resolve(response);
    const std::string_view dotted(key);
    const std::size_t steps = static_cast<std::size_t>(std::count(dotted.begin(), dotted.end(), '.')) + 1;
    if (!base || response->depth + steps > ZUR_CMD_RESPONSE_MAX_DEPTH) {
        zur_log_debug("[cmd] Unable to get internal object to response by dot name %s", key);
        return false;
    }
    Document* member = zur::json::DotGet(*base, dotted);
    if (!member || !member->is_object()) {
        try {
            if (!zur::json::DotSet(*base, dotted, Document::object())) {
                zur_log_debug("[cmd] Unable to add internal JSON object by dot name %s", key);
                return false;
            }
        } catch (const std::exception&) {
            zur_log_error("[cmd] failed to init JSON value");
            return false;
        }
    }
    command_response_t view = *response;
    if (!AppendPath(*base, dotted, &view)) {
        zur_log_debug("[cmd] Unable to get internal object to response by dot name %s", key);
        return false;
    }
    *out = view;
    return true;
}

uint64_t cmd_get_number_of_items(const command_request_t* object)
{
    if (!object || !object->object) return 0;
    return zur::json::FromHandle(object->object)->size();
}

const char* cmd_get_item_name(const command_request_t* object, uint64_t index)
{
    if (!object || !object->object) return nullptr;
    const Object& members = *zur::json::FromHandle(object->object);
    if (index >= members.size()) return nullptr;
    return (members.begin() + static_cast<std::ptrdiff_t>(index))->first.c_str();
}
