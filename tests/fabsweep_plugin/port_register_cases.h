// Cases over the port register layouts: a census of one registers/*.json
// file against counts typed from the register formats (layouts and sizes in
// order, rows, enumerated fields, texts, arrays and every nested field with
// its layout and byte offset, so a dropped or doubled row shows), pages
// carried whole, bytes pack keeps, and expected images.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fabsweep_plugin/page_cases.h"

namespace port_register_cases {

// Checks register layouts from two sides: the JSON tables are counted and compared with typed
// numbers, and the pack and unpack functions found by name in the registry are run over byte
// images. Expect reads a file through Load, gathers its Nested rows and compares all it counted
// with a Census. ExpectCarried then looks up pages in a nested list its caller passes, so that
// list should first have gone through Expect. The remaining helpers hold no shared state and work
// on bytes alone.
struct Nested {
    std::string layout;
    std::string field;
    std::string nested;
    int byte;
    // Both the vector comparison in Expect and the std::count in ExpectCarried rely on this, so a
    // row matches only when names and byte agree.
    bool operator==(const Nested&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Nested& n)
{
    return os << n.layout << "." << n.field << " " << n.nested << " @" << n.byte;
}

// Filled by position, and the four counts are all int, so swapping two members here would still
// compile and mix up the counts.
struct Census {
    const char* file;
    std::vector<std::pair<std::string, unsigned>> layouts;
    int rows;
    int enums;
    int texts;
    int arrays;
    std::vector<Nested> nested;
};

inline nlohmann::json Load(const std::string& file)
{
    std::ifstream in(std::string(ZUR_TEST_SOURCE_DIR) + "/src/fabsweep_plugin/registers/" + file);
    EXPECT_TRUE(in.good()) << file;
    // EXPECT_TRUE doesn't stop the test, so an unreadable file yields an empty object instead of
    // reaching the parser; Expect then finds no layouts.
    if (!in.good()) return nlohmann::json::object();
    return nlohmann::json::parse(in);
}

inline void Expect(const Census& c)
{
    const nlohmann::json doc = Load(c.file);
    std::vector<std::pair<std::string, unsigned>> layouts;
    std::vector<Nested> nested;
    int rows = 0, enums = 0, texts = 0, arrays = 0;
    for (const auto& lay : doc.value("layouts", nlohmann::json::array())) {
        const std::string name = lay.at("name");
        layouts.emplace_back(name, lay.at("size").get<unsigned>());
        const layout_registry_entry* e = page_cases::Find(name);
        EXPECT_NE(e, nullptr) << name;
        if (e) {
            EXPECT_EQ(e->size, lay.at("size").get<unsigned>()) << name;
        }
        for (const auto& f : lay.value("fields", nlohmann::json::array())) {
            // An array field is one row, whatever its count.
            ++rows;
            enums += f.contains("enum");
            const bool text = f.value("text", false);
            texts += text;
            // A text field that also has a count goes into texts only.
            arrays += f.contains("count") && !text;
            if (f.contains("layout")) {
                // JSON offsets are in bits: 64 becomes byte 8.
                nested.push_back({name, f.at("name"), f.at("layout"), f.at("offset").get<int>() / 8});
                const layout_registry_entry* sub = page_cases::Find(f.at("layout"));
                EXPECT_NE(sub, nullptr) << f.at("layout");
                if (sub && e) {
                    // The whole array must fit, not just its first element: 47 entries of four
                    // bytes from byte 12 end at 12 + 188 = 200.
                    EXPECT_LE(f.at("offset").get<unsigned>() / 8 + sub->size * f.value("count", 1u), e->size)
                        << name << "." << f.at("name").get<std::string>();
                }
            }
        }
    }
    // Vectors compare in order, so a layout that moved fails as well as one that is missing.
    EXPECT_EQ(layouts, c.layouts) << c.file;
    EXPECT_EQ(rows, c.rows) << c.file;
    EXPECT_EQ(enums, c.enums) << c.file;
    EXPECT_EQ(texts, c.texts) << c.file;
    EXPECT_EQ(arrays, c.arrays) << c.file;
    EXPECT_EQ(nested, c.nested) << c.file;
}

// A page-selector union carried by a register: its byte and where it ends.
struct Carried {
    const char* union_name;
    unsigned bytes;
    const char* reg;
    const char* field;
    int byte;
    // One past the last byte: a 24-byte page at byte 8 ends at 32.
    unsigned ends_at;
};

inline void ExpectCarried(const std::vector<Carried>& rows, const std::vector<Nested>& nested)
{
    for (const Carried& r : rows) {
        const Nested want{r.reg, r.field, r.union_name, r.byte};
        // Exactly one match is wanted, so a missing row and a doubled row both fail.
        EXPECT_EQ(std::count(nested.begin(), nested.end(), want), 1) << want;
        const layout_registry_entry* u = page_cases::Find(r.union_name);
        ASSERT_NE(u, nullptr) << r.union_name;
        EXPECT_EQ(u->size, r.bytes) << r.union_name;
        EXPECT_EQ(r.byte + u->size, r.ends_at) << r.union_name;
    }
}


// Seeded random bytes unpacked by the register and packed over zeros give
// back exactly the covered bits, and the page in bytes [page_from, page_to)
// byte for byte.
inline void ExpectThroughPage(const char* name, unsigned page_from, unsigned page_to, unsigned seed)
{
    const layout_registry_entry* e = page_cases::Find(name);
    ASSERT_NE(e, nullptr) << name;
    const std::vector<uint8_t> cov = page_cases::Coverage(name);
    std::mt19937 gen(seed);
    std::vector<uint8_t> in(e->size), rec(e->record_size, 0), out(e->size, 0);
    for (uint8_t& b : in)
        b = uint8_t(gen());
    e->unpack(rec.data(), in.data());
    e->pack(rec.data(), out.data());
    for (unsigned i = 0; i < e->size; ++i) {
        EXPECT_EQ(out[i], in[i] & cov[i]) << name << " byte " << i;
        // No coverage mask here, so each bit of the page must be carried. Equal bounds, such as
        // 128 and 128, skip this check.
        if (i >= page_from && i < page_to) {
            EXPECT_EQ(out[i], in[i]) << name << " page byte " << i;
        }
    }
}

// Byte ranges that pack keeps and unpack ignores.
struct Untouched {
    const char* layout;
    std::vector<std::pair<unsigned, unsigned>> ranges;
};

inline void ExpectUntouched(const std::vector<Untouched>& cases)
{
    for (const Untouched& c : cases) {
        const layout_registry_entry* e = page_cases::Find(c.layout);
        ASSERT_NE(e, nullptr) << c.layout;
        // A byte overwritten by the all-ones record reads 0xFF instead of 0x5A.
        std::vector<uint8_t> full(e->record_size, 0xFF), buf(e->size, 0x5A);
        e->pack(full.data(), buf.data());
        std::vector<uint8_t> zeros(e->size, 0), marked(e->size, 0);
        // Both ends are inclusive: 212 to 219 is eight bytes.
        for (const auto& [first, last] : c.ranges)
            for (unsigned b = first; b <= last; ++b) {
                EXPECT_EQ(buf.at(b), 0x5A) << c.layout << " byte " << b;
                marked.at(b) = 0xFF;
            }
        std::vector<uint8_t> from_zeros(e->record_size, 0), from_marked(e->record_size, 0);
        e->unpack(from_zeros.data(), zeros.data());
        e->unpack(from_marked.data(), marked.data());
        // The inputs differ only inside the ranges and both records start zeroed, so a difference
        // means unpack read one of those bytes.
        EXPECT_EQ(from_zeros, from_marked) << c.layout;
    }
}


// An image that is zero but for `nonzero`.
inline void ExpectImage(const std::string& what, const std::vector<uint8_t>& image,
                        const page_cases::Bytes& nonzero)
{
    // Walks the image rather than the map, so a stray byte with no typed entry fails against 0.
    for (unsigned i = 0; i < image.size(); ++i) {
        const auto it = nonzero.find(int(i));
        EXPECT_EQ(int(image[i]), it == nonzero.end() ? 0 : int(it->second)) << what << " byte " << i;
    }
}

// Both ends are inclusive, and the run overwrites entries already in `bytes` at the same
// positions.
inline page_cases::Bytes ByteRun(int first, int last, uint8_t value, page_cases::Bytes bytes = {})
{
    for (int i = first; i <= last; ++i)
        bytes[i] = value;
    return bytes;
}

} // namespace port_register_cases
