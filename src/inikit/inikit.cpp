/*
 * Reads INI text line by line into a map of sections and writes that map back. parse keeps the
 * current section's name and validity in two locals; parseHeader changes them and parsePair reads
 * them. Section names and keys are trimmed and lower-cased before they are stored, so a lookup in
 * sections() needs the lower-case name. Findings do not stop the parse: they gather in messages_,
 * and parse returns true when that list stays empty.
 */
#include "inikit/inikit.h"

#include <cctype>
#include <fstream>
#include <utility>

namespace {

// '\r' counts too, so trimming a line also takes off the rest of a CRLF line end.
bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Text after an opening quote up to the first unescaped quote of its kind;
// backslashes are kept as they are.
std::string unquote(const std::string& value)
{
    // The value must not be empty; parsePair checks that before it calls.
    const char quote = value[0];
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == quote && value[i - 1] != '\\') return value.substr(1, i - 1);
    }
    // Without a closing quote the whole rest is the value, including what looks like a trailing
    // comment.
    return value.substr(1);
}

} // namespace

const std::string Inikit::DEFAULT_SECTION_NAME = "default";

std::string Inikit::trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isWhitespace(text[begin]))
        ++begin;
    while (end > begin && isWhitespace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string Inikit::to_lower(const std::string& text)
{
    std::string result(text);
    // std::tolower is undefined for negative values other than EOF, hence the cast through
    // unsigned char for bytes above 127.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool Inikit::has_whitespace(const std::string& text)
{
    for (char c : text) {
        if (isWhitespace(c)) return true;
    }
    return false;
}

void Inikit::addMessage(uint32_t level, uint64_t line, std::string text)
{
    messages_.push_back(Message{level, line, std::move(text)});
}

bool Inikit::parse(std::istream& in)
{
    std::string section = to_lower(trim(DEFAULT_SECTION_NAME));
    // False after a header whose name holds white space: its pairs belong
    // to no section until the next valid header.
    bool has_section = true;
    // Only the messages start afresh. The sections stay, so parsing a second stream lays its pairs
    // over those of the first.
    messages_.clear();

    uint64_t line_number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++line_number;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[')
            parseHeader(line, line_number, has_section, section);
        else
            parsePair(line, line_number, has_section, section);
    }
    return messages_.empty();
}

void Inikit::parseHeader(const std::string& line, uint64_t line_number, bool& has_section,
                         std::string& section)
{
    const size_t close = line.find(']');
    if (close == std::string::npos) {
        addMessage(1, line_number, "Section header missing closing bracket ']'");
        return;
    }
    // For "[ Main ]" the bracket is at 7, the six characters from 1 are " Main ", and the name
    // becomes "main". Text after the bracket is ignored.
    const std::string name = to_lower(trim(line.substr(1, close - 1)));
    if (has_whitespace(name)) {
        addMessage(1, line_number, "Section name cannot contain whitespace characters: '" + name + "'");
        has_section = false;
        return;
    }
    has_section = true;
    section = name;
    // A repeated header is reported, yet its section is already the current one, so its pairs join
    // the earlier ones.
    if (sections_.count(name)) {
        addMessage(0, line_number, "Section '" + name + "' already exists");
        return;
    }
    sections_.emplace(name, KeyMap{});
}

void Inikit::parsePair(const std::string& line, uint64_t line_number, bool has_section,
                       const std::string& section)
{
    // The first '=' divides the pair: "a=b=c" gives key "a" and value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        addMessage(0, line_number, "Missing '=' character");
        return;
    }
    const std::string key = to_lower(trim(line.substr(0, equals)));
    std::string value = trim(line.substr(equals + 1));
    if (key.empty()) {
        addMessage(0, line_number, "Empty key found");
        return;
    }
    if (has_whitespace(key)) {
        addMessage(0, line_number, "Key cannot contain whitespace characters: '" + key + "'");
        return;
    }
    // Quotes protect comment signs: "a;b" in quotes stays a;b, while an unquoted 5 ; five is cut
    // to 5.
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
        value = unquote(value);
    } else {
        const size_t comment = value.find_first_of(";#");
        if (comment != std::string::npos) value = trim(value.substr(0, comment));
    }
    if (!has_section) {
        addMessage(0, line_number, "Key '" + key + "' found outside of any section");
        return;
    }
    // Creates the section if it is not there yet, which is how the default section comes to exist
    // without a header.
    KeyMap& keys = sections_[section];
    auto found = keys.find(key);
    if (found != keys.end()) {
        addMessage(0, line_number, "Key '" + key + "' already exists in section '" + section + "'");
        // The last value wins, although the repeat is reported.
        found->second = std::move(value);
        return;
    }
    keys.emplace(key, std::move(value));
}

bool Inikit::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        // parse, which normally clears the old messages, does not run on this path.
        messages_.clear();
        addMessage(1, 0, "Failed to open file: " + path);
        return false;
    }
    return parse(in);
}

bool Inikit::save(const std::string& path) const
{
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    write(out);
    // Closing flushes the buffer, so a late write error shows in the stream state tested next.
    out.close();
    // A full disk or an I/O error must not pass for a saved file.
    return !out.fail();
}

bool Inikit::write(std::ostream& out) const
{
    const std::string default_name = to_lower(trim(DEFAULT_SECTION_NAME));
    auto write_section = [&](const std::string& name, const KeyMap& keys) {
        out << "[" << name << "]\n";
        write(keys, out);
    };
    auto found = sections_.find(default_name);
    if (found != sections_.end()) write_section(found->first, found->second);
    for (const auto& [name, keys] : sections_) {
        if (name != default_name) write_section(name, keys);
    }
    return true;
}

bool Inikit::write(const KeyMap& keys, std::ostream& out) const
{
    for (const auto& [key, value] : keys)
        out << key << " = " << value << "\n";
    out << "\n";
    return true;
}
