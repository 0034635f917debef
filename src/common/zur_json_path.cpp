#include "common/zur_json_path.h"

#include <utility>

namespace zur::json {
namespace {

// One JSON type per kind a template can ask for; all number kinds are one.
int KindOf(const Document& value)
{
    if (value.is_number()) return 1;
    return static_cast<int>(value.type()) + 16;
}

const Object* MapOf(const Document& value)
{
    return value.is_object() ? &value.get_ref<const Object&>() : nullptr;
}

} // namespace

const Document* Member(const Object& object, std::string_view name)
{
    for (const auto& [key, member] : object) {
        if (key == name) return &member;
    }
    return nullptr;
}

Document* Member(Object& object, std::string_view name)
{
    return const_cast<Document*>(Member(static_cast<const Object&>(object), name));
}

const Document* Member(const Document& object, std::string_view name)
{
    const Object* map = MapOf(object);
    return map ? Member(*map, name) : nullptr;
}

Document* Member(Document& object, std::string_view name)
{
    return const_cast<Document*>(Member(static_cast<const Document&>(object), name));
}

const Document* DotGet(const Object& object, std::string_view dotted)
{
    const Object* current = &object;
    while (true) {
        const std::size_t dot = dotted.find('.');
        const Document* next = Member(*current, dotted.substr(0, dot));
        if (!next || dot == std::string_view::npos) return next;
        current = MapOf(*next);
        if (!current) return nullptr;
        dotted.remove_prefix(dot + 1);
    }
}

Document* DotGet(Object& object, std::string_view dotted)
{
    return const_cast<Document*>(DotGet(static_cast<const Object&>(object), dotted));
}

const Document* DotGet(const Document& object, std::string_view dotted)
{
    const Object* map = MapOf(object);
    return map ? DotGet(*map, dotted) : nullptr;
}

Document* DotGet(Document& object, std::string_view dotted)
{
    return const_cast<Document*>(DotGet(static_cast<const Document&>(object), dotted));
}

bool DotSet(Object& object, std::string_view dotted, Document value, Document** stored)
{
    // Walk the existing part of the path first, so a failure changes nothing.
    Object* current = &object;
    std::string_view rest = dotted;
    std::size_t dot;
    while ((dot = rest.find('.')) != std::string_view::npos) {
        Document* next = Member(*current, rest.substr(0, dot));
        if (!next) break;
        if (!next->is_object()) return false;
        current = &next->get_ref<Object&>();
        rest.remove_prefix(dot + 1);
    }
    while ((dot = rest.find('.')) != std::string_view::npos) {
        Document& created = (*current)[std::string(rest.substr(0, dot))];
        created = Document::object();
        current = &created.get_ref<Object&>();
        rest.remove_prefix(dot + 1);
    }
    Document& slot = (*current)[std::string(rest)];
    slot = std::move(value);
    if (stored) *stored = &slot;
    return true;
}

bool DotSet(Document& object, std::string_view dotted, Document value, Document** stored)
{
    if (!object.is_object()) return false;
    return DotSet(object.get_ref<Object&>(), dotted, std::move(value), stored);
}

bool MatchesTemplate(const Document& value, const Document& pattern)
{
    if (pattern.is_null()) return true;
    if (KindOf(value) != KindOf(pattern)) return false;
    if (pattern.is_object()) {
        const Object& wanted = pattern.get_ref<const Object&>();
        if (wanted.empty()) return true;
        if (value.size() < wanted.size()) return false;
        for (const auto& [key, member_pattern] : wanted) {
            const Document* member = Member(value, key);
            if (!member || !MatchesTemplate(*member, member_pattern)) return false;
        }
        return true;
    }
    if (pattern.is_array()) {
        if (pattern.empty()) return true;
        const Document& element_pattern = pattern.front();
        for (const auto& element : value) {
            if (!MatchesTemplate(element, element_pattern)) return false;
        }
    }
    return true;
}

} // namespace zur::json
