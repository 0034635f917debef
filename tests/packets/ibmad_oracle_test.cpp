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
#include "packets/layouts/am_attributes.h"
#include "packets/layouts/cc_attributes.h"
#include "packets/layouts/mad_envelopes.h"
#include "packets/layouts/packet_headers.h"
#include "packets/layouts/pm_port_counters.h"
#include "packets/layouts/pm_sampling.h"
#include "packets/layouts/sa_mcm_member.h"
#include "packets/layouts/smp_node_port.h"
#include "packets/layouts/smp_tables.h"

// The array is declared without a size, so its length has to come from the companion variable
// below. Each entry gives a layout's name, its record size and its unpack and pack functions,
// which lets the table-driven tests handle a layout through raw bytes without knowing its type.
extern "C" const layout_registry_entry mad_layouts_layout_registry[];
extern "C" const unsigned int mad_layouts_layout_registry_len;

namespace {

using Bytes = std::vector<uint8_t>;

// Finds a registry entry by its exact name with a linear scan. The names passed in come from the
// MEMBER macro, which turns the type name into a string, or from the block table further down, so
// a type must be registered under its C name. The returned reference points into the registry
// itself.
const layout_registry_entry& Layout(const char* name)
{
    for (unsigned i = 0; i < mad_layouts_layout_registry_len; ++i) {
        if (std::string(name) == mad_layouts_layout_registry[i].name) {
            return mad_layouts_layout_registry[i];
        }
    }
    // An unknown name throws with that name as the message, so a row whose layout is not
    // registered fails the test instead of being skipped.
    throw std::runtime_error(name);
}

// One comparison between a libibmad field and a layout member, in one of three kinds. With
// otherwise null, both place the field alike. With otherwise and lands_in set, libibmad's bits are
// expected in a different member. With otherwise set and lands_in null, they are expected in no
// member at all.
struct Row {
    MAD_FIELDS field;
    const char* layout;
    const char* member;
    // This is the offset in the unpacked C struct, not in the packed bytes. Store uses it to build
    // an expected record without knowing the type.
    size_t member_offset; // in the record
    // The size has two uses. It says how many bytes Store writes, and a size of 8 makes Encode and
    // Decode pass libibmad a 64-bit value instead of a 32-bit one. In a row with lands_in set it
    // is also the size written at lands_offset, so the member landed in must be as wide as the
    // row's own member.
    size_t member_size;
    // The same base is added for libibmad and for the layout's unpack and pack, so a field's
    // position is compared relative to it. The base plus the layout's packed size must stay within
    // the 256-byte buffers of the tests.
    size_t base;                     // byte of the MAD where the layout starts
    // A non-null text does three things in the test: it changes the expected record, it is printed
    // when the comparison fails, and it ends the row before the packing half.
    const char* otherwise = nullptr; // set where the layout places the field apart from libibmad
    // The test looks only at whether this is null. The name is there for the reader, and the place
    // that is really checked comes from lands_offset.
    const char* lands_in = nullptr;  // ... and the member libibmad's bits fall into
    // The offset in the C record where libibmad's bits are expected. VL_APART computes it by
    // counting from the member of VL 0: for n = 3 it is that offset + 15 - 3, which is 12 bytes on
    // and so VL 12. That arithmetic needs the sixteen members to be one byte each and to follow
    // one another in ascending order.
    size_t lands_offset = 0;
    // The mask is applied to the test pattern before encoding. The default of all ones leaves the
    // pattern whole. A row with WITHIN(0xFFFFF) encodes 0x5C3F1, which keeps the bits above the
    // layout's 20-bit member clear, where libibmad's wider field would otherwise write into a
    // neighbouring member.
    uint64_t limit = ~0ull; // where libibmad's field is wider: values within the layout's width
};

// Expands to four initialisers in the order of Row: layout, member, member_offset and member_size.
// It must therefore come directly after the field. The member may be nested or an array element,
// such as CounterSelect[3], since offsetof and sizeof take both here. The null pointer is not
// dereferenced, because sizeof does not evaluate its operand.
#define MEMBER(T, m) #T, #m, offsetof(T, m), sizeof(((T*)nullptr)->m)
// Row is filled by position, so reaching limit means giving values to the three members before it.
// They get the same values as their defaults, which leaves the row an ordinary one with a narrower
// test value.
#define WITHIN(mask) nullptr, nullptr, 0, mask
// libibmad's VL n is bits 32 + 2n, the top of byte 4 for VL0; the layout
// puts VL n at 62 - 2n, so libibmad's VL n is the layout's VL 15 - n.
#define VL_APART(n)                                                                                          \
    IB_PC_PORT_VL_XMIT_FLOW_CTL_UPDATE_ERRORS##n##_F,                                                        \
        MEMBER(PM_PortVLXmitFlowCtlUpdateErrors, PortVLXmitFlowCtlUpdateErrors##n), kPmData,                 \
        "VL" #n " is bits 62-2n here, libibmad's VL" #n " falls into VL 15-" #n,                             \
        "PortVLXmitFlowCtlUpdateErrors",                                                                     \
        offsetof(PM_PortVLXmitFlowCtlUpdateErrors, PortVLXmitFlowCtlUpdateErrors0) + 15 - n
// These constants are the bytes of a MAD where attribute data begins for the different classes.
// The rows for attributes need them because libibmad's offsets for those fields count from the
// start of the attribute, while its header fields count from byte 0 of the MAD and use a base of
// 0.
constexpr size_t kSmpData = 64;
constexpr size_t kPmData = 64;
constexpr size_t kCcData = 64;
// The two congestion logs start at byte 32, ahead of the other congestion control attributes in
// the table, which start at byte 64. The log entries and the other list elements are tested on
// their own with a base of 0, as if each stood at the start of the buffer.
constexpr size_t kCcLogData = 32;
constexpr size_t kSaData = 56;

// Each row is checked with fresh buffers, so the order of rows does not matter and a new field
// needs only a new row. A libibmad field may appear more than once when several layouts share it:
// IB_PC_COUNTER_SELECT_F is tested against three counter layouts. Fields that do not pair one to
// one with a member, such as Method with its response bit, have their own tests below.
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

    // ClassPortInfo in the data area of a MAD; the flow labels of libibmad
    // take in the SL nibble, so their values stay within 20 bits.
    {IB_CPI_BASEVER_F, MEMBER(IB_ClassPortInfo, BaseVersion), kPmData},
    {IB_CPI_CLASSVER_F, MEMBER(IB_ClassPortInfo, ClassVersion), kPmData},
    {IB_CPI_CAPMASK_F, MEMBER(IB_ClassPortInfo, CapMsk), kPmData},
    {IB_CPI_CAPMASK2_F, MEMBER(IB_ClassPortInfo, CapMsk2), kPmData},
    {IB_CPI_RESP_TIME_VALUE_F, MEMBER(IB_ClassPortInfo, RespTimeValue), kPmData},
    {IB_CPI_REDIRECT_TC_F, MEMBER(IB_ClassPortInfo, RedirectTC), kPmData},
    {IB_CPI_REDIRECT_SL_F, MEMBER(IB_ClassPortInfo, RedirectSL), kPmData},
    {IB_CPI_REDIRECT_FL_F, MEMBER(IB_ClassPortInfo, RedirectFL), kPmData, WITHIN(0xFFFFF)},
    {IB_CPI_REDIRECT_LID_F, MEMBER(IB_ClassPortInfo, RedirectLID), kPmData},
    {IB_CPI_REDIRECT_PKEY_F, MEMBER(IB_ClassPortInfo, RedirectPKey), kPmData},
    {IB_CPI_REDIRECT_QP_F, MEMBER(IB_ClassPortInfo, RedirectQP), kPmData},
    {IB_CPI_REDIRECT_QKEY_F, MEMBER(IB_ClassPortInfo, RedirectQKey), kPmData},
    {IB_CPI_TRAP_TC_F, MEMBER(IB_ClassPortInfo, TrapTC), kPmData},
    {IB_CPI_TRAP_SL_F, MEMBER(IB_ClassPortInfo, TrapSL), kPmData},
    {IB_CPI_TRAP_FL_F, MEMBER(IB_ClassPortInfo, TrapFL), kPmData, WITHIN(0xFFFFF)},
    {IB_CPI_TRAP_LID_F, MEMBER(IB_ClassPortInfo, TrapLID), kPmData},
    {IB_CPI_TRAP_PKEY_F, MEMBER(IB_ClassPortInfo, TrapPKey), kPmData},
    {IB_CPI_TRAP_HL_F, MEMBER(IB_ClassPortInfo, TrapHL), kPmData},
    {IB_CPI_TRAP_QP_F, MEMBER(IB_ClassPortInfo, TrapQP), kPmData},
    {IB_CPI_TRAP_QKEY_F, MEMBER(IB_ClassPortInfo, TrapQKey), kPmData},
    // PortCounters; libibmad's select words are whole, the layout's masks
    // bit by bit, so their rows take the lowest bit alone.
    {IB_PC_PORT_SELECT_F, MEMBER(PM_PortCounters, PortSelect), kPmData},
    {IB_PC_COUNTER_SELECT_F, MEMBER(PM_PortCounters, CounterSelect.SetSymbolErrorCounter), kPmData,
     WITHIN(1)},
    {IB_PC_ERR_SYM_F, MEMBER(PM_PortCounters, SymbolErrorCounter), kPmData},
    {IB_PC_LINK_RECOVERS_F, MEMBER(PM_PortCounters, LinkErrorRecoveryCounter), kPmData},
    {IB_PC_LINK_DOWNED_F, MEMBER(PM_PortCounters, LinkDownedCounter), kPmData},
    {IB_PC_ERR_RCV_F, MEMBER(PM_PortCounters, PortRcvErrors), kPmData},
    {IB_PC_ERR_PHYSRCV_F, MEMBER(PM_PortCounters, PortRcvRemotePhysicalErrors), kPmData},
    {IB_PC_ERR_SWITCH_REL_F, MEMBER(PM_PortCounters, PortRcvSwitchRelayErrors), kPmData},
    {IB_PC_XMT_DISCARDS_F, MEMBER(PM_PortCounters, PortXmitDiscards), kPmData},
    {IB_PC_ERR_XMTCONSTR_F, MEMBER(PM_PortCounters, PortXmitConstraintErrors), kPmData},
    {IB_PC_ERR_RCVCONSTR_F, MEMBER(PM_PortCounters, PortRcvConstraintErrors), kPmData},
    {IB_PC_COUNTER_SELECT2_F, MEMBER(PM_PortCounters, CounterSelect2.SetPortXmitWait), kPmData, WITHIN(1)},
    {IB_PC_ERR_LOCALINTEG_F, MEMBER(PM_PortCounters, LocalLinkIntegrityErrors), kPmData},
    {IB_PC_ERR_EXCESS_OVR_F, MEMBER(PM_PortCounters, ExcessiveBufferOverrunErrors), kPmData},
    {IB_PC_VL15_DROPPED_F, MEMBER(PM_PortCounters, VL15Dropped), kPmData},
    {IB_PC_XMT_BYTES_F, MEMBER(PM_PortCounters, PortXmitData), kPmData},
    {IB_PC_RCV_BYTES_F, MEMBER(PM_PortCounters, PortRcvData), kPmData},
    {IB_PC_XMT_PKTS_F, MEMBER(PM_PortCounters, PortXmitPkts), kPmData},
    {IB_PC_RCV_PKTS_F, MEMBER(PM_PortCounters, PortRcvPkts), kPmData},
    {IB_PC_XMT_WAIT_F, MEMBER(PM_PortCounters, PortXmitWait), kPmData},
    // PortCountersExtended.
    {IB_PC_EXT_PORT_SELECT_F, MEMBER(PM_PortCountersExtended, PortSelect), kPmData},
    {IB_PC_EXT_COUNTER_SELECT_F, MEMBER(PM_PortCountersExtended, CounterSelect.SetPortXmitData), kPmData,
     WITHIN(1)},
    {IB_PC_EXT_COUNTER_SELECT2_F, MEMBER(PM_PortCountersExtended, CounterSelect2), kPmData},
    {IB_PC_EXT_XMT_BYTES_F, MEMBER(PM_PortCountersExtended, PortXmitData), kPmData},
    {IB_PC_EXT_RCV_BYTES_F, MEMBER(PM_PortCountersExtended, PortRcvData), kPmData},
    {IB_PC_EXT_XMT_PKTS_F, MEMBER(PM_PortCountersExtended, PortXmitPkts), kPmData},
    {IB_PC_EXT_RCV_PKTS_F, MEMBER(PM_PortCountersExtended, PortRcvPkts), kPmData},
    {IB_PC_EXT_XMT_UPKTS_F, MEMBER(PM_PortCountersExtended, PortUniCastXmitPkts), kPmData},
    {IB_PC_EXT_RCV_UPKTS_F, MEMBER(PM_PortCountersExtended, PortUniCastRcvPkts), kPmData},
    {IB_PC_EXT_XMT_MPKTS_F, MEMBER(PM_PortCountersExtended, PortMultiCastXmitPkts), kPmData},
    {IB_PC_EXT_RCV_MPKTS_F, MEMBER(PM_PortCountersExtended, PortMultiCastRcvPkts), kPmData},
    {IB_PC_EXT_ERR_SYM_F, MEMBER(PM_PortCountersExtended, SymbolErrorCounter), kPmData},
    {IB_PC_EXT_LINK_RECOVERS_F, MEMBER(PM_PortCountersExtended, LinkErrorRecoveryCounter), kPmData},
    {IB_PC_EXT_LINK_DOWNED_F, MEMBER(PM_PortCountersExtended, LinkDownedCounter), kPmData},
    {IB_PC_EXT_ERR_RCV_F, MEMBER(PM_PortCountersExtended, PortRcvErrors), kPmData},
    {IB_PC_EXT_ERR_PHYSRCV_F, MEMBER(PM_PortCountersExtended, PortRcvRemotePhysicalErrors), kPmData},
    {IB_PC_EXT_ERR_SWITCH_REL_F, MEMBER(PM_PortCountersExtended, PortRcvSwitchRelayErrors), kPmData},
    {IB_PC_EXT_XMT_DISCARDS_F, MEMBER(PM_PortCountersExtended, PortXmitDiscards), kPmData},
    {IB_PC_EXT_ERR_XMTCONSTR_F, MEMBER(PM_PortCountersExtended, PortXmitConstraintErrors), kPmData},
    {IB_PC_EXT_ERR_RCVCONSTR_F, MEMBER(PM_PortCountersExtended, PortRcvConstraintErrors), kPmData},
    {IB_PC_EXT_ERR_LOCALINTEG_F, MEMBER(PM_PortCountersExtended, LocalLinkIntegrityErrors), kPmData},
    {IB_PC_EXT_ERR_EXCESS_OVR_F, MEMBER(PM_PortCountersExtended, ExcessiveBufferOverrunErrors), kPmData},
    {IB_PC_EXT_VL15_DROPPED_F, MEMBER(PM_PortCountersExtended, VL15Dropped), kPmData},
    {IB_PC_EXT_XMT_WAIT_F, MEMBER(PM_PortCountersExtended, PortXmitWait), kPmData},
    {IB_PC_EXT_QP1_DROP_F, MEMBER(PM_PortCountersExtended, QP1Dropped), kPmData},
    // Receive-error and transmit-discard details.
    {IB_PC_COUNTER_SELECT_F, MEMBER(PM_PortRcvErrorDetails, CounterSelect.SetPortLocalPhysicalErrors),
     kPmData, WITHIN(1)},
    {IB_PC_RCV_LOCAL_PHY_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortLocalPhysicalErrors), kPmData},
    {IB_PC_RCV_MALFORMED_PKT_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortMalformedPacketErrors), kPmData},
    {IB_PC_RCV_BUF_OVR_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortBufferOverrunErrors), kPmData},
    {IB_PC_RCV_DLID_MAP_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortDLIDMappingErrors), kPmData},
    {IB_PC_RCV_VL_MAP_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortVLMappingErrors), kPmData},
    {IB_PC_RCV_LOOPING_ERR_F, MEMBER(PM_PortRcvErrorDetails, PortLoopingErrors), kPmData},
    {IB_PC_COUNTER_SELECT_F, MEMBER(PM_PortXmitDiscardDetails, CounterSelect.SetPortInactiveDiscards),
     kPmData, WITHIN(1)},
    {IB_PC_XMT_INACT_DISC_F, MEMBER(PM_PortXmitDiscardDetails, PortInactiveDiscards), kPmData},
    {IB_PC_XMT_NEIGH_MTU_DISC_F, MEMBER(PM_PortXmitDiscardDetails, PortNeighborMTUDiscards), kPmData},
    {IB_PC_XMT_SW_LIFE_DISC_F, MEMBER(PM_PortXmitDiscardDetails, PortSwLifetimeLimitDiscards), kPmData},
    {IB_PC_XMT_SW_HOL_DISC_F, MEMBER(PM_PortXmitDiscardDetails, PortSwHOQLifetimeLimitDiscards), kPmData},
    // Extended speeds and RS-FEC counters.
    {IB_PESC_PORT_SELECT_F, MEMBER(PM_PortExtendedSpeedsCounters, PortSelect), kPmData},
    {IB_PESC_COUNTER_SELECT_F, MEMBER(PM_PortExtendedSpeedsCounters, CounterSelect), kPmData},
    {IB_PESC_SYNC_HDR_ERR_CTR_F, MEMBER(PM_PortExtendedSpeedsCounters, SyncHeaderErrorCounter), kPmData},
    {IB_PESC_UNK_BLOCK_CTR_F, MEMBER(PM_PortExtendedSpeedsCounters, UnknownBlockCounter), kPmData},
    {IB_PESC_ERR_DET_CTR_LANE0_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[0]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE1_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[1]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE2_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[2]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE3_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[3]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE4_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[4]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE5_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[5]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE6_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[6]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE7_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[7]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE8_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[8]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE9_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[9]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE10_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[10]),
     kPmData},
    {IB_PESC_ERR_DET_CTR_LANE11_F, MEMBER(PM_PortExtendedSpeedsCounters, ErrorDetectionCounterLane[11]),
     kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE0_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[0]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE1_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[1]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE2_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[2]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE3_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[3]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE4_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[4]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE5_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[5]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE6_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[6]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE7_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[7]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE8_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[8]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE9_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[9]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE10_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[10]), kPmData},
    {IB_PESC_FEC_CORR_BLOCK_CTR_LANE11_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECCorrectableBlockCountrLane[11]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE0_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[0]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE1_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[1]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE2_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[2]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE3_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[3]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE4_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[4]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE5_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[5]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE6_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[6]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE7_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[7]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE8_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[8]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE9_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[9]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE10_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[10]), kPmData},
    {IB_PESC_FEC_UNCORR_BLOCK_CTR_LANE11_F,
     MEMBER(PM_PortExtendedSpeedsCounters, FECUncorrectableBlockCounterLane[11]), kPmData},
    {IB_PESC_RSFEC_PORT_SELECT_F, MEMBER(PM_PortExtendedSpeedsRSFECCounters, PortSelect), kPmData},
    {IB_PESC_RSFEC_COUNTER_SELECT_F, MEMBER(PM_PortExtendedSpeedsRSFECCounters, CounterSelect), kPmData},
    {IB_PESC_RSFEC_SYNC_HDR_ERR_CTR_F, MEMBER(PM_PortExtendedSpeedsRSFECCounters, SyncHeaderErrorCounter),
     kPmData},
    {IB_PESC_RSFEC_UNK_BLOCK_CTR_F, MEMBER(PM_PortExtendedSpeedsRSFECCounters, UnknownBlockCounter), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE0_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[0]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE1_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[1]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE2_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[2]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE3_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[3]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE4_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[4]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE5_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[5]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE6_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[6]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE7_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[7]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE8_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[8]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE9_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[9]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE10_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[10]), kPmData},
    {IB_PESC_RSFEC_FEC_CORR_SYMBOL_CTR_LANE11_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, FECCorrectedSymbolCounterLane[11]), kPmData},
    {IB_PESC_PORT_FEC_CORR_BLOCK_CTR_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, PortFECCorrectableBlockCounter), kPmData},
    {IB_PESC_PORT_FEC_UNCORR_BLOCK_CTR_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, PortFECUncorrectableBlockCounter), kPmData},
    {IB_PESC_PORT_FEC_CORR_SYMBOL_CTR_F,
     MEMBER(PM_PortExtendedSpeedsRSFECCounters, PortFECCorrectedSymbolCounter), kPmData},
    // Samples control and result; libibmad's masks 1 to 9 take in mask 0 and
    // its masks 10 to 14 the reserved bit above them.
    {IB_PSC_OPCODE_F, MEMBER(PM_PortSamplesControl, OpCode), kPmData},
    {IB_PSC_PORT_SELECT_F, MEMBER(PM_PortSamplesControl, PortSelect), kPmData},
    {IB_PSC_TICK_F, MEMBER(PM_PortSamplesControl, Tick), kPmData},
    {IB_PSC_COUNTER_WIDTH_F, MEMBER(PM_PortSamplesControl, CounterWidth), kPmData},
    {IB_PSC_COUNTER_MASK0_F, MEMBER(PM_PortSamplesControl, CounterMask0), kPmData},
    {IB_PSC_COUNTER_MASKS1TO9_F, MEMBER(PM_PortSamplesControl, CounterMasks1to9), kPmData, WITHIN(0x7FFFFFF)},
    {IB_PSC_COUNTER_MASKS10TO14_F, MEMBER(PM_PortSamplesControl, CounterMasks10to14), kPmData,
     WITHIN(0x7FFF)},
    {IB_PSC_SAMPLE_MECHS_F, MEMBER(PM_PortSamplesControl, SampleMechanisms), kPmData},
    {IB_PSC_SAMPLE_STATUS_F, MEMBER(PM_PortSamplesControl, SampleStatus), kPmData},
    {IB_PSC_VENDOR_MASK_F, MEMBER(PM_PortSamplesControl, VendorMask), kPmData},
    {IB_PSC_SAMPLE_START_F, MEMBER(PM_PortSamplesControl, SampleStart), kPmData},
    {IB_PSC_SAMPLE_INTVL_F, MEMBER(PM_PortSamplesControl, SampleInterval), kPmData},
    {IB_PSC_TAG_F, MEMBER(PM_PortSamplesControl, Tag), kPmData},
    {IB_PSC_COUNTER_SEL0_F, MEMBER(PM_PortSamplesControl, CounterSelect[0]), kPmData},
    {IB_PSC_COUNTER_SEL1_F, MEMBER(PM_PortSamplesControl, CounterSelect[1]), kPmData},
    {IB_PSC_COUNTER_SEL2_F, MEMBER(PM_PortSamplesControl, CounterSelect[2]), kPmData},
    {IB_PSC_COUNTER_SEL3_F, MEMBER(PM_PortSamplesControl, CounterSelect[3]), kPmData},
    {IB_PSC_COUNTER_SEL4_F, MEMBER(PM_PortSamplesControl, CounterSelect[4]), kPmData},
    {IB_PSC_COUNTER_SEL5_F, MEMBER(PM_PortSamplesControl, CounterSelect[5]), kPmData},
    {IB_PSC_COUNTER_SEL6_F, MEMBER(PM_PortSamplesControl, CounterSelect[6]), kPmData},
    {IB_PSC_COUNTER_SEL7_F, MEMBER(PM_PortSamplesControl, CounterSelect[7]), kPmData},
    {IB_PSC_COUNTER_SEL8_F, MEMBER(PM_PortSamplesControl, CounterSelect[8]), kPmData},
    {IB_PSC_COUNTER_SEL9_F, MEMBER(PM_PortSamplesControl, CounterSelect[9]), kPmData},
    {IB_PSC_COUNTER_SEL10_F, MEMBER(PM_PortSamplesControl, CounterSelect[10]), kPmData},
    {IB_PSC_COUNTER_SEL11_F, MEMBER(PM_PortSamplesControl, CounterSelect[11]), kPmData},
    {IB_PSC_COUNTER_SEL12_F, MEMBER(PM_PortSamplesControl, CounterSelect[12]), kPmData},
    {IB_PSC_COUNTER_SEL13_F, MEMBER(PM_PortSamplesControl, CounterSelect[13]), kPmData},
    {IB_PSC_COUNTER_SEL14_F, MEMBER(PM_PortSamplesControl, CounterSelect[14]), kPmData},
    {IB_PSR_TAG_F, MEMBER(PM_PortSamplesResult, Tag), kPmData},
    {IB_PSR_SAMPLE_STATUS_F, MEMBER(PM_PortSamplesResult, SampleStatus), kPmData},
    {IB_PSR_COUNTER0_F, MEMBER(PM_PortSamplesResult, Counter0), kPmData},
    {IB_PSR_COUNTER1_F, MEMBER(PM_PortSamplesResult, Counter1), kPmData},
    {IB_PSR_COUNTER2_F, MEMBER(PM_PortSamplesResult, Counter2), kPmData},
    {IB_PSR_COUNTER3_F, MEMBER(PM_PortSamplesResult, Counter3), kPmData},
    {IB_PSR_COUNTER4_F, MEMBER(PM_PortSamplesResult, Counter4), kPmData},
    {IB_PSR_COUNTER5_F, MEMBER(PM_PortSamplesResult, Counter5), kPmData},
    {IB_PSR_COUNTER6_F, MEMBER(PM_PortSamplesResult, Counter6), kPmData},
    {IB_PSR_COUNTER7_F, MEMBER(PM_PortSamplesResult, Counter7), kPmData},
    {IB_PSR_COUNTER8_F, MEMBER(PM_PortSamplesResult, Counter8), kPmData},
    {IB_PSR_COUNTER9_F, MEMBER(PM_PortSamplesResult, Counter9), kPmData},
    {IB_PSR_COUNTER10_F, MEMBER(PM_PortSamplesResult, Counter10), kPmData},
    {IB_PSR_COUNTER11_F, MEMBER(PM_PortSamplesResult, Counter11), kPmData},
    {IB_PSR_COUNTER12_F, MEMBER(PM_PortSamplesResult, Counter12), kPmData},
    {IB_PSR_COUNTER13_F, MEMBER(PM_PortSamplesResult, Counter13), kPmData},
    {IB_PSR_COUNTER14_F, MEMBER(PM_PortSamplesResult, Counter14), kPmData},
    // Kept apart from libibmad on purpose: VL n of the flow-control errors.
    {VL_APART(0)},
    {VL_APART(1)},
    {VL_APART(2)},
    {VL_APART(3)},
    {VL_APART(4)},
    {VL_APART(5)},
    {VL_APART(6)},
    {VL_APART(7)},
    {VL_APART(8)},
    {VL_APART(9)},
    {VL_APART(10)},
    {VL_APART(11)},
    {VL_APART(12)},
    {VL_APART(13)},
    {VL_APART(14)},
    {VL_APART(15)},

    // Congestion control: info, key info, both logs and their entries, the
    // switch, switch-port and CA settings, the control table and time stamp.
    {IB_CC_CONGESTION_INFO_F, MEMBER(CC_CongestionInfo, CongestionInfo), kCcData},
    {IB_CC_CONGESTION_INFO_CONTROL_TABLE_CAP_F, MEMBER(CC_CongestionInfo, ControlTableCap), kCcData},
    {IB_CC_CONGESTION_KEY_INFO_CC_KEY_F, MEMBER(CC_CongestionKeyInfo, CC_Key), kCcData},
    {IB_CC_CONGESTION_KEY_INFO_CC_KEY_PROTECT_BIT_F, MEMBER(CC_CongestionKeyInfo, CC_KeyProtectBit), kCcData},
    {IB_CC_CONGESTION_KEY_INFO_CC_KEY_LEASE_PERIOD_F, MEMBER(CC_CongestionKeyInfo, CC_KeyLeasePeriod),
     kCcData},
    {IB_CC_CONGESTION_KEY_INFO_CC_KEY_VIOLATIONS_F, MEMBER(CC_CongestionKeyInfo, CC_KeyViolations), kCcData},
    {IB_CC_CONGESTION_LOG_LOGTYPE_F, MEMBER(CC_CongestionLogSwitch, LogType), kCcLogData},
    {IB_CC_CONGESTION_LOG_CONGESTION_FLAGS_F, MEMBER(CC_CongestionLogSwitch, CongestionFlags), kCcLogData},
    {IB_CC_CONGESTION_LOG_LOGTYPE_F, MEMBER(CC_CongestionLogCA, LogType), kCcLogData},
    {IB_CC_CONGESTION_LOG_CONGESTION_FLAGS_F, MEMBER(CC_CongestionLogCA, CongestionFlags), kCcLogData},
    {IB_CC_CONGESTION_LOG_SWITCH_LOG_EVENTS_COUNTER_F, MEMBER(CC_CongestionLogSwitch, LogEventsCounter),
     kCcLogData},
    {IB_CC_CONGESTION_LOG_SWITCH_CURRENT_TIME_STAMP_F, MEMBER(CC_CongestionLogSwitch, CurrentTimeStamp),
     kCcLogData},
    {IB_CC_CONGESTION_LOG_ENTRY_SWITCH_SLID_F, MEMBER(CongestionEntryListSwitchElement, SLID), 0},
    {IB_CC_CONGESTION_LOG_ENTRY_SWITCH_DLID_F, MEMBER(CongestionEntryListSwitchElement, DLID), 0},
    {IB_CC_CONGESTION_LOG_ENTRY_SWITCH_SL_F, MEMBER(CongestionEntryListSwitchElement, SL), 0},
    {IB_CC_CONGESTION_LOG_ENTRY_SWITCH_TIMESTAMP_F, MEMBER(CongestionEntryListSwitchElement, Timestamp), 0},
    {IB_CC_CONGESTION_LOG_CA_THRESHOLD_EVENT_COUNTER_F, MEMBER(CC_CongestionLogCA, ThresholdEventCounter),
     kCcLogData},
    {IB_CC_CONGESTION_LOG_CA_THRESHOLD_CONGESTION_EVENT_MAP_F,
     MEMBER(CC_CongestionLogCA, ThresholdCongestionEventMap), kCcLogData},
    {IB_CC_CONGESTION_LOG_CA_CURRENT_TIMESTAMP_F, MEMBER(CC_CongestionLogCA, CurrentTimeStamp), kCcLogData},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_LOCAL_QP_CN_ENTRY_F,
     MEMBER(CongestionLogEventListCAElement, Local_QP_CN_Entry), 0},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_REMOTE_QP_NUMBER_CN_ENTRY_F,
     MEMBER(CongestionLogEventListCAElement, Remote_QP_Number_CN_Entry), 0},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_TIMESTAMP_CN_ENTRY_F, MEMBER(CongestionLogEventListCAElement, Timestamp),
     0},
    // The CA log entry keeps SL and service type in byte 7 and the remote LID
    // in bytes 8 and 9; libibmad has SL and service type in byte 3, its local
    // LID in bytes 8 and 9 and the remote LID in bytes 10 and 11.
    {IB_CC_CONGESTION_LOG_ENTRY_CA_SL_CN_ENTRY_F, MEMBER(CongestionLogEventListCAElement, SL_CN_Entry), 0,
     "SL is the high nibble of byte 7 here; libibmad's byte 3 is free", nullptr},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_SERVICE_TYPE_CN_ENTRY_F,
     MEMBER(CongestionLogEventListCAElement, Service_Type_CN_Entry), 0,
     "service type is the low nibble of byte 7 here; libibmad's byte 3 is free", nullptr},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_LOCAL_LID_CN_F,
     MEMBER(CongestionLogEventListCAElement, Remote_LID_CN_Entry), 0,
     "bytes 8 and 9 are the remote LID here, libibmad's local LID", "Remote_LID_CN_Entry",
     offsetof(CongestionLogEventListCAElement, Remote_LID_CN_Entry)},
    {IB_CC_CONGESTION_LOG_ENTRY_CA_REMOTE_LID_CN_ENTRY_F,
     MEMBER(CongestionLogEventListCAElement, Remote_LID_CN_Entry), 0,
     "the remote LID is bytes 8 and 9 here; libibmad's bytes 10 and 11 are free", nullptr},
    {IB_CC_SWITCH_CONGESTION_SETTING_THRESHOLD_F, MEMBER(CC_SwitchCongestionSetting, Threshold), kCcData},
    {IB_CC_SWITCH_CONGESTION_SETTING_PACKET_SIZE_F, MEMBER(CC_SwitchCongestionSetting, Packet_Size), kCcData},
    {IB_CC_SWITCH_CONGESTION_SETTING_CS_THRESHOLD_F, MEMBER(CC_SwitchCongestionSetting, CS_Threshold),
     kCcData},
    {IB_CC_SWITCH_CONGESTION_SETTING_CS_RETURN_DELAY_F, MEMBER(CC_SwitchCongestionSetting, CS_ReturnDelay),
     kCcData},
    {IB_CC_SWITCH_CONGESTION_SETTING_MARKING_RATE_F, MEMBER(CC_SwitchCongestionSetting, Marking_Rate),
     kCcData},
    {IB_CC_SWITCH_PORT_CONGESTION_SETTING_ELEMENT_VALID_F, MEMBER(SwitchPortCongestionSettingElement, Valid),
     0},
    {IB_CC_SWITCH_PORT_CONGESTION_SETTING_ELEMENT_CONTROL_TYPE_F,
     MEMBER(SwitchPortCongestionSettingElement, Control_Type), 0},
    {IB_CC_SWITCH_PORT_CONGESTION_SETTING_ELEMENT_THRESHOLD_F,
     MEMBER(SwitchPortCongestionSettingElement, Threshold), 0},
    {IB_CC_SWITCH_PORT_CONGESTION_SETTING_ELEMENT_PACKET_SIZE_F,
     MEMBER(SwitchPortCongestionSettingElement, Packet_Size), 0},
    {IB_CC_SWITCH_PORT_CONGESTION_SETTING_ELEMENT_CONG_PARM_MARKING_RATE_F,
     MEMBER(SwitchPortCongestionSettingElement, Cong_Parm), 0},
    {IB_CC_CA_CONGESTION_SETTING_PORT_CONTROL_F, MEMBER(CC_CACongestionSetting, Port_Control), kCcData},
    {IB_CC_CA_CONGESTION_SETTING_CONTROL_MAP_F, MEMBER(CC_CACongestionSetting, Control_Map), kCcData},
    {IB_CC_CA_CONGESTION_ENTRY_CCTI_TIMER_F, MEMBER(CACongestionEntryListElement, CCTI_Timer), 0},
    {IB_CC_CA_CONGESTION_ENTRY_CCTI_INCREASE_F, MEMBER(CACongestionEntryListElement, CCTI_Increase), 0},
    {IB_CC_CA_CONGESTION_ENTRY_TRIGGER_THRESHOLD_F, MEMBER(CACongestionEntryListElement, Trigger_Threshold),
     0},
    {IB_CC_CA_CONGESTION_ENTRY_CCTI_MIN_F, MEMBER(CACongestionEntryListElement, CCTI_Min), 0},
    {IB_CC_CONGESTION_CONTROL_TABLE_CCTI_LIMIT_F, MEMBER(CC_CongestionControlTable, CCTI_Limit), kCcData},
    {IB_CC_CONGESTION_CONTROL_TABLE_ENTRY_CCT_SHIFT_F, MEMBER(CCTI_Entry_ListElement, CCT_Shift), 0},
    // libibmad's multiplier is 16 bits over the shift: values below 0x4000.
    {IB_CC_CONGESTION_CONTROL_TABLE_ENTRY_CCT_MULTIPLIER_F, MEMBER(CCTI_Entry_ListElement, CCT_Multiplier), 0,
     WITHIN(0x3FFF)},
    {IB_CC_TIMESTAMP_F, MEMBER(CC_TimeStamp, TimeStamp), kCcData},
    // The multicast member record; libibmad's flow label takes in the SL.
    {IB_SA_MCM_QKEY_F, MEMBER(SA_MCMMemberRecord, Q_key), kSaData},
    {IB_SA_MCM_MLID_F, MEMBER(SA_MCMMemberRecord, MLID), kSaData},
    {IB_SA_MCM_MTU_F, MEMBER(SA_MCMMemberRecord, MTU), kSaData},
    {IB_SA_MCM_TCLASS_F, MEMBER(SA_MCMMemberRecord, TClass), kSaData},
    {IB_SA_MCM_PKEY_F, MEMBER(SA_MCMMemberRecord, P_Key), kSaData},
    {IB_SA_MCM_RATE_F, MEMBER(SA_MCMMemberRecord, Rate), kSaData},
    {IB_SA_MCM_SL_F, MEMBER(SA_MCMMemberRecord, SL), kSaData},
    {IB_SA_MCM_FLOW_LABEL_F, MEMBER(SA_MCMMemberRecord, FlowLabel), kSaData, WITHIN(0xFFFFF)},
    {IB_SA_MCM_JOIN_STATE_F, MEMBER(SA_MCMMemberRecord, JoinState), kSaData},
    {IB_SA_MCM_PROXY_JOIN_F, MEMBER(SA_MCMMemberRecord, ProxyJoin), kSaData},
    // The notice header of the AM and CC notices.
    {IB_NOTICE_IS_GENERIC_F, MEMBER(Notice, is_generic), 0},
    {IB_NOTICE_TYPE_F, MEMBER(Notice, type), 0},
    {IB_NOTICE_PRODUCER_F, MEMBER(Notice, producer_type), 0},
    {IB_NOTICE_TRAP_NUMBER_F, MEMBER(Notice, trap_number), 0},
    {IB_NOTICE_ISSUER_LID_F, MEMBER(Notice, issuer_lid), 0},
    {IB_NOTICE_IS_GENERIC_F, MEMBER(CC_Notice, IsGeneric), 0},
    {IB_NOTICE_TYPE_F, MEMBER(CC_Notice, Type), 0},
    {IB_NOTICE_PRODUCER_F, MEMBER(CC_Notice, ProducerType_VendorID), 0},
    {IB_NOTICE_TRAP_NUMBER_F, MEMBER(CC_Notice, TrapNumber), 0},
    {IB_NOTICE_ISSUER_LID_F, MEMBER(CC_Notice, IssuerLID), 0},
};

