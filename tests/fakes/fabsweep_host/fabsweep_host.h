// A stand-in of the outside diagnostics tool: its classes as the plug-in
// declares them in src/fabsweep_plugin/host, with a script that tests set
// and a record of what the plug-in wrote. One tool per process, used from
// one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fabsweep_plugin/host/csv_out.h"
#include "fabsweep_plugin/host/export_api.h"
#include "fabsweep_plugin/host/fabprobe.h"
#include "fabsweep_plugin/host/fabric_errors.h"

namespace fake_fabsweep {

struct Finding {
    int level;
    std::string description;
    bool dump_csv_only = false;
};

struct Script {
    // What the fetch gives: its result code, its findings, and per node
    // index the 168 attribute bytes the switch answered with.
    int fetch_rc = 0;
    std::vector<Finding> findings;
    std::map<uint32_t, std::vector<uint8_t>> answers;
    std::string probe_last_error;
    std::string mad_last_error;
    int port_state_rc = 0;
    uint8_t port_state = 4;
    bool suppress_info = false;
    std::map<std::string, int> env;
    bool csv_start_fails = false;
    int open_file_rc = 0;
    bool open_file_leaves_closed = false;
};

struct FetchCall {
    std::string name;
    int options, gmp_capability_bit, smp_capability_bit;
    bool by_direct_route;
};

struct CsvErrorTable {
    std::string check_name, stage_name;
    int level;
    size_t count;
};

struct Record {
    std::string screen;
    std::string log;
    std::vector<FetchCall> fetches;
    std::vector<CsvErrorTable> csv_error_tables;
    std::vector<std::pair<uint64_t, sw_network_t>> exported;
    std::map<std::string, int> env_reads;
};

Script& script();
Record& record();
// A fresh script and record, and an empty extended-information store.
void Reset();
// The switch-network callback the tool installs: records every call.
void RecordSwitchNetwork(uint64_t node_guid, sw_network_t* record);

} // namespace fake_fabsweep
