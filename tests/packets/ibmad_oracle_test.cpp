// libibmad as a public oracle of the MAD header and SMP attribute layouts:
// a value encoded by libibmad unpacks into its member alone, and the member
// packed alone decodes back through libibmad into the same bytes.
#include <gtest/gtest.h>
#include <infiniband/mad.h>
#include <infiniband/umad_sa.h>
#include <infiniband/umad_sm.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "packets/layout_registry.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/smp_node_port.h"

extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;

namespace {

using Bytes = std::vector<uint8_t>;

const layout_registry_entry& Layout(const char* name)
{
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        if (std::string(name) == mad_layouts_layout_registry[i].name) {
            return mad_layouts_layout_registry[i];
        }
    }
    throw std::runtime_error(name);
}

struct Row {
    MAD_FIELDS field;
    const char* layout;
    const char* member;
    size_t member_offset; // in the record
    size_t member_size;
    size_t base;                     // byte of the MAD where the layout starts
    const char* otherwise = nullptr; // set where the layout places the field apart from libibmad
    const char* lands_in = nullptr;  // ... and the member libibmad's bits fall into
    size_t lands_offset = 0;
};

#define MEMBER(T, m) #T, #m, offsetof(T, m), sizeof(((T*)nullptr)->m)
constexpr size_t kSmpData = 64;

