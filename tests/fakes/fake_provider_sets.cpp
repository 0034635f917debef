// A recording stand-in for the field-set and counter-set questions, linked
// in place of the counter-set subsystem. A "file" lists one entry a line:
// field sets take "type" (every field), "type.field" (that field) and
// "!type.field" (the question about that field fails); counter sets take
// counter names.

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "data/zur_provider_sets.h"

// Entries keep their leading '!', since the two questions below treat it differently.
struct zur_provider_field_set {
    std::set<std::string> entries;
};

// A set without names includes every counter.
struct zur_provider_counter_set {
    std::set<std::string> names;
};

namespace zur::test {
std::vector<std::string> g_set_questions;
}

namespace {

// A file that cannot be opened gives an empty set, just like an empty file.
std::set<std::string> ReadLines(const char* path)
{
    std::set<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

} // namespace

zur_provider_field_set_t* zur_provider_field_set_create_from_file(const char* path)
{
    return path ? new zur_provider_field_set{ReadLines(path)} : nullptr;
}

void zur_provider_field_set_destroy(zur_provider_field_set_t* set)
{
    delete set;
}

// Entry "port.speed" makes "port" of interest but not "por", because the dot is part of the
// prefix. A "!" entry counts too, so the failing field question gets asked. A null set takes every
// type.
bool zur_provider_field_set_is_type_of_interest(zur_provider_field_set_t* set, const char* type)
{
    zur::test::g_set_questions.push_back(std::string("type ") + type);
    if (!set) return true;
    for (const std::string& entry : set->entries) {
        const std::string name = entry[0] == '!' ? entry.substr(1) : entry;
        if (name == type || name.rfind(std::string(type) + ".", 0) == 0) return true;
    }
    return false;
}

// The return value tells whether the question was answered; the answer itself goes to included,
// which stays unwritten on failure.
bool zur_provider_field_set_should_include_field(zur_provider_field_set_t* set, const char* type,
                                                 const char* field, bool* included)
{
    zur::test::g_set_questions.push_back(std::string("field ") + type + "." + field);
    if (!set || !included) return false;
    const std::string dotted = std::string(type) + "." + field;
    // Checked first, so a failing field fails even when its whole type is listed.
    if (set->entries.count("!" + dotted)) return false;
    *included = set->entries.count(type) || set->entries.count(dotted);
    return true;
}

char* zur_provider_field_set_get_name(zur_provider_field_set_t*)
{
    return nullptr;
}
void zur_provider_field_set_print_configuration(zur_provider_field_set_t*) {}

zur_provider_counter_set_t* zur_provider_counter_set_create(const char* path)
{
    return path ? new zur_provider_counter_set{ReadLines(path)} : nullptr;
}

bool zur_provider_counter_set_should_include_counter(zur_provider_counter_set_t* set, const char* name)
{
    zur::test::g_set_questions.push_back(std::string("counter ") + name);
    // A null set includes nothing here, unlike in the type question, while an empty one includes
    // everything.
    return set && (set->names.empty() || set->names.count(name));
}

void zur_provider_counter_set_destroy(zur_provider_counter_set_t* set)
{
    delete set;
}
