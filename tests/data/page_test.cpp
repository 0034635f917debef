/*
 * Pins down the binary layout of data pages and their blocks, then the rules for creating, filling
 * and releasing pages on the heap and in shared memory. Layout tests write raw bytes to a
 * temporary file and let a Python script decode them, so a mistake in the C structs cannot hide
 * behind the same structs. Page tests work from the 720-byte header and the 20-byte blob header.
 * Shared memory tests follow an object through creator, opener and a forked child to see who may
 * remove it.
 */
#include "data/zur_data_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_timestamp.h"
#include "data/page_test_support.h"

namespace {

using zur::test::LogCapture;
using zur::test::RunPython;
using zur::test::TempFile;

// The record starts zeroed and the copy stops one byte short of the field, so the name stays
// terminated even when it is cut.
zur_page_allocation_t Heap(const char* name = "heap")
{
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_HEAP;
    strncpy(record.name, name, sizeof(record.name) - 1);
    return record;
}

// A name per test and process, so parallel runs never share objects.
std::string ShmName(const std::string& test)
{
    return "/zur_g2_" + test + "_" + std::to_string(getpid());
}

// The name is only a base: creation appends an underscore and the index, so base with index 2
// becomes the object base_2.
zur_page_allocation_t Shared(const std::string& name, int index = 0)
{
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_SHARED;
    record.index = index;
    strncpy(record.name, name.c_str(), sizeof(record.name) - 1);
    return record;
}

// Linux shows POSIX shared memory objects as files under /dev/shm. The name must bring its own
// leading slash, as ShmName() results do.
bool ShmExists(const std::string& name)
{
    struct stat st {};
    return stat(("/dev/shm" + name).c_str(), &st) == 0;
}

TEST(DataPageHeader, GoldenLayoutMatchesIndependentDecoder)
{
    zur_page_allocation_t record = Heap("golden");
    record.index = 3;
    zur_data_page_t* page = zur_create_data_page(4096, 8192, &record);
    ASSERT_NE(page, nullptr);
    page->flags = 1;
    page->lock = 2;
    // Each byte of the two timestamps and of the schema id differs from its neighbours, so a
    // swapped byte order or a shifted field shows up in the decoded text.
    page->first_timestamp = 0x1122334455667788ull;
    page->last_timestamp = 0x0102030405060708ull;
    for (int i = 0; i < 16; ++i)
        page->schema_id[i] = static_cast<uint8_t>(0xa0 + i);
    strcpy(page->source_id, "switch-7");
    strcpy(page->source_tag, "ports");
    page->creator_pid = 4242;
    // Record 1 is filled and record 0 left alone, so the script can check both the 84-byte stride
    // and that nothing spills into the first record. The 16-character guids fill their fields and
    // have no terminator.
    memcpy(page->hca_infos[1].hca_name, "mlx5_1", 6);
    memcpy(page->hca_infos[1].node_guid, "0123456789abcdef", 16);
    memcpy(page->hca_infos[1].port_2_guid, "fedcba9876543210", 16);
    page->filled_bytes = 976;

    TempFile file("header.bin");
    file.write(page, ZUR_DATA_PAGE_HEADER_SIZE);
    // The "<" in the format means little-endian without padding. The fixed fields add up to 216
    // bytes, and six adapter records of 84 bytes bring the header to 216 + 504 = 720. Record 1
    // therefore starts at 216 + 84 = 300.
    const std::string script = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
assert len(b) == 720
f = struct.unpack_from('<IHHQQIIQQ16s64s16sii60si', b, 0)
out = [f[0] & 0xff, (f[0] >> 8) & 0xff, f[1], f[2], f[3], f[4], f[5], f[6], hex(f[7]), hex(f[8]), f[9].hex(),
       f[10].rstrip(b'\0').decode(), f[11].rstrip(b'\0').decode(), f[12], f[13], f[14].rstrip(b'\0').decode(), f[15]]
h = struct.unpack_from('<20s16s16s16s16s', b, 216 + 84)
out += [h[0].rstrip(b'\0').decode(), h[1].decode(), h[4].decode(), b[216:300] == bytes(84)]
print(' '.join(str(x) for x in out))
)PY";
    // The version is taken from the library and compared through its two lowest bytes, so a new
    // version number does not break the golden text.
    const uint32_t v = zur_version();
    const std::string expected = std::to_string(v & 0xff) + " " + std::to_string((v >> 8) & 0xff) +
                                 " 1 0 8192 976 4096 2 0x1122334455667788 0x102030405060708 "
                                 "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf switch-7 ports 0 3 golden 4242 "
                                 "mlx5_1 0123456789abcdef fedcba9876543210 True\n";
    EXPECT_EQ(RunPython(script, file.path()), expected);
    zur_destroy_data_page(page);
}

