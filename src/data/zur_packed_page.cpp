/*
 * Builds and reads packed pages: a header of fixed fields followed by the source id and tag as
 * length-prefixed strings, then a gzip or snappy payload. The writing functions size the header
 * from the source, check the buffer and write the fixed part, id and tag in that order. The
 * reading functions go through ZurpHeaderView, which checks the header against the available
 * bytes; the size the payload claims is then read and bounded before the page is decompressed. No
 * state is kept between calls, and failures come back as 0, false or null.
 */
#include "data/zur_packed_page.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <snappy.h>
#include <zlib.h>

#include "common/zur_log.h"

namespace {

// Deflate cannot expand more than about 1032:1; a snappy element of three
// bytes yields at most 64. Size fields beyond these ratios are lies.
constexpr uint64_t kMaxGzipRatio = 1032;
constexpr uint64_t kMaxSnappyRatio = 32;

// A packed page header checked against the bytes that hold it.
class ZurpHeaderView {
public:
    // bytes_ and valid_ are set last, so a rejected header leaves bytes_ null; call id(), tag()
    // and payload() only after valid() returned true. The view borrows the bytes, and op only
    // names the caller in the log.
    ZurpHeaderView(const void* header, size_t available, const char* op)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(header);
        // The 2 covers the length bytes of id and tag, which are present even when both strings
        // are empty.
        if (!header || available < ZUR_ZURP_FIXED_HEADER_SIZE + 2) {
            zur_log_error("[%s] ZURP header truncated: %zu bytes available", op, available);
            return;
        }
        memcpy(&fixed_, bytes, sizeof(fixed_));
        id_len_ = bytes[ZUR_ZURP_FIXED_HEADER_SIZE];
        // The tag's length byte sits right behind the id, so its position depends on a length read
        // from the data and is checked before the read.
        const size_t tag_len_at = ZUR_ZURP_FIXED_HEADER_SIZE + 1 + id_len_;
        if (tag_len_at >= available) {
            zur_log_error("[%s] ZURP source id of %zu bytes passes the %zu available bytes", op, id_len_,
                          available);
            return;
        }
        tag_len_ = bytes[tag_len_at];
        const size_t source_end = tag_len_at + 1 + tag_len_;
        // A header_size larger than source_end is accepted, and the payload starts at header_size;
        // a smaller one would place the payload inside the strings.
        if (source_end > available || fixed_.header_size < source_end) {
            zur_log_error(
                "[%s] ZURP header of %u bytes is inconsistent with its source (%zu bytes) or the %zu "
                "available bytes",
                op, fixed_.header_size, source_end, available);
            return;
        }
        bytes_ = bytes;
        available_ = available;
        valid_ = true;
    }

    bool valid() const { return valid_; }
    const zur_zurp_header_t& fixed() const { return fixed_; }
    // Neither string is NUL-terminated here: the byte after the id is the tag's length. Use
    // id_len() and tag_len().
    const char* id() const { return reinterpret_cast<const char*>(bytes_ + ZUR_ZURP_FIXED_HEADER_SIZE + 1); }
    size_t id_len() const { return id_len_; }
    const char* tag() const { return id() + id_len_ + 1; }
    size_t tag_len() const { return tag_len_; }

    // The payload, when all of it lies within the available bytes.
    const uint8_t* payload(const char* op) const
    {
        // Added in 64 bits, since a 32-bit sum could wrap for an encoded size near 4 GiB and pass
        // the test.
        const uint64_t end = uint64_t(fixed_.header_size) + fixed_.encoded_size;
        if (end > available_) {
            zur_log_error("[%s] ZURP payload of %u bytes passes the %zu available bytes", op,
                          fixed_.encoded_size, available_);
            return nullptr;
        }
        return bytes_ + fixed_.header_size;
    }

private:
    zur_zurp_header_t fixed_{};
    const uint8_t* bytes_ = nullptr;
    size_t available_ = 0;
    size_t id_len_ = 0;
    size_t tag_len_ = 0;
    bool valid_ = false;
};

