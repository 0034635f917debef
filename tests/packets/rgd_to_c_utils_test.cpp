// The bit-packing runtime: worked examples, a property test against a
// one-bit-at-a-time reference, array addresses, raw dumps and lookups.
#include "packets/rgd_to_c_utils.h"

#include <gtest/gtest.h>

#include "packets/layout_text.h"

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using zur::test::CaptureStream;

// Checks the bit-level push and pop functions that move fields between integers and byte buffers,
// along with address calculation, raw printing and description lookups. RefBit and RefSet form a
// deliberately simple reference that handles one bit per call and shares no code with the
// functions under test. Both count bits from the top of byte 0, so bit 12 is mask 0x08 of byte 1.
// The exhaustive test builds its expected buffer with RefSet and reads the result back with
// RefBit.
bool RefBit(const Bytes& b, uint32_t o)
{
    return (b[o / 8] >> (7 - o % 8)) & 1;
}

void RefSet(Bytes& b, uint32_t o, bool v)
{
    uint8_t m = uint8_t(1u << (7 - o % 8));
    // Either sets or clears the one masked bit and keeps the other seven. The casts bring the int
    // results of | and & back to a byte.
    b[o / 8] = v ? uint8_t(b[o / 8] | m) : uint8_t(b[o / 8] & ~m);
}

TEST(BitRuntime, WorkedExamples)
{
    struct Case {
        Bytes before;
        Bytes after;
    };
    // 0x2D is 101101. Starting at bit 12, its first four bits (1011) fill the low nibble of byte 1
    // and the last two (01) the top of byte 2, giving 0B 40. Over ones the result is FB 7F, so the
    // neighbouring bits survive and zeros are really written.
    for (const Case& c :
         {Case{{0, 0, 0}, {0x00, 0x0B, 0x40}}, Case{{0xFF, 0xFF, 0xFF}, {0xFF, 0xFB, 0x7F}}}) {
        Bytes b = c.before;
        rgd2c_push_bits_to_buff(b.data(), 12, 6, 0x2D);
        EXPECT_EQ(b, c.after);
        EXPECT_EQ(rgd2c_pop_bits_from_buff(b.data(), 12, 6), 0x2Du);
    }
    // The two byte orders differ in which end of the value goes first. Little-endian stores the
    // low byte BC and then the remaining four bits at the top of the next byte (A0); big-endian
    // stores AB C0.
    Bytes le(2, 0), be(2, 0);
    rgd2c_push_bits_to_buff_le(le.data(), 0, 12, 0xABC);
    rgd2c_push_bits_to_buff(be.data(), 0, 12, 0xABC);
    EXPECT_EQ(le, (Bytes{0xBC, 0xA0}));
    EXPECT_EQ(be, (Bytes{0xAB, 0xC0}));
    EXPECT_EQ(rgd2c_pop_bits_from_buff_le(le.data(), 0, 12), 0xABCu);

    Bytes w(3, 0);
    rgd2c_push_bits_to_buff_le(w.data(), 8, 16, 0x1234);
    EXPECT_EQ(w, (Bytes{0x00, 0x34, 0x12}));
    EXPECT_EQ(rgd2c_pop_bits_from_buff_le(w.data(), 8, 16), 0x1234u);

    Bytes f(4, 0);
    rgd2c_push_bits_to_buff(f.data(), 8, 24, 0xFFABCDEF); // wider than the field: low bits only
    EXPECT_EQ(f, (Bytes{0x00, 0xAB, 0xCD, 0xEF}));
    // A width of zero is valid and reads as zero.
    EXPECT_EQ(rgd2c_pop_bits_from_buff(f.data(), 0, 0), 0u);
}

TEST(BitRuntime, WholeIntegersIgnoreTheLowOffsetBits)
{
    Bytes b(12, 0xEE);
    // The offset is in bits but the size is in bytes. Offset 37 falls inside byte 4, and its low
    // three bits are dropped, so the value starts at byte 4 as it would for 32.
    rgd2c_push_integer_to_buff(b.data(), 32 + 5, 8, 0x0102030405060708ull);
    EXPECT_EQ(b, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rgd2c_pop_integer_from_buff(b.data(), 32, 8), 0x0102030405060708ull);
    EXPECT_EQ(rgd2c_pop_integer_from_buff(b.data(), 32, 4), 0x01020304ull);
    rgd2c_push_integer_to_buff_le(b.data(), 0, 4, 0x11223344);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(b[3], 0x11);
    EXPECT_EQ(rgd2c_pop_integer_from_buff_le(b.data(), 0, 4), 0x11223344ull);
}

