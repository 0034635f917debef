#pragma once

// One table of interned texts (metric names, label names, label values) of
// a metrics store. Ids are dense from 0 in order of first interning. Not
// locked: the store's owner serialises all use of a store.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace zur::data::metrics {

class SymbolTable {
public:
    class SymbolNotFoundError : public std::runtime_error {
    public:
        explicit SymbolNotFoundError(uint64_t id);
    };

    // The id of the text, interned on first use.
    uint64_t add(const std::string& text);
    // Throws SymbolNotFoundError for an unknown id.
    const std::string& get_symbol(uint64_t id) const;
    size_t size() const { return texts_.size(); }

private:
    std::vector<std::string> texts_;
    std::unordered_map<std::string, uint64_t> ids_;
};

} // namespace zur::data::metrics
