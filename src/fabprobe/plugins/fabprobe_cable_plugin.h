/*
 * Fixes the byte layout of a cable event record and declares the entries through which such
 * records are filled, looked up and transferred. The records hang off three nested maps, from port
 * data type to node GUID to port number, and the context holds the root of that tree beside the
 * event contexts and the iteration's timestamp. Cable and transfer callbacks have C linkage and
 * take raw data as untyped pointers, so both sides must agree on its layout. The plane helpers
 * work on an aggregated port's record and the up to four plane records it names, ahead of the
 * write walk.
 */
#pragma once

// The cable plug-in: one CableInfo record per fabric port (and per
// aggregated port), filled by the host's cable callbacks and written as one
// event per record of the iteration into the "cable_info" source.
//
// Threads: the host's thread runs every entry but the transfer callbacks,
// which run on the receiver's worker. The cable lock guards the maps, the
// records' fields and their release against the worker and the direct CSV
// readers; host callbacks write records under it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

#pragma pack(push, 1)
// One packed CableInfo event record.
typedef struct collected_cable_data {
    // The trailing number on each field is its byte offset in the packed record: the offset before
    // it plus the size before it. For example timestamp takes bytes 0 to 7, so node_guid starts at
    // 8. Inserting, resizing or moving a field shifts everything after it and makes these numbers
    // and the assertions below stale.
    uint64_t timestamp;                            // 0
    uint64_t node_guid;                            // 8
    uint64_t port_guid;                            // 16
    uint64_t sys_image_guid;                       // 24
    uint16_t Port;                                 // 32
    uint16_t aport;                                // 34
    uint16_t Lid;                                  // 36
    uint16_t node_type;                            // 38
    uint16_t port_type;                            // 40
    uint16_t num_planes;                           // 42
    uint8_t is_cage_manager;                       // 44
    // From here on many fields sit at unaligned addresses, because the single byte at 44 pushes
    // this 64-bit value to 45. Read and write them through the struct or with memcpy; a plain
    // uint64_t pointer to this field would be misaligned. The four plane pairs take 10 bytes each,
    // so plane n starts at 45 + 10 * n: plane 2 is at 65 and its port number at 73.
    uint64_t node_guid_plane_0;                    // 45
    uint16_t port_num_plane_0;                     // 53
    uint64_t node_guid_plane_1;                    // 55
    uint16_t port_num_plane_1;                     // 63
    uint64_t node_guid_plane_2;                    // 65
    uint16_t port_num_plane_2;                     // 73
    uint64_t node_guid_plane_3;                    // 75
    uint16_t port_num_plane_3;                     // 83
    // Text fields are fixed arrays inside the record, with no pointer and no stored length. A
    // terminated name has room for 49 characters here and 31 in the 32-byte fields that follow, so
    // whoever fills them has to bound the copy by the size of the array.
    char Port_Name[50];                            // 85
    char Vendor[32];                               // 135
    char vendor_oui[32];                           // 167
    char PN[32];                                   // 199
    char SN[32];                                   // 231
    char Rev[32];                                  // 263
    uint8_t smf_length;                            // 295
    uint8_t LengthOM5;                             // 296
    uint8_t LengthOM4;                             // 297
    uint8_t LengthOM3;                             // 298
    uint8_t LengthOM2;                             // 299
    uint8_t LengthOM1;                             // 300
    uint8_t LengthCopperOrActive;                  // 301
    uint8_t Identifier;                            // 302
    char cable_identifier[16];                     // 303
    uint8_t Connector;                             // 319
    uint8_t Type;                                  // 320
    // A two-byte value at the odd offset 321, which is only possible because of the packing; with
    // natural alignment it would move to an even offset and take the later fields with it.
    uint16_t ib_compliance_code;                   // 321
    // Three separate texts of 32 bytes each, at 323, 355 and 387. They share no storage, so
    // filling one leaves the other two as they were.
    char length[32];                               // 323
    char length_by_prtl[32];                       // 355
    char length_by_reg[32];                        // 387
    char cable_type[80];                           // 419
    char SupportedSpeedDesc[40];                   // 499
    // The temperature is kept here as text, while cable_temperature near the end of the record is
    // a one-byte number. They are separate fields, and a change to one does not carry over to the
    // other.
    char Temperature[32];                          // 539
    uint8_t PowerClass;                            // 571
    uint32_t nbr_250;                              // 572
    uint8_t CDREnableTxRx;                         // 576
    uint8_t tx_cdr_enable;                         // 577
    uint8_t rx_cdr_enable;                         // 578
    char cable_tx_equalization[24];                // 579
    char cable_rx_amp[24];                         // 603
    char OutputEmp[24];                            // 627
    char cable_rx_emphasis[16];                    // 651
    char cable_rx_post_emphasis[16];               // 667
    char fw_version[40];                           // 683
    uint8_t cable_attenuation_2_5g;                // 723
    uint8_t cable_attenuation_5g;                  // 724
    uint8_t cable_attenuation_7g;                  // 725
    uint8_t cable_attenuation_12g;                 // 726
    uint8_t cable_attenuation_25g;                 // 727
    uint8_t mi_rx_power_type;                      // 728
    // Three groups of eight floats follow one another: lane n of the receive power is at 729 + 4 *
    // n, of the bias at 761 + 4 * n and of the transmit power at 793 + 4 * n. Lane 5 of the bias
    // is thus at 781. Code that treats a group as an array depends on this order and on the
    // packing, and must copy the values out, since the offsets are odd.
    float rx_power_lane0;                          // 729
    float rx_power_lane1;                          // 733
    float rx_power_lane2;                          // 737
    float rx_power_lane3;                          // 741
    float rx_power_lane4;                          // 745
    float rx_power_lane5;                          // 749
    float rx_power_lane6;                          // 753
    float rx_power_lane7;                          // 757
    float tx_bias_lane0;                           // 761
    float tx_bias_lane1;                           // 765
    float tx_bias_lane2;                           // 769
    float tx_bias_lane3;                           // 773
    float tx_bias_lane4;                           // 777
    float tx_bias_lane5;                           // 781
    float tx_bias_lane6;                           // 785
    float tx_bias_lane7;                           // 789
    float tx_power_lane0;                          // 793
    float tx_power_lane1;                          // 797
    float tx_power_lane2;                          // 801
    float tx_power_lane3;                          // 805
    float tx_power_lane4;                          // 809
    float tx_power_lane5;                          // 813
    float tx_power_lane6;                          // 817
    float tx_power_lane7;                          // 821
    // Lanes are counted from 1 in these flags but from 0 in the float fields above. Five groups of
    // four bytes start here, so lane n of the first is at 825 + (n - 1), and the last group ends
    // at 844.
    uint8_t RX1LatchedLossIndicator;               // 825
    uint8_t RX2LatchedLossIndicator;               // 826
    uint8_t RX3LatchedLossIndicator;               // 827
    uint8_t RX4LatchedLossIndicator;               // 828
    uint8_t TX1LatchedLossIndicator;               // 829
    uint8_t TX2LatchedLossIndicator;               // 830
    uint8_t TX3LatchedLossIndicator;               // 831
    uint8_t TX4LatchedLossIndicator;               // 832
    uint8_t TX1AdaptiveEqualizationFaultIndicator; // 833
    uint8_t TX2AdaptiveEqualizationFaultIndicator; // 834
    uint8_t TX3AdaptiveEqualizationFaultIndicator; // 835
    uint8_t TX4AdaptiveEqualizationFaultIndicator; // 836
    uint8_t RX1CDRLOL;                             // 837
    uint8_t RX2CDRLOL;                             // 838
    uint8_t RX3CDRLOL;                             // 839
    uint8_t RX4CDRLOL;                             // 840
    uint8_t TX1CDRLOL;                             // 841
    uint8_t TX2CDRLOL;                             // 842
    uint8_t TX3CDRLOL;                             // 843
    uint8_t TX4CDRLOL;                             // 844
    // The order high alarm, low alarm, high warning, low warning set here returns in the supply
    // voltage flags and in the per-lane groups below. The initialization flag at 849 stands
    // between the temperature and voltage sets, so the two cannot be walked as one block.
    uint8_t HighTemperatureAlarm;                  // 845
    uint8_t LowTemperatureAlarm;                   // 846
    uint8_t HighTemperatureWarning;                // 847
    uint8_t LowTemperatureWarning;                 // 848
    uint8_t InitializationFlagComplete;            // 849
    uint8_t HighSupplyVoltageAlarm;                // 850
    uint8_t LowSupplyVoltageAlarm;                 // 851
    uint8_t HighSupplyVoltageWarning;              // 852
    uint8_t LowSupplyVoltageWarning;               // 853
    // Start of 48 flag bytes: receive power, transmit bias and transmit power, each with four
    // lanes of four flags. With k as 0 to 3 for high alarm, low alarm, high warning and low
    // warning, a receive power flag is at 854 + 4 * (n - 1) + k. The low warning of lane 3 gives
    // 854 + 8 + 3 = 865. The bias group starts at 870 and the transmit power group at 886, with
    // the same arithmetic.
    uint8_t HighRX1PowerAlarm;                     // 854
    uint8_t LowRX1PowerAlarm;                      // 855
    uint8_t HighRX1PowerWarning;                   // 856
    uint8_t LowRX1PowerWarning;                    // 857
    uint8_t HighRX2PowerAlarm;                     // 858
    uint8_t LowRX2PowerAlarm;                      // 859
    uint8_t HighRX2PowerWarning;                   // 860
    uint8_t LowRX2PowerWarning;                    // 861
    uint8_t HighRX3PowerAlarm;                     // 862
    uint8_t LowRX3PowerAlarm;                      // 863
    uint8_t HighRX3PowerWarning;                   // 864
    uint8_t LowRX3PowerWarning;                    // 865
    uint8_t HighRX4PowerAlarm;                     // 866
    uint8_t LowRX4PowerAlarm;                      // 867
    uint8_t HighRX4PowerWarning;                   // 868
    uint8_t LowRX4PowerWarning;                    // 869
    uint8_t HighTX1BiasAlarm;                      // 870
    uint8_t LowTX1BiasAlarm;                       // 871
    uint8_t HighTX1BiasWarning;                    // 872
    uint8_t LowTX1BiasWarning;                     // 873
    uint8_t HighTX2BiasAlarm;                      // 874
    uint8_t LowTX2BiasAlarm;                       // 875
    uint8_t HighTX2BiasWarning;                    // 876
    uint8_t LowTX2BiasWarning;                     // 877
    uint8_t HighTX3BiasAlarm;                      // 878
    uint8_t LowTX3BiasAlarm;                       // 879
    uint8_t HighTX3BiasWarning;                    // 880
    uint8_t LowTX3BiasWarning;                     // 881
    uint8_t HighTX4BiasAlarm;                      // 882
    uint8_t LowTX4BiasAlarm;                       // 883
    uint8_t HighTX4BiasWarning;                    // 884
    uint8_t LowTX4BiasWarning;                     // 885
    uint8_t HighTX1PowerAlarm;                     // 886
    uint8_t LowTX1PowerAlarm;                      // 887
    uint8_t HighTX1PowerWarning;                   // 888
    uint8_t LowTX1PowerWarning;                    // 889
    uint8_t HighTX2PowerAlarm;                     // 890
    uint8_t LowTX2PowerAlarm;                      // 891
    uint8_t HighTX2PowerWarning;                   // 892
    uint8_t LowTX2PowerWarning;                    // 893
    uint8_t HighTX3PowerAlarm;                     // 894
    uint8_t LowTX3PowerAlarm;                      // 895
    uint8_t HighTX3PowerWarning;                   // 896
    uint8_t LowTX3PowerWarning;                    // 897
    uint8_t HighTX4PowerAlarm;                     // 898
    uint8_t LowTX4PowerAlarm;                      // 899
    uint8_t HighTX4PowerWarning;                   // 900
    uint8_t LowTX4PowerWarning;                    // 901
    uint32_t diag_supply_voltage;                  // 902
    uint8_t transmitter_technology;                // 906
    uint8_t ActiveWavelengthControl;               // 907
    uint8_t CooledTransmitterDevice;               // 908
    uint8_t ActivePinDetector;                     // 909
    uint8_t TunableTransmitter;                    // 910
    uint8_t ExtendedSpecificationComplianceCodes;  // 911
    // The four temperature limits are texts of 8 bytes, so at most seven characters and a
    // terminator, whereas the voltage limits after them are 32-bit integers. A generic reader has
    // to pick the type field by field.
    char temperature_high_th[8];                   // 912
    char temperature_low_th[8];                    // 920
    char WarnTemperatureHighThresh[8];             // 928
    char WarnTemperatureLowThresh[8];              // 936
    uint32_t voltage_high_th;                      // 944
    uint32_t voltage_low_th;                       // 948
    uint32_t WarnVoltageHighThresh;                // 952
    uint32_t WarnVoltageLowThresh;                 // 956
    // Power limits are 16-bit integers although the lane power readings are floats, while the bias
    // limits below are floats like the bias readings. Comparing a power reading with its limit
    // therefore mixes two number types, and the units have to be checked first.
    uint16_t rx_power_high_th;                     // 960
    uint16_t rx_power_low_th;                      // 962
    uint16_t tx_power_high_th;                     // 964
    uint16_t tx_power_low_th;                      // 966
    float tx_bias_high_th;                         // 968
    float tx_bias_low_th;                          // 972
    char date_code[16];                            // 976
    char Lot[16];                                  // 992
    uint8_t TX1AdaptiveEqualizationFreeze;         // 1008
    uint8_t TX2AdaptiveEqualizationFreeze;         // 1009
    uint8_t TX3AdaptiveEqualizationFreeze;         // 1010
    uint8_t TX4AdaptiveEqualizationFreeze;         // 1011
    uint8_t RXOutputDisable;                       // 1012
    uint8_t TXAdaptiveEqualizationEnable;          // 1013
    // At offset 1014 this float is not on a four-byte boundary, as with the lane values above, so
    // its address must not be handed on as an ordinary float pointer.
    float max_power;                               // 1014
    uint8_t cable_vendor;                          // 1018
    uint8_t ib_width;                              // 1019
    uint16_t wavelength;                           // 1020
    uint8_t ethernet_compliance_code;              // 1022
    uint8_t cable_breakout;                        // 1023
    uint8_t tx_cdr_cap;                            // 1024
    uint8_t rx_cdr_cap;                            // 1025
    uint8_t memory_map_rev;                        // 1026
    uint16_t wavelength_tolerance;                 // 1027
    uint8_t module_st;                             // 1029
    // One byte per lane, lane n at 1030 + n, for eight lanes. The enable, valid and fault groups
    // at the end of the record have room for four lanes only.
    uint8_t dp_st_lane0;                           // 1030
    uint8_t dp_st_lane1;                           // 1031
    uint8_t dp_st_lane2;                           // 1032
    uint8_t dp_st_lane3;                           // 1033
    uint8_t dp_st_lane4;                           // 1034
    uint8_t dp_st_lane5;                           // 1035
    uint8_t dp_st_lane6;                           // 1036
    uint8_t dp_st_lane7;                           // 1037
    uint8_t rx_output_valid;                       // 1038
    uint8_t active_set_host_compliance_code;       // 1039
    uint8_t active_set_media_compliance_code;      // 1040
    uint8_t tx_input_freq_sync;                    // 1041
    uint8_t error_code;                            // 1042
    uint8_t did_cap;                               // 1043
    uint8_t cdr_vendor;                            // 1044
    uint16_t max_fiber_length;                     // 1045
    uint8_t laser_restriction;                     // 1047
    uint16_t laser_status;                         // 1048
    uint8_t laser_enabled;                         // 1050
    uint8_t laser_fsm_manager;                     // 1051
    // The revision is split into 32 bits here and 8 bits in the next field, 40 bits in all, so a
    // consumer that reads only this field loses the upper part.
    uint32_t module_production_test_revision_lsb;  // 1052
    uint8_t module_production_test_revision_msb;   // 1056
    uint8_t els_oper_state;                        // 1057
    uint8_t els_laser_fault_state;                 // 1058
    uint8_t dp_fw_fault;                           // 1059
    uint8_t mod_fw_fault;                          // 1060
    // Separate storage from tx_fault_lane0 to tx_fault_lane3 at 1094 to 1097. Nothing in the
    // layout ties them together, so code that sets one has to set the other where both are wanted.
    uint8_t tx_fault;                              // 1061
    uint8_t rx_output_valid_change;                // 1062
    uint8_t temperature_alarm_and_warning;         // 1063
    uint8_t voltage_alarm_and_warning;             // 1064
    uint8_t tx_los;                                // 1065
    uint8_t tx_cdr_lol;                            // 1066
    uint8_t tx_ad_eq_fault;                        // 1067
    uint8_t tx_power_hi_al;                        // 1068
    uint8_t tx_power_lo_al;                        // 1069
    uint8_t tx_power_hi_war;                       // 1070
    uint8_t tx_power_lo_war;                       // 1071
    uint8_t tx_bias_hi_al;                         // 1072
    uint8_t tx_bias_lo_al;                         // 1073
    uint8_t tx_bias_hi_war;                        // 1074
    uint8_t tx_bias_lo_war;                        // 1075
    uint8_t rx_los;                                // 1076
    uint8_t rx_cdr_lol;                            // 1077
    uint8_t rx_power_hi_al;                        // 1078
    uint8_t rx_power_lo_al;                        // 1079
    uint8_t rx_power_hi_war;                       // 1080
    uint8_t rx_power_lo_war;                       // 1081
    // Four groups of four lane bytes begin at 1082, 1086, 1090 and 1094. Lane n of a group is at
    // its start plus n, so lane 2 of the receive enable group is at 1088.
    uint8_t tx_cdr_enable_lane0;                   // 1082
    uint8_t tx_cdr_enable_lane1;                   // 1083
    uint8_t tx_cdr_enable_lane2;                   // 1084
    uint8_t tx_cdr_enable_lane3;                   // 1085
    uint8_t rx_cdr_enable_lane0;                   // 1086
    uint8_t rx_cdr_enable_lane1;                   // 1087
    uint8_t rx_cdr_enable_lane2;                   // 1088
    uint8_t rx_cdr_enable_lane3;                   // 1089
    uint8_t rx_output_valid_lane0;                 // 1090
    uint8_t rx_output_valid_lane1;                 // 1091
    uint8_t rx_output_valid_lane2;                 // 1092
    uint8_t rx_output_valid_lane3;                 // 1093
    uint8_t tx_fault_lane0;                        // 1094
    uint8_t tx_fault_lane1;                        // 1095
    uint8_t tx_fault_lane2;                        // 1096
    uint8_t tx_fault_lane3;                        // 1097
    uint8_t cable_temperature;                     // 1098
    // The last field: 1099 + 32 gives the record size of 1131. A field appended after it leaves
    // all earlier offsets alone and changes only the size, which makes the end the least
    // disruptive place to grow.
    char link_partner[32];                         // 1099
} collected_cable_data_t;
#pragma pack(pop)

