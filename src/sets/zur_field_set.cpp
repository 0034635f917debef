// Field-set files: the reader, the line classification and type coverage.

#include "sets/zur_field_set.h"

#include "common/zur_log.h"
#include "sets/zur_set_file_parser.h"

namespace zur {

namespace {

// Section for lines that come before the first header. It is left out of types_of_interest_, but
// its presence makes isTypeOfInterest accept types that no other section names.
constexpr const char* kDefaultSection = "default";

// The file name without its directory and without the text from its last
// "." on; "." and ".." stay whole.
std::string FileStem(const std::string& path)
{
    // For example "/x/a.b.fset" gives "a.b", and ".fset" gives an empty name.
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Drops every '^' and '$', wherever they stand, so that an alias can be keyed by the plain field
// path: "^a.b$" becomes "a.b".
std::string WithoutAnchors(const std::string& pattern)
{
    std::string text;
    for (char c : pattern)
        if (c != '^' && c != '$') text.push_back(c);
    return text;
}

void DumpSection(const char* title, const std::map<std::string, std::map<std::string, std::string>>& sections)
{
    zur_log_debug("%s", title);
    for (const auto& [type, entries] : sections) {
        zur_log_debug("\ttype = %s:", type.c_str());
        for (const auto& [key, value] : entries)
            zur_log_debug("\t\t key : %s -> val : %s", key.c_str(), value.c_str());
    }
}

} // namespace

FieldSet::FieldSet() : field_set_(std::make_unique<field_set_t>())
{
    meta_field_names_ = {{0, "timestamp"}, {1, "type"}, {2, "type_name"}, {3, "source"}};
}

// Written by hand because field_set_ is a unique_ptr and needs a deep copy. A member added to the
// class must be added here too, or copies silently start with its default. The schema block
// pointer is shared, not cloned, so the block must outlive the copy's use of it as well.
FieldSet::FieldSet(const FieldSet& other)
    : name_(other.name_), types_of_interest_(other.types_of_interest_),
      tokens_by_type_(other.tokens_by_type_),
      meta_fields_aliases_by_type_(other.meta_fields_aliases_by_type_),
      meta_fields_constants_by_type_(other.meta_fields_constants_by_type_), schema_ids_(other.schema_ids_),
      last_schema_block_(other.last_schema_block_),
      field_alias_index_by_type_(other.field_alias_index_by_type_),
      meta_field_names_(other.meta_field_names_), meta_alias_index_by_type_(other.meta_alias_index_by_type_),
      field_set_(std::make_unique<field_set_t>(*other.field_set_)), type_size_(other.type_size_),
      fields_cache_(other.fields_cache_), type_names_cache_(other.type_names_cache_),
      type_sizes_cache_(other.type_sizes_cache_), num_included_cache_(other.num_included_cache_),
      cache_reset_logged_(other.cache_reset_logged_)
{
}

FieldSet::~FieldSet() = default;

bool FieldSet::LoadFromFile(const std::string& path)
{
    std::vector<std::string> raw;
    // Nothing has been changed yet at this point, so a failed open leaves the object as it was.
    if (!sets::ReadSetFileLines(path.c_str(), raw)) {
        zur_log_warning("Cannot open field set file %s", path.c_str());
        return false;
    }
    name_ = FileStem(path);
    std::vector<std::string> lines;
    for (const std::string& text : raw) {
        std::string line = trim_white_space_cpp_string(text);
        if (line.empty()) continue;
        // The blanks in front of a cut comment are not stripped again.
        const size_t hash = line.find('#');
        // The cut applies at the first '#' anywhere in the line, so no token or alias read from a
        // file can contain that character. A line that was only a comment is empty now and is
        // dropped below.
        if (hash != std::string::npos) line.erase(hash);
        if (line.empty()) continue;
        lines.push_back(std::move(line));
    }
    if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
        zur_log_debug("fset file %s", path.c_str());
        for (const std::string& line : lines)
            zur_log_debug("%s", line.c_str());
        zur_log_debug("-----------------------");
    }
    // Earlier sections are not cleared, so a second load adds to them. The types of interest are
    // derived from the sections and must be rebuilt afterwards; code that calls loadFromLines
    // directly has to do that itself.
    loadFromLines(lines);
    UpdateTypesOfInterest();
    return true;
}

void FieldSet::loadFromLines(const std::vector<std::string>& lines)
{
    // A header may name several types; each following line is then stored once per type in this
    // list.
    std::vector<std::string> current{kDefaultSection};
    for (const std::string& line : lines) {
        std::string meta_text = line;
        // The first ']' must be the last character: "[a]" is a header, while "[a]b]" and "[a]b"
        // are ordinary lines.
        const bool header = !line.empty() && line.front() == '[' && line.find(']') == line.size() - 1;
        if (header) {
            meta_text = line.substr(1, line.size() - 2);
            current = get_cur_types(trim_white_space_cpp_string(meta_text));
        }
        // The lookup creates the section even if no token follows, so a bare header still makes
        // its type one of interest.
        for (const std::string& section : current)
            tokens_by_type_[section];

        set_file_parser_key_val_pair_t pair;
        bool ok = false;
        const bool alias =
            zur_set_file_parser_check_custom_meta_field(meta_text.c_str(), "meta_field_alias:", pair, &ok);
        if (alias && ok)
            for (const std::string& section : current)
                meta_fields_aliases_by_type_[section][pair.key] = pair.val;
        // Reset so that the result of the alias check cannot pass for that of the constant check.
        ok = false;
        const bool constant =
            zur_set_file_parser_check_custom_meta_field(meta_text.c_str(), "meta_field_add:", pair, &ok);
        if (constant && ok)
            for (const std::string& section : current)
                meta_fields_constants_by_type_[section][pair.key] = pair.val;
        // A line recognized as a meta field ends here even when ok stayed false, so it never turns
        // into a field token.
        if (header || alias || constant) continue;

        // Splits at the first '=', leaving later ones in the pattern. "total=^a.b$" adds the token
        // "^a.b$" and maps "a.b" to "total"; the token keeps its anchors for matching.
        const size_t equal = line.find('=');
        if (equal == std::string::npos) {
            for (const std::string& section : current)
                tokens_by_type_[section].push_back(line);
            continue;
        }
        const std::string alias_name = line.substr(0, equal);
        const std::string pattern = line.substr(equal + 1);
        for (const std::string& section : current) {
            tokens_by_type_[section].push_back(pattern);
            meta_fields_aliases_by_type_[section][WithoutAnchors(pattern)] = alias_name;
        }
    }
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    zur_log_debug("tokens_by_type_:");
    for (const auto& [type, tokens] : tokens_by_type_) {
        zur_log_debug("\ttype = %s:", type.c_str());
        for (const std::string& token : tokens)
            zur_log_debug("\t\t%s", token.c_str());
    }
    DumpSection("meta_fields_aliases_by_type_:", meta_fields_aliases_by_type_);
    DumpSection("meta_fields_constants_by_type_:", meta_fields_constants_by_type_);
}

// Rebuilt from scratch in the map's key order, which is also the order in which isTypeOfInterest
// tries the entries.
void FieldSet::UpdateTypesOfInterest()
{
    types_of_interest_.clear();
    for (const auto& entry : tokens_by_type_)
        if (entry.first != kDefaultSection) types_of_interest_.push_back(entry.first);
}

bool FieldSet::isTypeOfInterest(const std::string& typeName, const std::set<std::string>& nestedTypeNames)
{
    // Without named sections there is no restriction, so an empty file accepts every type.
    if (types_of_interest_.empty()) return true;
    for (const std::string& entry : types_of_interest_) {
        // An entry "net*" matches any type starting with "net", and "*" alone matches all. The
        // matched section is copied under the concrete type name so that later exact lookups, such
        // as getAliasesByTypeName, find it.
        if (!entry.empty() && entry.back() == '*' &&
            typeName.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0 &&
            typeName.size() >= entry.size() - 1) {
            // Copies, not references: the entry and the type may be one key.
            if (auto it = tokens_by_type_.find(entry); it != tokens_by_type_.end()) {
                auto copy = it->second;
                tokens_by_type_[typeName] = std::move(copy);
            }
            if (auto it = meta_fields_constants_by_type_.find(entry);
                it != meta_fields_constants_by_type_.end()) {
                auto copy = it->second;
                meta_fields_constants_by_type_[typeName] = std::move(copy);
            }
            if (auto it = meta_fields_aliases_by_type_.find(entry);
                it != meta_fields_aliases_by_type_.end()) {
                auto copy = it->second;
                meta_fields_aliases_by_type_[typeName] = std::move(copy);
            }
            return true;
        }
        if (entry == typeName) return true;
        // An outer type also counts when a type nested in it is listed; nested names are compared
        // exactly, without wildcards.
        if (nestedTypeNames.count(entry)) return true;
    }
    return tokens_by_type_.count(kDefaultSection) != 0;
}

bool FieldSet::getAliasesByTypeName(const std::string& typeName,
                                    std::map<std::string, std::string>& out) const
{
    // Exact key only, with no fallback to wildcard or default sections. On a miss, out keeps its
    // previous content.
    auto it = meta_fields_aliases_by_type_.find(typeName);
    if (it == meta_fields_aliases_by_type_.end()) return false;
    out = it->second;
    return true;
}

} // namespace zur