const Row kRows[] = {
    // Headers, from byte 0 of the MAD.
    {IB_MAD_MGMTCLASS_F, MEMBER(MAD_Header_Common, MgmtClass), 0},
    {IB_MAD_CLASSVER_F, MEMBER(MAD_Header_Common, ClassVersion), 0},
    {IB_MAD_BASEVER_F, MEMBER(MAD_Header_Common, BaseVersion), 0},
    {IB_MAD_STATUS_F, MEMBER(MAD_Header_Common, Status), 0},
    {IB_MAD_TRID_F, MEMBER(MAD_Header_Common, TID_Block_Element), 0},
    {IB_MAD_ATTRID_F, MEMBER(MAD_Header_Common, AttributeID), 0},
    {IB_MAD_ATTRMOD_F, MEMBER(MAD_Header_Common, AttributeModifier), 0},
    {IB_DRSMP_HOPCNT_F, MEMBER(MAD_Header_SMP_Direct_Routed, HopCounter), 0},
    {IB_DRSMP_HOPPTR_F, MEMBER(MAD_Header_SMP_Direct_Routed, HopPointer), 0},
    {IB_MAD_MKEY_F, MEMBER(MAD_SMP_LID_Routed, M_Key), 0},
    {IB_MAD_MKEY_F, MEMBER(MAD_SMP_Direct_Routed, M_Key), 0},
    {IB_DRSMP_DRDLID_F, MEMBER(MAD_SMP_Direct_Routed, DrDLID), 0},
    {IB_DRSMP_DRSLID_F, MEMBER(MAD_SMP_Direct_Routed, DrSLID), 0},
    {IB_SA_MKEY_F, MEMBER(MAD_SubnetAdministartion, Sm_Key), 0},
    {IB_SA_ATTROFFS_F, MEMBER(MAD_SubnetAdministartion, AttributeOffset), 0},
    {IB_SA_COMPMASK_F, MEMBER(MAD_SubnetAdministartion, ComponentMask), 0},
    // NodeInfo in the SMP data area.
    {IB_NODE_BASE_VERS_F, MEMBER(SMP_NodeInfo, BaseVersion), kSmpData},
    {IB_NODE_CLASS_VERS_F, MEMBER(SMP_NodeInfo, ClassVersion), kSmpData},
    {IB_NODE_TYPE_F, MEMBER(SMP_NodeInfo, NodeType), kSmpData},
    {IB_NODE_NPORTS_F, MEMBER(SMP_NodeInfo, NumPorts), kSmpData},
    {IB_NODE_SYSTEM_GUID_F, MEMBER(SMP_NodeInfo, SystemImageGUID), kSmpData},
    {IB_NODE_GUID_F, MEMBER(SMP_NodeInfo, NodeGUID), kSmpData},
    {IB_NODE_PORT_GUID_F, MEMBER(SMP_NodeInfo, PortGUID), kSmpData},
    {IB_NODE_PARTITION_CAP_F, MEMBER(SMP_NodeInfo, PartitionCap), kSmpData},
    {IB_NODE_DEVID_F, MEMBER(SMP_NodeInfo, DeviceID), kSmpData},
    {IB_NODE_REVISION_F, MEMBER(SMP_NodeInfo, revision), kSmpData},
    {IB_NODE_LOCAL_PORT_F, MEMBER(SMP_NodeInfo, LocalPortNum), kSmpData},
    {IB_NODE_VENDORID_F, MEMBER(SMP_NodeInfo, VendorID), kSmpData},
    // SwitchInfo.
    {IB_SW_LINEAR_FDB_CAP_F, MEMBER(SMP_SwitchInfo, LinearFDBCap), kSmpData},
    {IB_SW_RANDOM_FDB_CAP_F, MEMBER(SMP_SwitchInfo, RandomFDBCap), kSmpData},
    {IB_SW_MCAST_FDB_CAP_F, MEMBER(SMP_SwitchInfo, MCastFDBCap), kSmpData},
    {IB_SW_LINEAR_FDB_TOP_F, MEMBER(SMP_SwitchInfo, LinearFDBTop), kSmpData},
    {IB_SW_DEF_PORT_F, MEMBER(SMP_SwitchInfo, DefPort), kSmpData},
    {IB_SW_DEF_MCAST_PRIM_F, MEMBER(SMP_SwitchInfo, DefMCastPriPort), kSmpData},
    {IB_SW_DEF_MCAST_NOT_PRIM_F, MEMBER(SMP_SwitchInfo, DefMCastNotPriPort), kSmpData},
    {IB_SW_LIFE_TIME_F, MEMBER(SMP_SwitchInfo, LifeTimeValue), kSmpData},
    {IB_SW_STATE_CHANGE_F, MEMBER(SMP_SwitchInfo, PortStateChange), kSmpData},
    {IB_SW_OPT_SLTOVL_MAPPING_F, MEMBER(SMP_SwitchInfo, OptimizedSLVLMapping), kSmpData},
    {IB_SW_LIDS_PER_PORT_F, MEMBER(SMP_SwitchInfo, LidsPerPort), kSmpData},
    {IB_SW_PARTITION_ENFORCE_CAP_F, MEMBER(SMP_SwitchInfo, PartEnfCap), kSmpData},
    {IB_SW_PARTITION_ENF_INB_F, MEMBER(SMP_SwitchInfo, InbEnfCap), kSmpData},
    {IB_SW_PARTITION_ENF_OUTB_F, MEMBER(SMP_SwitchInfo, OutbEnfCap), kSmpData},
    {IB_SW_FILTER_RAW_INB_F, MEMBER(SMP_SwitchInfo, FilterRawInbCap), kSmpData},
    {IB_SW_FILTER_RAW_OUTB_F, MEMBER(SMP_SwitchInfo, FilterRawOutbCap), kSmpData},
    {IB_SW_ENHANCED_PORT0_F, MEMBER(SMP_SwitchInfo, ENP0), kSmpData},
    {IB_SW_MCAST_FDB_TOP_F, MEMBER(SMP_SwitchInfo, MCastFDBTop), kSmpData},
    // PortInfo.
    {IB_PORT_MKEY_F, MEMBER(SMP_PortInfo, MKey), kSmpData},
    {IB_PORT_GID_PREFIX_F, MEMBER(SMP_PortInfo, GIDPrfx), kSmpData},
    {IB_PORT_LID_F, MEMBER(SMP_PortInfo, LID), kSmpData},
    {IB_PORT_SMLID_F, MEMBER(SMP_PortInfo, MSMLID), kSmpData},
    {IB_PORT_CAPMASK_F, MEMBER(SMP_PortInfo, CapMsk), kSmpData},
    {IB_PORT_DIAG_F, MEMBER(SMP_PortInfo, DiagCode), kSmpData},
    {IB_PORT_MKEY_LEASE_F, MEMBER(SMP_PortInfo, M_KeyLeasePeriod), kSmpData},
    {IB_PORT_LOCAL_PORT_F, MEMBER(SMP_PortInfo, LocalPortNum), kSmpData},
    {IB_PORT_LINK_WIDTH_ENABLED_F, MEMBER(SMP_PortInfo, LinkWidthEn), kSmpData},
    {IB_PORT_LINK_WIDTH_SUPPORTED_F, MEMBER(SMP_PortInfo, LinkWidthSup), kSmpData},
    {IB_PORT_LINK_WIDTH_ACTIVE_F, MEMBER(SMP_PortInfo, LinkWidthActv), kSmpData},
    {IB_PORT_LINK_SPEED_SUPPORTED_F, MEMBER(SMP_PortInfo, LinkSpeedSup), kSmpData},
    {IB_PORT_STATE_F, MEMBER(SMP_PortInfo, PortState), kSmpData},
    {IB_PORT_PHYS_STATE_F, MEMBER(SMP_PortInfo, PortPhyState), kSmpData},
    {IB_PORT_LINK_DOWN_DEF_F, MEMBER(SMP_PortInfo, LinkDownDefState), kSmpData},
    {IB_PORT_MKEY_PROT_BITS_F, MEMBER(SMP_PortInfo, MKeyProtBits), kSmpData},
    {IB_PORT_LMC_F, MEMBER(SMP_PortInfo, LMC), kSmpData},
    {IB_PORT_LINK_SPEED_ACTIVE_F, MEMBER(SMP_PortInfo, LinkSpeedActv), kSmpData},
    {IB_PORT_LINK_SPEED_ENABLED_F, MEMBER(SMP_PortInfo, LinkSpeedEn), kSmpData},
    {IB_PORT_NEIGHBOR_MTU_F, MEMBER(SMP_PortInfo, NMTU), kSmpData},
    {IB_PORT_SMSL_F, MEMBER(SMP_PortInfo, MSMSL), kSmpData},
    {IB_PORT_VL_CAP_F, MEMBER(SMP_PortInfo, VLCap), kSmpData},
    {IB_PORT_INIT_TYPE_F, MEMBER(SMP_PortInfo, InitType), kSmpData},
    {IB_PORT_VL_HIGH_LIMIT_F, MEMBER(SMP_PortInfo, VLHighLimit), kSmpData},
    {IB_PORT_VL_ARBITRATION_HIGH_CAP_F, MEMBER(SMP_PortInfo, VLArbHighCap), kSmpData},
    {IB_PORT_VL_ARBITRATION_LOW_CAP_F, MEMBER(SMP_PortInfo, VLArbLowCap), kSmpData},
    {IB_PORT_INIT_TYPE_REPLY_F, MEMBER(SMP_PortInfo, InitTypeReply), kSmpData},
    {IB_PORT_MTU_CAP_F, MEMBER(SMP_PortInfo, MTUCap), kSmpData},
    {IB_PORT_VL_STALL_COUNT_F, MEMBER(SMP_PortInfo, VLStallCnt), kSmpData},
    {IB_PORT_HOQ_LIFE_F, MEMBER(SMP_PortInfo, HoQLife), kSmpData},
    {IB_PORT_OPER_VLS_F, MEMBER(SMP_PortInfo, OpVLs), kSmpData},
    {IB_PORT_PART_EN_INB_F, MEMBER(SMP_PortInfo, PartEnfInb), kSmpData},
    {IB_PORT_PART_EN_OUTB_F, MEMBER(SMP_PortInfo, PartEnfOutb), kSmpData},
    {IB_PORT_FILTER_RAW_INB_F, MEMBER(SMP_PortInfo, FilterRawInb), kSmpData},
    {IB_PORT_FILTER_RAW_OUTB_F, MEMBER(SMP_PortInfo, FilterRawOutb), kSmpData},
    {IB_PORT_MKEY_VIOL_F, MEMBER(SMP_PortInfo, MKeyViolations), kSmpData},
    {IB_PORT_PKEY_VIOL_F, MEMBER(SMP_PortInfo, PKeyViolations), kSmpData},
    {IB_PORT_QKEY_VIOL_F, MEMBER(SMP_PortInfo, QKeyViolations), kSmpData},
    {IB_PORT_GUID_CAP_F, MEMBER(SMP_PortInfo, GUIDCap), kSmpData},
    {IB_PORT_CLIENT_REREG_F, MEMBER(SMP_PortInfo, ClientReregister), kSmpData},
    {IB_PORT_MCAST_PKEY_SUPR_ENAB_F, MEMBER(SMP_PortInfo, MulticastPKeyTrapSuppressionEnabled), kSmpData},
    {IB_PORT_SUBN_TIMEOUT_F, MEMBER(SMP_PortInfo, SubnTmo), kSmpData},
    {IB_PORT_RESP_TIME_VAL_F, MEMBER(SMP_PortInfo, RespTimeValue), kSmpData},
    {IB_PORT_LOCAL_PHYS_ERR_F, MEMBER(SMP_PortInfo, LocalPhyError), kSmpData},
    {IB_PORT_OVERRUN_ERR_F, MEMBER(SMP_PortInfo, OverrunErrs), kSmpData},
    {IB_PORT_MAX_CREDIT_HINT_F, MEMBER(SMP_PortInfo, MaxCreditHint), kSmpData},
    {IB_PORT_LINK_ROUND_TRIP_F, MEMBER(SMP_PortInfo, LinkRoundTripLatency), kSmpData},
    {IB_PORT_CAPMASK2_F, MEMBER(SMP_PortInfo, CapMsk2), kSmpData},
    {IB_PORT_LINK_SPEED_EXT_ACTIVE_F, MEMBER(SMP_PortInfo, LinkSpeedExtActv), kSmpData},
    {IB_PORT_LINK_SPEED_EXT_SUPPORTED_F, MEMBER(SMP_PortInfo, LinkSpeedExtSup), kSmpData},
    {IB_PORT_LINK_SPEED_EXT_ENABLED_F, MEMBER(SMP_PortInfo, LinkSpeedExtEn), kSmpData},
    // PortInfoExtended.
    {IB_PORT_EXT_CAPMASK_F, MEMBER(SMP_PortInfoExtended, CapMsk), kSmpData},
    {IB_PORT_EXT_FEC_MODE_ACTIVE_F, MEMBER(SMP_PortInfoExtended, FECModeActive), kSmpData},
    {IB_PORT_EXT_FDR_FEC_MODE_SUPPORTED_F, MEMBER(SMP_PortInfoExtended, FDRFECModeSupported), kSmpData},
    {IB_PORT_EXT_FDR_FEC_MODE_ENABLED_F, MEMBER(SMP_PortInfoExtended, FDRFECModeEnabled), kSmpData},
    {IB_PORT_EXT_EDR_FEC_MODE_SUPPORTED_F, MEMBER(SMP_PortInfoExtended, EDRFECModeSupported), kSmpData},
    {IB_PORT_EXT_EDR_FEC_MODE_ENABLED_F, MEMBER(SMP_PortInfoExtended, EDRFECModeEnabled), kSmpData},
    // The layout runs the HDR and NDR words supported then enabled, in
    // bytes 14 to 21; libibmad has HDR supported at bytes 12-13, NDR
    // supported at 16-17, HDR enabled at 18-19 and NDR enabled at 22-23.
    {IB_PORT_EXT_HDR_FEC_MODE_SUPPORTED_F, MEMBER(SMP_PortInfoExtended, HDRFECModeSupported), kSmpData,
     "HDR supported is bytes 14-15 here", "EDRFECModeEnabled",
     offsetof(SMP_PortInfoExtended, EDRFECModeEnabled)},
    {IB_PORT_EXT_HDR_FEC_MODE_ENABLED_F, MEMBER(SMP_PortInfoExtended, HDRFECModeEnabled), kSmpData,
     "HDR enabled is bytes 16-17 here", "NDRFECModeSupported",
     offsetof(SMP_PortInfoExtended, NDRFECModeSupported)},
    {IB_PORT_EXT_NDR_FEC_MODE_SUPPORTED_F, MEMBER(SMP_PortInfoExtended, NDRFECModeSupported), kSmpData,
     "NDR supported is bytes 18-19 here", "HDRFECModeEnabled",
     offsetof(SMP_PortInfoExtended, HDRFECModeEnabled)},
    {IB_PORT_EXT_NDR_FEC_MODE_ENABLED_F, MEMBER(SMP_PortInfoExtended, NDRFECModeEnabled), kSmpData,
     "NDR enabled is bytes 20-21 here", "PartitionTop", offsetof(SMP_PortInfoExtended, PartitionTop)},
    // SMInfo.
    {IB_SMINFO_GUID_F, MEMBER(SMP_SMInfo, GUID), kSmpData},
    {IB_SMINFO_KEY_F, MEMBER(SMP_SMInfo, Sm_Key), kSmpData},
    {IB_SMINFO_ACT_F, MEMBER(SMP_SMInfo, ActCount), kSmpData},
    {IB_SMINFO_PRIO_F, MEMBER(SMP_SMInfo, Priority), kSmpData},
    {IB_SMINFO_STATE_F, MEMBER(SMP_SMInfo, SmState), kSmpData},
};

