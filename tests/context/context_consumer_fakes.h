#pragma once

// Recording stand-ins of the context's consumers for the context tests:
// the exporter manager, the Prometheus exporter, the metadata storage, the
// ad-hoc runner and the IPC manager (in place of its weak placeholder). Every call is recorded, and switches
// make them refuse.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zur::test {

struct ExporterManagerFake {
    std::vector<std::string> calls; // "create", "start", "progress <source>", "stop", "delete"
    bool refuse_progress = false;
    bool refuse_start = false;
};

ExporterManagerFake& ExporterManagerRecord();

struct ConsumerFakes {
    // Prometheus exporter and metadata storage calls, in order: "pt_create",
    // "pt_<setter>", "pt_start", "pt_export <source>", "pt_stop",
    // "pt_destroy", "md_create <file or (null)>", "md_level_labels",
    // "md_level_labels_opts", "md_load <path>", "md_serialize",
    // "md_refresh", "md_destroy"; and "em_progress <source>" from the
    // exporter manager.
    std::vector<std::string> calls;
    // Runs at every recorded call with its text.
    std::function<void(const std::string&)> on_call;

    bool pt_refuse_create = false;
    std::string pt_refuse_setter; // a setter name as recorded, e.g. "pt_cset_dir"
    bool pt_refuse_start = false;
    bool pt_refuse_export = false;
    std::map<std::string, std::string> pt_settings; // setter name -> text ("true"/"false" for flags)

    bool md_refuse_create = false;
    bool md_refuse_level_labels = false;
    bool md_refuse_refresh = false;
    bool md_refuse_load = false;
    std::string md_level_labels; // "<file>|<pci>|<numa>" of the last set_level_labels
    std::string md_json;         // what serialize returns; empty gives none
    int md_live = 0;             // storages made and not destroyed

    bool adhoc_make_runner = false;
    int adhoc_wakeups = 0;
    int adhoc_destroyed = 0;
};

ConsumerFakes& ConsumerRecord();

} // namespace zur::test
