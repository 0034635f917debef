/*
 * Stores link and physical-layer register readings in the sections of a cached port. Each callback
 * rejects a null record, then lets the frame macro find the section, which the body fills at fixed
 * byte offsets. Those offsets are the section's layout, so they have to change together with
 * whatever reads it.
 */
#include "fabprobe/export_api/fabprobe_phy_layer.h"

#include <algorithm>
#include <cstring>

#include "fabprobe/export_api/fabprobe_callback_frame.h"

namespace {

using fabprobe::Store;

// The bins follow the one-byte count directly and are thus unaligned, which is why they are copied
// as bytes.
constexpr uint32_t kArhrBins = 1;
constexpr uint32_t kMessage = 8, kMessageSize = 210;

} // namespace

// The register counts in tenths: 1000 is stored as 100.0.
void on_ptys(const counters_src_t* port, const struct ptys_reg* reg)
{
    if (!reg) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_ptys,
                        { Store<double>(sub, 0, reg->data_rate_oper / 10.0); });
}

void on_arhc(const counters_src_t* port, const struct arhc_reg* reg)
{
    if (!reg) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_arhc_reg, {
        const uint8_t bytes[6] = {reg->time_unit_cap, reg->bin_width_mode, reg->time_unit,
                                  reg->vhca_id_valid, reg->clear_on_read,  reg->count_enable};
        memcpy(sub, bytes, sizeof(bytes));
        Store<uint16_t>(sub, 6, reg->vhca_id);
        sub[8] = reg->bin_num_max;
        sub[9] = reg->bin_num;
        Store<uint16_t>(sub, 10, reg->bin1_width);
        Store<uint16_t>(sub, 12, reg->bin0_width);
    });
}

// The count is stored as reported, even above the bin limit, but the copy stops at the limit. Bins
// beyond a smaller count keep their earlier values, so readers must go by the count.
void on_arhr(const counters_src_t* port, const struct arhr_reg* reg)
{
    if (!reg) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_arhr_reg, {
        sub[0] = reg->bin_num;
        if (reg->bin_num > ARHR_REG_HISTOGRAM_BINS)
            FABPROBE_THROTTLED("[ExportAPI] [WARNING] ARHR: bin_num %d is greater than %d for port_num=%u, "
                               "port_guid=0x%lx",
                               reg->bin_num, ARHR_REG_HISTOGRAM_BINS, port->port_num,
                               static_cast<unsigned long>(port->port_guid));
        const uint32_t bins = reg->bin_num < ARHR_REG_HISTOGRAM_BINS ? reg->bin_num : ARHR_REG_HISTOGRAM_BINS;
        memcpy(sub + kArhrBins, reg->histogram_bin, bins * sizeof(uint64_t));
    });
}

// The text "abc" gives used = 3 and 207 zero bytes, which wipes what a longer earlier message left
// behind.
void on_trouble_shooting(const counters_src_t* port, int status_opcode,
                         const struct pddr_troubleshooting_page* page)
{
    if (!page) return;
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, troubleshooting_info, {
        Store<uint16_t>(sub, 0, static_cast<uint16_t>(status_opcode & 0xFFFF));
        Store<uint16_t>(sub, 2, page->group_opcode);
        Store<uint16_t>(sub, 4, page->user_feedback_index);
        Store<uint16_t>(sub, 6, page->user_feedback_data);
        // At most 210 bytes of the text, NUL-filled, and never past the
        // page's own member (a record filled by hand may lack its NUL).
        constexpr size_t kLimit = std::min<size_t>(kMessageSize, sizeof(page->status_message));
        const void* end = memchr(page->status_message, 0, kLimit);
        const size_t used = end ? static_cast<const char*>(end) - page->status_message : kLimit;
        memcpy(sub + kMessage, page->status_message, used);
        memset(sub + kMessage + used, 0, kMessageSize - used);
    });
}
