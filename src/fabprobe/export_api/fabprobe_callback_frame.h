#pragma once

// The frame of the per-port callbacks: lookup, section check and body under
// one hold of zur_api_data_write_lock, with the frame's two warnings. Host
// thread only. Each expansion is its own warning site.

#include <cstddef>
#include <mutex>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

namespace fabprobe {

inline unsigned long SourceGuid(const collected_data_ext_t* ext)
{
    return ext->source ? static_cast<unsigned long>(
                             fabprobe::Load<uint64_t>(ext->source, offsetof(counters_src_t, node_guid)))
                       : 0ul;
}
inline int SourcePort(const collected_data_ext_t* ext)
{
    return ext->source ? fabprobe::Load<uint16_t>(ext->source, offsetof(counters_src_t, port_num)) : 0;
}

} // namespace fabprobe

// The frame of every port callback: lookup, section check and copy under
// one hold of the lock. Each expansion is its own warning site.
#define FABPROBE_PORT_FRAME(port, permission, member, ...)                                                   \
    do {                                                                                                     \
        if (!(port)) return;                                                                                 \
        std::lock_guard<std::mutex> fabprobe_lock_(zur_api_data_write_lock);                                 \
        collected_data_ext_t* ext = get_data_dst((port), (permission));                                      \
        if (!ext) {                                                                                          \
            FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,         \
                          static_cast<unsigned long>((port)->node_guid), (port)->port_num);                  \
            return;                                                                                          \
        }                                                                                                    \
        uint8_t* sub = ext->member;                                                                          \
        if (!sub) {                                                                                          \
            FABPROBE_WARN("[ExportAPI] [WARN] %s: " #member " is NULL for 0x%016lx:%d", __func__,            \
                          fabprobe::SourceGuid(ext), fabprobe::SourcePort(ext));                             \
            return;                                                                                          \
        }                                                                                                    \
        __VA_ARGS__                                                                                          \
    } while (0)

// The frame of the register callbacks that write several sections: the
// lookup under one hold of the lock; the body checks its sections itself.
#define FABPROBE_EXT_FRAME(port, ...)                                                                        \
    do {                                                                                                     \
        if (!(port)) return;                                                                                 \
        std::lock_guard<std::mutex> fabprobe_lock_(zur_api_data_write_lock);                                 \
        collected_data_ext_t* ext = get_data_dst((port), DATA_PERMISSION_READ);                              \
        if (!ext) {                                                                                          \
            FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,         \
                          static_cast<unsigned long>((port)->node_guid), (port)->port_num);                  \
            return;                                                                                          \
        }                                                                                                    \
        __VA_ARGS__                                                                                          \
    } while (0)

// The section warning of a disabled section, for bodies of FABPROBE_EXT_FRAME.
#define FABPROBE_SECTION_WARN(member)                                                                        \
    FABPROBE_WARN("[ExportAPI] [WARN] %s: " #member " is NULL for 0x%016lx:%d", __func__,                    \
                  fabprobe::SourceGuid(ext), fabprobe::SourcePort(ext))