// libibmad takes and gives a 32-bit value for fields up to 32 bits and a
// 64-bit value for the 64-bit ones.
uint64_t Encode(Bytes& mad, const Row& row, size_t width, uint64_t value)
{
    // The width is that of the layout's C member, and it has to agree with libibmad's idea of the
    // field. The library takes an untyped pointer and reads 8 bytes through it for a 64-bit field
    // and 4 bytes for one of up to 32 bits.
    if (width == 8) {
        mad_encode_field(mad.data() + row.base, row.field, &value);
        uint64_t back = 0;
        // The value is read back instead of being returned as it was given, because a field may
        // have fewer bits than the pattern. For an 8-bit field the pattern ends up as 0xF1, and
        // that is the value the unpacked member can be expected to hold.
        mad_decode_field(mad.data() + row.base, row.field, &back);
        return back;
    }
    // The narrowing keeps the low half of the pattern, 0x5AA5C3F1 when no limit applies. libibmad
    // then stores as many of its low bits as the field has.
    uint32_t v32 = uint32_t(value);
    mad_encode_field(mad.data() + row.base, row.field, &v32);
    uint32_t back = 0;
    mad_decode_field(mad.data() + row.base, row.field, &back);
    return back;
}

// Reads a field with the same choice of width as Encode, but leaves the buffer unchanged. The test
// uses it on bytes that a layout packed, whereas the read inside Encode sees bytes that libibmad
// wrote itself.
uint64_t Decode(Bytes& mad, const Row& row, size_t width)
{
    uint64_t v = 0;
    uint32_t v32 = 0;
    // Exactly one of the two variables is handed over, the one whose size suits the field. The
    // cast gives both arms of the conditional a common type, since uint64_t* and uint32_t* do not
    // convert to each other but uint32_t* does convert to void*.
    mad_decode_field(mad.data() + row.base, row.field, width == 8 ? static_cast<void*>(&v) : &v32);
    return width == 8 ? v : v32;
}

