// Builds packet capture records with the layouts' packs: LRH, a GRH when LNH
// is 3, BTH, DETH, a 256-byte performance-management GetResp carrying
// PortCounters at byte 64, and a zero ICRC. Reads one record per line of
// name=value pairs on stdin and writes each record as one hex line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/packet_headers.h"
#include "packets/layouts/pm_port_counters.h"

namespace {

using Values = std::map<std::string, uint64_t>;

// A name that is absent from the line reads as 0, so an input line lists just the fields it wants
// set and the others are packed as zero.
uint64_t Get(const Values& v, const char* name)
{
    auto it = v.find(name);
    return it == v.end() ? 0 : it->second;
}

std::vector<uint8_t> Build(const Values& v)
{
    std::vector<uint8_t> out;
    // Grows the record by n zero bytes and returns the start of the new part. The pointer holds
    // only until the next append, because resize may move the vector's storage.
    auto append = [&out](size_t n) {
        out.resize(out.size() + n, 0);
        return out.data() + out.size() - n;
    };

    IB_LRH lrh{};
    lrh.Vl = uint8_t(Get(v, "vl"));
    lrh.Sl = uint8_t(Get(v, "sl"));
    lrh.LNH = uint8_t(Get(v, "lnh"));
    lrh.DLID = uint16_t(Get(v, "dlid"));
    lrh.SLID = uint16_t(Get(v, "slid"));
    lrh.PktLen = uint16_t(Get(v, "pktlen"));
    IB_LRH_pack(&lrh, append(IB_LRH_size()));

    if (lrh.LNH == 3) {
        IB_GRH grh{};
        grh.IPVer = uint8_t(Get(v, "ipver"));
        grh.TClass = uint8_t(Get(v, "tclass"));
        grh.FlowLabel = uint32_t(Get(v, "flowlabel"));
        grh.PayLen = uint16_t(Get(v, "paylen"));
        grh.NxtHdr = uint8_t(Get(v, "nxthdr"));
        grh.HopLmt = uint8_t(Get(v, "hoplmt"));
        for (int i = 0; i < 4; ++i) {
            // The four words of each GID are read from the names sgid0 to sgid3 and dgid0 to
            // dgid3, one 32-bit word per name.
            grh.SGID.DWord[i] = uint32_t(Get(v, ("sgid" + std::to_string(i)).c_str()));
            grh.DGID.DWord[i] = uint32_t(Get(v, ("dgid" + std::to_string(i)).c_str()));
        }
        IB_GRH_pack(&grh, append(IB_GRH_size()));
    }

    IB_BTH bth{};
    bth.OpCode = uint8_t(Get(v, "opcode"));
    bth.SE = uint8_t(Get(v, "se"));
    bth.MigReq = uint8_t(Get(v, "migreq"));
    // One pkey value fills two members: bit 15 is the membership and the low 15 bits are the base.
    // A pkey of 0x8001 gives 1 and 0x0001.
    bth.P_Key.Membership_Type = uint8_t(Get(v, "pkey") >> 15);
    bth.P_Key.P_KeyBase = uint16_t(Get(v, "pkey") & 0x7FFF);
    bth.DestQP = uint32_t(Get(v, "destqp"));
    bth.PSN = uint32_t(Get(v, "psn"));
    IB_BTH_pack(&bth, append(IB_BTH_size()));

    IB_DETH deth{};
    deth.Q_Key = uint32_t(Get(v, "qkey"));
    deth.SrcQP = uint32_t(Get(v, "srcqp"));
    IB_DETH_pack(&deth, append(IB_DETH_size()));

    MAD_PerformanceManagement mad{};
    mad.MAD_Header_Common.BaseVersion = 1;
    mad.MAD_Header_Common.MgmtClass = uint8_t(Get(v, "mgmtclass"));
    mad.MAD_Header_Common.ClassVersion = 1;
    mad.MAD_Header_Common.Method = uint8_t(Get(v, "method"));
    mad.MAD_Header_Common.TID_Block_Element = Get(v, "tid");
    mad.MAD_Header_Common.AttributeID = uint16_t(Get(v, "attrid"));
    // The start of the MAD is kept because two packs write into it: the envelope first, then the
    // counters at m + 64. An append between them could leave m dangling.
    uint8_t* m = append(MAD_PerformanceManagement_size());
    MAD_PerformanceManagement_pack(&mad, m);

    PM_PortCounters pc{};
    pc.PortSelect = uint8_t(Get(v, "portselect"));
    pc.SymbolErrorCounter = uint16_t(Get(v, "symbolerrors"));
    pc.LinkErrorRecoveryCounter = uint8_t(Get(v, "linkrecovers"));
    pc.LinkDownedCounter = uint8_t(Get(v, "linkdowned"));
    pc.PortRcvErrors = uint16_t(Get(v, "rcverrors"));
    pc.PortXmitDiscards = uint16_t(Get(v, "xmitdiscards"));
    pc.LocalLinkIntegrityErrors = uint8_t(Get(v, "localinteg"));
    pc.ExcessiveBufferOverrunErrors = uint8_t(Get(v, "overrun"));
    pc.VL15Dropped = uint16_t(Get(v, "vl15dropped"));
    pc.PortXmitData = uint32_t(Get(v, "xmitdata"));
    pc.PortRcvData = uint32_t(Get(v, "rcvdata"));
    pc.PortXmitPkts = uint32_t(Get(v, "xmitpkts"));
    pc.PortRcvPkts = uint32_t(Get(v, "rcvpkts"));
    PM_PortCounters_pack(&pc, m + 64);

    ICRC icrc{};
    ICRC_pack(&icrc, append(ICRC_size()));
    return out;
}

} // namespace

int main()
{
    std::string line;
    // Each input line gives one output line. An empty line still gives a record, zero apart from
    // what Build sets itself.
    while (std::getline(std::cin, line)) {
        Values v;
        std::istringstream in(line);
        std::string pair;
        while (in >> pair) {
            size_t eq = pair.find('=');
            if (eq == std::string::npos) {
                // One malformed pair ends the run with status 2, and no record is built for its
                // line.
                std::cerr << "capture_record: expected name=value, got " << pair << "\n";
                return 2;
            }
            // Base 0 lets the prefix choose the radix: 16, 0x10 and 020 all give 16. Text that is
            // not a number gives 0, and the last of two pairs with the same name wins.
            v[pair.substr(0, eq)] = std::strtoull(pair.c_str() + eq + 1, nullptr, 0);
        }
        for (uint8_t b : Build(v)) {
            std::printf("%02x", b);
        }
        std::printf("\n");
    }
    return 0;
}