// libibmad takes and gives a 32-bit value for fields up to 32 bits and a
// 64-bit value for the 64-bit ones.
uint64_t Encode(Bytes& mad, const Row& row, size_t width, uint64_t value)
{
    if (width == 8) {
        mad_encode_field(mad.data() + row.base, row.field, &value);
        uint64_t back = 0;
        mad_decode_field(mad.data() + row.base, row.field, &back);
        return back;
    }
    uint32_t v32 = uint32_t(value);
    mad_encode_field(mad.data() + row.base, row.field, &v32);
    uint32_t back = 0;
    mad_decode_field(mad.data() + row.base, row.field, &back);
    return back;
}

uint64_t Decode(Bytes& mad, const Row& row, size_t width)
{
    uint64_t v = 0;
    uint32_t v32 = 0;
    mad_decode_field(mad.data() + row.base, row.field, width == 8 ? static_cast<void*>(&v) : &v32);
    return width == 8 ? v : v32;
}

void Store(std::vector<uint8_t>& record, size_t offset, size_t size, uint64_t value)
{
    switch (size) {
    case 1: record[offset] = uint8_t(value); break;
    case 2: {
        uint16_t v = uint16_t(value);
        memcpy(&record[offset], &v, 2);
        break;
    }
    case 4: {
        uint32_t v = uint32_t(value);
        memcpy(&record[offset], &v, 4);
        break;
    }
    default: memcpy(&record[offset], &value, 8); break;
    }
}