// Writes a value into a raw record just as assigning to the C member would. The record is the
// unpacked struct in host byte order, so nothing is swapped here; the byte order of the packet is
// the business of the layouts' unpack and pack functions.
void Store(std::vector<uint8_t>& record, size_t offset, size_t size, uint64_t value)
{
    // The value is first converted to an integer of the member's own size and then copied. Copying
    // the first bytes of the 64-bit value directly would pick its low part only on a little-endian
    // host. memcpy also avoids any demand on the alignment of the byte vector.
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
    // Any size other than 1, 2 or 4 is stored as 8 bytes, so a row has to name a scalar member of
    // one of these four sizes. An array or a struct as a whole does not fit here, which is why the
    // table names array elements one by one.
    default: memcpy(&record[offset], &value, 8); break;
    }
}

// Checks each row in both directions. libibmad encodes a value into an empty MAD, and unpacking it
// must give a record with that value in the expected member and zero elsewhere. Then, for the rows
// that agree with libibmad, a record with just that member set is packed and must give the very
// bytes libibmad wrote.
TEST(IbmadOracle, EachFieldLandsInItsMemberAlone)
{
    for (const Row& row : kRows) {
        // All rows run inside one test, so the trace is what tells which layout and member a
        // failure belongs to.
        SCOPED_TRACE(std::string(row.layout) + "." + row.member);
        const layout_registry_entry& e = Layout(row.layout);
        Bytes mad(256, 0);
        // The pattern is odd, so even a one-bit field or a row with WITHIN(1) gets a value of 1.
        // Its mixed bytes also make a swapped or shifted field visible: a 16-bit member gets
        // 0xC3F1, and the multiplier limited to 0x3FFF gets 0x03F1.
        const uint64_t w = Encode(mad, row, row.member_size, 0xA5C3F00F5AA5C3F1ull & row.limit);
        // A zero value would leave the MAD and the expected record empty, and the comparisons
        // below would then pass without showing anything. ASSERT ends the whole test at this
        // point, so the rows after a failing one are not run.
        ASSERT_NE(w, 0u);

        // Both records start as zero bytes over their full size. The comparison covers the whole
        // struct, so bytes that unpack does not write, such as padding, must have the same content
        // on both sides.
        std::vector<uint8_t> got(e.record_size, 0), want(e.record_size, 0);
        e.unpack(got.data(), mad.data() + row.base);
        // The store is skipped for just one kind of row, the one where libibmad's bits fall into
        // bytes that no member covers. For the service type of the CA log entry, libibmad writes
        // byte 3, and the whole unpacked record must stay zero.
        if (!row.otherwise || row.lands_in) {
            // A row that differs from libibmad expects the value in the other member. For the HDR
            // supported word, the 0xC3F1 that libibmad wrote must turn up in EDRFECModeEnabled,
            // and HDRFECModeSupported must stay 0.
            Store(want, row.otherwise ? row.lands_offset : row.member_offset, row.member_size, w);
        }
        // Comparing entire records is what proves that the value lands in one member alone: a bit
        // that spills into a neighbour makes the vectors differ even when the intended member is
        // right.
        EXPECT_EQ(got, want) << (row.otherwise ? row.otherwise : "");
        // For these rows the member is packed at another place than the one libibmad wrote, so the
        // bytes of the two could not be equal and the second half does not apply.
        if (row.otherwise) {
            continue;
        }
        // The member packed alone is what libibmad encoded.
        std::vector<uint8_t> alone(e.record_size, 0);
        // The value stored is w, already cut to the field's width, and not the raw pattern. The
        // record is built from nothing instead of reusing the unpacked one, which keeps the check
        // of pack independent of what unpack produced.
        Store(alone, row.member_offset, row.member_size, w);
        Bytes packed(256, 0);
        e.pack(alone.data(), packed.data() + row.base);
        // The full 256 bytes are compared, so this also shows that packing a record with one
        // member set leaves the rest of the MAD zero.
        EXPECT_EQ(packed, mad);
        // Reads the value through libibmad from the bytes that the layout packed. If the
        // comparison above fails, this line tells whether the field itself is wrong or whether the
        // difference lies in other bytes.
        EXPECT_EQ(Decode(packed, row, row.member_size), w);
    }
}

