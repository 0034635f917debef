/*
 * Checks how adapter entries in a fixture's sysfs tree become fixed-width GUID records, and how
 * those records turn into a digest, a JSON text and a plain dump. The tests add adapters under a
 * root of their own, fill a zeroed array from it and pass that array, or records picked from it,
 * to the consumers. A record with an empty name is an unused slot: the digest and the JSON end at
 * the first one, while the dump skips it and goes on. A field filled to its width has no
 * terminator, so the tests compare fields by width.
 */
#include "device/zur_hca_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_md5.h"
#include "device_fixture.h"

namespace {

using zur::test::CapturedLog;
using zur::test::FixtureRoot;

// Puts the four prefix groups in front of a GUID's four groups. The result has 39 characters, 20
// of prefix and 19 of GUID, and the expected port values below keep just the 16 hex digits of the
// GUID part.
std::string gid(const std::string& guid_groups)
{
    return "fe80:0000:0000:0000:" + guid_groups;
}

// strnlen stops at the first zero byte or at width, so a name that fills all 20 bytes is not read
// on into the GUID stored right behind it.
std::string field(const char* bytes, size_t width)
{
    return std::string(bytes, strnlen(bytes, width));
}

// Expects 16 digest bytes and returns 32 lower-case digits, high half first: 0xd4 becomes "d4".
// That is the form Python's hexdigest prints, which lets the two be compared as text. The bytes
// must be unsigned, or the shift could give a negative index.
std::string hex(const unsigned char* digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

// Covers GIDs, GUIDs, short text and text that is too long. The last case fits a choice by
// position: after 20 skipped characters, taking four of each five picks indexes 20-23 and 25-28
// from the f's and 30-33 and 35-38 from the e's, eight of each.
TEST(CompressGuid, KeepsTheHexDigitsOfGuidsAndGids)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {gid("0002:c903:00f1:2345") + "\n", "0002c90300f12345"}, // GID: prefix skipped
        {"0002:c903:00f1:2340\n", "0002c90300f12340"},           // GUID with line end
        {"0002:c903:00f1:2340", "0002c90300f12340"},             // without line end
        {"abcd", "abcd"},
        {"", ""},
        // Longer than any sysfs text: still at most 16 characters.
        {std::string(30, 'f') + std::string(30, 'e'), "ffffffffeeeeeeee"},
    };
    for (const auto& c : cases) {
        char out[17];
        // Zeroing all 17 bytes ends the result for std::string and makes the check of out[16]
        // meaningful: a seventeenth character written by the call would show there.
        memset(out, 0, sizeof out);
        // Success is expected for empty and short text too. The length is passed explicitly and
        // counts the line end where there is one.
        EXPECT_TRUE(compress_guid(out, c.text.data(), static_cast<int>(c.text.size())));
        EXPECT_EQ(std::string(out), c.expected) << c.text;
        EXPECT_EQ(out[16], 0) << c.text;
    }
}

// GoogleTest builds a new fixture object for each test, so host_ starts without adapters. The
// capture is installed before the test body because the tests count messages as well as results.
class HcaInfoTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override { zur_set_log_func(nullptr, -1); }

    // Adds the adapters out of text order, so the order of the records cannot come from the order
    // of creation. After a fill, index 0 holds the 21-character name, 1 holds brx4_0, 2 holds
    // brx4_1 and 5 holds dot.ted; the tests below pick records by these indexes. Only brx4_0 is
    // given a second port.
    void add_standard_host() const
    {
        // Text order: abc..., brx4_0, brx4_1, brx4_10, brx4_2, dot.ted
        host_.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", gid("0002:c903:00f1:2341"),
                          gid("0002:c903:00f1:2342"));
        host_.add_adapter("brx4_1", "0000:3b:00.1", "0002:c903:00f1:2350", gid("0002:c903:00f1:2351"));
        host_.add_adapter("brx4_10", "0000:5e:00.0", "0002:c903:00f1:2360", gid("0002:c903:00f1:2361"));
        host_.add_adapter("brx4_2", "0000:5e:00.1", "0002:c903:00f1:2370", gid("0002:c903:00f1:2371"));
        host_.add_adapter("abcdefghijklmnopqrstu", "0000:86:00.0", "0002:c903:00f1:2380",
                          gid("0002:c903:00f1:2381"));
        host_.add_adapter("dot.ted", "0000:af:00.0", "0002:c903:00f1:2390", gid("0002:c903:00f1:2391"));
    }

    FixtureRoot host_;
};

