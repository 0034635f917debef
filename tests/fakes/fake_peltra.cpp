// Stand-in for the maker's device SDK: the ten entry points the host-index
// lookup binds. The devices come from FAKE_PELTRA_DEVICES:
//   devices   = device (';' device)*
//   device    = ['!'] address '|' reps     '!' makes dev_open fail
//   reps      = '-' | rep (',' rep)*       '-' makes the rep list fail
//   rep       = address '=' index          index 'x' fails the index read
// An empty address fails the address read. FAKE_PELTRA_FAIL_LIST=1 fails the
// device list; FAKE_PELTRA_CALL_LOG names a file that gets one line per
// device-list creation.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "device/zur_peltra_api.h"

struct peltra_devinfo {
    bool open_fails = false;
    std::string address;
    bool reps_fail = false;
    std::string reps;
};

struct peltra_dev {
    peltra_devinfo* info;
};

struct peltra_devinfo_rep {
    std::string address;
    bool index_fails = false;
    uint32_t index = 0;
};

namespace {

constexpr int kFailed = 7;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(separator, begin);
        parts.push_back(text.substr(begin, at - begin));
        if (at == std::string::npos) break;
        begin = at + 1;
    }
    return parts;
}

int copy_address(const std::string& address, char* buffer)
{
    if (address.empty()) return kFailed;
    strncpy(buffer, address.c_str(), PELTRA_PCI_ADDR_BUFFER_SIZE - 1);
    return 0;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* peltra_error_get_name(int status)
{
    return status == 0 ? "PELTRA_OK" : "PELTRA_ERR_FAKE";
}

__attribute__((visibility("default"))) int peltra_devinfo_create_list(peltra_devinfo_t** list,
                                                                      uint32_t* count)
{
    if (const char* log = getenv("FAKE_PELTRA_CALL_LOG")) {
        if (FILE* f = fopen(log, "a")) {
            fputs("create_list\n", f);
            fclose(f);
        }
    }
    const char* fail = getenv("FAKE_PELTRA_FAIL_LIST");
    if (fail && *fail == '1') return kFailed;
    const char* listing = getenv("FAKE_PELTRA_DEVICES");
    std::vector<std::string> devices;
    if (listing && *listing) devices = split(listing, ';');
    auto* out = static_cast<peltra_devinfo_t*>(calloc(devices.size() + 1, sizeof(peltra_devinfo_t)));
    for (size_t i = 0; i < devices.size(); ++i) {
        auto* info = new peltra_devinfo();
        std::string text = devices[i];
        if (!text.empty() && text[0] == '!') {
            info->open_fails = true;
            text.erase(0, 1);
        }
        const size_t bar = text.find('|');
        info->address = text.substr(0, bar);
        info->reps = bar == std::string::npos ? "" : text.substr(bar + 1);
        info->reps_fail = info->reps == "-";
        out[i] = info;
    }
    *list = out;
    *count = static_cast<uint32_t>(devices.size());
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_destroy_list(peltra_devinfo_t* list)
{
    for (size_t i = 0; list && list[i]; ++i)
        delete list[i];
    free(list);
    return 0;
}

__attribute__((visibility("default"))) int peltra_dev_open(peltra_devinfo_t info, peltra_dev_t* device)
{
    if (info->open_fails) return kFailed;
    *device = new peltra_dev{info};
    return 0;
}

__attribute__((visibility("default"))) int peltra_dev_close(peltra_dev_t device)
{
    delete device;
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_get_pci_addr_str(peltra_devinfo_t info,
                                                                           char* buffer)
{
    return copy_address(info->address, buffer);
}

__attribute__((visibility("default"))) int
peltra_devinfo_rep_create_list(peltra_dev_t device, int filter, peltra_devinfo_rep_t** list, uint32_t* count)
{
    if (filter != PELTRA_REP_FILTER_NET || device->info->reps_fail) return kFailed;
    std::vector<std::string> reps;
    if (!device->info->reps.empty()) reps = split(device->info->reps, ',');
    auto* out = static_cast<peltra_devinfo_rep_t*>(calloc(reps.size() + 1, sizeof(peltra_devinfo_rep_t)));
    for (size_t i = 0; i < reps.size(); ++i) {
        auto* rep = new peltra_devinfo_rep();
        const size_t eq = reps[i].rfind('=');
        rep->address = reps[i].substr(0, eq);
        const std::string index = eq == std::string::npos ? "x" : reps[i].substr(eq + 1);
        rep->index_fails = index == "x";
        rep->index = rep->index_fails ? 0 : static_cast<uint32_t>(strtoul(index.c_str(), nullptr, 10));
        out[i] = rep;
    }
    *list = out;
    *count = static_cast<uint32_t>(reps.size());
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_rep_destroy_list(peltra_devinfo_rep_t* list)
{
    for (size_t i = 0; list && list[i]; ++i)
        delete list[i];
    free(list);
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_rep_get_pci_addr_str(peltra_devinfo_rep_t rep,
                                                                               char* buffer)
{
    return copy_address(rep->address, buffer);
}

#ifndef FAKE_PELTRA_WITHOUT_HOST_INDEX
__attribute__((visibility("default"))) int peltra_devinfo_rep_get_host_index(peltra_devinfo_rep_t rep,
                                                                             uint32_t* host_index)
{
    if (rep->index_fails) return kFailed;
    *host_index = rep->index;
    return 0;
}
#endif

} // extern "C"

// The fake keeps the signatures the lookup binds.
static_assert(std::is_same_v<decltype(&peltra_devinfo_create_list), peltra_devinfo_create_list_fn>);
static_assert(std::is_same_v<decltype(&peltra_devinfo_rep_create_list), peltra_devinfo_rep_create_list_fn>);
static_assert(
    std::is_same_v<decltype(&peltra_devinfo_rep_get_pci_addr_str), peltra_devinfo_rep_get_pci_addr_str_fn>);
