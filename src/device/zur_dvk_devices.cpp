/*
 * Finds the usable device nodes under /dev/dvk and gives their bare names.
 * device_utils_get_dvk_hca_names is the entry: it first scans the folder and checks each node's
 * PCI device through sysfs, and if that finds nothing, or a setting forbids it, it runs dvklist
 * and parses its listing. Both ways append to the caller's list and can narrow it to Ethernet
 * devices by the type of their network interfaces. Tools run through DeviceToolRunner, so a hung
 * one costs at most its time limit before it is killed.
 */
#include "device/zur_dvk_devices.h"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "device/zur_device_maps.h"
#include "device/zur_device_tool_runner.h"
#include "device/zur_dvk_node.h"

namespace fs = std::filesystem;

namespace zur::common {

namespace {

constexpr char kDvkPrefix[] = "/dev/dvk/";
// Nine characters, so "/dev/dvk/abc" is cut to "abc".
constexpr size_t kDvkPrefixLength = sizeof(kDvkPrefix) - 1;

// Closes the folder however the reading loop is left, early returns included. get() is null when
// the folder could not be opened, so callers test it first.
class DirHandle {
public:
    explicit DirHandle(const std::string& path) : dir_(opendir(path.c_str())) {}
    ~DirHandle()
    {
        if (dir_) closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// The file scan; names found are appended. True when it found any.
bool scan_dvk_files(std::vector<std::string>& names, bool ethernet_only)
{
    if (is_dvk_dir_empty()) {
        zur_log_info(
            "[device_utils] File-based discovery: /dev/dvk is empty or has no device nodes, skipping");
        return false;
    }
    const std::string root = PlatformPath::of("/dev/dvk");
    if (!fs::exists(root)) {
        zur_log_info("[device_utils] File-based discovery: /dev/dvk does not exist, skipping");
        return false;
    }
    zur_log_debug("[device_utils] File-based discovery: scanning /dev/dvk (ethernet_only=%s)",
                  ethernet_only ? "yes" : "no");
    // The scan appends, so what it found is the growth of the list, not its size.
    const size_t before = names.size();
    try {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string node = entry.path().filename().string();
            if (!is_dvk_node_name(node)) continue;
            const std::string path = entry.path().string();
            // Two failures are told apart: no value means that the node could not be opened, an
            // empty string that it gave no address. Either one skips this node and the scan goes
            // on.
            const auto address = dvk_node_scanned_address(path);
            if (!address) {
                zur_log_info("[device_utils] File-based discovery: could not open %s (permission?)",
                             path.c_str());
                continue;
            }
            if (address->empty()) {
                zur_log_info("[device_utils] File-based discovery: no PCI address in %s (read may need root)",
                             path.c_str());
                continue;
            }
            // The address names the sysfs folder as it was read, without domain stripping; a
            // shortened one would not match the full names used there.
            const std::string pci_path = PlatformPath::of("/sys/bus/pci/devices/" + *address);
            if (!fs::exists(pci_path)) {
                zur_log_info("[device_utils] File-based discovery: PCI path does not exist: %s",
                             pci_path.c_str());
                continue;
            }
            if (!is_maker_pci_device(pci_path)) {
                zur_log_info(
                    "[device_utils] File-based discovery: skipping %s (not KORVEX/Brisca vendor at %s)",
                    node.c_str(), pci_path.c_str());
                continue;
            }
            // One Ethernet interface is enough, and the loop stops at the first. The assignment
            // inside the condition is meant: it keeps the last answer for the test after the loop.
            // A device with no interfaces is skipped.
            if (ethernet_only) {
                bool ethernet = false;
                for (const auto& interface : list_device_net_interfaces(pci_path))
                    if ((ethernet = is_ethernet_interface(interface))) break;
                if (!ethernet) {
                    zur_log_info("[device_utils] File-based discovery: skipping %s (not Ethernet-capable)",
                                 node.c_str());
                    continue;
                }
            }
            names.push_back(node);
            zur_log_info("[device_utils] File-based discovery: added DVK device %s (PCI %s)", node.c_str(),
                         address->c_str());
        }
    } catch (const fs::filesystem_error& e) {
        zur_log_info("[device_utils] File-based discovery: enumeration failed: %s", e.what());
        return false;
    }
    const size_t found = names.size() - before;
    if (found == 0) {
        zur_log_info("[device_utils] File-based discovery: found 0 devices (see above for skip reasons)");
        return false;
    }
    zur_log_info("[device_utils] File-based discovery: found %zu device(s)", found);
    zur_log_info("[device_utils] Using file-based DVK device list (%zu devices)", found);
    return true;
}

// The result has two elements even for a short line; absent words stay empty, so the caller can
// index both without a size check.
std::vector<std::string> first_two_tokens(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> tokens(2);
    in >> tokens[0] >> tokens[1];
    return tokens;
}

// Keeps a line when its first word has one of the two adapter names and its second a node path,
// then stores the node's name without the folder. Other lines, such as rulers or notes, are
// dropped without an error.
void parse_dvklist_line(const std::string& line, std::vector<std::string>& names, bool ethernet_only)
{
    const auto tokens = first_two_tokens(line);
    const std::string& t1 = tokens[0];
    const std::string& t2 = tokens[1];
    const bool adapter = t1.find("Lumarc") != std::string::npos || t1.find("Orvand") != std::string::npos;
    const bool node = t2.find(kDvkPrefix) != std::string::npos;
    zur_log_debug("[device_utils] Processing device: %s", t2.c_str());
    bool ethernet = false;
    const size_t net = line.find("net-");
    if (net != std::string::npos) {
        // The interface name runs from after "net-" to the first space or comma: "net-eth0,eth1 0"
        // gives "eth0". Only this first name is tested, and without a "net-" the device counts as
        // not Ethernet.
        std::string interface = line.substr(net + 4);
        interface = interface.substr(0, interface.find(' '));
        interface = interface.substr(0, interface.find(','));
        ethernet = is_ethernet_interface(interface);
    }
    if (!adapter || !node) return;
    if (ethernet_only && !ethernet) {
        zur_log_debug("[device_utils]  Skipping device %s: not Ethernet-capable", t2.c_str());
        return;
    }
    const std::string name = t2.size() > kDvkPrefixLength ? t2.substr(kDvkPrefixLength) : std::string();
    // With an error code exists() does not throw, so a node that cannot be tested is skipped like
    // a missing one and the other lines are still parsed.
    std::error_code ec;
    if (fs::exists(PlatformPath::of(kDvkPrefix + name), ec))
        names.push_back(name);
    else
        zur_log_warning("[device_utils]  Skipping device %s: /dev/dvk entry not found", name.c_str());
}

bool list_with_dvklist(std::vector<std::string>& names, bool ethernet_only)
{
    const std::string tool = PlatformPath::of("/usr/bin/dvklist");
    // The outcome is tested but the exit status is not: a tool that could not be executed counts
    // as exited and simply yields no lines to parse.
    const device::ToolResult run = device::DeviceToolRunner().run({tool, "-v"}, true);
    if (run.outcome == device::ToolResult::Outcome::kStartFailed) {
        zur_log_error("[device_utils] Failed to execute dvklist command");
        return false;
    }
    if (run.outcome == device::ToolResult::Outcome::kTimedOut) {
        zur_log_error("[device_utils] dvklist did not finish within %lld ms; stopped it",
                      static_cast<long long>(device::kDeviceToolTimeLimit.count()));
        zur_log_error("[device_utils] Failed to execute dvklist command");
        return false;
    }
    zur_log_debug("[device_utils]  dvklist output: %s", run.output.c_str());

    std::istringstream in(run.output);
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        // Device lines lie between the two headings. The two lines after the first heading are
        // read and thrown away before parsing begins; anything ahead of it is ignored.
        if (line.find("PCI devices:") != std::string::npos) {
            std::string skipped;
            std::getline(in, skipped);
            std::getline(in, skipped);
            in_section = true;
            continue;
        }
        if (!in_section) continue;
        if (line.find("Cable devices:") != std::string::npos) break;
        if (line.empty()) continue;
        parse_dvklist_line(line, names, ethernet_only);
    }
    if (names.empty()) {
        zur_log_error("[device_utils]  No valid devices found");
        return false;
    }
    return true;
}

} // namespace

// Tells whether the folder holds no device nodes, which is more than having no entries. A folder
// that cannot be opened gives false, so the callers go on: the scan then makes its own existence
// test, and dvklist still gets its turn.
bool is_dvk_dir_empty()
{
    DirHandle dir(PlatformPath::of("/dev/dvk"));
    if (!dir.get()) {
        zur_log_info("[device_utils] /dev/dvk is empty or does not exist");
        return false;
    }
    while (struct dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Character devices and links count as nodes; with nothing but subfolders or plain files
        // the folder is still reported as empty.
        if (entry->d_type == DT_CHR || entry->d_type == DT_LNK) return false;
    }
    return true;
}

bool is_ethernet_interface(const std::string& name)
{
    std::ifstream in(PlatformPath::of("/sys/class/net/" + name + "/type"));
    if (!in) {
        zur_log_warning("[device_utils] Could not read sysfs type for device %s", name.c_str());
        return false;
    }
    int type = 0;
    // Linux keeps the interface's ARP hardware type in this file: 1 is Ethernet, while an
    // InfiniBand interface reads 32. Text that is not a number gives false.
    return static_cast<bool>(in >> type) && type == 1;
}

bool device_utils_get_dvk_hca_names(std::vector<std::string>& names, bool ethernet_only)
{
    // This test comes before the clearing, so on this failure the caller's list keeps its old
    // content. It also ends the call without trying dvklist.
    if (is_dvk_dir_empty()) {
        zur_log_error("[device_utils] No DVK devices in /dev/dvk. Please run 'dvk start' to create devices.");
        return false;
    }
    names.clear();
    // The setting skips the file scan altogether; otherwise dvklist runs only after the scan has
    // reported nothing.
    if (zur_getenv_bool("ZUR_DVK_FORCE_DVKLIST", false)) {
        zur_log_debug("[device_utils] ZUR_DVK_FORCE_DVKLIST set, using dvklist");
    } else {
        if (scan_dvk_files(names, ethernet_only)) return true;
        zur_log_info("[device_utils] File-based method found no devices, falling back to dvklist");
    }
    return list_with_dvklist(names, ethernet_only);
}

// True only when the tool ran, ended within the limit and exited with 0. A missing tool comes back
// with status 127 and so gives false, as does any exception.
bool prw_check_brxlink()
{
    try {
        const std::string tool = PlatformPath::of("/usr/bin/dazurav_ize");
        const device::ToolResult run = device::DeviceToolRunner().run({tool, "--version"}, false);
        return run.outcome == device::ToolResult::Outcome::kExited && run.exit_status == 0;
    } catch (...) {
        return false;
    }
}

} // namespace zur::common
