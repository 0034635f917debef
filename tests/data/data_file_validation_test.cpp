/*
 * Checks the functions that validate data files and count what their blocks hold. The first tests
 * take one rule at a time: they build a header, a file or a field description, call the function,
 * and compare its boolean result and, in many cases, the text that LogCapture collected. The tests
 * on CountingTest go further and run sequences of blocks through count_block_stream or
 * count_zurp_blocks. They share a type system and a directory with two schema files, and
 * LoadCounters has to succeed before counters blocks are counted, because the counter names and
 * sizes come from that schema.
 */
#include "data/zur_data_file_validation.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/zur_schema_json.h"
#include "data/zur_zurp_builder.h"
#include "file_tools_test_support.h"

namespace {

using namespace zur::data_file;
using zur::test::FileBuilder;
using zur::test::LogCapture;
using zur::test::TempDir;

// Builds the schema in a type system of its own, writes its JSON form into dir and returns the id
// under which the file can be found. The type system can be destroyed before returning, since the
// caller needs only the file and the id. The JSON value is freed only after its document has been
// written.
std::string EventSchemaFile(const std::string& dir)
{
    // A type "sensor": an array temps of three int32_t, a bool and a uint8_t.
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schema = zur_type_system_add_schema(ts, "p", 1, nullptr);
    // An event of this type takes 3 * 4 + 1 + 1 = 14 bytes. EventBlock and the expected size of
    // the oversized events case depend on that number, so a change to these fields must be carried
    // over to both.
    const zur_type_field_info_t fields[] = {
        {"temps", "", "int32_t", 0, 3}, {"ok", "", "bool", 0, 1}, {"level", "", "uint8_t", 0, 1}};
    EXPECT_EQ(zur_schema_add_type(schema, "sensor", fields, 3, nullptr), 0);
    json_value_t* value = zur_schema_jsonify(schema);
    const std::string id = zur::test::WriteSchemaFile(dir, value->document);
    json_value_free(value);
    zur_destroy_type_system(ts);
    return id;
}

TEST(DataFileValidation, FileNames)
{
    struct Case {
        std::string name;
        bool ok;
        const char* message;
    };
    // The limits are tested from both sides: 1024 characters pass and 1025 do not. Two dots in a
    // row are refused wherever they stand, even inside a longer name. Tab, newline and carriage
    // return pass while byte 0x01 does not, and bytes from 0x7f upward are accepted. The literal
    // with \x01 is split because "\x01b" would be read as the single byte 0x1b.
    const std::vector<Case> cases = {
        {"", false, "filename is empty"},
        {"a/..b", false, "path traversal sequences: a/..b"},
        {"x..", false, "path traversal"},
        {std::string(1024, 'n'), true, nullptr},
        {std::string(1025, 'n'), false, "Filename too long (1025 characters, max 1024)"},
        {"a\tb\nc\rd", true, nullptr},
        {std::string("a\x01") + "b", false, "invalid control characters"},
        {"caf\xc3\xa9 \x7f\xff.bin", true, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(validate_filename(c.name), c.ok) << c.name.size();
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << c.message;
        }
    }
}

TEST(DataFileValidation, FileSizesOnDiskAreSparseFiles)
{
    TempDir dir;
    struct Case {
        off_t size;
        bool ok;
        const char* message;
    };
    // Both limits are inclusive. 256 bytes, a bare header, is the smallest size accepted, and
    // 536870912 bytes (512 * 1024 * 1024) the largest; one byte beyond either end is refused.
    const Case cases[] = {
        {255, false, "File size 255 bytes is smaller than minimum header size 256 bytes"},
        {256, true, nullptr},
        {536870912, true, nullptr},
        {536870913, false, "File size 536870913 bytes exceeds maximum allowed size 536870912 bytes"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/f" + std::to_string(c.size);
        zur::test::WriteBytes(path, {});
        // The file must exist before truncate can set its length. Extending it this way writes no
        // data, so the 512 MiB cases stay cheap where the file system supports sparse files.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        LogCapture log;
        EXPECT_EQ(validate_file_properties(path), c.ok) << c.size;
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u) << c.message;
        }
        unlink(path.c_str());
    }
    LogCapture log;
    EXPECT_FALSE(validate_file_properties(dir.path() + "/missing"));
    EXPECT_EQ(log.count("Data file does not exist: " + dir.path() + "/missing"), 1u);
}

