#pragma once

// A fixture host for the discovery tests: a temporary folder that stands
// for the platform root (sysfs, /dev/dvk, /proc, the tools' folders),
// removed again with the fixture. One per test; not thread-safe.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_platform_root.h"

namespace zur::test {

class FixtureRoot {
public:
    FixtureRoot()
    {
        char pattern[] = "/tmp/zur_device_XXXXXX";
        const char* made = mkdtemp(pattern);
        root_ = made ? made : "";
        zur_platform_set_root(root_.c_str());
    }
    ~FixtureRoot()
    {
        zur_platform_set_root(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FixtureRoot(const FixtureRoot&) = delete;
    FixtureRoot& operator=(const FixtureRoot&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& absolute) const { return root_ + absolute; }

    void write(const std::string& absolute, const std::string& content) const
    {
        const std::filesystem::path p = path(absolute);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& absolute) const { std::filesystem::create_directories(path(absolute)); }
    // A link at `absolute` whose stored target is `target` as given.
    void symlink(const std::string& target, const std::string& absolute) const
    {
        const std::filesystem::path p = path(absolute);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }

    // An RDMA adapter as sysfs shows it. An empty GID leaves the port out;
    // an empty PCI address leaves the uevent line out.
    void add_adapter(const std::string& name, const std::string& pci, const std::string& node_guid,
                     const std::string& port1_gid, const std::string& port2_gid = "",
                     const std::vector<std::string>& net = {}) const
    {
        const std::string base = "/sys/class/infiniband/" + name;
        write(base + "/node_guid", node_guid + "\n");
        write(base + "/sys_image_guid", node_guid + "\n");
        if (!port1_gid.empty()) write(base + "/ports/1/gids/0", port1_gid + "\n");
        if (!port2_gid.empty()) write(base + "/ports/2/gids/0", port2_gid + "\n");
        write(base + "/device/uevent", "DRIVER=fake\n" +
                                           (pci.empty() ? std::string() : "PCI_SLOT_NAME=" + pci + "\n") +
                                           "MODALIAS=x\n");
        for (const auto& n : net)
            mkdir(base + "/device/net/" + n);
    }

    // A PCI function with the given vendor text.
    void add_pci_function(const std::string& address, const std::string& vendor,
                          const std::vector<std::string>& net = {}, const std::string& rdma = "") const
    {
        const std::string base = "/sys/bus/pci/devices/" + address;
        write(base + "/vendor", vendor + "\n");
        for (const auto& n : net)
            mkdir(base + "/net/" + n);
        if (!rdma.empty()) mkdir(base + "/infiniband/" + rdma);
    }

    // A DVK node: a link in /dev/dvk to a text file with the given lines.
    void add_dvk_node(const std::string& name, const std::string& content) const
    {
        write("/fixture/dvk/" + name, content);
        symlink(path("/fixture/dvk/" + name), "/dev/dvk/" + name);
    }

private:
    std::string root_;
};

// Standard output of a shell command line (tests only).
inline std::string run_and_read(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::string fakes_dir()
{
    return std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes";
}

inline std::string fakes_source_dir()
{
    return std::string(ZUR_TEST_SOURCE_DIR) + "/tests/fakes";
}

} // namespace zur::test
