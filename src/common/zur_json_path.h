#pragma once

// Members by dotted name, and template validation.
//
// A dotted name a.b.c names the member c of the object member b of the
// object member a; every '.' steps into an object, so a member whose own
// name holds a '.' cannot be reached this way. A name without '.' is a
// plain member name.
//
// Pointers returned point into the document and stay valid until the
// document is changed (members added to an object may move its others) or
// destroyed. The functions take an object either as its document node or
// as its member map.

#include <string_view>

#include "common/zur_json_document.h"

namespace zur::json {

// The member `name` (no dot handling), or null. A document that is not an
// object has no members.
const Document* Member(const Object& object, std::string_view name);
Document* Member(Object& object, std::string_view name);
const Document* Member(const Document& object, std::string_view name);
Document* Member(Document& object, std::string_view name);

// The value at a dotted name; null when a step is missing or is not an
// object.
const Document* DotGet(const Object& object, std::string_view dotted);
Document* DotGet(Object& object, std::string_view dotted);
const Document* DotGet(const Document& object, std::string_view dotted);
Document* DotGet(Document& object, std::string_view dotted);

// Sets the value at a dotted name, creating missing objects on the way and
// replacing a member of the same name at the last step (which keeps its
// place). False, with the object unchanged, when a step runs through a
// member that is not an object (or the document is not an object). Returns
// the stored value through `stored` when given.
bool DotSet(Object& object, std::string_view dotted, Document value, Document** stored = nullptr);
bool DotSet(Document& object, std::string_view dotted, Document value, Document** stored = nullptr);

// Whether `value` matches `pattern`:
// - a null pattern accepts any value; otherwise the JSON types must be equal
//   (every number kind counts as the one type "number");
// - a non-empty object pattern needs every one of its members in `value`,
//   each matching recursively (further members and order do not matter);
//   an empty object pattern accepts any object;
// - a non-empty array pattern needs every element of `value` to match its
//   first element; an empty array pattern accepts any array;
// - strings, numbers and booleans match by type alone.
bool MatchesTemplate(const Document& value, const Document& pattern);

} // namespace zur::json
