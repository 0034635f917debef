/*
 * Pins down the 256-byte data file header: the bytes it is created with, which changes make it
 * invalid and what is then logged, how schema ids turn into text, and the exact printed forms.
 * Tests that need a header create their own and own it through HeaderPtr, so a change made in one
 * cannot reach another. The status texts of the type system are checked here as well.
 */
#include "data/zur_data_file_header.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "../common/captured_log.h"
#include "data/zur_magic.h"

namespace {

using zur::test::CapturedLog;

// Headers come from zur_create_data_file_header, so they go back through the library's matching
// destroy function instead of delete.
struct HeaderDeleter {
    void operator()(zur_data_file_header_t* h) const { zur_destroy_data_file_header(h); }
};
using HeaderPtr = std::unique_ptr<zur_data_file_header_t, HeaderDeleter>;

// Runs a print function against an in-memory stream and returns what it wrote. The untyped value
// pointer lets one helper serve both header kinds; each caller passes a captureless lambda that
// casts back to the real type.
std::string Printed(void (*print)(FILE*, const void*), const void* value)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    print(stream, value);
    // The buffer and size of open_memstream are only dependable after a flush or close, so the
    // close has to come before the text is built. The buffer is then ours to free.
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(DataFileHeaderTest, CreatedHeaderIsStampedAndZeroed)
{
    HeaderPtr h(zur_create_data_file_header());
    ASSERT_TRUE(h);
    const auto* bytes = reinterpret_cast<const uint8_t*>(h.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "ZURF");
    // The closing magic takes the last four bytes, 252 to 255, in lower case.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 252, 4), "zurf");
    // Major and minor version sit in separate bytes, 1 then 7. Read as a little-endian 32-bit
    // number they give 7 * 256 + 1 = 0x0701, the value compared below.
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], 7);
    EXPECT_EQ(h->version, 0x00000701u);
    EXPECT_EQ(h->file_size, 256u);
    EXPECT_EQ(h->byte_order, 0);
    // Stops just before the closing magic. Since everything from 16 on must be zero, the nonzero
    // file size has to lie in the first 16 bytes.
    for (size_t i = 16; i < 252; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_TRUE(zur_data_file_header_is_valid(h.get()));

    char magic[4];
    // The array has no terminating null, hence the explicit length of 4 when the string is built.
    zur_magic_value_fill_lower(magic, 'S');
    EXPECT_EQ(std::string(magic, 4), "zurs");
}

