#pragma once

// The name and kind of a data set file (counter set, field set, extended
// counter set). A name holds letters, digits, '_', '-' and '.' only, so it
// names a file without directory parts and never holds ':'. Plain values;
// any thread.

#include <stdexcept>
#include <string>

namespace zur::prometheus {

enum class DataSetType : int { unknown = 0, cset = 1, fset = 2, xcset = 3 };

// The type of "cset", "fset" or "xcset" (exact); else std::invalid_argument.
inline DataSetType parseDataSetType(const std::string& text)
{
    if (text == "cset") return DataSetType::cset;
    if (text == "fset") return DataSetType::fset;
    if (text == "xcset") return DataSetType::xcset;
    throw std::invalid_argument("Invalid data set type: " + text + ". Should be one of: cset, fset, xcset.");
}

class DataSetName {
public:
    // Throws std::invalid_argument for a text that is no valid name.
    explicit DataSetName(std::string text) : name_(std::move(text)) { validate(name_); }

    static void validate(const std::string& text)
    {
        for (const char c : text) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '_' || c == '-' || c == '.';
            if (!allowed)
                throw std::invalid_argument("Invalid file name '" + text +
                                            "'. File names must contain only alphanumeric characters, "
                                            "underscores, hyphens, and dots.");
        }
    }

    const std::string& str() const { return name_; }
    operator const std::string&() const { return name_; }

    friend bool operator==(const DataSetName& a, const DataSetName& b) { return a.name_ == b.name_; }
    friend bool operator<(const DataSetName& a, const DataSetName& b) { return a.name_ < b.name_; }

private:
    std::string name_;
};

} // namespace zur::prometheus
