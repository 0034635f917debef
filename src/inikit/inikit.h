#pragma once

// A small INI reader and writer that keeps a diagnostic for every line it
// cannot take unchanged. Self-contained: it depends on nothing of the engine.
//
// Ownership and threads: an object owns its sections and messages; it holds
// no lock and is used from one thread at a time.

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "inikit/inikit_export.h"

class INIKIT_EXPORT Inikit {
public:
    struct Message {
        // 1 for a file that cannot be opened and for faulty section headers,
        // 0 for every other finding.
        uint32_t level;
        // 1-based line number; 0 when the file could not be opened.
        uint64_t line;
        std::string text;
    };

    using KeyMap = std::map<std::string, std::string>;
    using SectionMap = std::map<std::string, KeyMap>;

    // The section that pairs before the first header belong to.
    static const std::string DEFAULT_SECTION_NAME;

    // Adds what the stream holds to the sections and replaces the messages;
    // true when the parse added no message.
    bool parse(std::istream& in);
    // Parses a file; false with one message when it cannot be opened.
    bool load(const std::string& path);
    // Writes all sections to the file, replacing its content; false when it
    // cannot be opened or written.
    bool save(const std::string& path) const;
    // Writes the default section first, then the others by name.
    bool write(std::ostream& out) const;
    // Writes the pairs of one section and the blank line that ends it.
    bool write(const KeyMap& keys, std::ostream& out) const;

    static std::string trim(const std::string& text);
    static std::string to_lower(const std::string& text);
    static bool has_whitespace(const std::string& text);

    const SectionMap& sections() const { return sections_; }
    const std::vector<Message>& messages() const { return messages_; }

private:
    void parseHeader(const std::string& line, uint64_t line_number, bool& has_section, std::string& section);
    void parsePair(const std::string& line, uint64_t line_number, bool has_section,
                   const std::string& section);
    void addMessage(uint32_t level, uint64_t line, std::string text);

    SectionMap sections_;
    std::vector<Message> messages_;
};
