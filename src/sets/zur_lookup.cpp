/*
 * Parses "lookup:" lines into named tables from number to text and renders counter values through
 * them. A line enters LookupStorage::insert, which splits it, reads the key with getKey, finds or
 * creates the table with getLookup, cleans the text with sanitizeLookupValue and hands both to
 * Lookup::insert. Rendering goes through Lookup::serialize or Lookup::get, which search for one
 * key or walk all bits depending on the table's type. After setDefault has marked tables
 * unmodifiable, getLookup swaps such a table for a private copy before a line can add to it.
 */
#include "sets/zur_lookup.h"

#include <cstdio>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "http/http_error.h"

namespace zur::data {

namespace {

// Exclusive bound for parsed keys: the largest accepted is 9223372036854775807. The shift needs a
// 64-bit unsigned long.
constexpr unsigned long kKeyLimit = 1UL << 63;

std::string Format(const char* format, const std::string& a, const std::string& b = std::string())
{
    // The first call only measures, the second writes. A format with a single %s leaves b unused,
    // which printf allows for surplus arguments.
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is the terminator, which lands on the null that std::string already keeps
    // behind its last character.
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
    return text;
}

std::string Trimmed(std::string text)
{
    zur::string::trim(text);
    return text;
}

std::string JsonString(const std::string& text)
{
    std::string out;
    zur::json::AppendString(out, text, zur::json::Slashes::kPlain);
    return out;
}

bool IsDigit(char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Expects a character that IsDigit has accepted; getKey relies on that test running first.
unsigned DigitValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

} // namespace

void Lookup::insert(unsigned long key, const std::string& value)
{
    // Small exact keys get an array slot and need no map search. Mask keys go to the map whatever
    // their size, because mask rendering walks only the map. A repeated key replaces the earlier
    // text.
    if (type == Exact && key < kDirectEntries)
        directEntries[key] = value;
    else
        entries[key] = value;
}

bool Lookup::serialize(std::ostream& out, unsigned long value) const
{
    if (type == Exact) {
        // An empty slot counts as no entry; the search then goes on in the map, where insert puts
        // exact keys from 100 up.
        if (value < kDirectEntries && !directEntries[value].empty()) {
            const std::string& text = directEntries[value];
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            return true;
        }
        auto it = entries.find(value);
        if (it == entries.end()) return false;
        out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
        return true;
    }
    bool wrote = false;
    for (const auto& [key, text] : entries) {
        // One shared bit is enough, and key 0 can never match. With texts a, b and c under keys 1,
        // 2 and 4, value 5 skips key 2 and writes "a;c", in ascending key order.
        if ((key & value) == 0) continue;
        if (wrote) out.put(';');
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        wrote = true;
    }
    return wrote;
}

// Selects texts by the same rules as serialize but returns them, so an unknown value comes back as
// an empty string with no separate signal.
std::string Lookup::get(unsigned long value) const
{
    if (type == Exact) {
        if (value < kDirectEntries && !directEntries[value].empty()) return directEntries[value];
        auto it = entries.find(value);
        return it == entries.end() ? std::string() : it->second;
    }
    std::string text;
    bool first = true;
    for (const auto& [key, entry] : entries) {
        if ((key & value) == 0) continue;
        if (!first) text.push_back(';');
        text += entry;
        first = false;
    }
    return text;
}

void Lookup::concat(const Lookup& other)
{
    if (type != other.type || !modifiable) return;
    // Both containers are fed through insert, which picks the right one again; on a duplicate key
    // the text of the other lookup wins.
    for (unsigned long key = 0; key < kDirectEntries; ++key)
        if (!other.directEntries[key].empty()) insert(key, other.directEntries[key]);
    for (const auto& [key, text] : other.entries)
        insert(key, text);
}

void Lookup::printEntry(const std::string& name, unsigned long key, const std::string& value,
                        std::ostream& out) const
{
    // Follows the syntax that LookupStorage::insert reads, with the key in decimal.
    out << (type == Mask ? "lookup:mask:" : "lookup:") << name << ':' << key << ':' << value << '\n';
    out.flush();
}

void Lookup::print(const std::string& name, std::ostream& out) const
{
    for (unsigned long key = 0; key < kDirectEntries; ++key)
        if (!directEntries[key].empty()) printEntry(name, key, directEntries[key], out);
    for (const auto& [key, text] : entries)
        printEntry(name, key, text, out);
}

void Lookup::printJson(const std::string& name, std::ostream& out) const
{
    // Collecting pointers first gives one indexed list over both containers, so the last entry can
    // be written without a comma. The pointers hold only while this lookup stays unchanged.
    std::vector<std::pair<unsigned long, const std::string*>> all;
    for (unsigned long key = 0; key < kDirectEntries; ++key)
        if (!directEntries[key].empty()) all.emplace_back(key, &directEntries[key]);
    for (const auto& [key, text] : entries)
        all.emplace_back(key, &text);
    out << "{\n";
    out << "  \"name\": " << JsonString(name) << ",\n";
    out << "  \"type\": \"" << (type == Mask ? "mask" : "exact") << "\",\n";
    out << "  \"replacer\": {\n";
    for (size_t i = 0; i < all.size(); ++i) {
        out << "    \"" << all[i].first << "\": " << JsonString(*all[i].second);
        out << (i + 1 < all.size() ? ",\n" : "\n");
    }
    out << "  }\n";
    out << "}\n";
}

std::shared_ptr<Lookup> LookupStorage::get(const std::string& name) const
{
    auto it = lookups.find(name);
    return it == lookups.end() ? nullptr : it->second;
}

std::shared_ptr<Lookup> LookupStorage::getLookup(const std::string& name, Lookup::Type type)
{
    auto it = lookups.find(name);
    if (it == lookups.end()) {
        auto lookup = std::make_shared<Lookup>(type);
        lookups.emplace(name, lookup);
        return lookup;
    }
    if (it->second->type != type) return nullptr;
    if (it->second->modifiable) return it->second;
    // A shared default: this storage gets its own copy, the default stays.
    auto lookup = std::make_shared<Lookup>(type);
    // The new table starts modifiable and has the same type, so concat takes over every entry.
    lookup->concat(*it->second);
    // Only this storage's pointer moves; other storages that share the default keep the old
    // object.
    it->second = lookup;
    return lookup;
}

unsigned long LookupStorage::getKey(const std::string& text)
{
    if (text.empty()) return 0;
    // The prefix needs at least one character after it, so a bare "0x" is read as decimal and
    // rejected at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = hex ? 2 : 0;
    const unsigned base = hex ? 16 : 10;
    unsigned long value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        // Tests before multiplying, so value cannot wrap. For 9223372036854775808, value is
        // 922337203685477580 at the last digit 8, while the quotient is 922337203685477579, so it
        // throws; with a last digit of 7 the quotient equals value and the key passes.
        if (!IsDigit(text[i], hex) || value > (kKeyLimit - 1 - DigitValue(text[i])) / base)
            throw yrn::http::ErrorBadRequest(
                Format("Wrong key in lookup %s. Expected integer >= 0 decimal or hexadecimal digits.", text));
        value = value * base + DigitValue(text[i]);
    }
    return value;
}

std::shared_ptr<Lookup> LookupStorage::insert(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trimmed(line.substr(0, colon)) != "lookup") return nullptr;
    std::vector<std::string> pieces = zur::string::split(line, ':');
    if (pieces.size() != 4 && pieces.size() != 5) {
        char count[32];
        std::snprintf(count, sizeof count, "%lu", static_cast<unsigned long>(pieces.size()));
        throw yrn::http::ErrorBadRequest(Format(
            "Unexpected number of lookup tokens %s in line %s. Expected 4 or 5 for mask.", count, line));
    }
    pieces.erase(pieces.begin());
    Lookup::Type type = Lookup::Exact;
    // Dropping the optional "mask" leaves name, key and value in both forms.
    if (Trimmed(pieces.front()) == "mask") {
        type = Lookup::Mask;
        pieces.erase(pieces.begin());
    }
    // Catches lines whose count passed above but does not fit their form: "lookup:mask:n:1" leaves
    // two pieces, and five pieces without "mask" leave four.
    if (pieces.size() != 3)
        throw yrn::http::ErrorBadRequest(Format("Unexpected number of lookup entry in line %s. Expected "
                                                "<lookup>:[mask:]<name>:<key>:[value].",
                                                line));
    const std::string name = Trimmed(pieces[0]);
    // The key is parsed before getLookup, which may create or copy a table, so a bad key leaves
    // the storage as it was.
    const unsigned long key = getKey(Trimmed(pieces[1]));
    std::string value = Trimmed(pieces[2]);
    std::shared_ptr<Lookup> lookup = getLookup(name, type);
    // Null means the name already holds the other type, hence the message names the opposite of
    // the requested one.
    if (!lookup)
        throw yrn::http::ErrorBadRequest(Format("Lookup name %s already uses with type %s. Expected "
                                                "lookup:<name>... or lookup:mask:<name>.",
                                                name, type == Lookup::Mask ? "regular" : "mask"));
    // Outer quotes must come off before sanitizing, since the default character set contains the
    // quote and would turn them into underscores. With that set, "a,b" in quotes becomes a,b and
    // then a_b.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    const std::string sanitized = sanitizeLookupValue(value);
    if (sanitized != value)
        zur_log_warning("Lookup value sanitized in line '%s'. New value is '%s'", line.c_str(),
                        sanitized.c_str());
    lookup->insert(key, sanitized);
    return lookup;
}

