// Stand-in for the maker's device SDK: the entry points the host-index
// lookup and the cross-timestamp endpoint bind. The devices come from
// FAKE_PELTRA_DEVICES:
//   devices   = device (';' device)*
//   device    = ['!'] address ['#' ibdev] '|' reps   '!' makes dev_open fail
//   reps      = '-' | rep (',' rep)*       '-' makes the rep list fail
//   rep       = address '=' index          index 'x' fails the index read
// An empty address fails the address read, an absent or empty ibdev name
// the name read. FAKE_PELTRA_FAIL_LIST=1 fails the device list.
// Clocks: FAKE_PELTRA_FAIL_CLOCK=1 fails clock creation (code 12);
// FAKE_PELTRA_CROSSTIMESTAMP="p0,p1,n0,n1,margin" scripts the reading, and
// without it the reading fails (code 13). FAKE_PELTRA_FAIL_LOG_BACKEND=1
// fails the log backend (code 14).
// FAKE_PELTRA_CALL_LOG names a file that gets one line per device-list
// creation ("create_list") and, for the clock calls, per call and release.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "device/zur_peltra_api.h"

// One parsed device entry and the object behind the handle callers get. The list that
// peltra_devinfo_create_list returns owns it, while open devices only point to it. The reps text
// stays unparsed until a representor list is asked for.
struct peltra_devinfo {
    bool open_fails = false;
    std::string address;
    std::string ibdev;
    bool reps_fail = false;
    std::string reps;
};

// Borrows the device info, which the calls on an open device and its clock read again for the log.
// The device list must therefore outlive both.
struct peltra_dev {
    peltra_devinfo* info;
};

// Borrows the open device. Destroying the clock logs a name reached through that device, so the
// clock has to go before peltra_dev_close.
struct peltra_clock {
    peltra_dev* device;
};

struct peltra_log_backend {
    FILE* stream;
    int level = 0;
};

// The failure flag is kept apart from the index because 0 is a valid host index.
struct peltra_devinfo_rep {
    std::string address;
    bool index_fails = false;
    uint32_t index = 0;
};

namespace {

// This code has no case of its own in peltra_error_get_name, so it comes back as the default name.
constexpr int kFailed = 7;
constexpr int kNoClock = 12;
constexpr int kNoReading = 13;
constexpr int kNoBackend = 14;

// Opens, appends and closes for each line, so a reader finds every line in the file as soon as the
// call returns. With no log named, or one that cannot be opened, the line is dropped silently.
void LogCall(const std::string& line)
{
    if (const char* log = getenv("FAKE_PELTRA_CALL_LOG")) {
        if (FILE* f = fopen(log, "a")) {
            fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
}

// Looks at the first character alone: "1" and "10" switch the flag on, "true" does not. The
// environment is read on each call, so a test can change a flag between two calls.
bool Flag(const char* name)
{
    const char* value = getenv(name);
    return value && *value == '1';
}

// Keeps empty pieces: "a;;b" gives "a", "" and "b". An empty text gives one empty piece rather
// than none, which is why both callers test for emptiness first.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(separator, begin);
        // Without a further separator the length wraps to a huge number, which substr cuts down to
        // the rest of the text.
        parts.push_back(text.substr(begin, at - begin));
        if (at == std::string::npos) break;
        begin = at + 1;
    }
    return parts;
}

// An empty address is the scripted read failure and leaves the buffer untouched. Otherwise strncpy
// fills PELTRA_PCI_ADDR_BUFFER_SIZE - 1 bytes, padding a short address with zeros, and does not
// write the buffer's last byte.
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
    switch (status) {
    case 0: return "PELTRA_OK";
    case kNoClock: return "PELTRA_ERR_NO_CLOCK";
    case kNoReading: return "PELTRA_ERR_NO_READING";
    case kNoBackend: return "PELTRA_ERR_NO_BACKEND";
    default: return "PELTRA_ERR_FAKE";
    }
}

