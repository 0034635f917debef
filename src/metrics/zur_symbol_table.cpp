/*
 * Interns texts under their hash and counts the references to them. The maps symbols and ids hold
 * the same pairs in opposite directions, and ref_counts holds the count per id, so adding,
 * releasing and filtering each update all three together. A symbol leaves when its last reference
 * is released, or earlier when a filter rejects it.
 */
#include "metrics/zur_symbol_table.h"

#include <boost/container_hash/hash.hpp>

namespace zur::data::metrics {

namespace {
constexpr std::string_view kReservedText = "10fa4938-bda8-48d7-bb7f-3dc9288d9380";
}

SymbolTable::SymbolNotFoundError::SymbolNotFoundError(uint64_t id)
    : std::runtime_error("Symbol not found for key: " + std::to_string(id))
{
}

// Only the hash is kept; the text itself is not interned, so get_symbol throws for this id until a
// caller adds that text.
SymbolTable::SymbolTable() : reserved_key(hash_text(kReservedText)) {}

uint64_t SymbolTable::hash_text(std::string_view text)
{
    return boost::hash_range(text.begin(), text.end());
}

uint64_t SymbolTable::get_or_add_symbol(const std::string& text) const
{
    auto it = ids.find(text);
    if (it != ids.end()) {
        ++ref_counts[it->second];
        return it->second;
    }
    const uint64_t id = hash_text(text);
    // A colliding text takes the id over.
    auto old = symbols.find(id);
    if (old != symbols.end()) ids.erase(old->second);
    symbols[id] = text;
    ids[text] = id;
    ref_counts[id] = 1;
    return id;
}

const std::string& SymbolTable::get_symbol(uint64_t id) const
{
    auto it = symbols.find(id);
    if (it == symbols.end()) throw SymbolNotFoundError(id);
    return it->second;
}

void SymbolTable::decrement_ref_count(uint64_t id) const
{
    auto it = ref_counts.find(id);
    if (it == ref_counts.end()) return;
    if (--it->second != 0) return;
    ref_counts.erase(it);
    auto sym = symbols.find(id);
    if (sym != symbols.end()) {
        // The text is the key into ids, so this must run while the symbols entry still holds it.
        ids.erase(sym->second);
        symbols.erase(sym);
    }
}

void SymbolTable::retain_if(const std::function<bool(uint64_t)>& keep) const
{
    for (auto it = symbols.begin(); it != symbols.end();) {
        if (keep(it->first)) {
            ++it;
            continue;
        }
        ids.erase(it->second);
        ref_counts.erase(it->first);
        it = symbols.erase(it);
    }
    for (auto it = ref_counts.begin(); it != ref_counts.end();)
        it = symbols.count(it->first) ? std::next(it) : ref_counts.erase(it);
}

} // namespace zur::data::metrics