TEST(DataPageHeader, EventAndBlobHeadersMatchIndependentDecoder)
{
    // Room for both headers back to back: 4 + 8 + 1 + 2 + 1 = 16 bytes for the event and 4 + 8 + 8
    // = 20 for the blob. Padding in either struct would shift the fields the script reads.
    uint8_t bytes[36] = {};
    zur_event_header_t event;
    zur_magic_value_fill(event.magic, 'E');
    event.timestamp = 0x8877665544332211ull;
    event.schema_index = 13;
    // The two bytes differ, so reading this field in the wrong order or from the wrong offset
    // would not give 0x102.
    event.type_index = 0x0102;
    event.num_events = 255;
    memcpy(bytes, &event, sizeof(event));
    zur_zur_blob_data_block_init(bytes + 16, 77, 0x1234);
    TempFile file("blocks.bin");
    file.write(bytes, sizeof(bytes));
    const std::string script = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
e = struct.unpack_from('<4sQBHB', b, 0)
z = struct.unpack_from('<4sQQ', b, 16)
print(e[0].decode(), hex(e[1]), e[2], hex(e[3]), e[4], z[0].decode(), z[1], hex(z[2]))
)PY";
    EXPECT_EQ(RunPython(script, file.path()), "ZURE 0x8877665544332211 13 0x102 255 ZURB 77 0x1234\n");
}

TEST(DataPage, SizeAndBlockSizeRules)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const zur_page_allocation_t record = Heap();
    // 4816 is the smallest page that holds the 720-byte header and one block of 4096 bytes; 4815
    // is refused below.
    zur_data_page_t* page = zur_create_data_page(4096, 4816, &record);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->block_size, 4096u);
    EXPECT_EQ(page->filled_bytes, 720u);
    EXPECT_EQ(page->page_size, 4816u);
    EXPECT_EQ(page->version, zur_version());
    EXPECT_EQ(page->allocation.kind, 0);
    EXPECT_STREQ(page->allocation.name, "heap");
    zur_destroy_data_page(page);

    EXPECT_EQ(zur_create_data_page(4096, 4815, &record), nullptr);
    EXPECT_EQ(
        log.count("[data_page] Failed to allocate data page of size 4815 which is less then header size 720 "
                  "+ block size 4096"),
        1u);

    page = zur_create_data_page(0, 4096, &record);
    ASSERT_NE(page, nullptr);
    // A block size of 0 asks for the whole space after the header: 4096 - 720 = 3376.
    EXPECT_EQ(page->block_size, 3376u);
    zur_destroy_data_page(page);

    zur_page_allocation_t bad = record;
    // A kind that the allocator does not know must end in null and a logged error, not in a heap
    // page by default.
    bad.kind = 7;
    EXPECT_EQ(zur_create_data_page(0, 4096, &bad), nullptr);
    EXPECT_EQ(log.count("[data_page] Data page allocation failed: "), 1u);
}

TEST(DataPage, FirstTimestampFallsBackToNowAndLogsEachTime)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const zur_page_allocation_t record = Heap();
    zur_data_page_t* page = zur_create_data_page(0, 1024, &record);
    ASSERT_NE(page, nullptr);
    const uint64_t before = zur_take_timestamp();
    // A new page has no first timestamp, so the getter answers with the current time. It does not
    // store that answer: the field stays 0, and the second call falls back and logs again.
    EXPECT_GE(zur_data_page_first_timestamp(page), before);
    EXPECT_GE(zur_data_page_first_timestamp(page), before);
    EXPECT_EQ(page->first_timestamp, 0u);
    EXPECT_EQ(log.count("going to return local timestamp rather than (correct) remote timestamp"), 2u);
    zur_data_page_update_first_timestamp(page);
    zur_data_page_update_last_timestamp(page);
    EXPECT_EQ(zur_data_page_first_timestamp(page), page->first_timestamp);
    EXPECT_GE(zur_data_page_last_timestamp(page), page->first_timestamp);
    // The count is still 2, so once the timestamp is stored the getter returns it without a
    // message.
    EXPECT_EQ(log.count("going to return"), 2u);
    zur_data_page_update_first_timestamp(nullptr);
    zur_destroy_data_page(page);
}

