#include "metrics/zur_symbol_table.h"

namespace zur::data::metrics {

SymbolTable::SymbolNotFoundError::SymbolNotFoundError(uint64_t id)
    : std::runtime_error("Symbol not found for key: " + std::to_string(id))
{
}

uint64_t SymbolTable::add(const std::string& text)
{
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
    const uint64_t id = texts_.size();
    texts_.push_back(text);
    ids_.emplace(text, id);
    return id;
}

const std::string& SymbolTable::get_symbol(uint64_t id) const
{
    if (id >= texts_.size()) throw SymbolNotFoundError(id);
    return texts_[id];
}

} // namespace zur::data::metrics
