// Placeholder bodies: until set files can be read, a handle stands for a
// set that selects everything. The counter-set subsystem replaces them.

#include "sets/zur_provider_sets.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_log.h"

struct zur_provider_field_set {
    std::string name;
};

struct zur_provider_counter_set {
    std::string path;
};

namespace {

std::string FileStem(const char* path)
{
    std::string name = path;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

} // namespace

zur_provider_field_set_t* zur_provider_field_set_create_from_file(const char* fset_filename)
{
    if (!fset_filename) {
        zur_log_error("[%s] missing fset_filename parameter", __func__);
        return nullptr;
    }
    try {
        return new zur_provider_field_set{FileStem(fset_filename)};
    } catch (...) {
        zur_log_error("[%s] failed to initialize FieldSet from '%s'", __func__, fset_filename);
        return nullptr;
    }
}

void zur_provider_field_set_destroy(zur_provider_field_set_t* field_set)
{
    delete field_set;
}

bool zur_provider_field_set_is_type_of_interest(zur_provider_field_set_t* field_set, const char* type_name)
{
    if (!field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return true;
    }
    if (!type_name) {
        zur_log_error("[%s] missing type_name parameter", __func__);
        return true;
    }
    return true;
}

bool zur_provider_field_set_should_include_field(zur_provider_field_set_t* field_set, const char* type_name,
                                                 const char* field_name, bool* included)
{
    if (!included) {
        zur_log_error("[%s] missing included out-parameter", __func__);
        return false;
    }
    if (!field_set || !type_name || !field_name) {
        zur_log_error("[%s] missing parameter", __func__);
        return false;
    }
    *included = true;
    return true;
}

char* zur_provider_field_set_get_name(zur_provider_field_set_t* field_set)
{
    if (!field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return nullptr;
    }
    char* copy = strdup(field_set->name.c_str());
    if (!copy) zur_log_error("[%s] failed to copy field set name", __func__);
    return copy;
}

void zur_provider_field_set_print_configuration(zur_provider_field_set_t* field_set)
{
    if (!field_set) {
        zur_log_error("[%s] missing field_set parameter", __func__);
        return;
    }
    zur_log_info("[%s] '%s' configuration:", __func__, field_set->name.c_str());
}

zur_provider_counter_set_t* zur_provider_counter_set_create(const char* cset_filename)
{
    if (!cset_filename) {
        zur_log_error("[%s] missing cset_filename parameter", __func__);
        return nullptr;
    }
    try {
        return new zur_provider_counter_set{cset_filename};
    } catch (...) {
        zur_log_error("[%s] failed to allocate zur_provider_counter_set_t", __func__);
        return nullptr;
    }
}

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
    return true;
}

void zur_provider_counter_set_destroy(zur_provider_counter_set_t* counter_set)
{
    delete counter_set;
}