TEST(IbmadOracle, EachFieldLandsInItsMemberAlone)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.layout) + "." + row.member);
        const layout_registry_entry& e = Layout(row.layout);
        Bytes mad(256, 0);
        const uint64_t w = Encode(mad, row, row.member_size, 0xA5C3F00F5AA5C3F1ull);
        ASSERT_NE(w, 0u);

        std::vector<uint8_t> got(e.record_size, 0), want(e.record_size, 0);
        e.unpack(got.data(), mad.data() + row.base);
        Store(want, row.otherwise ? row.lands_offset : row.member_offset, row.member_size, w);
        EXPECT_EQ(got, want) << (row.otherwise ? row.otherwise : "");
        if (row.otherwise) {
            continue;
        }
        // The member packed alone is what libibmad encoded.
        std::vector<uint8_t> alone(e.record_size, 0);
        Store(alone, row.member_offset, row.member_size, w);
        Bytes packed(256, 0);
        e.pack(alone.data(), packed.data() + row.base);
        EXPECT_EQ(packed, mad);
        EXPECT_EQ(Decode(packed, row, row.member_size), w);
    }
}

TEST(IbmadOracle, MergedFieldsCompareMerged)
{
    // Method with its response bit.
    Bytes mad(256, 0);
    uint32_t method = 0x12, response = 1;
    mad_encode_field(mad.data(), IB_MAD_METHOD_F, &method);
    mad_encode_field(mad.data(), IB_MAD_RESPONSE_F, &response);
    MAD_Header_Common h;
    memset(&h, 0, sizeof h);
    MAD_Header_Common_unpack(&h, mad.data());
    EXPECT_EQ(h.Method, 0x92);
    Bytes packed(256, 0);
    MAD_Header_Common_pack(&h, packed.data());
    EXPECT_EQ(packed, mad);

    // D with the directed-route status, one 16-bit word for libibmad.
    for (uint32_t status : {0x8000u, 0x7FFFu, 0x8123u}) {
        Bytes dr(256, 0);
        mad_encode_field(dr.data(), IB_DRSMP_STATUS_F, &status);
        MAD_Header_SMP_Direct_Routed r;
        memset(&r, 0, sizeof r);
        MAD_Header_SMP_Direct_Routed_unpack(&r, dr.data());
        EXPECT_EQ(r.D, status >> 15);
        EXPECT_EQ(r.Status, status & 0x7FFF);
        uint32_t direction = 0;
        mad_decode_field(dr.data(), IB_DRSMP_DIRECTION_F, &direction);
        EXPECT_EQ(r.D, direction);
        Bytes back(256, 0);
        MAD_Header_SMP_Direct_Routed_pack(&r, back.data());
        EXPECT_EQ(back, dr);
    }
}

