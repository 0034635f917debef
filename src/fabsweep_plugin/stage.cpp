#include "fabsweep_plugin/stage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "fabsweep_plugin/host/console.h"
#include "fabsweep_plugin/host/fabprobe.h"

extern "C" {
bool found_lids_errors = false;
bool found_links_errors = false;
}

int Stage::max_spaces_fabric_summary = 24;

namespace {

constexpr size_t kLastErrorLimit = 3839;

uint16_t DefaultSampleRate()
{
    static std::once_flag once;
    static int rate = 1;
    std::call_once(once, [] { rate = get_int_from_env("ZUR_EXPORT_API_DEFAULT_MULTIRATE_SAMPLE", 1); });
    return static_cast<uint16_t>(rate);
}

// A message for the log file and the screen; information is left out when
// the tool suppresses it.
void Report(bool information, const std::string& text)
{
    if (information && should_suppress_log_info()) {
        return;
    }
    dump_to_log_file("%s", text.c_str());
    dump_to_screen("%s", text.c_str());
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) {
        vsnprintf(out.data(), out.size() + 1, fmt, ap);
    }
    va_end(ap);
    return out;
}

} // namespace

Stage::Stage(const char* name, FabProbe* probe)
    : status(STAGE_ACTIVE), p_fabprobe(probe), num_warnings(0), num_errors(0), stage_name(name),
      p_max_findings(nullptr), reserved_word(0), p_csv_out(nullptr), sample_rate(DefaultSampleRate()),
      default_sample_rate(sample_rate)
{
    memset(tool_block, 0, sizeof tool_block);
}

Stage::~Stage() = default;

const char* Stage::GetLastError()
{
    return p_fabprobe->GetLastError();
}

int Stage::GetFabricSummarySection(std::stringstream&)
{
    return 0;
}

bool Stage::IsSkipped()
{
    return status == STAGE_SKIPPED;
}

bool Stage::IsActive()
{
    return status == STAGE_ACTIVE;
}

int Stage::CleanResources()
{
    memset(tool_block, 0, sizeof tool_block);
    return 0;
}

void Stage::ClearResetCountersFlag() {}

void Stage::MarkStage(bool active)
{
    status = active ? STAGE_ACTIVE : STAGE_SKIPPED;
}

std::string Stage::GetSummaryLine()
{
    char line[1024];
    if (IsActive()) {
        snprintf(line, sizeof line, "%-35s %-10s %-10s %s", stage_name.c_str(), "", "", "NA");
    } else if (status == STAGE_RUN) {
        snprintf(line, sizeof line, "%-35s %-10d %-10d", stage_name.c_str(), num_warnings, num_errors);
    } else {
        snprintf(line, sizeof line, "%-35s %-10s %-10s %s", stage_name.c_str(), "", "", "Skipped");
    }
    return line;
}

std::string Stage::GetFilesLine()
{
    return generated_files;
}

void Stage::AddGeneratedFileName(const std::string& description, const std::string& file_name)
{
    char line[256];
    snprintf(line, sizeof line, "-I- %-35s : %s\n", description.c_str(), file_name.c_str());
    generated_files += line;
}

void Stage::ParseVorelOutput(const std::string& text)
{
    // Every line counts by its start, however long it is: a line of 4096
    // characters or more must not hide the findings after it.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "-E-") == 0) {
            ++num_errors;
        } else if (line.compare(0, 3, "-W-") == 0) {
            ++num_warnings;
        }
    }
}

int Stage::AnalyzeCheckResults(list_p_fabric_general_err& errors, const std::string& check_name, int rc,
                               int check_found_problems_rc, uint32_t& errors_counter,
                               uint32_t& warnings_counter, bool all_as_warnings)
{
    const char* check = check_name.c_str();
    int result = 0;
    if (rc != 0 && rc != check_found_problems_rc) {
        Report(false, Format("-E- %s failed, err=%s\n", check, GetLastError()));
        ++errors_counter;
        result = 1;
    } else if (rc == 0 && errors.empty()) {
        Report(true, Format("-I- %s finished successfully\n", check));
    } else {
        list_p_fabric_general_err found_errors, found_warnings;
        for (FabricErrGeneral* e : errors) {
            if (e == nullptr) {
                continue;
            }
            if (e->GetLevel() == 3 && !all_as_warnings) {
                found_errors.push_back(e);
            } else {
                found_warnings.push_back(e);
            }
        }
        Report(false, Format(found_errors.empty() ? "-W- %s finished with warnings\n"
                                                  : "-E- %s finished with errors\n",
                             check));
        // No limit set by the tool lists every finding.
        const uint32_t limit = p_max_findings ? *p_max_findings : UINT32_MAX;
        bool more_in_csv = false;
        if (!found_errors.empty()) {
            if (p_csv_out != nullptr) {
                DumpCSVFabricErrorListTable(found_errors, *p_csv_out, check_name, stage_name, 3);
            }
            uint32_t number = 0;
            for (FabricErrGeneral* e : found_errors) {
                ++number;
                std::string line = Format("-E- %s\n", e->GetErrorLine().c_str());
                if (number <= limit) {
                    Report(false, line);
                } else if (e->GetDumpCSVOnly()) {
                    more_in_csv = true;
                } else {
                    dump_to_log_file("%s", line.c_str());
                }
            }
            if (more_in_csv) {
                Report(true, "-I- All other errors can be found in fabsweep2.db_csv\n");
            }
        }
        if (!found_warnings.empty()) {
            if (p_csv_out != nullptr) {
                DumpCSVFabricErrorListTable(found_warnings, *p_csv_out, check_name, stage_name, 2);
            }
            bool more_warnings_in_csv = false;
            uint32_t written = 0;
            if (limit != 0) {
                for (FabricErrGeneral* e : found_warnings) {
                    if (written >= limit) {
                        break;
                    }
                    if (e->GetDumpCSVOnly()) {
                        more_warnings_in_csv = true;
                        continue;
                    }
                    Report(false, Format("-W- %s\n", e->GetErrorLine().c_str()));
                    ++written;
                }
            }
            if (more_warnings_in_csv || found_warnings.size() > limit) {
                Report(true, Format("-I- All %swarnings can be found in fabsweep2.db_csv\n",
                                    written ? "other " : ""));
            }
        }
        errors_counter += uint32_t(found_errors.size());
        warnings_counter += uint32_t(found_warnings.size());
    }

    Oblin& oblin = p_fabprobe->oblin;
    const char* mad_error = oblin.GetLastError();
    if (mad_error != nullptr && mad_error[0] != '\0') {
        Report(false, Format("-E- %s failed, MAD err=%s\n", check, mad_error));
        oblin.ClearLastError();
        ++errors_counter;
    }
    CleanFabricErrorsList(errors);
    Report(true, "\n");
    return result;
}

CommandLineRequester::CommandLineRequester(const std::string& requester_name,
                                           const std::string& requester_description)
    : name(requester_name), description(requester_description)
{
}

CommandLineRequester::~CommandLineRequester() = default;

Plugin::Plugin(const char* plugin_stage_name, FabProbe* probe, const std::string& plugin_description)
    : Stage(plugin_stage_name, probe), CommandLineRequester(plugin_stage_name, plugin_description),
      options_header(std::string("Plugin: ") + plugin_stage_name)
{
}

const char* Plugin::GetLastError()
{
    return last_error.empty() ? "Unknown" : last_error.c_str();
}

void Plugin::SetLastError(const char* fmt, ...)
{
    char text[kLastErrorLimit + 1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    last_error = text;
    if (n > int(kLastErrorLimit)) {
        last_error += "\n-E- Message truncated";
    }
}
