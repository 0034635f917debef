// The set questions of providers and schema loaders: thin plain functions
// over FieldSet and the counter-set file functions. Nothing throws across
// them.

#include "data/zur_provider_sets.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "common/zur_log.h"
#include "data/zur_type_system.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"

// Deleting the handle frees the field set with it.
struct zur_provider_field_set {
    std::unique_ptr<zur::FieldSet> field_set;
};

// Owns both raw pointers but has no destructor, so it must be released through
// zur_provider_counter_set_destroy, not by a plain delete.
struct zur_provider_counter_set {
    zur_string_array_t* tokens;
    zur_counter_set_t* counter_set;
};

// Returns a handle that the caller must give to zur_provider_field_set_destroy, or null after
// logging an error. Until release, the unique_ptr frees the half-built handle on a failed load or
// an exception.
zur_provider_field_set_t* zur_provider_field_set_create_from_file(const char* fset_filename)
{
    if (!fset_filename) {
        zur_log_error("[%s] missing fset_filename parameter", __func__);
        return nullptr;
    }
    try {
        auto handle = std::make_unique<zur_provider_field_set>();
        handle->field_set = std::make_unique<zur::FieldSet>();
        // No type system exists at this point, so the set is loaded from the file alone; the cast
        // gives the null its pointer type.
        if (!handle->field_set->initializeFromFile(static_cast<const zur_type_system_t*>(nullptr),
                                                   fset_filename)) {
            zur_log_error("[%s] failed to initialize FieldSet from '%s'", __func__, fset_filename);
            return nullptr;
        }
        return handle.release();
    } catch (const std::exception& e) {
        zur_log_error("[%s] failed to initialize FieldSet from '%s'", __func__, fset_filename);
        return nullptr;
    }
}

void zur_provider_field_set_destroy(zur_provider_field_set_t* field_set)
{
    delete field_set;
}

// Answers true whenever it cannot decide, so a missing argument or an exception keeps a type
// instead of dropping it.
bool zur_provider_field_set_is_type_of_interest(zur_provider_field_set_t* field_set, const char* type_name)
{
    if (!field_set || !field_set->field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return true;
    }
    if (!type_name) {
        zur_log_error("[%s] missing type_name parameter", __func__);
        return true;
    }
    try {
        // The question goes to a copy, so nothing the call may change in the set reaches the
        // handle.
        zur::FieldSet copy(*field_set->field_set);
        return copy.isTypeOfInterest(type_name, {});
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", __func__, e.what());
        return true;
    }
}

// The return value says whether the question could be answered; the answer itself is in *included,
// which is written only on success. Since fields are looked up by schema and type index, the
// function builds a throwaway type system holding just the asked type and field, applies a copy of
// the field set to it and reads the resulting skip mark.
bool zur_provider_field_set_should_include_field(zur_provider_field_set_t* field_set, const char* type_name,
                                                 const char* field_name, bool* included)
{
    if (!included) {
        zur_log_error("[%s] missing included out-parameter", __func__);
        return false;
    }
    if (!field_set || !field_set->field_set || !type_name || !field_name) {
        zur_log_error("[%s] missing parameter", __func__);
        return false;
    }
    zur_type_system_t* types = zur_create_type_system();
    if (!types) {
        zur_log_error("[%s] failed to allocate draft type system", __func__);
        return false;
    }
    // Destroys the draft type system on every way out from here, exceptions included. The copy
    // made in the try block lives in an inner scope, so it is gone before the types it was updated
    // with.
    struct Release {
        zur_type_system_t* types;
        ~Release() { zur_destroy_type_system(types); }
    } release{types};
    uint8_t position = 0;
    zur_schema_t* schema = zur_type_system_add_schema(types, "draft", 0, &position);
    if (!schema) {
        zur_log_error("[%s] failed to add draft schema", __func__);
        return false;
    }
    // A single draft field carries the asked name, so the front of the field list below is the
    // answer for it.
    const zur_type_field_info_t field = {field_name, "", "uint64_t", 0, 1};
    uint8_t type_index = 0;
    if (zur_schema_add_type(schema, type_name, &field, 1, &type_index) != 0) {
        zur_log_error("[%s] failed to add draft type '%s'", __func__, type_name);
        return false;
    }
    try {
        // Runs once the draft type is in place, so the hashes cover it, and before the field set
        // is shown the new schema.
        zur_type_system_update_md5_hashes(types);
        zur::FieldSet copy(*field_set->field_set);
        copy.updateWithNewSchemas(types, false);
        const std::vector<field_t> fields = copy.getFields(schema, type_index);
        *included = !fields.empty() && !fields.front().skip;
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", __func__, e.what());
        return false;
    }
}

