/*
 * Turns a counter-set file into a list of column titles and counter names. CsetParser::parse
 * cleans each line, splits off an optional title, compiles the rest into a FilterPattern and tries
 * it on the registry names that no earlier line has taken. The titles gather in a map and are read
 * back in registry order, so the order of the lines decides only which title a counter gets.
 */
#include "fabprobe/direct_csv/cset_parser.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "common/zur_filter_tokens.h"
#include "fabprobe/direct_csv/counter_registry.h"

// FilterPattern declares its arrays with the literals 32 and 128, so a change of the tokenizer's
// limits has to stop the build here.
static_assert(ZUR_FILTER_MAX_TOKENS == 32 && ZUR_FILTER_TOKEN_SIZE == 128, "FilterPattern token arrays");

namespace zur::direct_csv {

namespace {

void trimChars(std::string& text, const char* chars)
{
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail is cut first, while first still indexes the same character.
    text.erase(text.find_last_not_of(chars) + 1);
    text.erase(0, first);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

FilterPattern::FilterPattern(const std::string& pattern)
{
    zur_filter_get_incl_excl_tokens(pattern.c_str(), incl_, &inclCount_, excl_, &exclCount_);
    if (inclCount_ != 1 || exclCount_ != 0) return;
    const std::string token = incl_[0];
    if (token.size() < 3 || token.front() != '^' || token.back() != '$') return;
    const std::string body = token.substr(1, token.size() - 2);
    const bool plain = std::all_of(body.begin(), body.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    // A lone include token "^Port_Num$" is stored as "port_num"; a body with another character,
    // such as '.', leaves exact_ empty and matches() goes through the token lists.
    if (plain) exact_ = lowerCase(body);
}

bool FilterPattern::matches(const std::string& name) const
{
    if (!exact_.empty()) return exact_.size() == name.size() && lowerCase(name) == exact_;
    return zur_filter_have_match(incl_, inclCount_, excl_, exclCount_, name.c_str());
}

bool isSelectionLine(std::string& line)
{
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    trimChars(line, " \t\r\n");
    return !line.empty() && !startsWith(line, "meta_field_add:") && !startsWith(line, "meta_field_alias:");
}

void CsetParser::parsePatternLine(const std::string& line, std::string& pattern, std::string& title)
{
    // Only the first '=' splits: "a = b=c" gives the title "a" and the pattern "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        pattern = line;
        title.clear();
    } else {
        title = line.substr(0, eq);
        pattern = line.substr(eq + 1);
    }
    trimChars(title, " \t");
    trimChars(pattern, " \t");
}

bool CsetParser::fieldMatchesToken(const std::string& pattern, const std::string& name)
{
    return FilterPattern(pattern).matches(name);
}

std::vector<CsetParser::CounterSpec> CsetParser::parse(const std::string& path)
{
    std::vector<CounterSpec> result;
    std::ifstream in(path);
    // A file that cannot be opened gives the same empty result as one that selects nothing.
    if (!in) return result;
    // The registry is fixed once the library is loaded.
    static const std::vector<std::string> names = CounterRegistry::getAllCounterNames();
    static const std::unordered_map<std::string, std::vector<size_t>> byLowerName = [] {
        std::unordered_map<std::string, std::vector<size_t>> index;
        for (size_t i = 0; i < names.size(); ++i)
            index[lowerCase(names[i])].push_back(i);
        return index;
    }();
    std::unordered_map<std::string, std::string> titles; // selected name -> title
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || !isSelectionLine(line)) continue;
        std::string pattern, title;
        parsePatternLine(line, pattern, title);
        if (pattern.empty()) continue;
        const FilterPattern compiled(pattern);
        // The first matching line keeps a name: after "x=^port_num$", a later "y=^port_num$" does
        // not retitle it.
        for (const std::string& name : names)
            if (!titles.count(name) && compiled.matches(name))
                titles.emplace(name, title.empty() ? name : title);
    }
    for (const std::string& name : names)
        if (const auto it = titles.find(name); it != titles.end()) result.push_back({it->second, name});
    return result;
}

} // namespace zur::direct_csv
