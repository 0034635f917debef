#include "data/zur_udp_packet.h"

#include <cstring>

#include <zlib.h>

#include "common/zur_log.h"

namespace zur::exporter {

namespace {

bool IsTerminated(const char* field, size_t width)
{
    return memchr(field, '\0', width) != nullptr;
}

} // namespace

uint32_t CalculatePacketChecksum(const UdpDataPacket& header, const void* payload, size_t payload_length)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(&header), kUdpPacketChecksumOffset);
    if (payload && payload_length > 0) crc = crc32_z(crc, static_cast<const Bytef*>(payload), payload_length);
    return static_cast<uint32_t>(crc);
}

bool ValidateUdpPacket(const UdpDataPacket& header, const void* /*payload*/, size_t payload_length)
{
    if (header.magic != kUdpPacketMagic) {
        zur_log_error("[UDP Packet] Invalid magic number: 0x%08x (expected 0x%08x)", header.magic,
                      kUdpPacketMagic);
        return false;
    }
    if (header.version != kUdpPacketVersion) {
        zur_log_error("[UDP Packet] Unsupported version: %u (expected %u)", header.version,
                      kUdpPacketVersion);
        return false;
    }
    if (header.payload_size != payload_length) {
        zur_log_error("[UDP Packet] Payload size mismatch: %u (expected %zu)", header.payload_size,
                      payload_length);
        return false;
    }
    // Receivers print and copy these texts; an unterminated one would be
    // read past its field.
    const struct {
        const char* name;
        const char* field;
    } texts[] = {
        {"schema id", header.schema_id}, {"source id", header.source_id}, {"source tag", header.source_tag}};
    for (const auto& text : texts) {
        if (!IsTerminated(text.field, kUdpPacketTextSize)) {
            zur_log_error("[UDP Packet] Unterminated %s field: no NUL within %zu bytes", text.name,
                          kUdpPacketTextSize);
            return false;
        }
    }
    return true;
}

} // namespace zur::exporter