size_t PascalLength(const char* text, size_t max_length)
{
    // The length has to fit in one prefix byte, hence 255. strnlen stops at the limit, so a text
    // that fills max_length bytes needs no NUL.
    size_t limit = max_length < 255 ? max_length : 255;
    return text ? strnlen(text, limit) : 0;
}

size_t WriteSourceStrings(const zur_source_t* source, uint8_t* out, size_t out_size)
{
    size_t used = zur_copy_as_pascal_string_info_buffer(source->id, ZUR_ZURP_MAX_ID_LEN, out, out_size);
    if (used == 0) return 0;
    size_t tag =
        zur_copy_as_pascal_string_info_buffer(source->tag, ZUR_ZURP_MAX_TAG_LEN, out + used, out_size - used);
    if (tag == 0) return 0;
    return used + tag;
}

// The size is a claim made by the stream, and zur_zurp_uncompress_data allocates by it. 100
// encoded bytes may claim at most 103200 bytes as gzip and 3200 as snappy, with
// ZUR_ZURP_MAX_UNCOMPRESSED_SIZE as the ceiling for both.
bool SizeWithinBounds(uint64_t size, uint64_t encoded, uint64_t ratio)
{
    if (size > ZUR_ZURP_MAX_UNCOMPRESSED_SIZE || size > encoded * ratio) {
        zur_log_error(
            "[encoded_data] Error: uncompressed size of %lu bytes from %lu encoded bytes exceeds the "
            "limit",
            (unsigned long)size, (unsigned long)encoded);
        return false;
    }
    return true;
}

bool GunzipInto(const uint8_t* data, size_t size, void* output, size_t output_size)
{
    if (size > UINT_MAX || output_size > UINT_MAX) {
        zur_log_error("[encoded_data] zlib decompression failed");
        return false;
    }
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = static_cast<Bytef*>(output);
    stream.avail_out = static_cast<uInt>(output_size);
    // 31 is the 15-bit maximum window plus 16, which makes zlib accept the gzip wrapper only.
    if (inflateInit2(&stream, 31) != Z_OK) {
        zur_log_error("[encoded_data] inflateInit failed while decompressing.");
        return false;
    }
    // One call with Z_FINISH has to reach the end of the stream; Z_OK or Z_BUF_ERROR means input
    // or output space ran out first. inflateEnd runs before the result is judged, so zlib's state
    // is freed on success and failure.
    const int rc = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_OK || rc == Z_BUF_ERROR)
        zur_log_error("[encoded_data] zlib decompression failed");
    else
        zur_log_error("[encoded_data] zlib error while decompressing");
    return false;
}

bool UnsnappyInto(const uint8_t* data, size_t size, void* output, size_t output_size)
{
    size_t length = 0;
    const char* in = reinterpret_cast<const char*>(data);
    // RawUncompress writes the length the stream claims: check it first.
    if (!snappy::GetUncompressedLength(in, size, &length) || length > output_size ||
        !snappy::RawUncompress(in, size, static_cast<char*>(output))) {
        zur_log_error("[encoded_data] snappy decompression failed");
        return false;
    }
    return true;
}

} // namespace

// The strings are capped at the same maxima that WriteSourceStrings passes on. An id of 5 and a
// tag of 3 characters give 32; a null source gives 24, the same as two empty strings.
size_t zur_zurp_header_size(const zur_source_t* source)
{
    if (!source) return 24;
    return 24 + strnlen(source->id, ZUR_ZURP_MAX_ID_LEN) + strnlen(source->tag, ZUR_ZURP_MAX_TAG_LEN);
}

size_t zur_zurp_data_page_header_size(const char* id, const char* tag)
{
    return 24 + (id ? strlen(id) : 0) + (tag ? strlen(tag) : 0);
}

