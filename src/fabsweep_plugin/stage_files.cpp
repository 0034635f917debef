// Free functions of the stage interface: directory listing, file copy and
// the check whether MADs can be sent by LID.
#include <dirent.h>

#include <fstream>

#include "fabsweep_plugin/host/console.h"
#include "fabsweep_plugin/host/fabprobe.h"
#include "fabsweep_plugin/stage.h"

std::vector<std::string> get_dir_files(const std::string& dir, const std::vector<std::string>& extensions)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        size_t dot = name.rfind('.');
        if (dot == std::string::npos) {
            continue;
        }
        std::string extension = name.substr(dot);
        for (const std::string& wanted : extensions) {
            if (extension == wanted) {
                names.push_back(name);
                break;
            }
        }
    }
    closedir(d);
    return names;
}

int copy_file(const std::string& source, const std::string& target, std::string& error_text)
{
    error_text.clear();
    std::ifstream in(source, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open()) {
        error_text += "Unable to open file " + source;
        return 1;
    }
    std::ofstream out;
    std::string open_error;
    if (IBFabric::OpenFile(target, out, false, open_error, false,
                           std::ios_base::out | std::ios_base::binary) != 0) {
        error_text += "IBFabric::OpenFile failure." + target;
        return 1;
    }
    if (!out.is_open()) {
        error_text += "Unable to open file " + target;
        return 1;
    }
    // A failed read or write (a full disk) is a failure, never a partial
    // copy reported as done.
    char buffer[64 * 1024];
    bool failed = false;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        if (!out.write(buffer, in.gcount())) {
            failed = true;
            break;
        }
    }
    if (in.bad()) {
        failed = true;
    }
    out.close();
    if (failed || out.fail()) {
        error_text += "Unable to write file " + target;
        return 1;
    }
    return 0;
}

int check_if_can_send_mads_by_lid(FabProbe* p_fabprobe, bool& can_send)
{
    uint8_t state = 0;
    if (p_fabprobe->GetLocalPortState(state) != 0) {
        const char* err = p_fabprobe->GetLastError();
        dump_to_log_file("-E- %s", err);
        dump_to_screen("-E- %s", err);
        return 1;
    }
    auto information = [](const char* text) {
        if (!should_suppress_log_info()) {
            dump_to_log_file("%s", text);
            dump_to_screen("%s", text);
        }
    };
    can_send = false;
    switch (state) {
    case 2: information("-I- The Local link is in INIT state\n"); break;
    case 3: information("-I- The Local link is in ARM state\n"); break;
    case 1: information("-I- The Local link is in DOWN state\n"); break;
    default:
        can_send = true;
        if (found_lids_errors) {
            information("-I- Lids Check failed, no response for some MADs can occurred\n");
        }
        if (found_links_errors) {
            information("-I- Links Check failed, no response for some MADs can occurred\n");
        }
        break;
    }
    return 0;
}
