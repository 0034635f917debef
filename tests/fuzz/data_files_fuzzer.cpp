// Data pages and data files as the offline tools read them: block runs
// counted through the validation walk, packed pages counted and indexed
// (decompressed page by page), and whole files validated, rewritten under
// an expanded schema and split into partitions. The first byte picks the
// entry.

#include <cstring>
#include <string>
#include <vector>

#include "data/file_tools_test_support.h"
#include "data/zur_bin_file_rewriter.h"
#include "data/zur_data_file_validation.h"
#include "data/zur_schema_splitter.h"
#include "data/zur_zurp_builder.h"
#include "data/zur_zurp_page_index.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace zur::data;
using zur::fuzz::Bytes;

// The schema folder and type system of the seeds, made once.
struct Fixture {
    zur::test::TempDir dir;
    // Made by its initialiser before the constructor body runs, because the body loads the schema
    // into it.
    zur_type_system_t* ts = zur_create_type_system();
    std::vector<SchemaPartition> parts;
    Fixture()
    {
        // The fields take 8 bytes for s and 16 for the UINT128 b. The returned id is text, and
        // load_type_system wants it as bytes, hence IdBytes below.
        const std::string id = zur::test::WriteSchemaFile(
            dir.path(), zur::test::CountersSchemaDoc({{"g", {{"a"}, {"s", "STRING", 8}, {"b", "UINT128"}}}}));
        const Bytes id_bytes = zur::test::IdBytes(id);
        // Traps on failure, as counting against an empty type system would leave the schema-driven
        // paths unrun.
        if (!zur::data_file::load_type_system(ts, dir.path(), nullptr, 0, id_bytes.data())) __builtin_trap();
        SchemaPartition a;
        a.data_size = 8;
        a.block_size = 24;
        SchemaPartition b;
        // The lengths sum to data_size, 8 + 16 = 24, and block_size is 16 more, 40. The first
        // partition keeps the same gap, 8 to 24.
        b.scatter_slices = {{8, 8}, {16, 16}};
        b.data_size = 24;
        b.block_size = 40;
        parts = {a, b};
    }
};

Fixture& Shared()
{
    // Built on the first call and kept for the process, so each input reuses one loaded schema.
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BlockRun(const uint8_t* data, size_t size)
{
    // Counts start fresh per input, and both results are dropped: the run watches for crashes, not
    // verdicts.
    zur::data_file::Counts counts;
    zur::data_file::count_block_stream(data, data + size, Shared().ts, Shared().dir.path(), counts);
    zur::data_file::validate_data_block_header(data, size);
}

void PackedPages(const uint8_t* data, size_t size)
{
    zur::data_file::Counts counts;
    zur::data_file::count_zurp_blocks(data, size, Shared().ts, Shared().dir.path(), counts);
    ZurpPageIndex index;
    // The loop below relies on a built index, so a refused one ends here.
    if (!index.Build(data, size)) return;
    index.GetPagesForQuery(0, UINT64_MAX, 1000000, 1000000);
    std::vector<uint8_t> out;
    for (size_t p = 0; p < index.size(); ++p) {
        const auto payload = index.GetCompressedPayload(data, p);
        // A page description reaching outside the input traps at once, even if nothing reads those
        // bytes. With 100 bytes of input, 20 bytes at offset 90 end at 110 and trap.
        if (payload.first && (payload.first < data || payload.first + payload.second > data + size))
            __builtin_trap();
        // The buffer is reused from page to page, so the stride is looked for only after a
        // decompression that succeeded.
        if (index.DecompressPage(data, p, out))
            ZurpPageIndex::DetectCounterBlockStride(out.data(), out.size());
    }
}

void WholeFile(const uint8_t* data, size_t size)
{
    // The copy below reads a whole header, so shorter input skips this check but still goes to the
    // rewriter and splitter.
    if (size >= sizeof(zur_data_file_header_t)) {
        zur_data_file_header_t header;
        std::memcpy(&header, data, sizeof header);
        zur::data_file::validate_file_header(&header, "fuzz.bin");
    }
    const std::vector<uint8_t> file(data, data + size);
    std::vector<OutputFileData> outputs;
    BinFileRewriter::RewriteAndSplit(file, {"x", std::string(32, 'f'), 48, 96, 0}, outputs);
    // Drops the rewriter's files so that the splitter starts from an empty list.
    outputs.clear();
    SchemaSplitter::SplitFileData(file, Shared().parts, outputs);
}

void Seeds(const std::string& dir)
{
    zur::test::FileBuilder file(48);
    file.counters(1, {1, 2, 3, 4}).block('E').counters(2, {5, 6}).block('S').block('X');
    // The block walk takes blocks alone, so the 256 bytes ahead of the first one are cut off.
    const Bytes body(file.bytes.begin() + 256, file.bytes.end());
    zur::fuzz::WriteSeed(dir, "block_run", 0, body);
    // Offsets count from the start of the file. The second counter block lies at 256 + 2 * 48 =
    // 352, because the 'E' block sits between the two.
    std::vector<CounterBlockRef> refs = {{256, 1}, {352, 2}};
    for (char encoding : {'U', 'G', 'S'}) {
        std::vector<uint8_t> pages;
        // An encoding that can't be built gives no seed, and the others are still written.
        if (BuildZurpPage(file.bytes, refs, 0, 2, 48, "h", "t", encoding, pages))
            zur::fuzz::WriteSeed(dir, std::string("packed_") + encoding, 1, pages);
    }
    zur::fuzz::WriteSeed(dir, "file", 2, file.bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    zur::fuzz::Quiet();
    zur::fuzz::HandleSeedFlag(argc, argv, &Seeds);
    // Builds the fixture before the first input, so a broken schema stops the run at its start.
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const zur::fuzz::Input input(data + 1, size - 1);
    // A first byte of 5 gives 5 % 3 = 2 and runs WholeFile. The entries see only the bytes after
    // it, which may be none.
    switch (data[0] % 3) {
    case 0: BlockRun(input.data(), input.size()); break;
    case 1: PackedPages(input.data(), input.size()); break;
    default: WholeFile(input.data(), input.size()); break;
    }
    return 0;
}