// Covers the two places where one side has a single field and the other has two, which a row of
// the table cannot express. Each is encoded through libibmad, compared after unpacking with the
// parts joined or split by hand, and packed again to the same bytes.
TEST(IbmadOracle, MergedFieldsCompareMerged)
{
    // Method with its response bit.
    Bytes mad(256, 0);
    // libibmad keeps the method in the low 7 bits of the byte and the response flag in the top
    // bit. Both are encoded into the same buffer, and the layout reads them as one member: 0x80 |
    // 0x12 is 0x92.
    uint32_t method = 0x12, response = 1;
    mad_encode_field(mad.data(), IB_MAD_METHOD_F, &method);
    mad_encode_field(mad.data(), IB_MAD_RESPONSE_F, &response);
    MAD_Header_Common h;
    memset(&h, 0, sizeof h);
    MAD_Header_Common_unpack(&h, mad.data());
    EXPECT_EQ(h.Method, 0x92);
    Bytes packed(256, 0);
    MAD_Header_Common_pack(&h, packed.data());
    // Packing the merged member must restore both libibmad fields at once, with no other byte of
    // the MAD set.
    EXPECT_EQ(packed, mad);

    // D with the directed-route status, one 16-bit word for libibmad.
    for (uint32_t status : {0x8000u, 0x7FFFu, 0x8123u}) {
        // The three words try the top bit alone, the 15 low bits alone and a mix of both. A fresh
        // buffer for each keeps the bits of one word out of the next.
        Bytes dr(256, 0);
        mad_encode_field(dr.data(), IB_DRSMP_STATUS_F, &status);
        MAD_Header_SMP_Direct_Routed r;
        memset(&r, 0, sizeof r);
        MAD_Header_SMP_Direct_Routed_unpack(&r, dr.data());
        // The top bit of the word is D and the other 15 bits are Status. For 0x8123 that gives 1
        // and 0x0123, and for 0x7FFF it gives 0 and 0x7FFF.
        EXPECT_EQ(r.D, status >> 15);
        EXPECT_EQ(r.Status, status & 0x7FFF);
        uint32_t direction = 0;
        // libibmad also has a separate field for the direction bit, inside the word it has just
        // written as the status. Reading it confirms that D is that same bit and not merely the
        // result of the shift above.
        mad_decode_field(dr.data(), IB_DRSMP_DIRECTION_F, &direction);
        EXPECT_EQ(r.D, direction);
        Bytes back(256, 0);
        MAD_Header_SMP_Direct_Routed_pack(&r, back.data());
        // Packing D and Status as two members must rebuild the single 16-bit word that libibmad
        // wrote.
        EXPECT_EQ(back, dr);
    }
}

