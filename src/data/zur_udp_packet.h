#pragma once

// Header of one UDP datagram that carries a block of a data page to a
// remote receiver; the payload follows it directly. Little-endian, packed,
// 276 bytes. The checks are exported so that every receiver linked against
// the library validates datagrams the same way.

#include <cstddef>
#include <cstdint>

#include "common/zur_export.h"

namespace zur::exporter {

// Bytes from the most significant down: 'Z', 'U', 'R', 'D'.
inline constexpr uint32_t kUdpPacketMagic = 0x5A555244u;
inline constexpr uint32_t kUdpPacketVersion = 1;
inline constexpr size_t kUdpPacketTextSize = 64;
// The checksum covers the header up to its own field, then the payload.
inline constexpr size_t kUdpPacketChecksumOffset = 240;

struct __attribute__((packed)) UdpDataPacket {
    uint32_t magic;
    uint32_t version;
    uint64_t sequence; // per source, chosen by the sender
    uint64_t first_timestamp;
    uint64_t last_timestamp;
    uint32_t block_type;                // zur_data_block_type_t of the payload
    char schema_id[kUdpPacketTextSize]; // NUL-terminated texts, zero-filled
    char source_id[kUdpPacketTextSize];
    char source_tag[kUdpPacketTextSize];
    uint32_t payload_size;
    uint32_t reserved0; // 0
    uint32_t reserved1; // 1
    uint32_t checksum;
    uint8_t reserved[32];
};

static_assert(sizeof(UdpDataPacket) == 276, "UDP packet header is 276 bytes");
static_assert(offsetof(UdpDataPacket, sequence) == 8);
static_assert(offsetof(UdpDataPacket, block_type) == 32);
static_assert(offsetof(UdpDataPacket, schema_id) == 36);
static_assert(offsetof(UdpDataPacket, source_id) == 100);
static_assert(offsetof(UdpDataPacket, source_tag) == 164);
static_assert(offsetof(UdpDataPacket, payload_size) == 228);
static_assert(offsetof(UdpDataPacket, checksum) == kUdpPacketChecksumOffset);
static_assert(offsetof(UdpDataPacket, reserved) == 244);

// CRC-32 (IEEE 802.3, as zlib's crc32) of the first 240 header bytes
// followed by the payload.
ZUR_EXPORT uint32_t CalculatePacketChecksum(const UdpDataPacket& header, const void* payload,
                                            size_t payload_length);

// Checks magic, version, payload size and that the text fields are
// terminated within their width, in that order; logs the first failure.
// The checksum is not checked: receivers that want it compare
// CalculatePacketChecksum with the header's field themselves.
ZUR_EXPORT bool ValidateUdpPacket(const UdpDataPacket& header, const void* payload, size_t payload_length);

} // namespace zur::exporter