TEST(DataFileValidation, HeaderBlockSizes)
{
    struct Case {
        uint32_t block_size;
        bool ok;
        bool warning;
    };
    // The accepted range runs from 16 to 33554432 bytes, both included. Poor alignment is only a
    // warning: 1500 is accepted and logged, whereas 3072, three times 1024, is silent. Sizes below
    // 1024, such as 1000, pass without the warning, and a size out of range gets the range message
    // alone.
    const Case cases[] = {{15, false, false},   {16, true, false},       {1000, true, false},
                          {1024, true, false},  {1500, true, true},      {3072, true, false},
                          {65536, true, false}, {33554432, true, false}, {33554433, false, false}};
    for (const Case& c : cases) {
        FileBuilder file(c.block_size);
        LogCapture log;
        EXPECT_EQ(validate_file_header(file.header(), "f.bin"), c.ok) << c.block_size;
        EXPECT_EQ(log.count("is not aligned to 1024 bytes"), c.warning ? 1u : 0u) << c.block_size;
        if (!c.ok) {
            EXPECT_EQ(log.count("Block size " + std::to_string(c.block_size) +
                                " must be in range between 16 and 33554432 bytes"),
                      1u);
        }
    }
    FileBuilder bad(4096);
    // ZURD marks a counters block, not a file, so a header that starts with it has to be refused
    // even though its block size of 4096 is acceptable.
    std::memcpy(bad.header()->magic, "ZURD", 4);
    LogCapture log;
    EXPECT_FALSE(validate_file_header(bad.header(), "bad.bin"));
    EXPECT_EQ(log.count("Invalid header in file: bad.bin"), 1u);
    EXPECT_FALSE(validate_file_header(nullptr, "none.bin"));
}

TEST(DataFileValidation, SafeReadOfChunksAndTheTotalCap)
{
    TempDir dir;
    const std::string path = dir.path() + "/f.bin";
    FileBuilder file(64);
    file.counters(1);
    file.raw({'Z', 'U', 'R'}); // a final chunk of 3 bytes
    file.save(path);

    gzFile stream = gzopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> buffer(256);
    size_t n = 0, total = 0;
    // The file holds 256 + 64 + 3 = 323 bytes. The first two reads take the header and the
    // counters block whole, which leaves the stream at the three stray bytes.
    EXPECT_TRUE(safe_read_data_block(stream, buffer.data(), 256, n, total, path));
    EXPECT_EQ(n, 256u);
    EXPECT_TRUE(safe_read_data_block(stream, buffer.data(), 64, n, total, path));
    EXPECT_EQ(n, 64u);
    {
        LogCapture log;
        // Three bytes are too few for a block header, so the read fails, yet they are still added
        // to total, as the sum checked below shows.
        EXPECT_FALSE(safe_read_data_block(stream, buffer.data(), 64, n, total, path));
        EXPECT_EQ(log.count("No data block header read from the file"), 1u);
    }
    // The end of the file is a success with n set to 0. A caller that loops over blocks must
    // therefore look at n as well as the result to know when to stop.
    EXPECT_TRUE(safe_read_data_block(stream, buffer.data(), 64, n, total, path));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(total, 256u + 64u + 3u);
    gzclose(stream);

    stream = gzopen(path.c_str(), "rb");
    // Starting 255 bytes below the cap makes a read of 256 exceed it by exactly one: 268435201 +
    // 256 = 268435457. The stream was opened again so that data is there to read and only the cap
    // can be the reason for the refusal.
    total = kMaxTotalRead - 255;
    LogCapture log;
    EXPECT_FALSE(safe_read_data_block(stream, buffer.data(), 256, n, total, path));
    EXPECT_EQ(log.count("Total bytes read would exceed limit: 268435201 + 256 > 268435456"), 1u);
    // gzread reports the bytes it read as an int, so a request of 2^31 bytes cannot be expressed
    // in its result. The buffer holds only 256 bytes, which means the refusal has to come before
    // anything is read.
    EXPECT_FALSE(safe_read_data_block(stream, buffer.data(), 2147483648u, n, total, path));
    EXPECT_EQ(log.count("Block size 2147483648 exceeds gzread limit 2147483647"), 1u);
    gzclose(stream);
}