TEST(DataPage, ConsumeFreeSpaceAdvancesAndWarnsWhenAlreadyOver)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const zur_page_allocation_t record = Heap();
    zur_data_page_t* page = zur_create_data_page(0, 1000, &record);
    ASSERT_NE(page, nullptr);
    // The page has 1000 - 720 = 280 free bytes, so this fills it exactly, which is not yet an
    // error.
    zur_data_page_consume_free_space(page, 280);
    EXPECT_EQ(page->filled_bytes, 1000u);
    EXPECT_EQ(log.lines().size(), 0u);
    // The check looks at the page before the bytes are added. The first call finds 1000 of 1000
    // and passes silently to 1001; the second finds 1001, warns and still goes on to 1002. Nothing
    // is clamped, so callers must check the free space themselves.
    zur_data_page_consume_free_space(page, 1);
    zur_data_page_consume_free_space(page, 1);
    EXPECT_EQ(page->filled_bytes, 1002u);
    EXPECT_EQ(log.count("zur_data_page_consume_free_space: page->filled_bytes > page->page_size  1001 1000"),
              1u);
    zur_destroy_data_page(page);
}

TEST(BlobPage, ZeroAndNonZeroLengthBlobs)
{
    zur_source_t source{};
    strcpy(source.id, "host-a");
    strcpy(source.tag, "blob");
    zur_data_page_t* empty = zur_data_page_create_blob(&source, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    // The page is sized to fit: 720 for the page header plus 20 for the blob header. filled_bytes
    // stays at 720 and does not count the blob block, so a blob's length must be read from
    // data_size.
    EXPECT_EQ(empty->page_size, 740u);
    EXPECT_EQ(empty->filled_bytes, 720u);
    EXPECT_TRUE(zur_data_page_is_blob(empty));
    auto* block = reinterpret_cast<const zur_zur_blob_data_block_t*>(reinterpret_cast<uint8_t*>(empty) + 720);
    EXPECT_EQ(memcmp(block->header.magic, "ZURB", 4), 0);
    EXPECT_EQ(block->data_size, 0u);
    // One reading of the clock serves the block and both page timestamps, so the three are equal.
    EXPECT_EQ(block->timestamp, empty->first_timestamp);
    EXPECT_EQ(empty->first_timestamp, empty->last_timestamp);
    EXPECT_STREQ(empty->allocation.name, "blob_data_page");
    zur_destroy_data_page(empty);

    const std::string payload = "opaque\0bytes";
    zur_data_page_t* page = zur_data_page_create_blob(&source, payload.data(), payload.size());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->page_size, 740 + payload.size());
    EXPECT_STREQ(page->source_id, "host-a");
    EXPECT_STREQ(page->source_tag, "blob");
    // The marker is exactly 16 characters, so it fills the schema id without a terminator and has
    // to be compared with memcmp.
    EXPECT_EQ(memcmp(page->schema_id, "BLOB_DATA_SCHEMA", 16), 0);
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(page) + 740, payload.data(), payload.size()), 0);
    zur_destroy_data_page(page);

    // The three facts together: size, filled bytes and schema id.
    const zur_page_allocation_t record = Heap();
    zur_data_page_t* small = zur_create_data_page(0, 739, &record);
    ASSERT_NE(small, nullptr);
    zur_data_page_mark_as_blob(small);
    // Marking alone is not enough: at 739 bytes the page is one short of the 740 that both headers
    // need.
    EXPECT_FALSE(zur_data_page_is_blob(small));
    zur_destroy_data_page(small);
    zur_data_page_t* big = zur_create_data_page(0, 740, &record);
    zur_data_page_mark_as_blob(big);
    EXPECT_TRUE(zur_data_page_is_blob(big));
    // A single byte past the header means that ordinary data has been written, so the page no
    // longer counts as a blob despite its size and schema id.
    big->filled_bytes = 721;
    EXPECT_FALSE(zur_data_page_is_blob(big));
    zur_destroy_data_page(big);
}

