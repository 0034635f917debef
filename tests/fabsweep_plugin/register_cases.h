// Case tables over the access-register layouts, reached by name through the
// generated registry: packed bytes, the census of a register's print, and a
// whole register through its page.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layout_text.h"

extern "C" const layout_registry_entry swnet_registers_layout_registry[];
extern "C" const unsigned int swnet_registers_layout_registry_len;

namespace register_cases {

using B = std::vector<uint8_t>;

inline const layout_registry_entry* FindRegister(const std::string& name)
{
    for (unsigned i = 0; i < swnet_registers_layout_registry_len; ++i)
        if (name == swnet_registers_layout_registry[i].name) return &swnet_registers_layout_registry[i];
    return nullptr;
}

// Packs a zeroed record of `T` after `set` into a buffer of `fill`.
template <typename T, typename Set>
B PackSet(void (*pack)(const T*, uint8_t*), size_t size, Set set, uint8_t fill = 0)
{
    T rec;
    std::memset(&rec, 0, sizeof rec);
    set(rec);
    B buf(size, fill);
    pack(&rec, buf.data());
    return buf;
}

// The print of a record unpacked from `image`.
template <typename T>
std::string PrintOf(void (*unpack)(T*, const uint8_t*), void (*print)(const T*, FILE*, int), const B& image,
                    int level = 0)
{
    T rec;
    std::memset(&rec, 0, sizeof rec);
    unpack(&rec, image.data());
    return zur::test::CaptureStream([&](FILE* f) { print(&rec, f, level); });
}

inline bool HasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A label padded to 20 columns, at the given level.
inline std::string Line(int level, const std::string& label, const std::string& value)
{
    std::string l = label;
    if (l.size() < 20) l.resize(20, ' ');
    return std::string(size_t(level), '\t') + l + " : " + value;
}

// What a register's level-0 print of a zero record shows: its table rows
// (an array is one row), the enumerated rows, the arrays and the nested
// rows (a line "name:" or "name_NNN:"), and the whole 32-bit words (eight
// digits).
struct Census {
    size_t rows = 0, enums = 0, arrays = 0, nested = 0, words = 0;
};

inline bool EightDigits(const std::string& line)
{
    const size_t at = line.rfind("0x");
    if (at == std::string::npos) return false;
    size_t end = line.find_first_not_of("0123456789abcdef", at + 2);
    if (end == std::string::npos) end = line.size();
    return end - at - 2 == 8;
}

inline Census CensusOf(const std::string& name)
{
    Census c;
    const layout_registry_entry* e = FindRegister(name);
    if (!e) return c;
    std::vector<uint8_t> rec(e->record_size, 0);
    std::istringstream in(zur::test::CaptureStream([&](FILE* f) { e->print(rec.data(), f, 0); }));
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '\t') continue;
        // An array element: "name_NNN" then a colon or the padded " : ".
        const size_t end = line.find_first_of(" :");
        const std::string label = line.substr(0, end);
        const bool element = label.size() > 4 && label[label.size() - 4] == '_' &&
                             label.find_first_not_of("0123456789", label.size() - 3) == std::string::npos;
        if (element) {
            if (label.compare(label.size() - 3, 3, "000") == 0) {
                ++c.rows;
                ++c.arrays;
                if (line.back() == ':') ++c.nested;
            }
            continue;
        }
        ++c.rows;
        if (line.back() == ':') ++c.nested;
        if (line.find(" (0x") != std::string::npos) ++c.enums;
        if (EightDigits(line)) ++c.words;
    }
    return c;
}

// A census row typed from a register's table (size, then the counts of
// Census); the sums of the rows.
struct CensusRow {
    const char* layout;
    uint32_t size;
    size_t rows, enums, arrays, nested, words;
};

inline Census ExpectCensus(const std::vector<CensusRow>& rows)
{
    Census total;
    for (const CensusRow& r : rows) {
        const layout_registry_entry* e = FindRegister(r.layout);
        EXPECT_NE(e, nullptr) << r.layout;
        if (!e) continue;
        EXPECT_EQ(e->size, r.size) << r.layout;
        const Census c = CensusOf(r.layout);
        EXPECT_EQ(c.rows, r.rows) << r.layout;
        EXPECT_EQ(c.enums, r.enums) << r.layout;
        EXPECT_EQ(c.arrays, r.arrays) << r.layout;
        EXPECT_EQ(c.nested, r.nested) << r.layout;
        EXPECT_EQ(c.words, r.words) << r.layout;
        total.rows += c.rows;
        total.enums += c.enums;
        total.arrays += c.arrays;
        total.nested += c.nested;
        total.words += c.words;
    }
    return total;
}

// A random image of the register's size.
inline B RandomImage(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    B image(size);
    for (uint8_t& b : image)
        b = uint8_t(gen());
    return image;
}

// Unpacks a random image, packs the nested member alone: it is the image
// from the member's byte on.
template <typename R, typename P>
void ExpectNestedAt(const char* name, void (*unpack)(R*, const uint8_t*), P R::*member,
                    void (*member_pack)(const P*, uint8_t*), size_t size, size_t at, size_t member_size)
{
    const B image = RandomImage(size, 21);
    R rec;
    std::memset(&rec, 0, sizeof rec);
    unpack(&rec, image.data());
    B out(member_size, 0);
    member_pack(&(rec.*member), out.data());
    EXPECT_EQ(out, B(image.begin() + long(at), image.begin() + long(at + member_size))) << name;
}

// The bits that pack writes: a record of all ones packed over zeros.
inline B Coverage(const std::string& name)
{
    const layout_registry_entry* e = FindRegister(name);
    if (!e) return {};
    B buf(e->size, 0);
    std::vector<uint8_t> rec(e->record_size, 0xFF);
    e->pack(rec.data(), buf.data());
    return buf;
}

// Byte ranges (first, last) a register's pack must keep.
struct KeptCase {
    const char* layout;
    std::vector<std::pair<int, int>> kept;
};

inline void ExpectKept(const std::vector<KeptCase>& cases)
{
    for (const KeptCase& c : cases) {
        const layout_registry_entry* e = FindRegister(c.layout);
        ASSERT_NE(e, nullptr) << c.layout;
        const B image = RandomImage(e->size, 7);
        std::vector<uint8_t> rec(e->record_size, 0);
        e->unpack(rec.data(), image.data());
        B ones(e->size, 0xFF), zeros(e->size, 0);
        std::vector<uint8_t> all(e->record_size, 0xFF);
        e->pack(all.data(), zeros.data());
        e->pack(rec.data(), ones.data());
        for (const auto& [first, last] : c.kept)
            for (int b = first; b <= last; ++b) {
                EXPECT_EQ(zeros[size_t(b)], 0) << c.layout << " byte " << b;
                EXPECT_EQ(ones[size_t(b)], 0xFF) << c.layout << " byte " << b;
            }
    }
}

} // namespace register_cases