// Each member packed alone lands at the byte the kernel's MAD structures give.
TEST(IbmadOracle, HeaderOffsetsMatchUmadStructures)
{
    // Returns the index of the first byte that is not zero, which is where a member begins when
    // its most significant byte is set. An empty buffer gives b.size(), 256 here, which lies past
    // every offset tested, so a member that packs to nothing fails instead of matching offset 0.
    auto first_set = [](const Bytes& b) {
        for (size_t i = 0; i < b.size(); ++i) {
            if (b[i] != 0) {
                return i;
            }
        }
        return b.size();
    };
    MAD_SMP_Direct_Routed dr;
    // Each case pairs a function that sets one member with the offset of the same field in the
    // umad structure. The lambdas capture nothing, so they convert to plain function pointers and
    // the table can be a simple array.
    struct DrCase {
        void (*set)(MAD_SMP_Direct_Routed&);
        size_t offset;
    };
    // Every value has its most significant byte set to 1, because packed fields are big-endian and
    // the search looks for their first byte: 0x100 for 16 bits, 1u << 24 for 32 bits and 1ull <<
    // 56 for 64 bits. A plain 1 in a 16-bit member would be packed as 00 01 and be found one byte
    // too late.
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
        // The one record serves all cases, so it has to be cleared before each. A member left set
        // by an earlier case could lie ahead of the tested one in the packet, and the search would
        // then stop at the wrong byte.
        memset(&dr, 0, sizeof dr);
        c.set(dr);
        Bytes b(256, 0);
        MAD_SMP_Direct_Routed_pack(&dr, b.data());
        // Only the start of the field is compared here. Its width and the order of its bytes are
        // left to the tests that encode values through libibmad.
        EXPECT_EQ(first_set(b), c.offset);
    }
    MAD_SubnetAdministartion sa;
    // The same scheme for subnet administration MADs, with a setter type of its own because the
    // record type differs.
    struct SaCase {
        void (*set)(MAD_SubnetAdministartion&);
        size_t offset;
    };
    // The first case sets RMPPVersion and compares it with the start of the whole RMPP header, so
    // it also states that the version is the first byte of that header. The other values again set
    // the most significant byte of their member.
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
        // Cleared for each case for the same reason as the record above, so that just the member
        // under test is set when it is packed.
        memset(&sa, 0, sizeof sa);
        c.set(sa);
        Bytes b(256, 0);
        MAD_SubnetAdministartion_pack(&sa, b.data());
        EXPECT_EQ(first_set(b), c.offset);
    }
}