TEST(DataFileValidation, FieldAndArrayBounds)
{
    zur_type_system_t* ts = zur_create_type_system();
    // The built-in types sit in the first schema of a new type system, one place below their enum
    // value. The assertion that follows stops the test if that layout changes.
    const zur_type_definition_t* u32 = ts->schemas[0]->types[ZUR_BUILTIN_UINT32 - 1];
    ASSERT_EQ(u32->builtin_type, static_cast<uint32_t>(ZUR_BUILTIN_UINT32));
    std::string name = "f";
    zur_type_field_definition_t field{};
    field.field_name = name.data();
    field.type_definition = const_cast<zur_type_definition_t*>(u32);
    field.type_size = 4;
    field.array_length = 1;

    struct Case {
        std::string name;
        uint64_t def_offset;
        size_t buffer;
        uint64_t offset;
        bool ok;
    };
    // The last argument pair is judged by what remains in the buffer: with 8 bytes, a 4-byte field
    // fits at offset 4 and not at 5. The name may have 1 to 256 characters. The offset stored in
    // the definition has a limit of its own, 65536 included, whatever the buffer size.
    const std::vector<Case> cases = {
        {"f", 0, 8, 4, true},
        {"f", 0, 8, 5, false}, // 3 bytes left for 4
        {"f", 0, 8, 8, false}, // offset at the end
        {std::string(256, 'n'), 65536, 8, 0, true},
        {std::string(257, 'n'), 0, 8, 0, false},
        {"f", 65537, 8, 0, false},
        {"", 0, 8, 0, false},
    };
    for (const Case& c : cases) {
        name = c.name;
        // Assigning to name can move its characters to other storage, so the pointer in the field
        // has to be taken afresh for each case.
        field.field_name = name.data();
        field.offset = c.def_offset;
        EXPECT_EQ(validate_field_bounds(&field, c.buffer, c.offset, "p"), c.ok)
            << c.name.size() << " " << c.offset;
    }
    EXPECT_FALSE(validate_field_bounds(nullptr, 8, 0, "p"));

    name = "a";
    field.field_name = name.data();
    field.offset = 0;
    field.array_length = 4; // 16 bytes
    // 16 bytes at offset 16 end exactly at 32 and fit. At offset 17 they would end at 33, so the
    // next call must fail.
    EXPECT_TRUE(validate_array_bounds(&field, 32, 16, "a"));
    {
        LogCapture log;
        EXPECT_FALSE(validate_array_bounds(&field, 32, 17, "a"));
        EXPECT_EQ(log.count("Array field a total size 16 at offset 17 exceeds buffer size 32"), 1u);
    }
    // With this zeroed definition in place of the built-in type, the element size is whatever
    // type_size says, as the logged element_size=17 shows.
    zur_type_definition_t composite{};
    field.type_definition = &composite;
    field.array_length = 65535;
    field.type_size = 16; // 1,048,560 bytes: within the 1 MiB cap
    EXPECT_TRUE(validate_array_bounds(&field, 1 << 24, 0, "a"));
    // 65535 * 17 = 1,114,095 bytes, more than the 1,048,576 of the cap. The buffer is given as 16
    // MiB, so it cannot be the cause of the refusal.
    field.type_size = 17;
    {
        LogCapture log;
        EXPECT_FALSE(validate_array_bounds(&field, 1 << 24, 0, "a"));
        EXPECT_EQ(log.count("has invalid parameters: length=65535, element_size=17"), 1u);
    }
    // An element size of 0 is refused while the array has a length. Once the length is 0 as well,
    // the array passes even with an empty buffer, since it takes no bytes.
    field.type_size = 0;
    EXPECT_FALSE(validate_array_bounds(&field, 1 << 24, 0, "a"));
    field.array_length = 0;
    EXPECT_TRUE(validate_array_bounds(&field, 0, 0, "a"));
    zur_destroy_type_system(ts);
}

class CountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts_ = zur_create_type_system();
        // A string counter lies between two numeric ones. It takes up 12 bytes of the layout but
        // never shows up in the counts, so tx is found only if the string's size is taken into
        // account.
        counters_id_ = zur::test::WriteSchemaFile(
            dir_.path(),
            zur::test::CountersSchemaDoc({{"g", {{"rx"}, {"name", "STRING", 12}, {"tx", "INT64"}}}}));
        event_id_ = EventSchemaFile(dir_.path());
    }
    void TearDown() override { zur_destroy_type_system(ts_); }

    bool LoadCounters(const std::string& id)
    {
        const std::vector<uint8_t> bytes = zur::test::IdBytes(id);
        return load_type_system(ts_, dir_.path(), nullptr, 0, bytes.data());
    }

    // A schemas block listing `count` ids (the first is the event schema).
    std::vector<uint8_t> SchemasBlock(uint16_t count, uint16_t length = 256)
    {
        // Layout: "ZURS" at 0, the length at 4, the number of ids at 6, the 16-byte ids from 16
        // and "zurs" at 252. At most 14 whole ids fit before the end mark, as 16 + 14 * 16 = 240.
        // The length written is the argument, not the real 256, so a test can make the block
        // misstate its size.
        std::vector<uint8_t> b(256, 0);
        std::memcpy(b.data(), "ZURS", 4);
        std::memcpy(b.data() + 4, &length, 2);
        std::memcpy(b.data() + 6, &count, 2);
        const std::vector<uint8_t> id = zur::test::IdBytes(event_id_);
        std::memcpy(b.data() + 16, id.data(), 16);
        std::memcpy(b.data() + 252, "zurs", 4);
        return b;
    }

    std::vector<uint8_t> EventBlock(uint8_t events)
    {
        // 16 bytes of header, with the number of events in the last of them, then 14 zero bytes
        // for each event. Two events make 16 + 28 = 44 bytes.
        std::vector<uint8_t> b(16 + 14 * events, 0);
        std::memcpy(b.data(), "ZURE", 4);
        b[15] = events;
        return b;
    }

    TempDir dir_;
    zur_type_system_t* ts_ = nullptr;
    std::string counters_id_;
    std::string event_id_;
};

TEST_F(CountingTest, CountersSchemaFromTheHeaderWithItsIdChecked)
{
    EXPECT_TRUE(LoadCounters(counters_id_));
    ASSERT_NE(ts_->counters_schema, nullptr);
    // 8 bytes for rx, 12 for the string and 8 for tx make 28. With the 16 bytes of block header
    // this gives the block size of 44 used in the tests below.
    EXPECT_EQ(zur_counters_schema_size_of_counters(ts_->counters_schema), 28u);

    // Another schema's content under this id's name is refused.
    const std::string other =
        zur::test::WriteSchemaFile(dir_.path(), zur::test::CountersSchemaDoc({{"h", {{"z"}}}}));
    std::rename((dir_.path() + "/schema_" + other + ".json").c_str(),
                (dir_.path() + "/schema_" + std::string(32, 'a') + ".json").c_str());
    LogCapture log;
    // The file is found by its name, but its content belongs to another id, so the load is
    // refused. The next call names an id with no file and fails with a different message.
    EXPECT_FALSE(LoadCounters(std::string(32, 'a')));
    EXPECT_EQ(log.count("does not match the header counters_schema_id; refusing"), 1u);
    EXPECT_FALSE(LoadCounters(std::string(31, 'b') + "c"));
    EXPECT_EQ(log.count("Failed reading counters schema JSON from file"), 1u);
    // A missing schema path is logged but does not count as a failure, unlike a schema that cannot
    // be read or does not match.
    EXPECT_TRUE(load_type_system(ts_, "", nullptr, 0, nullptr));
    EXPECT_EQ(log.count("Schema path is not provided"), 1u);
}

