// Case tables over the register page layouts, reached by name through the
// generated registry: value lines from given bytes, and bits that pack
// leaves alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layout_text.h"

extern "C" const layout_registry_entry swnet_pages_layout_registry[];
extern "C" const unsigned int swnet_pages_layout_registry_len;
extern "C" const layout_registry_entry swnet_registers_layout_registry[];
extern "C" const unsigned int swnet_registers_layout_registry_len;

namespace page_cases {

using Bytes = std::map<int, uint8_t>;

inline const layout_registry_entry* Find(const std::string& name)
{
    for (unsigned i = 0; i < swnet_pages_layout_registry_len; ++i)
        if (name == swnet_pages_layout_registry[i].name) return &swnet_pages_layout_registry[i];
    for (unsigned i = 0; i < swnet_registers_layout_registry_len; ++i)
        if (name == swnet_registers_layout_registry[i].name) return &swnet_registers_layout_registry[i];
    return nullptr;
}

// Unpacks a buffer of zeros but for `bytes` into a zeroed record; its print.
inline std::string UnpackPrint(const std::string& name, const Bytes& bytes, int level = 0)
{
    const layout_registry_entry* e = Find(name);
    if (!e) return "no layout " + name;
    std::vector<uint8_t> buf(e->size, 0), rec(e->record_size, 0);
    for (const auto& [at, value] : bytes)
        buf.at(at) = value;
    e->unpack(rec.data(), buf.data());
    return zur::test::CaptureStream([&](FILE* f) { e->print(rec.data(), f, level); });
}

// The bits that pack writes: a record of all ones packed over zeros.
inline std::vector<uint8_t> Coverage(const std::string& name)
{
    const layout_registry_entry* e = Find(name);
    if (!e) return {};
    std::vector<uint8_t> buf(e->size, 0), rec(e->record_size, 0xFF);
    e->pack(rec.data(), buf.data());
    return buf;
}

template <typename T>
std::vector<uint8_t> Pack(void (*pack)(const T*, uint8_t*), const T& rec, size_t size, uint8_t fill = 0)
{
    std::vector<uint8_t> buf(size, fill);
    pack(&rec, buf.data());
    return buf;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t n)
{
    return std::vector<uint8_t>(b.begin() + from, b.begin() + from + n);
}

inline bool HasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct LineCase {
    const char* layout;
    Bytes bytes;
    std::vector<std::string> lines;
};

inline void ExpectLines(const std::vector<LineCase>& cases)
{
    for (const LineCase& c : cases) {
        const std::string text = UnpackPrint(c.layout, c.bytes);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasLine(text, line)) << c.layout << ": " << line << "\n" << text;
    }
}

// Bit ranges (first, last) that no field covers.
struct ReservedCase {
    const char* layout;
    std::vector<std::pair<int, int>> reserved;
};

inline void ExpectReserved(const std::vector<ReservedCase>& cases)
{
    for (const ReservedCase& c : cases) {
        const std::vector<uint8_t> cov = Coverage(c.layout);
        ASSERT_FALSE(cov.empty()) << c.layout;
        for (const auto& [first, last] : c.reserved)
            for (int b = first; b <= last; ++b)
                EXPECT_EQ((cov[b / 8] >> (7 - b % 8)) & 1, 0) << c.layout << " bit " << b;
    }
}

// Each family of its typed size, every layout registered; all the names.
inline std::set<std::string> ExpectFamilies(const std::vector<std::vector<std::string>>& families,
                                            const std::vector<size_t>& per_family)
{
    std::set<std::string> all;
    EXPECT_EQ(families.size(), per_family.size());
    for (size_t i = 0; i < families.size() && i < per_family.size(); ++i) {
        EXPECT_EQ(families[i].size(), per_family[i]) << families[i].front();
        for (const std::string& name : families[i]) {
            EXPECT_NE(Find(name), nullptr) << name;
            all.insert(name);
        }
    }
    return all;
}

// Value lines of a zero record: one per numeric member or array element,
// one per text.
struct ValueLines {
    const char* layout;
    size_t lines;
};

inline void ExpectValueLines(const std::vector<ValueLines>& cases)
{
    for (const ValueLines& m : cases) {
        const std::string text = UnpackPrint(m.layout, {});
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), m.lines + 1) << m.layout;
    }
}

} // namespace page_cases
