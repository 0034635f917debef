// Seeded mutations of valid inputs through the readers of the data-file
// tools. Each input is an exactly sized heap copy, so that any read past
// its end shows under AddressSanitizer; the readers must only ever refuse.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "data/zur_bin_file_rewriter.h"
#include "data/zur_data_file_validation.h"
#include "data/zur_schema_splitter.h"
#include "data/zur_zurp_builder.h"
#include "data/zur_zurp_page_index.h"
#include "file_tools_test_support.h"

namespace {

using namespace zur::data;
using zur::test::FileBuilder;

// Applies one to eight edits: a random byte, a byte from a short list, a cut, or an insertion. The
// first `protect` bytes are spared as long as the data is longer than that. Once a cut leaves no
// more than `protect` bytes, the whole buffer is open to edits, so span is not zero.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& in, std::mt19937& rng, size_t protect)
{
    std::vector<uint8_t> out = in;
    const int edits = 1 + static_cast<int>(rng() % 8);
    // A cut at position 0 empties the buffer; stopping then avoids a modulo by zero.
    for (int e = 0; e < edits && !out.empty(); ++e) {
        const size_t span = out.size() > protect ? out.size() - protect : out.size();
        const size_t at = (out.size() > protect ? protect : 0) + rng() % span;
        switch (rng() % 4) {
        case 0: out[at] = static_cast<uint8_t>(rng()); break;
        // The list includes D, E, S and X, which FileBuilder writes as the fourth byte of a block,
        // so an edit can turn one kind of block into another.
        case 1: out[at] = "DESPBXzurp\xff\x00"[rng() % 12]; break;
        case 2: out.resize(at); break;
        default: out.insert(out.begin() + at, static_cast<uint8_t>(rng())); break;
        }
    }
    return out;
}

// A vector shortened by resize keeps its old capacity, so a read past its end could still hit
// allocated memory. The fresh array has no such slack.
struct Exact {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    // Empty input allocates one byte but reports size 0, and the copy is skipped because data()
    // may then be null.
    explicit Exact(const std::vector<uint8_t>& v)
        : bytes(new uint8_t[v.size() ? v.size() : 1]), size(v.size())
    {
        if (!v.empty()) std::memcpy(bytes.get(), v.data(), v.size());
    }
};

TEST(FileToolsMutation, ReadersOnlyEverRefuse)
{
    zur::test::TempDir dir;
    // The counters take 8, 8 and 16 bytes, which together with the 16-byte head fills the 48-byte
    // blocks below.
    const std::string id = zur::test::WriteSchemaFile(
        dir.path(), zur::test::CountersSchemaDoc({{"g", {{"a"}, {"s", "STRING", 8}, {"b", "UINT128"}}}}));
    zur_type_system_t* ts = zur_create_type_system();
    const std::vector<uint8_t> id_bytes = zur::test::IdBytes(id);
    ASSERT_TRUE(zur::data_file::load_type_system(ts, dir.path(), nullptr, 0, id_bytes.data()));

    FileBuilder file(48);
    file.counters(1, {1, 2, 3, 4}).block('E').counters(2, {5, 6}).block('S').block('X');
    // The stream reader starts at the first block, so the 256-byte header is left out.
    const std::vector<uint8_t> body(file.bytes.begin() + 256, file.bytes.end());
    // Offsets and timestamps of the two counters blocks: the 'E' block takes 304 to 351, so the
    // second one starts at 352.
    std::vector<CounterBlockRef> refs = {{256, 1}, {352, 2}};
    std::vector<uint8_t> pages;
    for (char encoding : {'U', 'G', 'S'})
        ASSERT_TRUE(BuildZurpPage(file.bytes, refs, 0, 2, 48, "h", "t", encoding, pages));
    // Both partitions fit the 32 value bytes of an unchanged block; the last slice ends at 16 + 16
    // = 32.
    const std::vector<SchemaPartition> parts = [] {
        SchemaPartition a;
        a.data_size = 8;
        a.block_size = 24;
        SchemaPartition b;
        b.scatter_slices = {{8, 8}, {16, 16}};
        b.data_size = 24;
        b.block_size = 40;
        return std::vector<SchemaPartition>{a, b};
    }();

    // The fixed seed makes a failing round repeatable. Any added or removed draw shifts the
    // mutations of everything after it.
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        // Results are not compared in this loop: a round fails by crashing or by a sanitizer
        // report.
        const Exact run(Mutate(body, rng, 0));
        zur::data_file::Counts counts;
        zur::data_file::count_block_stream(run.bytes.get(), run.bytes.get() + run.size, ts, dir.path(),
                                           counts);

        const Exact packed(Mutate(pages, rng, 0));
        zur::data_file::count_zurp_blocks(packed.bytes.get(), packed.size, ts, dir.path(), counts);
        ZurpPageIndex index;
        // Later stages run only on what the earlier ones accepted, as their callers would do it.
        if (index.Build(packed.bytes.get(), packed.size)) {
            std::vector<uint8_t> out;
            for (size_t p = 0; p < index.size(); ++p) {
                index.GetCompressedPayload(packed.bytes.get(), p);
                if (index.DecompressPage(packed.bytes.get(), p, out))
                    ZurpPageIndex::DetectCounterBlockStride(out.data(), out.size());
            }
        }

        // Header left whole half of the time, so the bodies get read.
        const std::vector<uint8_t> whole = Mutate(file.bytes, rng, round % 2 ? 256 : 0);
        std::vector<OutputFileData> outputs;
        BinFileRewriter::RewriteAndSplit(whole, {"x", std::string(32, 'f'), 48, 96, 0}, outputs);
        SchemaSplitter::SplitFileData(whole, parts, outputs);
    }
    zur_destroy_type_system(ts);
}

} // namespace