// Compares the filled array with what a separate Python reader finds in the same bytes, so a wrong
// offset, width or order shows up even if the C++ struct and the code that fills it agree with
// each other.
TEST_F(HcaInfoTest, FillsRecordsInTextOrderAtTheirOffsets)
{
    add_standard_host();
    // Eight slots for six adapters leave two zero records, which give the reader below an empty
    // record to stop at.
    std::vector<zur_hca_guids_t> records(8);
    memset(records.data(), 0, records.size() * sizeof(zur_hca_guids_t));
    EXPECT_EQ(zur_fill_hca_info_array(records.data(), 8), 0);

    // An independent reader of the raw bytes.
    const std::string bin = host_.path("/records.bin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(zur_hca_guids_t));
    const std::string script = host_.path("/check.py");
    // The '<' in the unpack format turns padding off, so the five fields must add up to exactly 84
    // bytes. The script hashes the records before the first empty one, here 6 * 84 = 504 bytes,
    // and its last output line must equal the digest computed in C++.
    host_.write("/check.py", R"PY(import struct, sys, hashlib
data = open(sys.argv[1], 'rb').read()
assert len(data) == 8 * 84
used = b''
for i in range(8):
    rec = data[i * 84:(i + 1) * 84]
    if rec[0] == 0:
        break
    used += rec
    name, node, image, p1, p2 = struct.unpack('<20s16s16s16s16s', rec)
    print(name.rstrip(b'\0').decode(), node.decode(), image.decode(), p1.decode(),
          p2.rstrip(b'\0').decode() or '-')
print(hashlib.md5(used).hexdigest())
)PY");
    const std::string out = zur::test::run_and_read("/usr/bin/python3 " + script + " " + bin);
    unsigned char digest[16];
    zur_hca_infos_md5(records.data(), 8, digest);
    EXPECT_EQ(out, "abcdefghijklmnopqrst 0002c90300f12380 0002c90300f12380 0002c90300f12381 -\n"
                   "brx4_0 0002c90300f12340 0002c90300f12340 0002c90300f12341 0002c90300f12342\n"
                   "brx4_1 0002c90300f12350 0002c90300f12350 0002c90300f12351 -\n"
                   "brx4_10 0002c90300f12360 0002c90300f12360 0002c90300f12361 -\n"
                   "brx4_2 0002c90300f12370 0002c90300f12370 0002c90300f12371 -\n"
                   "dot.ted 0002c90300f12390 0002c90300f12390 0002c90300f12391 -\n" +
                       hex(digest) + "\n");
    // The 21-character name is cut to 20 without a terminator, with a warning.
    EXPECT_EQ(memcmp(records[0].hca_name, "abcdefghijklmnopqrst", 20), 0);
    EXPECT_EQ(CapturedLog::count("HCA info: name abcdefghijklmnopqrstu does not fit 20 buffer"), 1u);
    // A single-port adapter: port 2 all zero and silent.
    EXPECT_EQ(std::string(records[2].port_2_guid, 16), std::string(16, '\0'));
    // The missing port 2 files of the single-port adapters must not be reported as read failures,
    // unlike the empty node_guid file in a later test.
    EXPECT_EQ(CapturedLog::count_prefix("HCA info: failed to read"), 0u);
}

// Seven adapters meet a capacity of six. The array has a seventh record that the call is not told
// about, so a write past the capacity would show there. zz_last sorts last and is the one dropped.
TEST_F(HcaInfoTest, MoreAdaptersThanSlotsFillsTheFirstInTextOrder)
{
    add_standard_host();
    host_.add_adapter("zz_last", "0000:d8:00.0", "0002:c903:00f1:23a0", gid("0002:c903:00f1:23a1"));
    zur_hca_guids_t records[7];
    memset(records, 0, sizeof records);
    zur_fill_hca_info_array(records, 6);
    EXPECT_EQ(CapturedLog::count("HCA info: 1 of 7 found HCAs will not fit array of 6 elements"), 1u);
    EXPECT_EQ(field(records[5].hca_name, 20), "dot.ted");
    EXPECT_EQ(records[6].hca_name[0], 0); // beyond the capacity: untouched
}

// One unreadable value costs its own field alone: port 1 of the same adapter is still filled. The
// message is matched by prefix because the text after the path is not fixed here.
TEST_F(HcaInfoTest, EmptyGuidFileIsAnErrorAndLeavesTheFieldZero)
{
    host_.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", gid("0002:c903:00f1:2341"));
    // Has to follow add_adapter, whose node_guid this empty content replaces.
    host_.write("/sys/class/infiniband/brx4_0/node_guid", "");
    zur_hca_guids_t records[2];
    memset(records, 0, sizeof records);
    zur_fill_hca_info_array(records, 2);
    EXPECT_EQ(std::string(records[0].node_guid, 16), std::string(16, '\0'));
    EXPECT_EQ(field(records[0].port_1_guid, 16), "0002c90300f12341");
    EXPECT_EQ(CapturedLog::count_prefix("HCA info: failed to read file " +
                                        host_.path("/sys/class/infiniband/brx4_0/node_guid") + ": "),
              1u);
}

// The message contains the search pattern with the fixture's root, which also shows that the
// search ran inside the fixture. Whole records can be compared with memcmp because the layout has
// no padding.
TEST_F(HcaInfoTest, HostWithoutAdaptersLeavesTheArrayAsZeroed)
{
    zur_hca_guids_t records[6];
    memset(records, 0, sizeof records);
    zur_fill_hca_info_array(records, 6);
    EXPECT_EQ(CapturedLog::count("HCA info: globing found no matches of '" + host_.root() +
                                 "/sys/class/infiniband/*'"),
              1u);
    const zur_hca_guids_t zero = {};
    for (const auto& r : records)
        EXPECT_EQ(memcmp(&r, &zero, sizeof zero), 0);
}

// A dot in an adapter name opens a nested object, so "dot.ted" becomes "ted" inside "dot". A
// second port that is all zero leaves its key out instead of giving an empty value.
TEST_F(HcaInfoTest, JsonNestsDottedNamesAndSkipsMissingPortTwo)
{
    add_standard_host();
    zur_hca_guids_t records[6];
    memset(records, 0, sizeof records);
    zur_fill_hca_info_array(records, 6);
    // Keep two adapters and the dotted one, then an empty record.
    zur_hca_guids_t some[4];
    // The fourth record stays zero and ends the list, although the count passed below is 4.
    memset(some, 0, sizeof some);
    some[0] = records[0];
    some[1] = records[1];
    some[2] = records[5];
    const uint64_t timestamp = 1700000000123456ull;
    char* text = nullptr;
    size_t length = 0;
    // On success the call hands out a text that must go back through zur_free_hca_infos_string
    // before the pointer is reused. The length leaves out the terminator.
    ASSERT_TRUE(zur_hca_infos_to_string(&timestamp, some, 4, &text, &length));
    const std::string json(text);
    EXPECT_EQ(length, json.size());
    EXPECT_EQ(json, R"({
    "timestamp": 1700000000123456,
    "abcdefghijklmnopqrst": {
        "node_guid": "0002c90300f12380",
        "system_image_guid": "0002c90300f12380",
        "port_1_guid": "0002c90300f12381"
    },
    "brx4_0": {
        "node_guid": "0002c90300f12340",
        "system_image_guid": "0002c90300f12340",
        "port_1_guid": "0002c90300f12341",
        "port_2_guid": "0002c90300f12342"
    },
    "dot": {
        "ted": {
            "node_guid": "0002c90300f12390",
            "system_image_guid": "0002c90300f12390",
            "port_1_guid": "0002c90300f12391"
        }
    }
})");
    zur_free_hca_infos_string(text);

    // No timestamp and an empty first record: an empty object.
    zur_hca_guids_t empty[2];
    memset(empty, 0, sizeof empty);
    // A valid record behind an empty one must not appear in the output, so the first empty record
    // ends the list and is not merely skipped.
    empty[1] = records[1];
    ASSERT_TRUE(zur_hca_infos_to_string(nullptr, empty, 2, &text, &length));
    EXPECT_STREQ(text, "{}");
    zur_free_hca_infos_string(text);
    ASSERT_TRUE(zur_hca_infos_to_string(&timestamp, empty, 2, &text, &length));
    EXPECT_STREQ(text, "{\n    \"timestamp\": 1700000000123456\n}");
    zur_free_hca_infos_string(text);
}