// Each 64-bit GUID of libibmad is one uint64bit pair here: High its upper
// and Low its lower half.
TEST(IbmadOracle, GuidInfoGuidsAreUint64bitPairs)
{
    // The order of this list matters: guids[i] is compared with GUID[i] of the layout's block, so
    // the index alone ties the two together.
    const MAD_FIELDS guids[] = {IB_GI_GUID0_F, IB_GI_GUID1_F, IB_GI_GUID2_F, IB_GI_GUID3_F,
                                IB_GI_GUID4_F, IB_GI_GUID5_F, IB_GI_GUID6_F, IB_GI_GUID7_F};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Bytes mad(256, 0);
        // Each index gets a value of its own. The shift by 40 changes the third byte from the top,
        // so the GUID is 0x0002C90300A1B2C3 for index 0 and 0x0002CA0300A1B2C3 for index 1. The
        // two halves also differ from each other, which makes an exchange of High and Low visible.
        uint64_t guid = 0x0002C90300A1B2C3ull + (uint64_t(i) << 40);
        mad_encode_field(mad.data() + kSmpData, guids[i], &guid);
        SMP_GUIDInfo r, want;
        memset(&r, 0, sizeof r);
        // Both records are compared with memcmp, padding included, so both are cleared before
        // anything is written to them.
        memset(&want, 0, sizeof want);
        SMP_GUIDInfo_unpack(&r, mad.data() + kSmpData);
        // For index 0, High becomes 0x0002C903 and Low 0x00A1B2C3. The other seven entries stay
        // zero, and the comparison below covers them too, so a GUID that landed at the wrong index
        // would be noticed.
        want.GUIDBlock.GUID[i].High = uint32_t(guid >> 32);
        want.GUIDBlock.GUID[i].Low = uint32_t(guid);
        EXPECT_EQ(memcmp(&r, &want, sizeof r), 0);
        Bytes packed(256, 0);
        // The hand-built record is packed, not the one that came out of unpack. An error that
        // unpack and pack make in the same way therefore cannot cancel itself out.
        SMP_GUIDInfo_pack(&want, packed.data() + kSmpData);
        EXPECT_EQ(packed, mad);
    }
}

