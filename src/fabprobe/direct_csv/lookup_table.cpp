/*
 * Turns lookup lines from a file or a list into named tables and answers value-to-text queries
 * from them. Both sources go line by line through parseLookupLine, which skips whatever is not a
 * complete entry, so a bad line does not stop the rest. Table names are lowercased on storing and
 * on querying, which makes them case-insensitive. Loading replaces earlier entries; appending adds
 * to them.
 */
#include "fabprobe/direct_csv/lookup_table.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <locale>

#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "fabprobe/direct_csv/counter_registry.h"

namespace zur::direct_csv {

void LookupTable::clear()
{
    exact_.clear();
    masks_.clear();
}

bool LookupTable::loadFromFile(const std::string& path)
{
    // An empty path keeps whatever was loaded before; a path that cannot be opened ends with empty
    // tables, since clear() has already run.
    if (path.empty()) return true;
    clear();
    std::ifstream in(path);
    if (!in) {
        zur_log_debug("Lookup file not found: %s", path.c_str());
        return true;
    }
    std::string line;
    int number = 0;
    int stored = 0;
    while (std::getline(in, line))
        if (parseLookupLine(line, path, ++number)) ++stored;
    if (stored > 0) zur_log_info("Loaded %d lookup entries from %s", stored, path.c_str());
    return true;
}

size_t LookupTable::addLines(const std::vector<std::string>& lines)
{
    size_t stored = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (parseLookupLine(lines[i], "<xcset>", static_cast<int>(i + 1))) ++stored;
    return stored;
}

void LookupTable::loadFromLines(const std::vector<std::string>& lines)
{
    clear();
    if (const size_t stored = addLines(lines))
        zur_log_info("Loaded %d lookup entries from xcset lines", static_cast<int>(stored));
}

void LookupTable::appendFromLines(const std::vector<std::string>& lines)
{
    if (const size_t stored = addLines(lines))
        zur_log_info("Loaded %d lookup entries from xcset lines (append)", static_cast<int>(stored));
}

bool LookupTable::parseLookupLine(const std::string& line, const std::string& source, int lineNumber)
{
    static const std::string kPrefix = "lookup:";
    static const std::string kMaskPrefix = "lookup:mask:";
    if (line.empty() || line[0] == '#' || line.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    // A mask line also passes the plain prefix test above. Without this second test,
    // lookup:mask:flags:0x4:up would be read as table mask with key flags instead of mask table
    // flags with key 0x4.
    const bool mask = line.compare(0, kMaskPrefix.size(), kMaskPrefix) == 0;
    const size_t nameStart = mask ? kMaskPrefix.size() : kPrefix.size();
    const size_t first = line.find(':', nameStart);
    if (first == std::string::npos) return false;
    const size_t second = line.find(':', first + 1);
    if (second == std::string::npos) return false;
    std::string name = line.substr(nameStart, first - nameStart);
    std::string keyText = line.substr(first + 1, second - first - 1);
    // The text is everything past the second colon, so it may hold colons itself:
    // lookup:state:1:a:b stores a:b under key 1.
    std::string text = line.substr(second + 1);
    zur::string::trim(name);
    zur::string::trim(keyText);
    zur::string::trim(text);
    if (name.empty() || keyText.empty()) return false;
    uint64_t key = 0;
    if (!parseLookupKey(keyText, source, lineNumber, key)) return false;
    name = lowerCase(std::move(name));
    // A repeated mask is kept as a further entry, in load order, while a repeated exact key takes
    // the last text.
    if (mask)
        masks_[name].emplace_back(key, std::move(text));
    else
        exact_[name][key] = std::move(text);
    return true;
}

bool LookupTable::parseLookupKey(const std::string& text, const std::string& source, int lineNumber,
                                 uint64_t& key)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 reads 0x10 as 16, 010 as 8 and 10 as 10.
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (end == begin) {
        zur_log_warning("Invalid lookup key '%s' in %s:%d", text.c_str(), source.c_str(), lineNumber);
        return false;
    }
    if (*end != '\0') {
        zur_log_warning("Invalid lookup key '%s' in %s:%d (trailing characters '%s')", text.c_str(),
                        source.c_str(), lineNumber, end);
        return false;
    }
    key = value; // beyond 64 bits strtoull gives the largest value
    return true;
}

// An exact entry wins outright; the masks are tried only without one. With masks 1=a and 2=b,
// value 3 gives a;b and value 4 gives an empty string, which an exact entry with empty text gives
// too. A mask of 0 never matches.
std::string LookupTable::lookup(const std::string& name, uint64_t value) const
{
    const std::string key = lowerCase(name);
    if (const auto it = exact_.find(key); it != exact_.end()) {
        if (const auto hit = it->second.find(value); hit != it->second.end()) return hit->second;
    }
    std::string result;
    if (const auto it = masks_.find(key); it != masks_.end()) {
        for (const auto& [mask, text] : it->second) {
            if ((mask & value) == 0) continue;
            if (!result.empty() && !text.empty()) result += ';';
            result += text;
        }
    }
    return result;
}

bool LookupTable::hasLookup(const std::string& name) const
{
    const std::string key = lowerCase(name);
    return exact_.count(key) != 0 || masks_.count(key) != 0;
}

} // namespace zur::direct_csv
