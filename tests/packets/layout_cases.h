// Case tables over the MAD layout registry: records filled by hand and packed
// over a prefilled buffer, images unpacked and checked, prints captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layout_text.h"

// Runs table-driven cases against whichever layout a case names. A helper looks the name up with
// Find, builds a zeroed AnyRecord of that layout's record size and goes through the entry's pack,
// unpack or print pointers, so the helpers themselves need no record type. Only the FILL and CHECK
// lambdas give the record its type, and that type has to match the layout named beside them. Lines
// and TopLabels take apart the text that Print captures.
extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;

namespace zur::test {

using Bytes = std::vector<uint8_t>;

inline const layout_registry_entry& Find(const std::string& name)
{
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        if (name == mad_layouts_layout_registry[i].name) {
            return mad_layouts_layout_registry[i];
        }
    }
    // A misspelt name fails the calling test with a message, so callers use the reference
    // unchecked.
    throw std::runtime_error("no layout " + name);
}

// A record of any layout, zeroed, on the heap.
struct AnyRecord {
    // Rounds up to whole 64-bit words, so 13 bytes take (13 + 7) / 8 = 2 words; the word type also
    // gives the record 8-byte alignment.
    explicit AnyRecord(const layout_registry_entry& e) : words((e.record_size + 7) / 8, 0) {}
    void* get() { return words.data(); }
    std::vector<uint64_t> words;
};

// The body is variadic so that commas in its statements survive the macro call; it sees the record
// as r.
#define FILL(T, ...)                                                                                         \
    [](void* p) {                                                                                            \
        auto& r = *static_cast<T*>(p);                                                                       \
        __VA_ARGS__;                                                                                         \
    }
#define CHECK(T, ...)                                                                                        \
    [](const void* p) {                                                                                      \
        const auto& r = *static_cast<const T*>(p);                                                           \
        __VA_ARGS__;                                                                                         \
    }

struct PackCase {
    const char* layout;
    std::function<void(void*)> fill;
    // With 0xFF here, a bit that pack doesn't write stays 1, which a want entry can pin down.
    uint8_t prefill;
    std::vector<std::pair<size_t, Bytes>> want; // byte offset, bytes there
};

struct UnpackCase {
    const char* layout;
    std::vector<std::pair<size_t, Bytes>> image; // over zeros
    std::function<void(const void*)> check;
};

inline Bytes PackedImage(const PackCase& c)
{
    const auto& e = Find(c.layout);
    AnyRecord rec(e);
    if (c.fill) {
        c.fill(rec.get());
    }
    Bytes buf(e.size, c.prefill);
    e.pack(rec.get(), buf.data());
    return buf;
}

inline void ExpectPacks(const std::vector<PackCase>& cases)
{
    for (size_t k = 0; k < cases.size(); ++k) {
        const PackCase& c = cases[k];
        Bytes buf = PackedImage(c);
        for (const auto& [at, bytes] : c.want) {
            // Checked before the slice is built, since its iterators may not pass the end; a
            // failure leaves the function and skips the remaining cases.
            ASSERT_LE(at + bytes.size(), buf.size()) << c.layout;
            EXPECT_EQ(Bytes(buf.begin() + at, buf.begin() + at + bytes.size()), bytes)
                << c.layout << " case " << k << " at byte " << at;
        }
    }
}

inline void ExpectUnpacks(const std::vector<UnpackCase>& cases)
{
    for (const UnpackCase& c : cases) {
        // Names the layout on failures raised inside check, which isn't told it.
        SCOPED_TRACE(c.layout);
        const auto& e = Find(c.layout);
        Bytes buf(e.size, 0);
        for (const auto& [at, bytes] : c.image) {
            std::memcpy(buf.data() + at, bytes.data(), bytes.size());
        }
        AnyRecord rec(e);
        e.unpack(rec.get(), buf.data());
        c.check(rec.get());
    }
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    // Only text ended by a newline counts, so "a\nb" gives just "a".
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        out.push_back(text.substr(from, nl - from));
    }
    return out;
}

inline std::string Print(const char* layout, const std::function<void(void*)>& fill, int level = 0)
{
    const auto& e = Find(layout);
    AnyRecord rec(e);
    if (fill) {
        fill(rec.get());
    }
    return CaptureStream([&](FILE* f) { e.print(rec.get(), f, level); });
}

inline void ExpectSizes(const std::vector<std::pair<const char*, unsigned>>& sizes)
{
    for (const auto& [name, size] : sizes) {
        EXPECT_EQ(Find(name).size, size) << name;
    }
}

// Bytes first, first + 1, ... of length n.
inline Bytes Seq(uint8_t first, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The cast wraps at 256: first 0xFE with n 4 gives FE FF 00 01.
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

// Member label lines of a union printed at level 0: no tab, ending in ':'.
inline std::vector<std::string> TopLabels(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& l : Lines(text)) {
        // Heading lines end in '=' and nested labels start with a tab, so both drop out here. The
        // empty check must come first because back() needs a character.
        if (!l.empty() && l[0] != '\t' && l.back() == ':') {
            out.push_back(l.substr(0, l.size() - 1));
        }
    }
    return out;
}

} // namespace zur::test