// Each member packed alone lands at the byte the kernel's MAD structures give.
TEST(IbmadOracle, HeaderOffsetsMatchUmadStructures)
{
    auto first_set = [](const Bytes& b) {
        for (size_t i = 0; i < b.size(); ++i) {
            if (b[i] != 0) {
                return i;
            }
        }
        return b.size();
    };
    MAD_SMP_Direct_Routed dr;
    struct DrCase {
        void (*set)(MAD_SMP_Direct_Routed&);
        size_t offset;
    };
    const DrCase dr_cases[] = {
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.Method = 1; },
         offsetof(umad_smp, method)},
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.HopPointer = 1; },
         offsetof(umad_smp, hop_ptr)},
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.HopCounter = 1; },
         offsetof(umad_smp, hop_cnt)},
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.TID_Block_Element = 1ull << 56; },
         offsetof(umad_smp, tid)},
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.AttributeID = 0x100; },
         offsetof(umad_smp, attr_id)},
        {[](MAD_SMP_Direct_Routed& r) { r.MAD_Header_SMP_Direct_Routed.AttributeModifier = 1u << 24; },
         offsetof(umad_smp, attr_mod)},
        {[](MAD_SMP_Direct_Routed& r) { r.M_Key = 1ull << 56; }, offsetof(umad_smp, mkey)},
        {[](MAD_SMP_Direct_Routed& r) { r.DrSLID = 0x100; }, offsetof(umad_smp, dr_slid)},
        {[](MAD_SMP_Direct_Routed& r) { r.DrDLID = 0x100; }, offsetof(umad_smp, dr_dlid)},
        {[](MAD_SMP_Direct_Routed& r) { r.Data.DWORD[0] = 1u << 24; }, offsetof(umad_smp, data)},
        {[](MAD_SMP_Direct_Routed& r) { r.InitPath.BYTE[0] = 1; }, offsetof(umad_smp, initial_path)},
        {[](MAD_SMP_Direct_Routed& r) { r.RetPath.BYTE[0] = 1; }, offsetof(umad_smp, return_path)},
    };
    for (const DrCase& c : dr_cases) {
        memset(&dr, 0, sizeof dr);
        c.set(dr);
        Bytes b(256, 0);
        MAD_SMP_Direct_Routed_pack(&dr, b.data());
        EXPECT_EQ(first_set(b), c.offset);
    }
    MAD_SubnetAdministartion sa;
    struct SaCase {
        void (*set)(MAD_SubnetAdministartion&);
        size_t offset;
    };
    const SaCase sa_cases[] = {
        {[](MAD_SubnetAdministartion& r) { r.MAD_Header_Common_With_RMPP.RMPPVersion = 1; },
         offsetof(umad_sa_packet, rmpp_hdr)},
        {[](MAD_SubnetAdministartion& r) { r.Sm_Key = 1ull << 56; }, offsetof(umad_sa_packet, sm_key)},
        {[](MAD_SubnetAdministartion& r) { r.AttributeOffset = 0x100; },
         offsetof(umad_sa_packet, attr_offset)},
        {[](MAD_SubnetAdministartion& r) { r.Reserved = 0x100; }, offsetof(umad_sa_packet, reserved)},
        {[](MAD_SubnetAdministartion& r) { r.ComponentMask = 1ull << 56; },
         offsetof(umad_sa_packet, comp_mask)},
        {[](MAD_SubnetAdministartion& r) { r.Data.DWORD[0] = 1u << 24; }, offsetof(umad_sa_packet, data)},
    };
    for (const SaCase& c : sa_cases) {
        memset(&sa, 0, sizeof sa);
        c.set(sa);
        Bytes b(256, 0);
        MAD_SubnetAdministartion_pack(&sa, b.data());
        EXPECT_EQ(first_set(b), c.offset);
    }
}

} // namespace