// Stops the build when a field is added, removed or resized, or when the packing is lost. Without
// packing the first plane GUID would move from 45 to 48 and the record would grow. The size alone
// does not catch two equal-sized fields that trade places.
static_assert(sizeof(collected_cable_data_t) == 1131, "CableInfo record is 1131 bytes");
// Checks the plane block before the name, 45 + 4 * 10 = 85, and then the 50-byte name, 85 + 50 =
// 135.
static_assert(offsetof(collected_cable_data_t, Port_Name) == 85 &&
              offsetof(collected_cable_data_t, Vendor) == 135);
// Checks that the three lane groups are complete: 3 * 8 floats of 4 bytes are 96 bytes, and 729 +
// 96 = 825.
static_assert(offsetof(collected_cable_data_t, rx_power_lane0) == 729 &&
              offsetof(collected_cable_data_t, RX1LatchedLossIndicator) == 825);
static_assert(offsetof(collected_cable_data_t, cable_vendor) == 1018 &&
              offsetof(collected_cable_data_t, dp_fw_fault) == 1059);
// Checks the tail: four groups of four lane bytes take 1082 to 1098, then one byte of temperature,
// then the partner text.
static_assert(offsetof(collected_cable_data_t, tx_cdr_enable_lane0) == 1082 &&
              offsetof(collected_cable_data_t, cable_temperature) == 1098 &&
              offsetof(collected_cable_data_t, link_partner) == 1099);