// Every field of 1 to 32 bits at offsets 0 to 95 over 00 and FF prefills:
// the value reads back masked and no other bit changes.
TEST(BitRuntime, MatchesOneBitAtATimeReference)
{
    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(41);
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        for (uint32_t width = 1; width <= 32; ++width) {
            for (uint32_t offset = 0; offset < 96; ++offset) {
                uint32_t value = rng();
                // The furthest field starts at bit 95 and is 32 bits wide, ending at bit 126, so
                // 16 bytes always suffice.
                Bytes got(16, fill), want(16, fill);
                rgd2c_push_bits_to_buff(got.data(), offset, width, value);
                for (uint32_t k = 0; k < width; ++k) {
                    // Takes the value from its highest bit down, so k = 0 lands at the field's
                    // first bit.
                    RefSet(want, offset + k, (value >> (width - 1 - k)) & 1);
                }
                ASSERT_EQ(got, want) << "width " << width << " offset " << offset;
                // Width 32 needs its own case because shifting a 32-bit one by 32 is undefined.
                uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
                ASSERT_EQ(rgd2c_pop_bits_from_buff(got.data(), offset, width), value & mask);
                uint32_t ref = 0;
                for (uint32_t k = 0; k < width; ++k) {
                    ref = (ref << 1) | RefBit(got, offset + k);
                }
                ASSERT_EQ(ref, value & mask);
            }
        }
    }
}

TEST(BitRuntime, ArrayElementAddresses)
{
    for (int i = 0; i < 6; ++i) {
        // Starts are given in word notation, where bit 0 is a word's lowest. An 8-bit element at
        // 24 is the word's top byte, so it maps to image bit 0.
        EXPECT_EQ(rgd2c_calc_array_field_address(24, 8, i, 960, 1), uint32_t(8 * i)) << i;
    }
    const uint32_t want[] = {80, 96, 112, 128};
    for (int i = 0; i < 4; ++i) {
        // A 16-bit element at 64 fills the low half of word 2, so it starts at image bit 64 + 32 -
        // 16 = 80. Later elements follow 16 bits apart.
        EXPECT_EQ(rgd2c_calc_array_field_address(64, 16, i, 384, 1), want[i]) << i;
    }
    EXPECT_EQ(rgd2c_calc_array_field_address(64, 64, 3, 1024, 1), 64u + 192u);
    // The generic calls take the word notation: 8 bits whose lowest bit is
    // bit 0 of word 1 are image bits 56 to 63.
    Bytes b(8, 0);
    rgd2c_push_to_buf(b.data(), 32, 8, 0x5A);
    EXPECT_EQ(b[7], 0x5A);
    EXPECT_EQ(rgd2c_pop_from_buf(b.data(), 32, 8), 0x5Au);
}

TEST(BitRuntime, PrintsRawBytesAndIndentation)
{
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    // A newline comes first, then rows of four bytes labelled with their offset. The last row may
    // be shorter, and a length of zero leaves just the newline.
    EXPECT_EQ(CaptureStream([&](FILE* f) { rgd2c_print_raw(f, six, 6); }),
              "\n0x00000000:  0x01 0x02 0x03 0x04\n0x00000004:  0x05 0x06\n");
    EXPECT_EQ(CaptureStream([&](FILE* f) { rgd2c_print_raw(f, six, 0); }), "\n");
    EXPECT_EQ(CaptureStream([](FILE* f) { rgd2c_add_indentation(f, 0); }), "");
    EXPECT_EQ(CaptureStream([](FILE* f) { rgd2c_add_indentation(f, 3); }), "\t\t\t");
}

TEST(BitRuntime, DescriptionLookups)
{
    static const rgd2c_enum enums[] = {{1, "one"}, {2, "two"}};
    static const rgd2c_attr attrs[] = {{"access", "RW"}};
    // "plain" pairs null enum and attribute pointers with zero counts, so the lookups below must
    // respect the counts.
    static const rgd2c_field fields[] = {{"plain", 0, 8, 0, nullptr, 0, nullptr},
                                         {"named", 8, 8, 2, enums, 1, attrs}};
    static const rgd2c_node nodes[] = {{"node", 2, 0, 1, attrs, 2, fields}};
    const rgd2c_db db{1, nodes};
    const rgd2c_db empty{0, nullptr};

    ASSERT_EQ(rgd2c_db_find_node(&db, "node"), &nodes[0]);
    EXPECT_EQ(rgd2c_db_find_node(&db, "other"), nullptr);
    EXPECT_EQ(rgd2c_db_find_node(&empty, "node"), nullptr);
    EXPECT_EQ(rgd2c_db_find_field(&nodes[0], "named"), &fields[1]);
    EXPECT_EQ(rgd2c_db_find_field(&nodes[0], "none"), nullptr);
    EXPECT_STREQ(rgd2c_db_get_node_attr(&nodes[0], "access"), "RW");
    EXPECT_EQ(rgd2c_db_get_node_attr(&nodes[0], "size"), nullptr);
    EXPECT_EQ(rgd2c_db_get_field_attr(&fields[0], "access"), nullptr);
    EXPECT_STREQ(rgd2c_db_get_field_enum_name(&fields[1], 2), "two");
    // Misses are reported differently: node, field and attribute lookups return null, enum names
    // fall back to this text, and enum values return -1. A real enum value of -1 could not be told
    // from a miss.
    EXPECT_STREQ(rgd2c_db_get_field_enum_name(&fields[0], 2), "Unknown Enum Value");
    EXPECT_EQ(rgd2c_db_get_field_enum_val(&fields[1], "one"), 1);
    EXPECT_EQ(rgd2c_db_get_field_enum_val(&fields[1], "three"), -1);
}

} // namespace
