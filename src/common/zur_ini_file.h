#pragma once

// Reader, updater and writer of INI files held as JSON documents (see
// zur_ini.h for the document form). Stateless; any thread may call.

#include <optional>
#include <string>

#include "common/zur_json_document.h"

namespace zur::common {

class IniFile {
public:
    // The document of the file, or nothing when it cannot be opened or read
    // (logged).
    static std::optional<json::Document> read(const std::string& path);

    // Merges `object` into a section of `ini`; false (logged) leaves `ini`
    // unchanged when the section or a member is refused.
    static bool update(json::Document& ini, const std::string& section, const json::Object& object,
                       bool clear);

    // The text of the file, or nothing (logged) when the document holds a
    // name or value that would not read back as written.
    static std::optional<std::string> render(const json::Document& ini);

    // Renders and replaces the file's content; false (logged) on refusal or
    // failure, the file then untouched.
    static bool write(const std::string& path, const json::Document& ini);

    // Why a name or value cannot be written, or null when it can.
    static const char* refuseSectionName(const std::string& name);
    static const char* refuseKey(const std::string& key);
    static const char* refuseValue(const json::Document& value);
};

} // namespace zur::common