// Each level stores raw pointers, so erasing an entry or deleting a map does not free what it
// points to; release has to go from the records outwards. Look entries up with find, because
// operator[] on a missing key inserts a null pointer that a later walk would meet. The key is a
// signed 32-bit number, wider than the 16-bit Port inside the record.
typedef std::map<int32_t, collected_cable_data_t*> PortToCableData;
typedef std::map<uint64_t, PortToCableData*> GuidToPortsData;
// The outermost level separates records by port data type, so the same GUID and port number can
// have one record under each type without clashing.
typedef std::map<zur_port_data_type_t, GuidToPortsData*> TypeToGuidData;

// Holds the plug-in's working state behind one pointer. The record tree is reached through
// type_to_guid_data, which is itself a pointer and needs a null check before it is walked. The
// schema id is stored inline as 16 bytes, so it has to be compared as memory and not as a text.
typedef struct cableinfo_context {
    zur_api_params_t* params;
    zur_api_provider_t* provider;
    zur_api_context_t* events_context;
    zur_api_context_t* dt_context;
    uint64_t iteration_timestamp;
    TypeToGuidData* type_to_guid_data;
    uint8_t events_schema_id[16];
    int32_t fill_byte;
} cableinfo_context_t;

extern "C" {
// The pointer itself is exported and is not const, so its name and the struct's layout are part of
// the binary interface: a field inserted in the context changes what a separately built reader
// sees.
ZUR_EXPORT extern cableinfo_context_t* global_ctx_cableinfo;

ZUR_EXPORT cableinfo_context_t* export_api_get_cable_context(void);
// Hands out the address of a C++ mutex through a C name, so the caller must be C++ code built with
// a compatible standard library. A direct reader has to keep it locked for as long as it uses
// record pointers, not merely while it finds them.
ZUR_EXPORT std::mutex* export_api_get_cable_mutex(void);

// The three data pointers carry neither type nor size, so nothing at this boundary can detect a
// host structure of another layout.
ZUR_EXPORT void on_cable_data2(const counters_src_t* port, const void* cable, const void* module,
                               const void* flags);
ZUR_EXPORT void on_cable_partner(const counters_src_t* port, const counters_src_t* partner, bool both);
// The planes array has no length of its own, hence the count. A record has slots for four planes,
// so a larger count has no place in it.
ZUR_EXPORT void on_cable_aggregated_port(const counters_src_t* aggregated, const counters_src_t* planes,
                                         uint64_t count);

// The table's length comes back through count, because the returned pointer alone does not tell
// where the table ends.
ZUR_EXPORT const zur_api_event_field_info_t* get_cableinfo_fields(size_t* count);
ZUR_EXPORT size_t get_cableinfo_fields_count(void);
ZUR_EXPORT const counter_data* get_cable_counter_meta(void);
ZUR_EXPORT size_t get_cable_counter_meta_count(void);
ZUR_EXPORT const counter_data* find_cable_counter(const char* name);
// The visitor is a plain function pointer, so a lambda that captures cannot be passed; state
// travels through user, which has to outlive the call.
ZUR_EXPORT void for_each_cable_counter(void (*visitor)(const counter_data*, void*), void* user);
ZUR_EXPORT const zur_api_event_field_info_t* find_zur_field_info(const char* name);

ZUR_EXPORT bool export_api_cable_info_dt_schema_callback(uint64_t node_guid, uint16_t port,
                                                         const uint8_t* schema_id, uint64_t timestamp,
                                                         uint32_t size, const void* buffer);
// Has the same parameter list as the schema callback above, so mixing up the two in a registration
// compiles without a complaint.
ZUR_EXPORT bool export_api_cable_info_dt_data_callback(uint64_t node_guid, uint16_t port,
                                                       const uint8_t* schema_id, uint64_t timestamp,
                                                       uint32_t size, const void* buffer);
}

// Numeric part of a "45C" temperature text, modulo 256; 0 for anything else.
uint8_t get_numeric_temperature(const char* text);

// Plane ports of aggregated ports (host's thread, before the write walk).
ZUR_EXPORT void update_planarized_cable_data(void);
// Output is the array of four record pointers. The 4 is documentation only, since an array
// parameter decays to a pointer: a shorter array is accepted by the compiler and would be overrun
// if all four places are filled.
void get_cable_plane_data(collected_cable_data_t* planes[4], const collected_cable_data_t* aggregated);
int get_main_plane_port(uint16_t node_type, collected_cable_data_t* const planes[4]);
// The const here applies to the four pointers and to the aggregated record, so the plane records
// are what can be changed.
void update_cable_plane_ports_data(const collected_cable_data_t* aggregated,
                                   collected_cable_data_t* const planes[4]);
// The opposite direction to the function above: the aggregated record is now the writable target.
// The pointers are const but the plane records behind them are not, so the signature alone does
// not promise that those stay unchanged.
void update_cable_aggregated_port_data(collected_cable_data_t* aggregated,
                                       collected_cable_data_t* const planes[4]);

// Declares CableInfo and its index fields (the provider's initialize).
bool cable_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider);
