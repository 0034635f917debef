// The tool's finding records and the functions over a list of them.
#pragma once

#include <string>
#include <vector>

class CSVOut;

class FabricErrGeneral {
public:
    virtual ~FabricErrGeneral();
    virtual std::string GetErrorLine();
    int GetLevel() const { return level; }
    bool GetDumpCSVOnly() const { return dump_csv_only; }

    int level = 3; // 3 error, other values warning
    bool dump_csv_only = false;
    std::string description;
};

using list_p_fabric_general_err = std::vector<FabricErrGeneral*>;

int DumpCSVFabricErrorListTable(list_p_fabric_general_err& errors, CSVOut& csv_out,
                                const std::string& check_name, const std::string& stage_name, int level);
// Deletes the findings and empties the list.
void CleanFabricErrorsList(list_p_fabric_general_err& errors);
