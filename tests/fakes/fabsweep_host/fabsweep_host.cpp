/*
 * Replaces the host tool's functions with scripted ones: they take their results from script() and
 * note what they were called with in record(). A fetch turns the scripted answers into responses,
 * the handler stores them by the switch's createIndex, and getVSSwitchNetworkInfo reads them back
 * from that store. All three are process-wide and unlocked, so a test calls Reset() first and
 * fills the script before running the code under test.
 */
#include "fabsweep_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fabsweep_plugin/host/console.h"
#include "fabsweep_plugin/host/mad_fetcher.h"

namespace fake_fabsweep {
namespace {

std::map<uint32_t, VS_SwitchNetworkInfo>& Store()
{
    static std::map<uint32_t, VS_SwitchNetworkInfo> store;
    return store;
}

// Output beyond 8191 characters is cut off. The callers own the va_list and end it after this
// returns.
std::string VFormat(const char* fmt, va_list ap)
{
    char text[8192];
    vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

} // namespace

Script& script()
{
    static Script s;
    return s;
}

Record& record()
{
    static Record r;
    return r;
}

// Assigns over the objects in place, so references from script() and record() stay valid, while
// pointers into the store do not.
void Reset()
{
    script() = Script();
    record() = Record();
    Store().clear();
}

void RecordSwitchNetwork(uint64_t node_guid, sw_network_t* rec)
{
    record().exported.emplace_back(node_guid, *rec);
}

} // namespace fake_fabsweep

using fake_fabsweep::record;
using fake_fabsweep::script;

void dump_to_screen(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record().screen += fake_fabsweep::VFormat(fmt, ap);
    va_end(ap);
}

void dump_to_log_file(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record().log += fake_fabsweep::VFormat(fmt, ap);
    va_end(ap);
}

bool should_suppress_log_info()
{
    return script().suppress_info;
}

FabricErrGeneral::~FabricErrGeneral() = default;

std::string FabricErrGeneral::GetErrorLine()
{
    return description;
}

// Notes only the number of errors and leaves the list alone, so the caller still has to free them.
int DumpCSVFabricErrorListTable(list_p_fabric_general_err& errors, CSVOut&, const std::string& check_name,
                                const std::string& stage_name, int level)
{
    record().csv_error_tables.push_back({check_name, stage_name, level, errors.size()});
    return 0;
}

// The list owns its errors through raw pointers; clearing it without the deletes would leak them.
void CleanFabricErrorsList(list_p_fabric_general_err& errors)
{
    for (FabricErrGeneral* e : errors) {
        delete e;
    }
    errors.clear();
}

int CSVOut::DumpStart(const char* name)
{
    // Fails before writing, so the text gets no START_ marker for that section.
    if (script().csv_start_fails) {
        return 1;
    }
    text += std::string("START_") + name + "\n";
    return 0;
}

void CSVOut::DumpEnd(const char* name)
{
    text += std::string("END_") + name + "\n\n";
}

void CSVOut::WriteBuf(const std::string& line)
{
    text += line;
}

const char* FabProbe::GetLastError()
{
    return script().probe_last_error.c_str();
}

int FabProbe::GetLocalPortState(uint8_t& state)
{
    // Set even when the scripted return code reports a failure.
    state = script().port_state;
    return script().port_state_rc;
}

const char* Oblin::GetLastError()
{
    return script().mad_last_error.c_str();
}

void Oblin::ClearLastError()
{
    script().mad_last_error.clear();
}

// Null when no answer was stored for the index. Otherwise the pointer leads into the map and stays
// valid until Reset(), though a later answer for the same switch changes the value behind it.
VS_SwitchNetworkInfo* VorelExtendedInfo::getVSSwitchNetworkInfo(uint32_t node_index)
{
    auto it = fake_fabsweep::Store().find(node_index);
    return it == fake_fabsweep::Store().end() ? nullptr : &it->second;
}

// Has three scripted outcomes: an error code with a message, success with the stream left closed,
// and a real open. The real open returns 0 even if it fails, so callers must check the stream
// itself.
int IBFabric::OpenFile(const std::string& file_name, std::ofstream& sout, bool to_append,
                       std::string& err_message, bool, std::ios_base::openmode mode)
{
    if (script().open_file_rc != 0) {
        err_message = "scripted failure";
        return script().open_file_rc;
    }
    if (script().open_file_leaves_closed) {
        return 0;
    }
    sout.open(file_name, mode | (to_append ? std::ios_base::app : std::ios_base::trunc));
    return 0;
}

MadFetcher::MadFetcher(const std::string& fetcher_name, FabProbe* probe, list_p_fabric_general_err& errors,
                       int fetch_options, int gmp_bit, int smp_bit)
    : name(fetcher_name), p_fabprobe(probe), p_errors(&errors), options(fetch_options),
      gmp_capability_bit(gmp_bit), smp_capability_bit(smp_bit)
{
}

MadFetcher::~MadFetcher() = default;

// Every switch that answers goes through the fetcher's response slot, as the
// tool's MAD callbacks do.
int MadFetcher::fetch(bool by_direct_route)
{
    // Noted before any switch is visited, so a fetch scripted to fail is counted too.
    record().fetches.push_back({name, options, gmp_capability_bit, smp_capability_bit, by_direct_route});
    for (IBNode* node : p_fabprobe->fabric.Switches) {
        if (node == nullptr || resolve(node) != 0) {
            continue;
        }
        auto it = script().answers.find(node->createIndex);
        // A switch without a scripted answer gets no response at all, not one with an error
        // status.
        if (it == script().answers.end()) {
            continue;
        }
        VS_SwitchNetworkInfo attr;
        // Clears the structure so that anything the unpacking leaves unwritten reads as zero.
        memset(&attr, 0, sizeof attr);
        VS_SwitchNetworkInfo_unpack(&attr, it->second.data());
        // attr lives only for this pass of the loop, so a receiver has to copy it, as handle below
        // does.
        response(node, 0, &attr);
    }
    for (const auto& f : script().findings) {
        // Ownership passes to the caller's error list, which CleanFabricErrorsList frees.
        auto* e = new FabricErrGeneral();
        e->level = f.level;
        e->description = f.description;
        e->dump_csv_only = f.dump_csv_only;
        p_errors->push_back(e);
    }
    // Runs after all responses and findings, and also when the scripted return code is an error.
    finish();
    return script().fetch_rc;
}

MadFetcherVSSwitchNetworkInfo::MadFetcherVSSwitchNetworkInfo(const std::string& fetcher_name, FabProbe* probe,
                                                             list_p_fabric_general_err& errors,
                                                             int fetch_options, int gmp_bit, int smp_bit)
    : MadFetcherT<VS_SwitchNetworkInfo>(fetcher_name, probe, errors, fetch_options, gmp_bit, smp_bit)
{
}

MadFetcherVSSwitchNetworkInfo::~MadFetcherVSSwitchNetworkInfo() = default;

// Accepts every switch, so only a null node or a missing answer makes fetch skip one.
int MadFetcherVSSwitchNetworkInfo::resolve(IBNode*)
{
    return 0;
}

void MadFetcherVSSwitchNetworkInfo::finish() {}

// A nonzero status stores nothing, so an earlier answer for the same switch would stay in place.
void MadFetcherVSSwitchNetworkInfo::handle(void* clbck_data, int status, VS_SwitchNetworkInfo* attr)
{
    if (status == 0) {
        fake_fabsweep::Store()[static_cast<IBNode*>(clbck_data)->createIndex] = *attr;
    }
}