// Whole tables and GIDs are byte blocks in libibmad: a block it encodes
// survives unpack and pack unchanged, and decodes back the same.
TEST(IbmadOracle, ByteBlocksRoundTrip)
{
    // A field wider than 64 bits does not fit Row, so this table holds blocks of bytes and names
    // the layout by its registry name. There is no member or offset in it: the test shows that the
    // bytes survive, not which member holds each of them.
    struct Block {
        MAD_FIELDS field;
        const char* layout;
        // The length of the field in bytes. libibmad takes no length from the caller and reads or
        // writes as much as its own field definition says, so a number smaller than that would
        // make it run past the vectors sized from this value.
        size_t bytes;
        size_t base;
    };
    const Block blocks[] = {
        {IB_SLTOVL_MAPPING_TABLE_F, "SMP_SLToVLMappingTable", 8, kSmpData},
        {IB_VL_ARBITRATION_TABLE_F, "SMP_VLArbitrationTable", 64, kSmpData},
        {IB_LINEAR_FORW_TBL_F, "SMP_LinearForwardingTable", 64, kSmpData},
        {IB_MULTICAST_FORW_TBL_F, "SMP_MulticastForwardingTable", 64, kSmpData},
        {IB_CPI_REDIRECT_GID_F, "IB_ClassPortInfo", 16, kPmData},
        {IB_CPI_TRAP_GID_F, "IB_ClassPortInfo", 16, kPmData},
        {IB_CC_CONGESTION_LOG_SWITCH_PORTMAP_F, "CC_CongestionLogSwitch", 32, kCcLogData},
        {IB_CC_SWITCH_CONGESTION_SETTING_VICTIM_MASK_F, "CC_SwitchCongestionSetting", 32, kCcData},
        {IB_CC_SWITCH_CONGESTION_SETTING_CREDIT_MASK_F, "CC_SwitchCongestionSetting", 32, kCcData},
        {IB_SA_MCM_MGID_F, "SA_MCMMemberRecord", 16, kSaData},
        {IB_SA_MCM_PORTGID_F, "SA_MCMMemberRecord", 16, kSaData},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.layout);
        Bytes value(b.bytes);
        for (size_t i = 0; i < value.size(); ++i) {
            // The multiplication comes first and the XOR with the index follows. The first factor
            // repeats every 15 bytes and the index breaks that repetition: byte 0 is 0x11, byte 1
            // is 0x22 ^ 1 = 0x23, and byte 15 is 0x11 ^ 15 = 0x1E. Blocks whose bytes change
            // places are therefore noticed.
            value[i] = uint8_t(0x11 * (i % 15 + 1) ^ i);
        }
        Bytes mad(256, 0);
        // The bytes are passed as they stand, with no integer in between, so the host's byte order
        // plays no part in what is encoded.
        mad_encode_field(mad.data() + b.base, b.field, value.data());
        const layout_registry_entry& e = Layout(b.layout);
        std::vector<uint8_t> rec(e.record_size, 0);
        // Only the block is set in the MAD, while the layout may have further members around it,
        // as IB_ClassPortInfo does. Those unpack from zero bytes and have to pack back to zero for
        // the buffers to be equal.
        e.unpack(rec.data(), mad.data() + b.base);
        Bytes packed(256, 0);
        e.pack(rec.data(), packed.data() + b.base);
        // A byte of the block that the layout does not carry would be lost between unpack and
        // pack, and it would show here as a zero byte.
        EXPECT_EQ(packed, mad);
        Bytes back(b.bytes, 0);
        // The block is read from the packed bytes and not from the ones libibmad encoded, so the
        // last comparison closes the circle from value to layout and back through libibmad.
        mad_decode_field(packed.data() + b.base, b.field, back.data());
        EXPECT_EQ(back, value);
    }
}

