/*
 * Checks the fixed 276-byte header of a UDP data packet, its checksum and its validation.
 * ValidHeader builds a correct header for a payload; the tests then hand it to a separate decoder
 * in Python, flip single bytes to map out what the checksum covers, or spoil one field at a time
 * to see which refusal is logged. The checksum is a CRC-32 over the first 240 header bytes
 * followed by the payload, and leaves out its own field and the 32 bytes after it.
 */
#include "data/zur_udp_packet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/page_test_support.h"

namespace {

using zur::exporter::CalculatePacketChecksum;
using zur::exporter::UdpDataPacket;
using zur::exporter::ValidateUdpPacket;
using zur::test::LogCapture;

UdpDataPacket ValidHeader(const std::string& payload)
{
    UdpDataPacket header;
    // Zeroing first gives the text fields their NUL padding and clears the header's tail, which
    // the Python decoder compares with 32 zero bytes.
    memset(&header, 0, sizeof(header));
    header.magic = zur::exporter::kUdpPacketMagic;
    header.version = 1;
    header.sequence = 0x0102030405060708ull;
    header.first_timestamp = 1000;
    header.last_timestamp = 2000;
    header.block_type = 0;
    strcpy(header.schema_id, "00112233445566778899aabbccddeeff");
    strcpy(header.source_id, "node-1");
    strcpy(header.source_tag, "ports");
    header.payload_size = static_cast<uint32_t>(payload.size());
    header.reserved1 = 1;
    // This has to come last, because the checksum covers all the fields set above.
    header.checksum = CalculatePacketChecksum(header, payload.data(), payload.size());
    return header;
}

TEST(UdpPacket, GoldenLayoutAndChecksumMatchIndependentDecoder)
{
    const std::string payload = "ZURD block bytes";
    const UdpDataPacket header = ValidHeader(payload);
    std::string datagram(reinterpret_cast<const char*>(&header), sizeof(header));
    datagram += payload;
    zur::test::TempFile file("datagram.bin");
    file.write(datagram.data(), datagram.size());
    // The format is little-endian without padding: 36 bytes of numbers, three 64-byte texts up to
    // 228, three more integers up to 240, the checksum at 240 and the tail from 244 to 276. With
    // the 16-byte payload the datagram has 292 bytes. The magic 0x5a555244 is stored low byte
    // first and therefore reads "DRUZ".
    const std::string script = R"PY(
import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
f = struct.unpack_from('<IIQQQI64s64s64sIIII32s', b, 0)
crc = zlib.crc32(b[:240] + b[276:]) & 0xffffffff
t = lambda s: s.split(b'\0')[0].decode()
print(b[:4].decode(), f[1], hex(f[2]), f[3], f[4], f[5], t(f[6]), t(f[7]), t(f[8]), f[9], f[10], f[11],
      f[12] == crc, f[13] == bytes(32), len(b))
)PY";
    EXPECT_EQ(
        zur::test::RunPython(script, file.path()),
        "DRUZ 1 0x102030405060708 1000 2000 0 00112233445566778899aabbccddeeff node-1 ports 16 0 1 True "
        "True 292\n");
}

TEST(UdpPacket, ChecksumCoversHeadBeforeItsFieldAndThePayload)
{
    uint8_t zeros[276] = {};
    UdpDataPacket header;
    memcpy(&header, zeros, sizeof(header));
    EXPECT_EQ(CalculatePacketChecksum(header, nullptr, 0), crc32(0, zeros, 240));

    const std::string payload = "abc";
    header = ValidHeader(payload);
    const uint32_t base = CalculatePacketChecksum(header, payload.data(), payload.size());
    // These are the first and last bytes of the checksum field (240 to 243) and of the tail (244
    // to 275); changing them must not alter the result.
    for (size_t offset : {240u, 243u, 244u, 275u}) {
        UdpDataPacket changed = header;
        reinterpret_cast<uint8_t*>(&changed)[offset] ^= 0xff;
        EXPECT_EQ(CalculatePacketChecksum(changed, payload.data(), payload.size()), base) << offset;
    }
    // Byte 239 is the last one covered. A CRC-32 detects any change confined to one byte, so
    // inequality is certain here and not merely likely.
    for (size_t offset : {0u, 100u, 239u}) {
        UdpDataPacket changed = header;
        reinterpret_cast<uint8_t*>(&changed)[offset] ^= 0xff;
        EXPECT_NE(CalculatePacketChecksum(changed, payload.data(), payload.size()), base) << offset;
    }
    EXPECT_NE(CalculatePacketChecksum(header, "abd", 3), base);
}

TEST(UdpPacket, ValidationOrderAndRefusals)
{
    const std::string payload(100, 'x');
    // The length is passed to the validator apart from the header's payload_size, so a case can
    // make the two disagree. A null message means that nothing may be logged.
    struct Case {
        const char* name;
        void (*mutate)(UdpDataPacket&);
        size_t length;
        bool valid;
        const char* message;
    };
    // The "version before size" case breaks both fields and expects only the version message,
    // which pins the order of the checks. Filling all 64 bytes of a text removes its NUL, while
    // filling 63 leaves the zero at index 63 in place.
    const Case cases[] = {
        {"valid", [](UdpDataPacket&) {}, 100, true, nullptr},
        {"wrong checksum still passes", [](UdpDataPacket& h) { h.checksum ^= 1; }, 100, true, nullptr},
        {"reversed magic", [](UdpDataPacket& h) { h.magic = __builtin_bswap32(h.magic); }, 100, false,
         "[UDP Packet] Invalid magic number: 0x4452555a (expected 0x5a555244)"},
        {"version before size", [](UdpDataPacket& h) { h.version = 2; }, 99, false,
         "[UDP Packet] Unsupported version: 2 (expected 1)"},
        {"size mismatch", [](UdpDataPacket&) {}, 99, false,
         "[UDP Packet] Payload size mismatch: 100 (expected 99)"},
        {"unterminated source id", [](UdpDataPacket& h) { memset(h.source_id, 'a', sizeof(h.source_id)); },
         100, false, "[UDP Packet] Unterminated source id field: no NUL within 64 bytes"},
        {"unterminated schema id", [](UdpDataPacket& h) { memset(h.schema_id, 'a', sizeof(h.schema_id)); },
         100, false, "[UDP Packet] Unterminated schema id field: no NUL within 64 bytes"},
        {"unterminated tag", [](UdpDataPacket& h) { memset(h.source_tag, 'a', sizeof(h.source_tag)); }, 100,
         false, "[UDP Packet] Unterminated source tag field: no NUL within 64 bytes"},
        {"63 characters are fine", [](UdpDataPacket& h) { memset(h.source_tag, 'a', 63); }, 100, true,
         nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log(ZUR_LOG_LEVEL_ERROR);
        UdpDataPacket header = ValidHeader(payload);
        // The checksum was computed before this change and is now stale in the mutated cases. That
        // does not disturb the results, since validation does not compare it.
        c.mutate(header);
        EXPECT_EQ(ValidateUdpPacket(header, payload.data(), c.length), c.valid) << c.name;
        const auto lines = log.lines();
        if (c.message) {
            // Validation stops at the first problem, so a refusal logs exactly one line.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0], c.message) << c.name;
        } else {
            EXPECT_TRUE(lines.empty()) << c.name;
        }
    }
}

} // namespace