TEST(DataBlock, TypeFromFourthByteOnly)
{
    // Only the fourth byte is examined, so "xyzE" is still an events block. Case matters: "ZURe"
    // is unknown.
    const struct {
        const char* magic;
        zur_data_block_type_t type;
    } cases[] = {{"ZURD", ZUR_COUNTERS_BLOCK}, {"ZURE", ZUR_EVENTS_BLOCK},  {"xyzE", ZUR_EVENTS_BLOCK},
                 {"ZURS", ZUR_SCHEMAS_BLOCK},  {"ZURB", ZUR_BLOB_BLOCK},    {"ZURP", ZUR_PAGE_BLOCK},
                 {"ZURX", ZUR_CNTX_BLOCK},     {"ZURQ", ZUR_UNKNOWN_BLOCK}, {"ZURe", ZUR_UNKNOWN_BLOCK}};
    for (const auto& c : cases)
        EXPECT_EQ(zur_data_block_get_type(c.magic), c.type) << c.magic;

    const struct {
        zur_data_block_type_t type;
        const char* magic;
        const char* name;
    } kinds[] = {
        {ZUR_COUNTERS_BLOCK, "ZURD", "ZUR_COUNTERS_BLOCK"}, {ZUR_EVENTS_BLOCK, "ZURE", "ZUR_EVENTS_BLOCK"},
        {ZUR_SCHEMAS_BLOCK, "ZURS", "ZUR_SCHEMAS_BLOCK"},   {ZUR_BLOB_BLOCK, "ZURB", "ZUR_BLOB_BLOCK"},
        {ZUR_PAGE_BLOCK, "ZURP", "ZUR_PAGE_BLOCK"},         {ZUR_CNTX_BLOCK, "ZURX", "ZUR_CNTX_BLOCK"}};
    for (const auto& k : kinds) {
        // The dashes show that all four magic bytes are written, not just the letter that carries
        // the type.
        char block[4] = {'-', '-', '-', '-'};
        zur_data_block_set_type(block, k.type);
        EXPECT_EQ(memcmp(block, k.magic, 4), 0) << k.name;
        EXPECT_STREQ(zur_data_block_type_to_string(k.type), k.name);
    }
    char untouched[4] = {'-', '-', '-', '-'};
    zur_data_block_set_type(untouched, ZUR_UNKNOWN_BLOCK);
    // A value outside the enum behaves like the unknown type: the block is left untouched, so a
    // caller must not expect a magic after such a call.
    zur_data_block_set_type(untouched, static_cast<zur_data_block_type_t>(9));
    EXPECT_EQ(memcmp(untouched, "----", 4), 0);
    EXPECT_STREQ(zur_data_block_type_to_string(ZUR_UNKNOWN_BLOCK), "Unknown block");
}

TEST(DataPageEncoding, TextsBothWays)
{
    // Null and unrecognised names, including "GZIP" in capitals, all become 'U'. The result
    // therefore cannot tell a misspelt encoding from a real request for no compression.
    EXPECT_EQ(string_to_data_page_encoding(nullptr), 'U');
    EXPECT_EQ(string_to_data_page_encoding("uncompressed"), 'U');
    EXPECT_EQ(string_to_data_page_encoding("gzip"), 'G');
    EXPECT_EQ(string_to_data_page_encoding("snappy"), 'S');
    EXPECT_EQ(string_to_data_page_encoding("GZIP"), 'U');
    EXPECT_STREQ(zur_data_page_encoding_to_string('U'), "uncompressed");
    EXPECT_STREQ(zur_data_page_encoding_to_string('G'), "gzip");
    EXPECT_STREQ(zur_data_page_encoding_to_string('S'), "snappy");
    EXPECT_STREQ(zur_data_page_encoding_to_string('Z'), "unknown");
}

TEST(BlobBlock, Printing)
{
    uint8_t block[20];
    zur_zur_blob_data_block_init(block, 12, 34);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    zur_zur_blob_data_block_print(out, reinterpret_cast<zur_zur_blob_data_block_t*>(block));
    // Closing the stream flushes it and settles the text pointer, so the text is read only
    // afterwards. The buffer then belongs to the caller and is freed below.
    fclose(out);
    EXPECT_STREQ(text, "Blob block\n magic number         = ZURB\n timestamp            = 12\n"
                       " data size            = 34\n");
    free(text);
}