// Parses the whole script anew on each call. For example "!a#ib0|r=3" becomes a device with
// address "a", name "ib0", one representor text "r=3" and a failing open. On failure neither
// output is written.
__attribute__((visibility("default"))) int peltra_devinfo_create_list(peltra_devinfo_t** list,
                                                                      uint32_t* count)
{
    LogCall("create_list");
    if (Flag("FAKE_PELTRA_FAIL_LIST")) return kFailed;
    const char* listing = getenv("FAKE_PELTRA_DEVICES");
    std::vector<std::string> devices;
    // Without this test an unset list would become one device with an empty address instead of no
    // devices.
    if (listing && *listing) devices = split(listing, ';');
    // The extra zeroed slot is the end mark: the destroy call gets no count and walks until it
    // meets a null entry.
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
        // Searched in the address part only, so a '#' among the representors stays there. The name
        // is copied out before the address is cut at the '#'.
        const size_t hash = info->address.find('#');
        if (hash != std::string::npos) {
            info->ibdev = info->address.substr(hash + 1);
            info->address.erase(hash);
        }
        // An entry without a bar has no representors, and its list succeeds with count 0; only the
        // text "-" makes that list fail.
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
    // Logged only when the first device has an ibdev name, and before the entries are deleted. A
    // listing without names keeps its call log to the create lines. A null list is accepted.
    if (list && list[0] && !list[0]->ibdev.empty()) LogCall("destroy_list");
    for (size_t i = 0; list && list[i]; ++i)
        delete list[i];
    free(list);
    return 0;
}

__attribute__((visibility("default"))) int peltra_dev_open(peltra_devinfo_t info, peltra_dev_t* device)
{
    // Logged ahead of the failure check, so a refused open shows in the call log too. In that case
    // the output handle is not written.
    if (!info->ibdev.empty()) LogCall("dev_open " + info->ibdev);
    if (info->open_fails) return kFailed;
    *device = new peltra_dev{info};
    return 0;
}

