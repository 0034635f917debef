// The record printing and key checking helpers.

#include "exporters/zur_fb_debug.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "common/captured_log.h"

namespace zur::test {
namespace {

// The stream must be closed before text and size are used, since open_memstream brings them up to
// date only on a flush or close. The buffer it allocated is then the caller's to free.
std::string Printed(const zur_msgpack_sbuffer& buffer)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print_sbuf(out, &buffer);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Adds a destructor to the C buffer, so the packed bytes are released on every way out of a test.
struct Buffer : zur_msgpack_sbuffer {
    ~Buffer() { zur_msgpack_sbuffer_destroy(this); }
};

TEST(FbDebugTest, PrintsEachRecordAndStopsAtANonArray)
{
    Buffer buffer;
    zur::exporter::MsgpackPacker p(&buffer);
    p.PackArray(2);
    p.PackDouble(1.5);
    p.PackMap(3);
    p.PackStr("a");
    p.PackInt(-3);
    p.PackStr("b");
    p.PackArray(2);
    p.PackBool(true);
    p.PackNil();
    p.PackStr("c");
    p.PackFloat(0.25f);
    // The second record has an integer time and a string in place of the map; both print as they
    // are.
    p.PackArray(2);
    p.PackUint(300);
    p.PackStr("x");
    EXPECT_EQ(Printed(buffer), "[Timestamp] = 1.5\n[Data] = [{\"a\": -3, \"b\": [true, null], \"c\": 0.25}]\n"
                               "[Timestamp] = 300\n[Data] = [\"x\"]\n\n\n");

    CapturedLog::install();
    p.PackStr("not a record");
    // The two records ahead of the stray string still print. The two closing newlines of a
    // complete walk are missing, because this one stops early.
    EXPECT_EQ(Printed(buffer), "[Timestamp] = 1.5\n[Data] = [{\"a\": -3, \"b\": [true, null], \"c\": 0.25}]\n"
                               "[Timestamp] = 300\n[Data] = [\"x\"]\n");
    EXPECT_FALSE(CapturedLog::matching("Msgpack data expected to be an array, cannot unpack data").empty());
    // A truncated record is refused the same way, without reading past it.
    Buffer cut;
    // Only the header of a two-element array, with neither element behind it.
    zur::exporter::MsgpackPacker(&cut).PackArray(2);
    EXPECT_EQ(Printed(cut), "");
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST(FbDebugTest, NamesAndKeys)
{
    struct Case {
        const char* name;
        bool corrupted;
    };
    // Letters, digits, underscore and dot pass, and so does an empty name; a blank, a hyphen and
    // bytes outside ASCII do not.
    const Case cases[] = {{"port_rcv_data", false}, {"a.b_9", false}, {"", false},
                          {"with space", true},     {"x-y", true},    {"\xc3\xa9", true}};
    for (const auto& c : cases)
        EXPECT_EQ(is_name_corrupted(c.name, strlen(c.name)), c.corrupted) << c.name;

    Buffer buffer;
    zur::exporter::MsgpackPacker p(&buffer);
    p.PackArray(2);
    p.PackDouble(1.0);
    p.PackMap(1);
    p.PackStr("good_key");
    p.PackStr("any value at all");
    const char* at = buffer.data;
    EXPECT_TRUE(check_msgpack_keys(stderr, false, &at, buffer.data + buffer.size));
    // The check moves the caller's pointer past the record it has read.
    EXPECT_EQ(at, buffer.data + buffer.size);
    at = buffer.data;
    // One byte less cuts the final string, so a value must fit as well, although it is the keys
    // that are checked.
    EXPECT_FALSE(check_msgpack_keys(stderr, false, &at, buffer.data + buffer.size - 1));
}

} // namespace
} // namespace zur::test