TEST(SharedPage, CreatorOwnsTheObjectAndOpenersKeepItsContent)
{
    const std::string name = ShmName("reopen");
    const zur_page_allocation_t record = Shared(name, 2);
    // This umask would reduce a requested 0666 to 0600 at creation, so the mode check below passes
    // only if the mode is also set on the object itself. The old mask returns right after the
    // call, before any assertion can leave the test.
    const mode_t old_mask = umask(077);
    zur_data_page_t* first = zur_create_data_page(0, 8192, &record);
    umask(old_mask);
    ASSERT_NE(first, nullptr);
    const std::string object = name + "_2";
    EXPECT_STREQ(first->allocation.name, object.c_str());
    EXPECT_EQ(first->allocation.kind, 1);
    EXPECT_EQ(first->allocation.index, 2);
    EXPECT_EQ(first->creator_pid, getpid());
    // The mode is the object's own, whatever the process umask.
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + object).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(st.st_size, 8192);
    memcpy(reinterpret_cast<uint8_t*>(first) + 720, "kept", 4);
    first->lock = 5;

    // The same object is mapped a second time at another address. A smaller request is accepted,
    // and neither the content, the lock nor the object's size changes.
    zur_data_page_t* second = zur_create_data_page(0, 4096, &record);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->creator_pid, getpid()); // left as the creator wrote it
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(second) + 720, "kept", 4), 0);
    EXPECT_EQ(second->lock, 5u);
    ASSERT_EQ(stat(("/dev/shm" + object).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 8192); // not resized

    // Both mappings belong to this process and the header names it as creator, yet releasing the
    // second must not remove the object. Comparing process ids alone would therefore not be enough
    // to decide ownership.
    zur_destroy_data_page(second);
    EXPECT_TRUE(ShmExists(object));

    // Another process that opens the object only unmaps it on destroy.
    const pid_t child = fork();
    if (child == 0) {
        zur_data_page_t* page = zur_create_data_page(0, 8192, &record);
        // In the child, the creator recorded in the header is its parent, which shows that opening
        // did not overwrite the field.
        const bool ok = page && page->creator_pid == getppid();
        zur_destroy_data_page(page);
        // _exit skips the exit handlers and buffered output inherited from the test process. The
        // exit code carries the result back, since a failed expectation in the child would not
        // reach the parent.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ShmExists(object));
    zur_destroy_data_page(first);
    EXPECT_FALSE(ShmExists(object));
}

TEST(SharedPage, ObjectsAreMadeWithTheSetModeAndGroup)
{
    const std::string name = ShmName("access");
    // The setting applies to objects made after the call, not to one page, so it is put back right
    // after creation and before the first assertion that could end the test. The process must be
    // permitted to give files to group 1.
    zur_set_shared_mem_access(0660, 1);
    const zur_page_allocation_t record = Shared(name, 0);
    zur_data_page_t* page = zur_create_data_page(0, 4096, &record);
    zur_set_shared_mem_access(0666, -1);
    ASSERT_NE(page, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + name + "_0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, 1u);
    zur_destroy_data_page(page);
}

TEST(SharedPage, RefusesAnExistingObjectSmallerThanThePage)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    const std::string name = ShmName("small");
    const std::string object = name + "_0";
    // O_EXCL makes sure that the object is new. Closing the descriptor below does not remove it;
    // it lives until it is unlinked.
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1000), 0);
    close(fd);

    const zur_page_allocation_t record = Shared(name);
    // Mapping 8192 bytes over a 1000-byte object would fault on access beyond its last memory
    // page, so the size is compared before the object is used.
    EXPECT_EQ(zur_create_data_page(0, 8192, &record), nullptr);
    EXPECT_EQ(log.count("shared memory " + object + " holds 1000 bytes, fewer than the 8192 requested"), 1u);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + object).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1000); // another process's object is left alone

    // An object of the page's size or more is taken.
    zur_data_page_t* page = zur_create_data_page(0, 1000, &record);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->creator_pid, 0); // the opener leaves the field as found
    zur_destroy_data_page(page);
    EXPECT_TRUE(ShmExists(object));
    // Destroying the page left the object in place because this call did not create it, so the
    // test has to unlink it.
    shm_unlink(object.c_str());
}

TEST(SharedPage, NameTooLongForTheBufferFails)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_page_allocation_t record{};
    record.kind = ZUR_PAGE_ALLOCATION_SHARED;
    memset(record.name, 'n', sizeof(record.name)); // unterminated: read at most 60
    record.index = 1;
    void* ptr = nullptr;
    pid_t pid = 0;
    // 60 characters + "_1" fit the 120-byte buffer; the stored name is cut
    // to 59 characters.
    ASSERT_EQ(zur_allocate_shared_page(&record, 4096, &ptr, &pid), 0);
    // The call writes the object's name back into the record it was given. The field holds 60
    // bytes, so 59 characters and a terminator remain.
    EXPECT_EQ(strlen(record.name), 59u);
    const std::string object(record.name);
    zur_free_shared_mem(ptr, 4096, object.c_str());
    EXPECT_FALSE(ShmExists("/" + object));
}

} // namespace
