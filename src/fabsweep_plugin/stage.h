// The outside tool's interface for stages, as the plug-in builds it. The
// tool calls into the plug-in's objects through these virtual tables, so
// member order and slot order are part of the interface. Everything runs on
// the tool's thread.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fabsweep_plugin/host/fabric_errors.h"

class CSVOut;
class FabProbe;

enum StageStatus { STAGE_ACTIVE = 0, STAGE_SKIPPED = 1, STAGE_RUN = 2 };

class Stage {
public:
    Stage(const char* stage_name, FabProbe* p_fabprobe);
    virtual ~Stage();
    virtual const char* GetLastError();
    virtual int GetFabricSummarySection(std::stringstream& summary);
    virtual bool IsSkipped();
    virtual bool IsActive();
    virtual int CleanResources();
    virtual int Prepare() = 0;
    virtual int RetrieveInfo() = 0;
    virtual int RunCheck() = 0;
    virtual void ClearResetCountersFlag();

    void MarkStage(bool active);
    std::string GetSummaryLine();
    std::string GetFilesLine();
    void AddGeneratedFileName(const std::string& description, const std::string& file_name);
    void ParseVorelOutput(const std::string& text);
    // Reports one check and accounts its findings, which it deletes.
    // Returns 1 when the check failed, else 0.
    int AnalyzeCheckResults(list_p_fabric_general_err& errors, const std::string& check_name, int rc,
                            int check_found_problems_rc, uint32_t& num_errors, uint32_t& num_warnings,
                            bool all_as_warnings);

    static int max_spaces_fabric_summary;

    int status;
    FabProbe* p_fabprobe;
    uint32_t num_warnings;
    uint32_t num_errors;
    std::string generated_files;
    std::string stage_name;
    uint32_t* p_max_findings; // the tool's limit of findings listed per check
    uint64_t reserved_word;
    CSVOut* p_csv_out;
    uint16_t sample_rate;
    uint16_t default_sample_rate;
    uint8_t tool_block[48];
};

struct option_ifc {
    std::string option_name;
    char option_short_name; // a blank for none
    std::string option_value;
    std::string description;
    std::string default_value;
    int32_t attributes; // the tool's meaning
};

class CommandLineRequester {
public:
    CommandLineRequester(const std::string& name, const std::string& description);
    virtual ~CommandLineRequester();
    // 0 when the option was taken, 1 when it is not this requester's.
    virtual int HandleOption(const std::string& name, const std::string& value) = 0;
    void AddOptions(const option_ifc& option) { options.push_back(option); }

    std::vector<option_ifc> options;
    std::string name;
    std::string description;
};

class Plugin : public Stage, public CommandLineRequester {
public:
    Plugin(const char* stage_name, FabProbe* p_fabprobe, const std::string& description);
    const char* GetLastError() override;
    virtual int Init() = 0;
    void SetLastError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    std::string options_header;
    std::string last_error;
};

// Names of the directory's entries whose last extension (dot included) is
// one of the list, in the directory's order.
std::vector<std::string> get_dir_files(const std::string& dir, const std::vector<std::string>& extensions);
// 0 on success; 1 with the reason in error_text.
int copy_file(const std::string& source, const std::string& target, std::string& error_text);
int check_if_can_send_mads_by_lid(FabProbe* p_fabprobe, bool& can_send);

// Set by the tool's earlier checks; defined here, false, so that the
// plug-in also loads where the tool does not define them.
extern "C" {
extern __attribute__((visibility("default"))) bool found_lids_errors;
extern __attribute__((visibility("default"))) bool found_links_errors;
}
