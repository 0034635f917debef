/*
 * Checks the ZURP frame, a variable-length header followed by an encoded payload. MakePage()
 * supplies the source and the times, the header function writes them into a buffer, and Frame()
 * appends the payload right after. The frames are then read back through the library, and one
 * header also through a separate Python decoder. The remaining tests shorten or falsify headers
 * and payloads and expect a refusal: zero, false or a null pointer.
 */
#include "data/zur_packed_page.h"

#include <gtest/gtest.h>
#include <snappy.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/page_test_support.h"

namespace {

using zur::test::LogCapture;

// The caller owns the page and must destroy it. id and tag are copied with strcpy, so they have to
// fit the page's fields.
zur_data_page_t* MakePage(const char* id, const char* tag)
{
    zur_page_allocation_t record{};
    zur_data_page_t* page = zur_create_data_page(0, 1024, &record);
    strcpy(page->source_id, id);
    strcpy(page->source_tag, tag);
    page->first_timestamp = 0x1111111111111111ull;
    page->last_timestamp = 0x2222222222222222ull;
    return page;
}

std::string Gzip(const std::string& data)
{
    z_stream s{};
    // In zlib, 31 window bits mean the largest window, 15, plus 16 to ask for a gzip wrapper in
    // place of the zlib one.
    deflateInit2(&s, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The buffer is made large enough for the whole stream, so one deflate() call with Z_FINISH
    // completes it. total_out then gives the real length.
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A ZURP header for `page` followed by the payload.
std::vector<uint8_t> Frame(const zur_data_page_t* page, char encoding, const std::string& payload)
{
    // 200 bytes leave ample room for a header with the short names used here. Its real length h
    // depends on those names, so the payload is placed at h and the spare bytes are cut off.
    std::vector<uint8_t> buffer(200 + payload.size());
    const size_t h =
        zur_copy_zurp_header_into_buffer(page, encoding, payload.size(), buffer.data(), buffer.size());
    memcpy(buffer.data() + h, payload.data(), payload.size());
    buffer.resize(h + payload.size());
    return buffer;
}

TEST(PackedPageHeader, GoldenLayoutMatchesIndependentDecoder)
{
    zur_data_page_t* page = MakePage("node", "pcie");
    uint8_t out[64];
    // The fixed part is 1 + 1 + 4 + 8 + 8 = 22 bytes, and the two names add a length byte each: 22
    // + 1 + 4 + 1 + 4 = 32. The payload size has four different bytes, so a wrong byte order would
    // show.
    ASSERT_EQ(zur_copy_zurp_header_into_buffer(page, 'G', 0x01020304, out, sizeof(out)), 32u);
    zur::test::TempFile file("zurp.bin");
    file.write(out, 32);
    const std::string script = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
hs, enc, size, first, last = struct.unpack_from('<BcIQQ', b, 0)
L = b[22]; sid = b[23:23 + L]; T = b[23 + L]; tag = b[24 + L:24 + L + T]
print(hs, enc.decode(), hex(size), hex(first), hex(last), L, sid.decode(), T, tag.decode(), len(b) == hs)
)PY";
    // Decoding with Python's struct module catches a layout error that the C++ writer and reader
    // might share. The < in the format means little-endian without padding.
    EXPECT_EQ(zur::test::RunPython(script, file.path()),
              "32 G 0x1020304 0x1111111111111111 0x2222222222222222 4 node 4 pcie True\n");

    zur_source_t back{};
    ASSERT_TRUE(zur_zurp_get_source(out, 32, &back));
    EXPECT_STREQ(back.id, "node");
    EXPECT_STREQ(back.tag, "pcie");
    zur_destroy_data_page(page);
}

TEST(PackedPageHeader, SizesAndBufferLimits)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_data_page_t* empty = MakePage("", "");
    uint8_t out[128];
    // The smallest header is 24 bytes, the fixed part and two zero length bytes, so a result of 0
    // can only mean failure.
    ASSERT_EQ(zur_copy_zurp_header_into_buffer(empty, 'S', 0, out, sizeof(out)), 24u);
    EXPECT_EQ(out[22], 0);
    EXPECT_EQ(out[23], 0);

    zur_data_page_t* page = MakePage("abcd", "efgh");
    EXPECT_EQ(zur_copy_zurp_header_into_buffer(page, 'G', 1, out, 31), 0u);
    EXPECT_EQ(
        log.count("[zur_copy_zurp_header_into_buffer] buffer of 31 bytes is too small to accommodate ZURP "
                  "header of 32 bytes"),
        1u);
    EXPECT_EQ(zur_copy_zurp_header_into_buffer(page, 'G', 1, out, 32), 32u);
    // The size field has four bytes, and 2^32 is the first value that does not fit.
    EXPECT_EQ(zur_copy_zurp_header_into_buffer(page, 'G', 1ull << 32, out, 32), 0u);
    EXPECT_EQ(log.count("encoded stream size of 4294967296 bytes is too large"), 1u);

    zur_source_t source{};
    strcpy(source.id, "xy");
    strcpy(source.tag, "t");
    EXPECT_EQ(zur_zurp_header_size(&source), 27u);
    EXPECT_EQ(zur_zurp_data_page_header_size("xy", "t"), 27u);
    // The source is replaced and the rest of the header kept. Byte 0 becomes the new size, 22 + 1
    // + 2 + 1 + 1 = 27, while the 21 bytes after it, the encoding, payload size and both times,
    // are copied unchanged.
    EXPECT_EQ(zur_embed_zurp_header_into_buffer(out, &source, out + 40, 27), 27u);
    EXPECT_EQ(out[40], 27);
    EXPECT_EQ(memcmp(out + 41, out + 1, 21), 0);
    EXPECT_EQ(zur_embed_zurp_header_into_buffer(out, &source, out + 40, 26), 0u);

    // The text is cut to the given maximum of 3 and stored after a length byte, which makes 4
    // bytes and no terminator.
    EXPECT_EQ(zur_copy_as_pascal_string_info_buffer("hello", 3, out, 4), 4u);
    EXPECT_EQ(memcmp(out, "\3hel", 4), 0);
    // Five characters need six bytes with the length byte, so a buffer of 5 is one short.
    EXPECT_EQ(zur_copy_as_pascal_string_info_buffer("hello", 64, out, 5), 0u);
    EXPECT_EQ(log.count("buffer of 5 bytes is too small to accommodate string of 5 bytes"), 1u);
    zur_destroy_data_page(empty);
    zur_destroy_data_page(page);
}

TEST(PackedPagePayload, GzipAndSnappyRoundTrip)
{
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += "counter-" + std::to_string(i % 97) + ";";
    zur_data_page_t* page = MakePage("n1", "t1");
    for (char encoding : {'G', 'S'}) {
        std::string payload;
        if (encoding == 'G')
            payload = Gzip(data);
        else
            snappy::Compress(data.data(), data.size(), &payload);
        const std::vector<uint8_t> framed = Frame(page, encoding, payload);
        EXPECT_EQ(zur_zurp_uncompressed_data_size(framed.data(), framed.size()), data.size()) << encoding;
        uint64_t size = 0;
        void* out = zur_zurp_uncompress_data(framed.data(), framed.size(), &size);
        ASSERT_NE(out, nullptr) << encoding;
        EXPECT_EQ(std::string(static_cast<char*>(out), size), data);
        // The returned buffer belongs to the caller and is released with free(). The variant below
        // fills the caller's own buffer, which may be exactly as large as the data but not one
        // byte smaller.
        free(out);
        std::vector<char> exact(data.size());
        EXPECT_TRUE(zur_zurp_uncompress(framed.data(), framed.size(), exact.data(), exact.size()));
        EXPECT_FALSE(zur_zurp_uncompress(framed.data(), framed.size(), exact.data(), exact.size() - 1));
    }
    const std::vector<uint8_t> plain = Frame(page, 'U', data);
    // A plain payload has no size to report here, so 0 does not mean that it is empty.
    EXPECT_EQ(zur_zurp_uncompressed_data_size(plain.data(), plain.size()), 0u);
    zur_destroy_data_page(page);
}

TEST(PackedPagePayload, DecodeRefusals)
{
    const std::string gz = Gzip("some text to compress, some text to compress");
    std::string snappy_text;
    snappy::Compress("0123456789", 10, &snappy_text);
    struct Case {
        const char* name;
        char encoding;
        std::string payload;
        // 0 selects the size query; any other value is the capacity offered to the decoder. The
        // gzip text is 44 bytes long, so 43 is one short, and the snappy text is 10 bytes, so 9
        // is. The snappy garbage announces 10 bytes and is given 10, so it is the body that fails
        // and not the length.
        size_t output;
        const char* message;
    };
    const Case cases[] = {
        {"gzip of 3 bytes", 'G', std::string("\x1f\x8b\x08", 3), 0,
         "[encoded_data] Error: Compressed data is too small"},
        {"not gzip", 'G', "abcdef", 0, "[encoded_data] Error: stream is not gzip compressed data"},
        {"gzip output one short", 'G', gz, 43, "[encoded_data] zlib decompression failed"},
        {"corrupt gzip", 'G', std::string("\x1f\x8b\x08\0\0\0\0\0\0\3garbage!garbage", 23), 64,
         "[encoded_data] zlib error while decompressing"},
        {"snappy output short", 'S', snappy_text, 9, "[encoded_data] snappy decompression failed"},
        {"snappy garbage", 'S', "\x0a\xff\xff\xff", 10, "[encoded_data] snappy decompression failed"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps messages of earlier rows out of the count.
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        std::vector<char> out(c.output + 1);
        if (c.output == 0)
            EXPECT_EQ(zur_get_uncompressed_data_size(c.encoding, c.payload.data(), c.payload.size()), 0u)
                << c.name;
        else
            EXPECT_FALSE(
                zur_uncompress_data(c.encoding, c.payload.data(), c.payload.size(), out.data(), c.output))
                << c.name;
        EXPECT_EQ(log.count(c.message), 1u) << c.name;
    }
    EXPECT_FALSE(zur_uncompress_data('U', "abc", 3, nullptr, 0));
}

TEST(PackedPagePayload, SizeFieldsCannotForceHugeAllocations)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    // A gzip trailer claiming 4 GiB - 1 behind a 20-byte stream.
    std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\3\3\0\0\0\0\0\xff\xff\xff\xff", 20);
    // A gzip stream ends with its uncompressed size in four little-endian bytes, here all 0xff.
    // The result of 0 stops a caller from allocating on the strength of that field.
    EXPECT_EQ(zur_get_uncompressed_data_size('G', gz.data(), gz.size()), 0u);
    // A snappy stream whose length prefix claims 1 GiB.
    const std::string snappy_lie("\x80\x80\x80\x80\x04\x00", 6);
    // A snappy length is stored seven bits at a time, lowest first. Four empty groups followed by
    // a 4 give 4 << 28, which is 1 GiB.
    EXPECT_EQ(zur_get_uncompressed_data_size('S', snappy_lie.data(), snappy_lie.size()), 0u);
    EXPECT_EQ(log.count("exceeds the limit"), 2u);
}

TEST(PackedPageHeader, ReadersStayWithinTheGivenLength)
{
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    zur_data_page_t* page = MakePage("abcd", "efgh");
    const std::string payload = Gzip("payload");
    const std::vector<uint8_t> framed = Frame(page, 'G', payload);
    zur_source_t source{};
    // Every truncation of the header is refused, never read past.
    for (size_t n = 0; n < 32; ++n) {
        // The copy is exactly n bytes long, so a memory checker can notice a read past the cut.
        // For n = 0 its data() may be null.
        std::vector<uint8_t> cut(framed.begin(), framed.begin() + static_cast<long>(n));
        EXPECT_FALSE(zur_zurp_get_source(cut.data(), cut.size(), &source)) << n;
        EXPECT_EQ(zur_zurp_uncompressed_data_size(cut.data(), cut.size()), 0u) << n;
    }
    // The 32 header bytes are enough to read the source, although the payload they announce is
    // absent.
    EXPECT_TRUE(zur_zurp_get_source(framed.data(), 32, &source));
    // A payload that passes the buffer end.
    std::vector<uint8_t> short_payload(framed.begin(), framed.end() - 1);
    uint64_t size = 0;
    EXPECT_EQ(zur_zurp_uncompress_data(short_payload.data(), short_payload.size(), &size), nullptr);
    // A source length byte pointing past the header.
    std::vector<uint8_t> lying = framed;
    // Byte 22 is the length of the source id. With 200 the id would run from byte 23 to 223, far
    // past the 32-byte header.
    lying[22] = 200;
    EXPECT_FALSE(zur_zurp_get_source(lying.data(), lying.size(), &source));
    // header_size smaller than the source it holds.
    lying = framed;
    // The buffer is still complete here, but the names need 32 bytes and the header claims 24. The
    // declared size has to be respected, not just the buffer length.
    lying[0] = 24;
    EXPECT_FALSE(zur_zurp_get_source(lying.data(), lying.size(), &source));
    EXPECT_EQ(zur_zurp_uncompress_data(framed.data(), framed.size(), nullptr), nullptr);
    EXPECT_EQ(log.count("'uncompressed_size' must be allocated"), 1u);
    zur_destroy_data_page(page);
}

} // namespace