__attribute__((visibility("default"))) int peltra_dev_close(peltra_dev_t device)
{
    if (!device->info->ibdev.empty()) LogCall("dev_close " + device->info->ibdev);
    delete device;
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_get_ibdev_name(peltra_devinfo_t info, char* buffer,
                                                                         size_t size)
{
    // A missing name and a zero size fail alike. A name longer than the buffer is cut, still ends
    // in a zero byte and counts as success.
    if (info->ibdev.empty() || size == 0) return kFailed;
    snprintf(buffer, size, "%s", info->ibdev.c_str());
    return 0;
}

__attribute__((visibility("default"))) int peltra_clock_create(peltra_dev_t device, peltra_clock_t* clock)
{
    // Unlike the open and close calls this logs even for a device without a name, and a creation
    // that then fails has already been logged.
    LogCall("clock_create " + device->info->ibdev);
    if (Flag("FAKE_PELTRA_FAIL_CLOCK")) return kNoClock;
    *clock = new peltra_clock{device};
    return 0;
}

__attribute__((visibility("default"))) int peltra_clock_destroy(peltra_clock_t clock)
{
    LogCall("clock_destroy " + clock->device->info->ibdev);
    delete clock;
    return 0;
}

// The clock handle is not looked at; the reading comes from the script alone. The outputs are
// written only after all five numbers were read, so a failed call leaves them as they were.
__attribute__((visibility("default"))) int
peltra_clock_get_crosstimestamp(peltra_clock_t, int32_t primary_source, int32_t nic_source,
                                peltra_timestamp_t* primary, peltra_timestamp_t* nic,
                                uint64_t* error_margin_ns)
{
    LogCall("crosstimestamp " + std::to_string(primary_source) + " " + std::to_string(nic_source));
    const char* script = getenv("FAKE_PELTRA_CROSSTIMESTAMP");
    if (!script) return kNoReading;
    long long p0 = 0, p1 = 0, n0 = 0, n1 = 0;
    unsigned long long margin = 0;
    // A script with fewer numbers, such as "1,2,3,4", scans only four fields and counts as no
    // reading.
    if (sscanf(script, "%lld,%lld,%lld,%lld,%llu", &p0, &p1, &n0, &n1, &margin) != 5) return kNoReading;
    primary->words[0] = p0;
    primary->words[1] = p1;
    nic->words[0] = n0;
    nic->words[1] = n1;
    *error_margin_ns = margin;
    return 0;
}

__attribute__((visibility("default"))) int
peltra_log_backend_create_with_file_sdk(FILE* stream, peltra_log_backend_t* backend)
{
    LogCall("log_backend_create");
    if (Flag("FAKE_PELTRA_FAIL_LOG_BACKEND")) return kNoBackend;
    // One backend per process, as the SDK keeps its logger for good.
    static peltra_log_backend instance{};
    // A second creation returns the same handle and redirects it to the new stream, while a level
    // set earlier stays. The stream remains the caller's to close.
    instance.stream = stream;
    *backend = &instance;
    return 0;
}

#ifndef FAKE_PELTRA_WITHOUT_SDK_LEVEL
// Left out under the macro, which gives a library where looking up this symbol by name finds
// nothing.
__attribute__((visibility("default"))) int peltra_log_backend_set_sdk_level(peltra_log_backend_t backend,
                                                                            int level)
{
    LogCall("log_backend_level " + std::to_string(level));
    backend->level = level;
    return 0;
}
#endif

__attribute__((visibility("default"))) int peltra_devinfo_get_pci_addr_str(peltra_devinfo_t info,
                                                                           char* buffer)
{
    return copy_address(info->address, buffer);
}

__attribute__((visibility("default"))) int
peltra_devinfo_rep_create_list(peltra_dev_t device, int filter, peltra_devinfo_rep_t** list, uint32_t* count)
{
    // Any filter but the network one fails like a scripted "-", so a caller that passes the wrong
    // filter is noticed.
    if (filter != PELTRA_REP_FILTER_NET || device->info->reps_fail) return kFailed;
    std::vector<std::string> reps;
    if (!device->info->reps.empty()) reps = split(device->info->reps, ',');
    auto* out = static_cast<peltra_devinfo_rep_t*>(calloc(reps.size() + 1, sizeof(peltra_devinfo_rep_t)));
    for (size_t i = 0; i < reps.size(); ++i) {
        auto* rep = new peltra_devinfo_rep();
        // The last '=' splits the entry, so "a=b=4" has address "a=b" and index 4. An entry
        // without '=' is all address and gets index "x", which makes its index read fail.
        const size_t eq = reps[i].rfind('=');
        rep->address = reps[i].substr(0, eq);
        const std::string index = eq == std::string::npos ? "x" : reps[i].substr(eq + 1);
        rep->index_fails = index == "x";
        // Text that is not a number, apart from "x", reads as index 0.
        rep->index = rep->index_fails ? 0 : static_cast<uint32_t>(strtoul(index.c_str(), nullptr, 10));
        out[i] = rep;
    }
    *list = out;
    *count = static_cast<uint32_t>(reps.size());
    return 0;
}

__attribute__((visibility("default"))) int peltra_devinfo_rep_destroy_list(peltra_devinfo_rep_t* list)
{
    // Relies on the null entry that the creation leaves after the last representor; a null list is
    // accepted.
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
    // The output stays unwritten on failure, so a caller cannot mistake it for index 0.
    if (rep->index_fails) return kFailed;
    *host_index = rep->index;
    return 0;
}
#endif

} // extern "C"

// The fake keeps the signatures the lookup binds.
static_assert(std::is_same_v<decltype(&peltra_devinfo_create_list), peltra_devinfo_create_list_fn>);
// A C symbol carries no parameter types, so a fake whose signature drifted would still be found by
// name and then be called wrongly. These checks make that a build error.
static_assert(std::is_same_v<decltype(&peltra_devinfo_rep_create_list), peltra_devinfo_rep_create_list_fn>);
static_assert(
    std::is_same_v<decltype(&peltra_devinfo_rep_get_pci_addr_str), peltra_devinfo_rep_get_pci_addr_str_fn>);
static_assert(std::is_same_v<decltype(&peltra_devinfo_get_ibdev_name), peltra_devinfo_get_ibdev_name_fn>);
static_assert(std::is_same_v<decltype(&peltra_clock_create), peltra_clock_create_fn>);
static_assert(std::is_same_v<decltype(&peltra_clock_get_crosstimestamp), peltra_clock_get_crosstimestamp_fn>);
static_assert(std::is_same_v<decltype(&peltra_log_backend_create_with_file_sdk),
                             peltra_log_backend_create_with_file_sdk_fn>);