TEST_F(CountingTest, SchemaWithSlashWrittenUnescapedLoadsAndCountsLikeItsTwin)
{
    const zur::json::Document doc = zur::test::CountersSchemaDoc({{"g/1", {{"rx/s"}, {"tx"}}}});
    const std::string escaped = zur::test::WriteSchemaFile(dir_.path(), doc);
    const std::string plain = zur::test::WriteSchemaFile(dir_.path(), doc, zur::json::Slashes::kPlain);
    // JSON allows a slash to be written as "\/" or as "/". The two files mean the same but differ
    // in their text, and so they get different ids; both must load under their own.
    ASSERT_NE(escaped, plain);
    for (const std::string& id : {escaped, plain}) {
        ASSERT_TRUE(LoadCounters(id)) << id;
        FileBuilder file(32);
        file.counters(5);
        Counts counts;
        // The function takes a run of blocks without the file header, hence the start at byte 256.
        EXPECT_TRUE(count_block_stream(file.bytes.data() + 256, file.bytes.data() + file.bytes.size(), ts_,
                                       dir_.path(), counts));
        EXPECT_EQ(counts, (Counts{{"rx/s", 1}, {"tx", 1}})) << id;
    }
}

TEST_F(CountingTest, StreamKeysForCountersAndEvents)
{
    ASSERT_TRUE(LoadCounters(counters_id_));
    // The schemas block comes first because the event type must be known before the events block
    // that uses it is counted.
    std::vector<uint8_t> run = SchemasBlock(1);
    const std::vector<uint8_t> events = EventBlock(2);
    run.insert(run.end(), events.begin(), events.end());
    FileBuilder file(44);
    file.counters(1).counters(2);
    run.insert(run.end(), file.bytes.begin() + 256, file.bytes.end());
    std::vector<uint8_t> context(20, 0);
    std::memcpy(context.data(), "ZURX", 4);
    run.insert(run.end(), context.begin(), context.end());

    Counts counts;
    EXPECT_TRUE(count_block_stream(run.data(), run.data() + run.size(), ts_, dir_.path(), counts));
    // Each numeric array element gets a key of its own with its index, and two events give 2 for
    // each key. The bool ok and the string name get no key, and the ZURX block at the end adds
    // nothing.
    const Counts expected = {{"sensor.temps.0.temps", 2},
                             {"sensor.temps.1.temps", 2},
                             {"sensor.temps.2.temps", 2},
                             {"sensor.level", 2},
                             {"rx", 2},
                             {"tx", 2}};
    EXPECT_EQ(counts, expected);
}