// An empty or null text still writes its zero length byte and returns 1, which keeps 0 free to
// mean failure. Longer text is cut without an error: "abcdef" with a maximum of 4 writes the byte
// 4 and "abcd", and returns 5.
size_t zur_copy_as_pascal_string_info_buffer(const char* text, size_t max_length, void* output,
                                             size_t output_size)
{
    const size_t length = PascalLength(text, max_length);
    if (!output || output_size < length + 1) {
        zur_log_error("[%s] buffer of %lu bytes is too small to accommodate string of %lu bytes",
                      "zur_copy_as_pascal_string_info_buffer", (unsigned long)output_size,
                      (unsigned long)length);
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(output);
    out[0] = static_cast<uint8_t>(length);
    if (length) memcpy(out + 1, text, length);
    return length + 1;
}

size_t zur_copy_zurp_header_into_buffer(const zur_data_page_t* page, zur_data_page_encoding_type_t encoding,
                                        uint64_t encoded_size, void* output, size_t output_size)
{
    if (!page || !output) return 0;
    zur_source_t source{};
    memcpy(source.id, page->source_id, sizeof(source.id));
    memcpy(source.tag, page->source_tag, sizeof(source.tag));
    const size_t h = zur_zurp_header_size(&source);
    if (output_size < h) {
        zur_log_error("[%s] buffer of %lu bytes is too small to accommodate ZURP header of %lu bytes",
                      "zur_copy_zurp_header_into_buffer", (unsigned long)output_size, (unsigned long)h);
        return 0;
    }
    // The header keeps this size in 32 bits; a larger one is refused, as the cast would cut it and
    // payload() would compute a wrong end.
    if (encoded_size > UINT32_MAX) {
        zur_log_error("[%s] encoded stream size of %lu bytes is too large",
                      "zur_copy_zurp_header_into_buffer", (unsigned long)encoded_size);
        return 0;
    }
    zur_zurp_header_t fixed{};
    fixed.header_size = static_cast<uint8_t>(h);
    fixed.encoding = encoding;
    fixed.encoded_size = static_cast<uint32_t>(encoded_size);
    fixed.first_timestamp = page->first_timestamp;
    fixed.last_timestamp = page->last_timestamp;
    uint8_t* out = static_cast<uint8_t*>(output);
    memcpy(out, &fixed, sizeof(fixed));
    if (WriteSourceStrings(&source, out + sizeof(fixed), output_size - sizeof(fixed)) == 0) return 0;
    return h;
}

size_t zur_embed_zurp_header_into_buffer(const void* header_template, const zur_source_t* source,
                                         void* output, size_t output_size)
{
    if (!header_template || !source || !output) return 0;
    const size_t h = zur_zurp_header_size(source);
    if (output_size < h) {
        zur_log_error("[%s] buffer of %lu bytes is too small to accommodate ZURP header of %lu bytes",
                      "zur_embed_zurp_header_into_buffer", (unsigned long)output_size, (unsigned long)h);
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(output);
    // memmove allows the template to be the header already in output. The other fixed fields stay
    // as in the template; the first byte, the header size, is replaced because the new strings may
    // have other lengths. Readers look for the payload at that size, so it has to start there.
    memmove(out, header_template, ZUR_ZURP_FIXED_HEADER_SIZE);
    out[0] = static_cast<uint8_t>(h);
    if (WriteSourceStrings(source, out + ZUR_ZURP_FIXED_HEADER_SIZE,
                           output_size - ZUR_ZURP_FIXED_HEADER_SIZE) == 0)
        return 0;
    return h;
}

bool zur_zurp_get_source(const void* header, size_t available, zur_source_t* out_source)
{
    if (!out_source) return false;
    // Cleared first, so a rejected header yields an empty source and shorter strings are followed
    // by zeros.
    memset(out_source, 0, sizeof(*out_source));
    ZurpHeaderView view(header, available, "zur_zurp_get_source");
    if (!view.valid()) return false;
    memcpy(out_source->id, view.id(),
           view.id_len() < ZUR_ZURP_MAX_ID_LEN ? view.id_len() : ZUR_ZURP_MAX_ID_LEN);
    memcpy(out_source->tag, view.tag(),
           view.tag_len() < ZUR_ZURP_MAX_TAG_LEN ? view.tag_len() : ZUR_ZURP_MAX_TAG_LEN);
    return true;
}

// 0 stands for a bad stream, an unsupported encoding and empty content alike; the uncompress
// functions below treat each as failure.
uint64_t zur_get_uncompressed_data_size(zur_data_page_encoding_type_t encoding, const void* payload,
                                        size_t payload_size)
{
    const uint8_t* data = static_cast<const uint8_t*>(payload);
    if (encoding == ZUR_DATA_PAGE_ENCODING_GZIP) {
        if (!data || payload_size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
            zur_log_error("[encoded_data] Error: stream is not gzip compressed data");
            return 0;
        }
        if (payload_size < 4) {
            zur_log_error("[encoded_data] Error: Compressed data is too small");
            return 0;
        }
        // gzip ends with the uncompressed length as four little-endian bytes: 00 10 00 00 reads as
        // 4096.
        const uint8_t* t = data + payload_size - 4;
        const uint64_t size =
            uint64_t(t[0]) | uint64_t(t[1]) << 8 | uint64_t(t[2]) << 16 | uint64_t(t[3]) << 24;
        return SizeWithinBounds(size, payload_size, kMaxGzipRatio) ? size : 0;
    }
    if (encoding == ZUR_DATA_PAGE_ENCODING_SNAPPY) {
        size_t size = 0;
        if (!data || !snappy::GetUncompressedLength(reinterpret_cast<const char*>(data), payload_size, &size))
            return 0;
        return SizeWithinBounds(size, payload_size, kMaxSnappyRatio) ? size : 0;
    }
    return 0;
}

bool zur_uncompress_data(zur_data_page_encoding_type_t encoding, const void* payload, size_t payload_size,
                         void* output, size_t output_size)
{
    const uint8_t* data = static_cast<const uint8_t*>(payload);
    if (!data || !output) return false;
    if (encoding == ZUR_DATA_PAGE_ENCODING_GZIP) return GunzipInto(data, payload_size, output, output_size);
    if (encoding == ZUR_DATA_PAGE_ENCODING_SNAPPY)
        return UnsnappyInto(data, payload_size, output, output_size);
    return false;
}

uint64_t zur_zurp_uncompressed_data_size(const void* header, size_t available)
{
    ZurpHeaderView view(header, available, "zur_zurp_uncompressed_data_size");
    if (!view.valid()) return 0;
    const uint8_t* payload = view.payload("zur_zurp_uncompressed_data_size");
    if (!payload) return 0;
    return zur_get_uncompressed_data_size(view.fixed().encoding, payload, view.fixed().encoded_size);
}

bool zur_zurp_uncompress(const void* header, size_t available, void* output, size_t output_size)
{
    ZurpHeaderView view(header, available, "zur_zurp_uncompress");
    if (!view.valid()) return false;
    const uint8_t* payload = view.payload("zur_zurp_uncompress");
    if (!payload) return false;
    const uint64_t size =
        zur_get_uncompressed_data_size(view.fixed().encoding, payload, view.fixed().encoded_size);
    // The output size must match exactly, so take it from zur_zurp_uncompressed_data_size with the
    // same header.
    if (size == 0 || output_size != size) {
        zur_log_error("invalid buffer size to uncompress zurp data");
        return false;
    }
    return zur_uncompress_data(view.fixed().encoding, payload, view.fixed().encoded_size, output,
                               output_size);
}

// The caller owns the buffer and releases it with free. Test the pointer, not the size: when
// decompression fails, the size already stored stays nonzero.
void* zur_zurp_uncompress_data(const void* header, size_t available, uint64_t* uncompressed_size)
{
    if (!uncompressed_size) {
        zur_log_error("'uncompressed_size' must be allocated");
        return nullptr;
    }
    *uncompressed_size = zur_zurp_uncompressed_data_size(header, available);
    if (*uncompressed_size == 0) return nullptr;
    void* buffer = malloc(*uncompressed_size);
    if (!buffer) {
        zur_log_error("Failed to allocate data block of size %lu: %s", (unsigned long)*uncompressed_size,
                      strerror(errno));
        return nullptr;
    }
    if (!zur_zurp_uncompress(header, available, buffer, *uncompressed_size)) {
        free(buffer);
        return nullptr;
    }
    return buffer;
}