// The returned string is a separate strdup copy that outlives the handle; the caller releases it
// with free. Null means a missing handle or a failed allocation.
char* zur_provider_field_set_get_name(zur_provider_field_set_t* field_set)
{
    if (!field_set || !field_set->field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return nullptr;
    }
    char* copy = strdup(field_set->field_set->name_.c_str());
    if (!copy) zur_log_error("[%s] failed to copy field set name", __func__);
    return copy;
}

void zur_provider_field_set_print_configuration(zur_provider_field_set_t* field_set)
{
    if (!field_set || !field_set->field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return;
    }
    // Only reads and logs, so it works on the handle's own set without a copy.
    const zur::FieldSet& set = *field_set->field_set;
    zur_log_info("[%s] '%s' configuration:", __func__, set.name_.c_str());
    zur_log_info("[%s]   Sections: %zu", __func__, set.tokens_by_type_.size());
    for (const auto& [section, patterns] : set.tokens_by_type_) {
        zur_log_info("[%s]   [%s]", __func__, section.c_str());
        for (const std::string& pattern : patterns)
            zur_log_info("[%s]     %s", __func__, pattern.c_str());
    }
}

// Loads a counter-set file into a handle that keeps its tokens for later filtering. The pieces are
// raw pointers until the handle exists, so each failure path frees by hand what has been acquired
// so far and returns null.
zur_provider_counter_set_t* zur_provider_counter_set_create(const char* cset_filename)
{
    if (!cset_filename) {
        zur_log_error("[%s] missing cset_filename parameter", __func__);
        return nullptr;
    }
    zur_counter_set_t* set = static_cast<zur_counter_set_t*>(calloc(1, sizeof(zur_counter_set_t)));
    if (!set) {
        zur_log_error("[%s] failed to allocate scratch counter_set", __func__);
        return nullptr;
    }
    // The reader receives no path of its own, so the file name has to be in the set before the
    // call.
    set->name = strdup(cset_filename);
    if (!set->name) {
        zur_log_error("[%s] failed to strdup cset_filename", __func__);
        zur_free_counter_set(set);
        return nullptr;
    }
    zur_string_array_t* tokens = nullptr;
    if (zur_read_cset_file(set, &tokens) < 0) {
        zur_log_error("[%s] failed to read cset file '%s'", __func__, cset_filename);
        zur_free_string_array(tokens);
        zur_free_counter_set(set);
        return nullptr;
    }
    // The nothrow form turns a failed allocation into null, so the cleanup below runs and no
    // exception leaves this function.
    auto* handle = new (std::nothrow) zur_provider_counter_set{tokens, set};
    if (!handle) {
        zur_log_error("[%s] failed to allocate zur_provider_counter_set_t", __func__);
        zur_free_string_array(tokens);
        zur_free_counter_set(set);
        return nullptr;
    }
    return handle;
}

// Unlike the type question, a missing argument here answers false.
bool zur_provider_counter_set_should_include_counter(zur_provider_counter_set_t* counter_set,
                                                     const char* counter_name)
{
    if (!counter_set) {
        zur_log_error("[%s] missing counter_set parameter", __func__);
        return false;
    }
    if (!counter_name) {
        zur_log_error("[%s] missing counter_name parameter", __func__);
        return false;
    }
    // A set without tokens restricts nothing, so every counter is included.
    if (!counter_set->tokens || counter_set->tokens->count == 0) return true;
    zur_counter_set_element_t element = {};
    element.name = const_cast<char*>(counter_name);
    element.name_len = strlen(counter_name);
    // The counter starts as skipped; it counts as included only if the filter clears this mark.
    uint8_t skip = 1;
    // A one-element set on the stack lets the ordinary filter judge a single name. It borrows the
    // caller's string and local variables, so it must not go to zur_free_counter_set.
    zur_counter_set_t scratch = {};
    scratch.num_elements = 1;
    scratch.elements = &element;
    scratch.skip = &skip;
    zur_filter(counter_set->tokens, &scratch);
    // The caption starts null and only the filter could have set it; free accepts null, so no
    // check is needed.
    free(element.caption);
    return skip == 0;
}

void zur_provider_counter_set_destroy(zur_provider_counter_set_t* counter_set)
{
    if (!counter_set) return;
    // The members go first, because deleting the handle would lose the only pointers to them.
    zur_free_string_array(counter_set->tokens);
    zur_free_counter_set(counter_set->counter_set);
    delete counter_set;
}