// A name new to this storage shares the other storage's object instead of copying it. A known name
// is merged by concat, which leaves it alone when the types differ or it is unmodifiable.
void LookupStorage::insert(const LookupStorage& other)
{
    for (const auto& [name, lookup] : other.lookups) {
        auto it = lookups.find(name);
        if (it != lookups.end())
            it->second->concat(*lookup);
        else
            lookups.emplace(name, lookup);
    }
}

void LookupStorage::setDefault()
{
    // The flag sits on the shared object, so every storage holding it sees the change.
    for (auto& entry : lookups)
        entry.second->modifiable = false;
}

std::string LookupStorage::sanitizeLookupValue(const std::string& value) const
{
    // The members are mutable so that this const method can fill them on first use. If reading the
    // option throws, the once flag stays unset and a later call tries again.
    std::call_once(sanitizedCharsOnce, [this]() {
        const std::string chars = zur::plugin::get_configuration_option<std::string>(
            nullptr, "lookup-value-sanitized-chars", std::string(",\""), "ZUR_");
        for (char c : chars)
            sanitizedChars.insert(c);
    });
    std::string text = value;
    for (char& c : text)
        if (sanitizedChars.count(c)) c = '_';
    return text;
}

void LookupStorage::print(std::ostream& out) const
{
    for (const auto& [name, lookup] : lookups) {
        lookup->print(name, out);
        out << '\n';
    }
}

void LookupStorage::printJson(std::ostream& out) const
{
    out << '[';
    bool first = true;
    for (const auto& [name, lookup] : lookups) {
        if (!first) out << ',';
        lookup->printJson(name, out);
        first = false;
    }
    out << ']';
}

} // namespace zur::data
