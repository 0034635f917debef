// Peer-link message builders, checked byte for byte by an independent
// decoder in Python.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "transport/zur_message.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MessagePtr = std::unique_ptr<zur_message_t, FreeDeleter>;

// Decodes length-prefixed messages with struct only; one line per message.
constexpr const char* kDecoder = R"PY(
import struct, sys
PAYLOAD = 0xF87A5
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos < len(data):
    (n,) = struct.unpack_from('<Q', data, pos); pos += 8
    m = data[pos:pos + n]; pos += n
    t, sid, length = struct.unpack_from('<H6xQI4x', m, 0)
    has = 27502 <= t <= 27521 and (PAYLOAD >> (t - 27502)) & 1
    wire = 24 + length if has else 24
    assert wire == len(m), (t, wire, len(m))
    p = m[24:]
    if t == 27509:
        v = struct.unpack_from('<6I', p)
        out = ' '.join('%d.%d.%d' % (x & 0xFF, (x >> 8) & 0xFF, x >> 16) for x in v)
    elif t in (27510, 27511):
        (cid,) = struct.unpack_from('<Q', p)
        text = p[8:]
        assert text[-1] == 0 and text.index(0) == len(text) - 1
        out = '%d %s' % (cid, text[:-1].decode())
    elif t == 27507:
        assert p[-1] == 0
        out = p[:-1].decode()
    elif t == 27517:
        kind, a, b = struct.unpack_from('<3I', p)
        assert 12 + a + b == length
        out = '%d %s %s' % (kind, p[12:12 + a].decode(), p[12 + a:12 + a + b].decode())
    else:
        out = 'len=%d' % length
    print('%d %d %d %s' % (t, sid, wire, out))
)PY";

std::string PackedVersion(uint32_t major, uint32_t minor, uint32_t patch)
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(MessageTest, BuildersMatchIndependentDecoder)
{
    const uint32_t own = zur_version();
    zur_message_handshake_versions_t versions{
        {own, 0x00000501u, 0x00000501u, 0x00000501u, 0x00000701u, 0x00010D01u}};
    json_value_t* json = zur::json::NewValue(zur::json::Document::parse(R"({"zur":{"a/b":1.5}})"));

    struct Case {
        MessagePtr message;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({MessagePtr(zur_message_handshake(&versions)),
                     "27509 0 48 " + PackedVersion(own & 0xFF, (own >> 8) & 0xFF, own >> 16) +
                         " 1.5.0 1.5.0 1.5.0 1.7.0 1.13.1"});
    cases.push_back({MessagePtr(zur_message_command_string(7, "get_configuration")),
                     "27510 0 50 7 get_configuration"}); // 24 + 17 + 9
    cases.push_back({MessagePtr(zur_message_command(9, json)), R"(27510 0 53 9 {"zur":{"a\/b":1.5}})"});
    cases.push_back(
        {MessagePtr(zur_cmd_msg_rsp_str(0xFFFFFFFFFFFFFFFFull, "")), "27511 0 33 18446744073709551615 "});
    cases.push_back({MessagePtr(zur_cmd_msg_rsp(3, json)), R"(27511 0 53 3 {"zur":{"a\/b":1.5}})"});
    cases.push_back({MessagePtr(zur_message_data_schema("{}")), "27507 0 27 {}"});
    cases.push_back(
        {MessagePtr(zur_message_file("h.metadata.json", "xyz", 3)), "27517 0 54 1 h.metadata.json xyz"});
    cases.push_back({MessagePtr(zur_message_header_only(ZUR_MESSAGE_PONG, 5)), "27501 0 24 len=5"});
    cases.push_back(
        {MessagePtr(zur_message_header_only(ZUR_MESSAGE_GET_REMOTE_PAGES, 77)), "27503 0 24 len=77"});
    json_value_free(json);

    zur::test::TempFile file("messages.bin");
    std::string bytes;
    std::string expected;
    for (const Case& c : cases) {
        ASSERT_NE(c.message, nullptr) << c.expected;
        const uint64_t size = zur_message_wire_size(c.message.get());
        bytes.append(reinterpret_cast<const char*>(&size), sizeof(size));
        bytes.append(reinterpret_cast<const char*>(c.message.get()), size);
        expected += c.expected + "\n";
    }
    file.write(bytes.data(), bytes.size());
    EXPECT_EQ(zur::test::RunPython(kDecoder, file.path()), expected);
}

TEST(MessageTest, TypeNamesAndPayloadTypes)
{
    EXPECT_STREQ(zur_message_type_to_string(27499), "Unknown type of ZUR message");
    EXPECT_STREQ(zur_message_type_to_string(27522), "Unknown type of ZUR message");
    EXPECT_STREQ(zur_message_type_to_string(27500), "ZUR_MESSAGE_PING");
    EXPECT_STREQ(zur_message_type_to_string(0x10000u + 27515), "ZUR_SHUTDOWN"); // only the low 16 bits
    EXPECT_STREQ(zur_message_type_to_string(27521), "ZUR_MESSAGE_DEVICE_PROBE_RESULT");

    const std::vector<uint32_t> payload = {27502, 27504, 27507, 27509, 27510, 27511,
                                           27512, 27517, 27518, 27519, 27520, 27521};
    for (uint32_t type = 27490; type < 27530; ++type) {
        const bool expected = std::find(payload.begin(), payload.end(), type) != payload.end();
        EXPECT_EQ(zur_message_type_has_payload(type), expected) << type;
    }
}

TEST(MessageTest, ReceivedBlocksAreCheckedAgainstTheirSize)
{
    MessagePtr command(zur_message_command_string(1, "abc"));
    const size_t wire = zur_message_wire_size(command.get());
    EXPECT_EQ(zur_message_check_received(command.get(), wire), 0);
    EXPECT_EQ(zur_message_check_received(command.get(), wire - 1), 4);
    EXPECT_EQ(zur_message_check_received(command.get(), 23), 4);

    uint64_t id = 0;
    EXPECT_STREQ(zur_message_command_text(command.get(), &id), "abc");
    EXPECT_EQ(id, 1u);
    // A text whose NUL lies outside the payload is refused.
    zur_message_payload(command.get())[8 + 3] = 'd';
    EXPECT_EQ(zur_message_command_text(command.get(), &id), nullptr);
    command->length = 8;
    EXPECT_EQ(zur_message_command_text(command.get(), &id), nullptr);

    MessagePtr ping(zur_message_header_only(ZUR_MESSAGE_PING, 0x00010005u));
    EXPECT_EQ(zur_message_wire_size(ping.get()), 24u);
    EXPECT_EQ(zur_message_check_received(ping.get(), 24), 0);
}

} // namespace