// The digest equals a plain MD5 over the raw bytes of the leading used records: for two records
// that is 2 * 84 = 168 bytes.
TEST_F(HcaInfoTest, DigestCoversLeadingRecordsOnly)
{
    add_standard_host();
    zur_hca_guids_t records[6];
    memset(records, 0, sizeof records);
    zur_fill_hca_info_array(records, 6);
    unsigned char digest[16];
    unsigned char expected[16];
    // The function returns the buffer it was given, which allows a call to be nested in another
    // expression, as the next line does with zur_MD5.
    EXPECT_EQ(zur_hca_infos_md5(records, 2, digest), digest);
    EXPECT_EQ(hex(digest), hex(zur_MD5(records, 2 * sizeof(zur_hca_guids_t), expected)));

    zur_hca_guids_t gap[3];
    memset(gap, 0, sizeof gap);
    // With an empty first record no bytes are hashed, so the result is the MD5 of empty input. The
    // same value comes back when a used record follows the gap and when the count is 0.
    zur_hca_infos_md5(gap, 3, digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    gap[1] = records[1]; // after the first empty record: not counted
    zur_hca_infos_md5(gap, 3, digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    zur_hca_infos_md5(records, 0, digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

// Record 1 stays empty between two used ones. The labels must jump from info[0] to info[2], since
// they give the position in the array and not a running number. Record 0 has a 20-byte name
// without terminator, so the dump has to stop at the field width or it would print on into
// node_guid.
TEST_F(HcaInfoTest, DumpSkipsEmptyRecordsAndKeepsIndexes)
{
    add_standard_host();
    zur_hca_guids_t filled[6];
    memset(filled, 0, sizeof filled);
    zur_fill_hca_info_array(filled, 6);
    zur_hca_guids_t records[3];
    memset(records, 0, sizeof records);
    records[0] = filled[0];
    records[2] = filled[2];
    char* buffer = nullptr;
    size_t size = 0;
    // The memory stream sets buffer and size when it is flushed or closed, so fclose must come
    // before the comparison. The buffer then belongs to the test, which releases it with free.
    FILE* stream = open_memstream(&buffer, &size);
    zur_dump_hca_info_array(stream, records, 3);
    fclose(stream);
    EXPECT_EQ(std::string(buffer, size), "info[0].hca_name          = abcdefghijklmnopqrst\n"
                                         "info[0].node_guid         = 0002c90300f12380\n"
                                         "info[0].system_image_guid = 0002c90300f12380\n"
                                         "info[0].port_1_guid       = 0002c90300f12381\n"
                                         "info[0].port_2_guid       = \n"
                                         "info[2].hca_name          = brx4_1\n"
                                         "info[2].node_guid         = 0002c90300f12350\n"
                                         "info[2].system_image_guid = 0002c90300f12350\n"
                                         "info[2].port_1_guid       = 0002c90300f12351\n"
                                         "info[2].port_2_guid       = \n");
    free(buffer);
}

} // namespace
