// A probe over the generated layout registries, driven line by line on
// stdin by the layout oracle:
//   L                       every layout: name, packed size, record size
//   P <name> <fill> <hex>   unpack the bytes into a record filled with <fill>
//                           and answer its bytes, prints, and packs
//   A <start> <bits> <index> <parent>   an array element's bit offset
// Buffers are heap blocks of exactly the layout's size, so the sanitizer
// sees any write past the packed bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layout_text.h"
#include "packets/rgd_to_c_utils.h"

// Answers one command per input line and closes each answer with an "end" line. For P, main
// searches the three registries, which AllLayouts joins into one list, and hands the entry to
// Probe, which unpacks the given bytes once and then prints and packs that same record. Records,
// packed bytes and prints leave as hex, so each item stays on one line even though a print has
// newlines of its own.
extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;
extern "C" const layout_registry_entry swnet_pages_layout_registry[];
extern "C" const unsigned int swnet_pages_layout_registry_len;
extern "C" const layout_registry_entry swnet_registers_layout_registry[];
extern "C" const unsigned int swnet_registers_layout_registry_len;

namespace {

std::vector<const layout_registry_entry*> AllLayouts()
{
    std::vector<const layout_registry_entry*> all;
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        all.push_back(&mad_layouts_layout_registry[i]);
    }
    for (unsigned i = 0; i < swnet_pages_layout_registry_len; ++i) {
        all.push_back(&swnet_pages_layout_registry[i]);
    }
    for (unsigned i = 0; i < swnet_registers_layout_registry_len; ++i) {
        all.push_back(&swnet_registers_layout_registry[i]);
    }
    return all;
}

std::string Hex(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(2 * n + 1);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    // An empty result would leave its field blank, so "-" stands in; main reads "-" back as no
    // bytes.
    return out.empty() ? "-" : out;
}

std::vector<uint8_t> Unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    // Takes whole pairs only, so "a3f" gives the single byte 0xA3.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct HeapBlock {
    // malloc(0) may return null, so an empty layout still gets one byte, while size stays 0.
    explicit HeapBlock(size_t n, uint8_t fill) : size(n), data(static_cast<uint8_t*>(malloc(n ? n : 1)))
    {
        memset(data, fill, n);
    }
    ~HeapBlock() { free(data); }
    // Each block frees its data, so a copy would free it twice.
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    size_t size;
    uint8_t* data;
};

std::string Print(const layout_registry_entry& e, const void* record, int level)
{
    std::string text = zur::test::CaptureStream([&](FILE* f) { e.print(record, f, level); });
    return Hex(text.data(), text.size());
}

void Probe(const layout_registry_entry& e, unsigned fill, const std::vector<uint8_t>& bytes)
{
    // Must come before the memcpy, which reads e.size bytes from the input.
    if (bytes.size() != e.size) {
        std::cout << "error size " << bytes.size() << " != " << e.size << "\n";
        return;
    }
    HeapBlock in(e.size, 0);
    memcpy(in.data, bytes.data(), e.size);
    // Record bytes that unpack doesn't touch keep this fill and show up in the "record" line.
    HeapBlock record(e.record_size, uint8_t(fill));
    e.unpack(record.data, in.data);
    std::cout << "record " << Hex(record.data, record.size) << "\n";
    std::cout << "print0 " << Print(e, record.data, 0) << "\n";
    std::cout << "print1 " << Print(e, record.data, 1) << "\n";
    // A bit that pack leaves alone reads 0 in pack00 and 1 in packff, so comparing the two lines
    // separates unwritten bits from fields.
    for (uint8_t prefill : {uint8_t(0x00), uint8_t(0xFF)}) {
        HeapBlock out(e.size, prefill);
        e.pack(record.data, out.data);
        std::cout << (prefill ? "packff " : "pack00 ") << Hex(out.data, out.size) << "\n";
    }
    // With every record bit set and the output zeroed, the 1 bits in packall are the ones pack
    // fills from the record.
    HeapBlock full(e.record_size, 0xFF);
    HeapBlock out(e.size, 0);
    e.pack(full.data, out.data);
    std::cout << "packall " << Hex(out.data, out.size) << "\n";
    std::cout << "printall " << Print(e, full.data, 0) << "\n";
}

} // namespace

int main()
{
    const auto all = AllLayouts();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "L") {
            for (const auto* e : all) {
                std::cout << e->name << " " << e->size << " " << e->record_size << "\n";
            }
        } else if (cmd == "P") {
            std::string name, hex;
            unsigned fill = 0;
            in >> name >> fill >> hex;
            const layout_registry_entry* found = nullptr;
            // The search runs on to the end, so if two registries share a name the later one wins.
            for (const auto* e : all) {
                if (name == e->name) {
                    found = e;
                }
            }
            if (found == nullptr) {
                std::cout << "error unknown " << name << "\n";
            } else {
                // Words missing from the command leave fill at 0 and hex empty, which Probe
                // answers with a size error unless the layout packs to 0 bytes.
                Probe(*found, fill, hex == "-" ? std::vector<uint8_t>{} : Unhex(hex));
            }
        } else if (cmd == "A") {
            uint32_t start = 0, bits = 0, parent = 0;
            int index = 0;
            in >> start >> bits >> index >> parent;
            std::cout << rgd2c_calc_array_field_address(start, bits, index, parent, 1) << "\n";
        } else {
            std::cout << "error command\n";
        }
        // Sent after errors too, so the driver can read up to it; endl flushes, without which a
        // driver waiting on a pipe could stall.
        std::cout << "end" << std::endl;
    }
    return 0;
}
