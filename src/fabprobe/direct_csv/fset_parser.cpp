#include "fabprobe/direct_csv/fset_parser.h"

#include <algorithm>
#include <fstream>

#include "fabprobe/direct_csv/xcset_parser.h"

namespace zur::direct_csv {

namespace {

// "<prefix> name = value" with a non-empty name (and value when required).
bool parseMetaLine(const std::string& line, const std::string& prefix, bool valueRequired, std::string& name,
                   std::string& value)
{
    if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = line.substr(prefix.size());
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) return false;
    std::string left = trimSetLine(rest.substr(0, eq));
    std::string right = trimSetLine(rest.substr(eq + 1));
    if (left.empty() || (valueRequired && right.empty())) return false;
    name = std::move(left);
    value = std::move(right);
    return true;
}

void setAlias(FsetParseResult::Section& section, const std::string& title, const std::string& field)
{
    auto& order = section.aliasOrder;
    if (section.aliases.count(title)) order.erase(std::find(order.begin(), order.end(), title));
    order.push_back(title);
    section.aliases[title] = field;
}

} // namespace

FsetParseResult FsetParser::parse(const std::string& path)
{
    FsetParseResult result;
    std::ifstream in(path);
    if (!in.is_open()) {
        result.status = 1;
        return result;
    }
    FsetParseResult::Section* current = nullptr;
    std::string raw;
    while (std::getline(in, raw)) {
        const size_t hash = raw.find('#');
        if (hash != std::string::npos) raw.resize(hash);
        const std::string line = trimSetLine(raw);
        if (line.empty()) continue;
        std::string name;
        if (parseSectionHeader(line, name)) {
            result.sections.push_back(FsetParseResult::Section{name, {}, {}, {}, {}, {}});
            current = &result.sections.back();
            continue;
        }
        if (line[0] == '[') {
            result.status = 2;
            return result;
        }
        if (!current) continue;
        std::string value;
        if (line.rfind("meta_field_add:", 0) == 0) {
            if (!parseMetaFieldAdd(line, name, value)) {
                result.status = 2;
                return result;
            }
            if (!current->metaFieldAdds.count(name)) current->metaFieldAddOrder.push_back(name);
            current->metaFieldAdds[name] = value;
            continue;
        }
        if (line.rfind("meta_field_alias:", 0) == 0) {
            if (!parseMetaFieldAlias(line, name, value)) {
                result.status = 2;
                return result;
            }
            setAlias(*current, name, value);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string title = trimSetLine(line.substr(0, eq));
            const std::string pattern = trimSetLine(line.substr(eq + 1));
            if (!title.empty() && !pattern.empty()) {
                current->fields.push_back(pattern);
                std::string field = pattern;
                if (!field.empty() && field.front() == '^') field.erase(0, 1);
                if (!field.empty() && field.back() == '$') field.pop_back();
                setAlias(*current, title, field);
                continue;
            }
        }
        current->fields.push_back(line);
    }
    if (result.sections.empty()) result.status = 3;
    return result;
}

bool FsetParser::parseSectionHeader(const std::string& line, std::string& name)
{
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string inner = trimSetLine(line.substr(1, line.size() - 2));
    if (inner.empty()) return false;
    name = std::move(inner);
    return true;
}

bool FsetParser::parseMetaFieldAdd(const std::string& line, std::string& name, std::string& value)
{
    return parseMetaLine(line, "meta_field_add:", false, name, value);
}

bool FsetParser::parseMetaFieldAlias(const std::string& line, std::string& title, std::string& field)
{
    return parseMetaLine(line, "meta_field_alias:", true, title, field);
}

} // namespace zur::direct_csv
