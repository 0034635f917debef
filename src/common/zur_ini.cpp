#include "common/zur_ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "common/zur_ini_file.h"
#include "common/zur_json.h"
#include "common/zur_log.h"

using zur::common::IniFile;

json_value_t* zur_read_ini(const char* path)
{
    if (!path) {
        zur_log_error("[ini file] Failed to open '%s'", "(null)");
        return nullptr;
    }
    try {
        std::optional<zur::json::Document> ini = IniFile::read(path);
        return ini ? zur::json::NewValue(std::move(*ini)) : nullptr;
    } catch (const std::exception& e) {
        zur_log_error("[ini file] Failed to read '%s': %s", path, e.what());
        return nullptr;
    }
}

bool zur_update_ini(json_value_t* ini, const char* section, const zur_json_object_t* object, bool clear)
{
    if (!ini || !section || !object) {
        zur_log_error("[ini file] Invalid zur_update_ini() function arguments");
        return false;
    }
    try {
        return IniFile::update(ini->document, section, *zur::json::FromHandle(object), clear);
    } catch (const std::exception& e) {
        zur_log_error("[ini file] Failed to update section '%s': %s", section, e.what());
        return false;
    }
}

bool zur_write_ini(const char* path, const json_value_t* ini)
{
    if (!path || !ini) {
        zur_log_error("[ini file] Error opening file '%s' for writing!", path ? path : "(null)");
        return false;
    }
    try {
        return IniFile::write(path, ini->document);
    } catch (const std::exception& e) {
        zur_log_error("[ini file] Failed to write '%s': %s", path, e.what());
        return false;
    }
}

bool zur_remove_ini_section(const char* path, const char* section)
{
    if (!path || !section) {
        zur_log_error("[ini file] Invalid zur_remove_ini_section() arguments");
        return false;
    }
    try {
        std::optional<zur::json::Document> ini = IniFile::read(path);
        if (!ini) return true;
        ini->erase(section);
        return IniFile::write(path, *ini);
    } catch (const std::exception& e) {
        zur_log_error("[ini file] Failed to remove section '%s' from '%s': %s", section, path, e.what());
        return false;
    }
}

bool zur_update_ini_section(const char* path, const char* section, const zur_json_object_t* object,
                            bool clear)
{
    if (!path) {
        zur_log_error("[ini file] Invalid zur_update_ini() function arguments");
        return false;
    }
    try {
        // Only a missing file counts as empty: one that exists but cannot be
        // read would otherwise be replaced by this one section.
        struct stat st;
        const bool missing = ::stat(path, &st) != 0 && errno == ENOENT;
        std::optional<zur::json::Document> ini =
            missing ? std::optional<zur::json::Document>(zur::json::Document::object()) : IniFile::read(path);
        if (!ini || !section || !object ||
            !IniFile::update(*ini, section, *zur::json::FromHandle(object), clear)) {
            if (ini && (!section || !object))
                zur_log_error("[ini file] Invalid zur_update_ini() function arguments");
            zur_log_error("Failed to update INI file '%s'", path);
            return false;
        }
        if (!IniFile::write(path, *ini)) {
            zur_log_error("Failed to write INI file '%s'", path);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        zur_log_error("Failed to update INI file '%s'", path);
        zur_log_error("[ini file] %s", e.what());
        return false;
    }
}