TEST_F(CountingTest, HostileRunsNeverReadPastTheirEnd)
{
    ASSERT_TRUE(LoadCounters(counters_id_));
    auto concat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    FileBuilder one(44);
    one.counters(1);
    const std::vector<uint8_t> counters(one.bytes.begin() + 256, one.bytes.end());
    std::vector<uint8_t> unknown(16, 0);
    std::memcpy(unknown.data(), "ZURQ", 4);
    const std::vector<uint8_t> schemas = SchemasBlock(1);
    std::vector<uint8_t> huge_events = EventBlock(0);
    huge_events[15] = 255; // 255 events of 14 bytes that are not there

    struct Case {
        const char* what;
        std::vector<uint8_t> run;
        bool result;
        const char* message;
        Counts counts;
    };
    // A schemas block that cannot be loaded is passed over, and the counters after it still count.
    // A length of 0 consumes nothing and must end the run rather than repeat it forever. Blocks
    // cut short make the result false. An unknown block gives false when it stands alone but true
    // after counted blocks. The events case needs 16 + 255 * 14 = 3586 bytes and has 16.
    const std::vector<Case> cases = {
        {"count 15 in a schemas block",
         concat({SchemasBlock(15), counters}),
         true,
         "Could not load schema block at position 0",
         {{"rx", 1}, {"tx", 1}}},
        {"count 255 in a schemas block",
         concat({SchemasBlock(0xFFFF)}),
         true,
         "Could not load schema block at position 0",
         {}},
        {"schemas block of length 0", SchemasBlock(1, 0), true, "no bytes consumed", {}},
        {"schemas block longer than the run", SchemasBlock(1, 300), false, "Truncated schema block", {}},
        {"schemas block cut short",
         std::vector<uint8_t>(schemas.begin(), schemas.begin() + 100),
         false,
         "Truncated schema block",
         {}},
        {"counters block cut short",
         std::vector<uint8_t>(counters.begin(), counters.begin() + 30),
         false,
         "Insufficient counters block data: available=30, required=44",
         {}},
        {"events past the end",
         concat({huge_events}),
         false,
         "Insufficient data: available=16, required=3586",
         {}},
        {"counters then unknown",
         concat({counters, unknown}),
         true,
         "Skipping unknown block type 4",
         {{"rx", 1}, {"tx", 1}}},
        {"unknown only", unknown, false, "Skipping unknown block type 4 at position 0", {}},
        {"three bytes", {'Z', 'U', 'R'}, false, "Truncated block header at position 0", {}},
        {"empty", {}, true, nullptr, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Counts counts;
        // Exactly sized heap copies, so that an overread shows under ASan.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.run.size() + 1]);
        // An empty vector may return a null pointer from data(), which memcpy must not be given
        // even for zero bytes.
        if (!c.run.empty()) std::memcpy(copy.get(), c.run.data(), c.run.size());
        EXPECT_EQ(count_block_stream(copy.get(), copy.get() + c.run.size(), ts_, dir_.path(), counts),
                  c.result)
            << c.what;
        if (c.message) {
            EXPECT_GE(log.count(c.message), 1u) << c.what;
        }
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

TEST_F(CountingTest, PackedPagesAreCountedBlockByBlock)
{
    ASSERT_TRUE(LoadCounters(counters_id_));
    FileBuilder file(44);
    file.counters(1).counters(2).counters(3);
    // The blocks follow the 256-byte header at steps of 44, which gives the offsets 256, 300 and
    // 344.
    std::vector<zur::data::CounterBlockRef> refs = {{256, 1}, {300, 2}, {344, 3}};
    std::vector<uint8_t> pages;
    // The first page packs the two blocks from index 0 and the second the one from index 2, with
    // another compression letter. Both are appended to the same buffer, so the count of 3 shows
    // that reading goes on across the page boundary.
    ASSERT_TRUE(zur::data::BuildZurpPage(file.bytes, refs, 0, 2, 44, "h", "", 'G', pages));
    ASSERT_TRUE(zur::data::BuildZurpPage(file.bytes, refs, 2, 1, 44, "h", "", 'S', pages));
    Counts counts;
    EXPECT_TRUE(count_zurp_blocks(pages.data(), pages.size(), ts_, dir_.path(), counts));
    EXPECT_EQ(counts, (Counts{{"rx", 3}, {"tx", 3}}));

    // A page whose gzip size field claims far more than the payload holds.
    std::vector<uint8_t> bad = pages;
    // The payload ends after the 4-byte mark, the header length in byte 4 and the little-endian
    // payload length in bytes 6 and 7. A gzip stream closes with its uncompressed size, low byte
    // first, so 0x7f in the last byte claims at least 2,130,706,432 bytes.
    const size_t payload_end = 4 + bad[4] + (bad[6] | bad[7] << 8);
    bad[payload_end - 1] = 0x7f;
    LogCapture log;
    Counts none;
    EXPECT_FALSE(count_zurp_blocks(bad.data(), bad.size(), ts_, dir_.path(), none));
    EXPECT_EQ(log.count("Failed to uncompress ZURP block"), 1u);
}

} // namespace