TEST(DataFileHeaderTest, ValidityChecksMagicVersionAndSize)
{
    // A null message means that the check must log nothing; otherwise the text is the required
    // start of the single logged message.
    struct Case {
        const char* name;
        void (*change)(zur_data_file_header_t*);
        bool valid;
        const char* message;
    };
    // Versions are written with the major number in the lowest byte, so 0x00090701 reads as 1.7.9.
    // The rows accept major 1 with minor 0 or 7 and ignore a higher patch number, while minor 8
    // and majors 0 and 2 are refused. A wrong closing magic does not make a header invalid.
    const Case cases[] = {
        {"1.7.0", [](zur_data_file_header_t*) {}, true, nullptr},
        {"1.0.0", [](zur_data_file_header_t* h) { h->version = 1; }, true, nullptr},
        {"1.7.9", [](zur_data_file_header_t* h) { h->version = 0x00090701; }, true, nullptr},
        {"1.8.0", [](zur_data_file_header_t* h) { h->version = 0x0801; }, false,
         "Version of data page 1.8.0 is incompatible"},
        {"0.7.0", [](zur_data_file_header_t* h) { h->version = 0x0700; }, false,
         "Version of data page 0.7.0 is incompatible"},
        {"2.7.0", [](zur_data_file_header_t* h) { h->version = 0x0702; }, false,
         "Version of data page 2.7.0 is incompatible"},
        {"size 255", [](zur_data_file_header_t* h) { h->file_size = 255; }, false,
         "Wrong data file size 255 is less then file header size 256"},
        {"size 256", [](zur_data_file_header_t* h) { h->file_size = 256; }, true, nullptr},
        {"magic ZURD", [](zur_data_file_header_t* h) { zur_magic_value_fill(h->magic, 'D'); }, false,
         "Wrong data page magic number."},
        {"magic zurf", [](zur_data_file_header_t* h) { zur_magic_value_fill_lower(h->magic, 'F'); }, false,
         "Wrong data page magic number."},
        {"end magic wrong", [](zur_data_file_header_t* h) { zur_magic_value_fill(h->magic_end, 'X'); }, true,
         nullptr},
    };
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of the previous row must not count towards this one, as the number of messages
        // is compared too.
        CapturedLog::clear();
        HeaderPtr h(zur_create_data_file_header());
        c.change(h.get());
        EXPECT_EQ(zur_data_file_header_is_valid(h.get()), c.valid);
        const auto texts = CapturedLog::snapshot();
        if (c.message) {
            ASSERT_EQ(texts.size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the rest of the message may vary.
            EXPECT_EQ(texts[0].rfind(c.message, 0), 0u) << texts[0];
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST(DataFileHeaderTest, SchemaIdTexts)
{
    HeaderPtr h(zur_create_data_file_header());
    // Marks the last byte of the last of the seven ids, so a wrong index or a text cut short would
    // show up below.
    h->event_schema_ids[6][15] = 0xfe;
    // Index 7 is one past the end and gives null, not a text.
    EXPECT_EQ(zur_data_file_header_get_schema_id_str(h.get(), 7), nullptr);
    // The returned text belongs to the caller and is released with free.
    char* zero = zur_data_file_header_get_schema_id_str(h.get(), 0);
    EXPECT_STREQ(zero, "00000000000000000000000000000000");
    free(zero);
    char* last = zur_data_file_header_get_schema_id_str(h.get(), 6);
    EXPECT_STREQ(last, "000000000000000000000000000000fe");
    free(last);
}

TEST(DataFileHeaderTest, PrintedForms)
{
    HeaderPtr h(zur_create_data_file_header());
    std::strcpy(h->source_id, "host1");
    std::strcpy(h->source_tag, "nic");
    // One header and one block: 256 + 4096 = 4352.
    h->file_size = 4352;
    h->first_timestamp = 10;
    h->last_timestamp = 20;
    h->block_size = 4096;
    // Ids print in memory order, first byte first, so this one appears as 01 followed by fifteen
    // zero bytes.
    h->counters_schema_id[0] = 0x01;
    const std::string zeros(32, '0');
    EXPECT_EQ(Printed(
                  [](FILE* s, const void* v) {
                      zur_data_file_header_print(s, static_cast<const zur_data_file_header_t*>(v));
                  },
                  h.get()),
              "Data file header\n"
              " magic number         = ZURF\n"
              " version              = 1.7.0\n"
              " file size            = 4352\n"
              " source id            = host1\n"
              " source tag           = nic\n"
              " first timestamp      = 10\n"
              " last timestamp       = 20\n"
              " data block size      = 4096\n"
              " counters schema id   = 01000000000000000000000000000000\n"
              " schema id[0]         = " +
                  zeros + "\n schema id[1]         = " + zeros + "\n schema id[2]         = " + zeros +
                  "\n schema id[3]         = " + zeros + "\n schema id[4]         = " + zeros +
                  "\n schema id[5]         = " + zeros + "\n schema id[6]         = " + zeros +
                  "\n byte order           = 0 (LE)\n"
                  " end magic number     = zurf\n");

    zur_event_header_t event = {};
    zur_magic_value_fill(event.magic, 'E');
    event.schema_index = 2;
    // Too large for one byte: cut to eight bits, 300 would print as 44.
    event.type_index = 300;
    event.num_events = 9;
    EXPECT_EQ(
        Printed([](FILE* s,
                   const void* v) { zur_event_header_print(s, static_cast<const zur_event_header_t*>(v)); },
                &event),
        "Event header\n magic number         = ZURE\n schema index         = 2\n"
        " type index           = 300\n number of events     = 9\n");

    // The layout printer takes no stream and writes to standard output, so Printed cannot be used
    // for it.
    testing::internal::CaptureStdout();
    zur_data_file_header_print_struct_layout();
    fflush(stdout);
    const std::string layout = testing::internal::GetCapturedStdout();
    EXPECT_EQ(layout.substr(0, layout.find('\n') + 1), "Field                       Offset    Size\n");
    // Seven ids of 16 bytes make 112, so the array ends at 244.
    EXPECT_NE(layout.find(" event_schema_ids           132       112\n"), std::string::npos) << layout;
    EXPECT_NE(layout.find(" magic_end                  252       4\n"), std::string::npos) << layout;
}

TEST(DataFileHeaderTest, TypeSystemStatusTexts)
{
    EXPECT_STREQ(zur_ts_error_string(0), "No error");
    EXPECT_STREQ(zur_ts_error_string(6), "Schema is frozen (published); mutation refused");
    // Codes without a text, such as the gap at 5, give null, so a caller has to check before
    // printing the result.
    EXPECT_EQ(zur_ts_error_string(5), nullptr);
    EXPECT_EQ(zur_ts_error_string(7), nullptr);
}

} // namespace
