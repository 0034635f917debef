#include "common/zur_ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/zur_file_replace.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"

namespace zur::common {

namespace {

using json::Document;
using json::Object;

constexpr size_t kFirstLineBuffer = 4096;
constexpr size_t kSectionNameShown = 255;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool holdsLineBreakOrNul(std::string_view text)
{
    return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

bool trimmedByRead(std::string_view text)
{
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

// A name as the logs show it: quoted, with control bytes escaped, so a
// refused name cannot forge log lines.
std::string shown(std::string_view text)
{
    std::string out;
    json::AppendString(out, text, json::Slashes::kPlain);
    return out;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Lines of any length, in a buffer that starts at 4096 bytes and doubles.
class LineReader {
public:
    explicit LineReader(FILE* file) : file_(file) {}
    ~LineReader() { std::free(buffer_); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool allocate()
    {
        buffer_ = static_cast<char*>(std::malloc(kFirstLineBuffer));
        capacity_ = kFirstLineBuffer;
        if (!buffer_) zur_log_error("[ini file] Failed to allocate line buffer");
        return buffer_ != nullptr;
    }

    enum class Result { kLine, kEnd, kFailed };

    // The next line without its end, cut at a NUL byte as a C text would be.
    Result next(std::string_view& line)
    {
        size_t length = 0;
        int c = EOF;
        while ((c = getc_unlocked(file_)) != EOF) {
            if (length + 1 >= capacity_ && !grow()) return Result::kFailed;
            buffer_[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (std::ferror(file_)) return Result::kFailed;
        if (length == 0 && c == EOF) return Result::kEnd;
        buffer_[length] = '\0';
        line = std::string_view(buffer_, std::strlen(buffer_));
        return Result::kLine;
    }

private:
    bool grow()
    {
        const size_t wanted = capacity_ * 2;
        char* bigger = wanted > capacity_ ? static_cast<char*>(std::realloc(buffer_, wanted)) : nullptr;
        if (!bigger) {
            zur_log_error("[ini file] Failed to grow line buffer to %zu bytes", wanted);
            return false;
        }
        buffer_ = bigger;
        capacity_ = wanted;
        return true;
    }

    FILE* file_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
};

std::string_view trimLine(std::string_view line)
{
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && (isBlank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

void warnDuplicate(const std::string& section, const std::string& key, int line_number,
                   const Document& old_value, std::string_view new_value)
{
    const std::string old_text = old_value.is_string() ? old_value.get<std::string>() : std::string();
    const std::string new_text(new_value);
    if (section.empty()) {
        zur_log_warning(
            "[ini file] Duplicate key '%s' (no section) at line %d: overwriting value '%s' with '%s'",
            key.c_str(), line_number, old_text.c_str(), new_text.c_str());
    } else {
        const std::string name = section.substr(0, kSectionNameShown);
        zur_log_warning(
            "[ini file] Duplicate key '%s' in section [%s] at line %d: overwriting value '%s' with '%s'",
            key.c_str(), name.c_str(), line_number, old_text.c_str(), new_text.c_str());
    }
}

std::string valueText(const Document& value)
{
    if (value.is_string()) return value.get<std::string>();
    return json::CompactText(value, json::Slashes::kPlain);
}

void appendKeys(std::string& out, const Document& section)
{
    for (const auto& [key, value] : section.items()) {
        out += key;
        out += '=';
        out += valueText(value);
        out += '\n';
    }
}

bool refuseMember(const std::string& section, const std::string& key, const Document& value)
{
    if (const char* why = IniFile::refuseKey(key)) {
        zur_log_error("[ini file] Refusing key %s in section %s: %s", shown(key).c_str(),
                      shown(section).c_str(), why);
        return true;
    }
    if (const char* why = IniFile::refuseValue(value)) {
        zur_log_error("[ini file] Refusing the value of key %s in section %s: %s", shown(key).c_str(),
                      shown(section).c_str(), why);
        return true;
    }
    return false;
}

bool refuseSection(const std::string& section)
{
    if (const char* why = IniFile::refuseSectionName(section)) {
        zur_log_error("[ini file] Refusing section name %s: %s", shown(section).c_str(), why);
        return true;
    }
    return false;
}

} // namespace

const char* IniFile::refuseSectionName(const std::string& name)
{
    if (holdsLineBreakOrNul(name)) return "it holds a NUL, CR or LF";
    if (name.find(']') != std::string::npos) return "it holds ']'";
    return nullptr;
}

const char* IniFile::refuseKey(const std::string& key)
{
    if (holdsLineBreakOrNul(key)) return "it holds a NUL, CR or LF";
    if (key.find('=') != std::string::npos) return "it holds '='";
    if (!key.empty() && (key[0] == '[' || key[0] == '#' || key[0] == ';'))
        return "it starts with '[', '#' or ';'";
    if (trimmedByRead(key)) return "it has leading or trailing blanks that a read would drop";
    return nullptr;
}

const char* IniFile::refuseValue(const Document& value)
{
    if (value.is_binary()) return "it has no text form";
    if (!value.is_string()) return nullptr; // written as compact JSON, one line
    const std::string& text = value.get_ref<const std::string&>();
    if (holdsLineBreakOrNul(text)) return "it holds a NUL, CR or LF";
    if (trimmedByRead(text)) return "it has leading or trailing blanks that a read would drop";
    return nullptr;
}

std::optional<Document> IniFile::read(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        zur_log_error("[ini file] Failed to open '%s'", path.c_str());
        return std::nullopt;
    }
    LineReader reader(file.get());
    if (!reader.allocate()) return std::nullopt;

    Document ini = Document::object();
    std::string current; // the section with the empty name until a header
    int line_number = 0;
    std::string_view raw;
    for (;;) {
        const LineReader::Result result = reader.next(raw);
        if (result == LineReader::Result::kEnd) break;
        if (result == LineReader::Result::kFailed) {
            if (std::ferror(file.get())) zur_log_error("[ini file] Failed to read '%s'", path.c_str());
            return std::nullopt;
        }
        ++line_number;
        const std::string_view line = trimLine(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                zur_log_warning("[ini file] Invalid section at line %d: missing ']'", line_number);
                continue;
            }
            std::string name(line.substr(1, close - 1));
            auto found = ini.find(name);
            if (found != ini.end() && found->is_object()) {
                current = std::move(name);
                continue;
            }
            try {
                ini[name] = Document::object();
                current = std::move(name);
            } catch (const std::exception&) {
                zur_log_error("[ini file] Failed to create section '%s' at line %d", name.c_str(),
                              line_number);
                current.clear();
            }
            continue;
        }

        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && isBlank(key.back()))
            key.remove_suffix(1);
        if (key.empty()) continue;
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && isBlank(value.front()))
            value.remove_prefix(1);

        Document& section = ini[current];
        if (!section.is_object()) section = Document::object();
        const std::string key_text(key);
        auto existing = section.find(key_text);
        if (existing != section.end()) {
            warnDuplicate(current, key_text, line_number, *existing, value);
            *existing = std::string(value);
        } else {
            section[key_text] = std::string(value);
        }
    }
    return ini;
}

bool IniFile::update(Document& ini, const std::string& section, const Object& object, bool clear)
{
    if (!ini.is_object()) {
        zur_log_error("[ini file] Invalid zur_update_ini() function arguments");
        return false;
    }
    // Everything is checked before anything changes.
    if (refuseSection(section)) return false;
    for (const auto& [key, value] : object) {
        if (refuseMember(section, key, value)) return false;
    }

    auto found = ini.find(section);
    if (found == ini.end()) {
        Document copy;
        try {
            copy = Document::object();
            for (const auto& [key, value] : object)
                copy[key] = value;
        } catch (const std::exception&) {
            zur_log_error("[ini file] Failed to copy section '%s'", section.c_str());
            return false;
        }
        try {
            ini[section] = std::move(copy);
        } catch (const std::exception&) {
            zur_log_error("[ini file] Failed to set value for section '%s'", section.c_str());
            return false;
        }
        return true;
    }
    if (!found->is_object()) {
        zur_log_error("[ini file] Failed to set value for section '%s'", section.c_str());
        return false;
    }
    if (clear) found->get_ref<Object&>().clear();
    for (const auto& [key, value] : object) {
        Document copy;
        try {
            copy = value;
        } catch (const std::exception&) {
            zur_log_error("[ini file] Failed to copy key '%s'", key.c_str());
            return false;
        }
        try {
            (*found)[key] = std::move(copy);
        } catch (const std::exception&) {
            zur_log_error("[ini file] Failed to set key '%s' value", key.c_str());
            return false;
        }
    }
    return true;
}

std::optional<std::string> IniFile::render(const Document& ini)
{
    if (!ini.is_object()) {
        zur_log_error("[ini file] Refusing to write a document that is not an object");
        return std::nullopt;
    }
    for (const auto& [name, section] : ini.items()) {
        if (!section.is_object()) {
            zur_log_error("[ini file] Refusing section %s: it is not an object", shown(name).c_str());
            return std::nullopt;
        }
        if (refuseSection(name)) return std::nullopt;
        for (const auto& [key, value] : section.items()) {
            if (refuseMember(name, key, value)) return std::nullopt;
        }
    }
    std::string out;
    auto unnamed = ini.find("");
    if (unnamed != ini.end()) appendKeys(out, *unnamed);
    for (const auto& [name, section] : ini.items()) {
        if (name.empty()) continue;
        out += '[';
        out += name;
        out += "]\n";
        appendKeys(out, section);
    }
    return out;
}

bool IniFile::write(const std::string& path, const Document& ini)
{
    const std::optional<std::string> text = render(ini);
    if (!text) return false;
    std::string error;
    switch (FileReplacer::replace(path, *text, &error)) {
    case ReplaceStatus::kOk: return true;
    case ReplaceStatus::kCannotOpen:
        zur_log_error("[ini file] Error opening file '%s' for writing!", path.c_str());
        zur_log_error("[ini file] %s", error.c_str());
        return false;
    case ReplaceStatus::kCannotWrite:
        zur_log_error("[ini file] Failed to write '%s', the file keeps its content: %s", path.c_str(),
                      error.c_str());
        return false;
    }
    return false;
}

} // namespace zur::common