// libibmad's switch control map is one 32-bit word; here five flags in its
// low bits, Marking_RateIsValid lowest.
TEST(IbmadOracle, SwitchControlMapIsOneWord)
{
    // The first five words set one flag each, which shows the position of every flag separately.
    // The sixth sets all five, and the last sets only bits above them.
    for (uint32_t word : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x1Fu, 0xFFFFFFE0u}) {
        SCOPED_TRACE(word);
        Bytes mad(256, 0);
        mad_encode_field(mad.data() + kCcData, IB_CC_SWITCH_CONGESTION_SETTING_CONTROL_MAP_F, &word);
        CC_SwitchCongestionSetting r;
        memset(&r, 0, sizeof r);
        CC_SwitchCongestionSetting_unpack(&r, mad.data() + kCcData);
        const auto& m = r.Control_Map;
        // Puts the flags back into one number with the same bit positions as the word. The shifts
        // bind tighter than the OR, so each flag is moved before it is joined: a word of 0x04 must
        // set ThresholdAndPacket_SizeIsValid and give 1 << 2.
        uint32_t flags = m.Marking_RateIsValid | m.CS_ThresholdAndCS_ReturnDelayIsValid << 1 |
                         m.ThresholdAndPacket_SizeIsValid << 2 | m.Credit_MaskIsValid << 3 |
                         m.Victim_MaskIsValid << 4;
        // The mask drops the bits that have no flag in the layout. For 0xFFFFFFE0 all five flags
        // must be 0, so the upper 27 bits may not leak into them.
        EXPECT_EQ(flags, word & 0x1F);
        Bytes packed(256, 0);
        CC_SwitchCongestionSetting_pack(&r, packed.data() + kCcData);
        uint32_t back = 0;
        mad_decode_field(packed.data() + kCcData, IB_CC_SWITCH_CONGESTION_SETTING_CONTROL_MAP_F, &back);
        // Bits without a flag have no member to live in and do not come back after packing:
        // 0xFFFFFFE0 returns as 0. That is why the decoded word is compared under the mask, and
        // not the whole buffer with the encoded one as in the other tests.
        EXPECT_EQ(back, word & 0x1F);
    }
}

// libibmad's notice count writes 16 bits that take in the toggle and reads
// back 15; a trap unpacked at byte 8 of the notice splits them the same way.
TEST(IbmadOracle, NoticeToggleAndCountInTheTrapWord)
{
    // The three cases set the toggle alone, the full 15-bit count alone, and both together. The
    // first two would show a bit that crosses the border between the members in either direction.
    struct Case {
        uint32_t toggle, count;
    } cases[] = {{1, 0}, {0, 0x7FFF}, {1, 0x1234}};
    for (const Case& c : cases) {
        Bytes mad(256, 0);
        // The toggle goes to bit 15 above the count, so the last case encodes 0x8000 | 0x1234 =
        // 0x9234. The count must stay below 0x8000, or it would set the toggle by itself.
        uint32_t word = c.toggle << 15 | c.count;
        mad_encode_field(mad.data(), IB_NOTICE_COUNT_F, &word);
        AM_TrapQPError t;
        memset(&t, 0, sizeof t);
        // The buffer holds a notice from byte 0, but the trap layout describes only what follows
        // its first 8 bytes. Unpacking and packing both use that shift, and a different one in
        // either place would read or write other bytes than the word libibmad encoded.
        AM_TrapQPError_unpack(&t, mad.data() + 8);
        EXPECT_EQ(t.notice_toggle, c.toggle);
        EXPECT_EQ(t.notice_count, c.count);
        Bytes packed(256, 0);
        AM_TrapQPError_pack(&t, packed.data() + 8);
        // Packing the two members must rebuild the word as it was encoded and leave the notice's
        // first 8 bytes zero, since the pack starts after them.
        EXPECT_EQ(packed, mad);
        uint32_t toggle = 0, count = 0;
        // Reading the toggle and the count as separate libibmad fields checks the split from the
        // other side. For 0x9234 they must be 1 and 0x1234: the count comes back without the
        // toggle bit, although both were written through the count field.
        mad_decode_field(packed.data(), IB_NOTICE_TOGGLE_F, &toggle);
        mad_decode_field(packed.data(), IB_NOTICE_COUNT_F, &count);
        EXPECT_EQ(toggle, c.toggle);
        EXPECT_EQ(count, c.count);
    }
}

} // namespace
