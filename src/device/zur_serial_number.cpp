#include "device/zur_serial_number.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"

vopri_mopen_fn f_mopen = nullptr;
vopri_mclose_fn f_mclose = nullptr;
vopri_mread4_fn f_mread4 = nullptr;
vopri_kvpd_read4_fn f_kvpd_read4 = nullptr;

namespace zur::device {

namespace {

constexpr const char* kLibraryDirs[] = {"/usr/lib64/dvkburn/python_tools", "/usr/lib/dvkburn/python_tools"};
constexpr char kLibraryName[] = "vopri.so";
constexpr uint32_t kVpdWalkLimit = 0x8000;

constexpr uint8_t kTagReadOnly = 0x10;
constexpr uint8_t kTagReadWrite = 0x11;
constexpr uint8_t kTagIdentifier = 0x02;
constexpr uint8_t kTagEnd = 0x0F;

struct Resource {
    bool large;
    uint8_t name;
    uint32_t header;      // bytes before the data
    uint32_t data_length; // bytes of data
};

Resource decode(const uint8_t* bytes)
{
    if (bytes[0] & 0x80) {
        const uint32_t length = static_cast<uint32_t>(bytes[1]) | (static_cast<uint32_t>(bytes[2]) << 8);
        return {true, static_cast<uint8_t>(bytes[0] & 0x7f), 3, length};
    }
    return {false, static_cast<uint8_t>((bytes[0] >> 3) & 0x0f), 1, static_cast<uint32_t>(bytes[0] & 0x07)};
}

uint32_t rounded_up(uint32_t size)
{
    return (size + 3u) & ~3u;
}

std::string library_path(const char* dir)
{
    return common::PlatformPath::of(std::string(dir) + "/" + kLibraryName);
}

char* read_serial(const char* device_name)
{
    void* library = nullptr;
    for (const char* dir : kLibraryDirs) {
        const std::string path = library_path(dir);
        library = load_so(path.c_str());
        if (library) break;
        zur_log_warning("Unsuccessful in load_so %s", path.c_str());
    }
    if (!library) {
        zur_log_error("Failed to load: %s", kLibraryName);
        return nullptr;
    }
    char* serial = nullptr;
    if (f_mopen && f_mclose && f_kvpd_read4) {
        vopri_device_t* device = f_mopen(device_name);
        if (!device) {
            zur_log_error("Can't open \"%s\" (%s)", device_name, strerror(errno));
            dlclose(library);
            return nullptr;
        }
        serial = kvpd_get_sn(device);
        f_mclose(device);
    }
    dlclose(library);
    return serial;
}

} // namespace

} // namespace zur::device

using zur::device::Resource;

void* load_so(const char* path)
{
    f_mopen = nullptr;
    f_mclose = nullptr;
    f_mread4 = nullptr;
    f_kvpd_read4 = nullptr;
    if (!path) return nullptr;
    void* handle = dlopen(path, RTLD_NOW);
    if (!handle) {
        zur_log_warning("Unsuccessful in dlopen: %s", path);
        return nullptr;
    }
    f_mopen = reinterpret_cast<vopri_mopen_fn>(dlsym(handle, "mopen"));
    f_mclose = reinterpret_cast<vopri_mclose_fn>(dlsym(handle, "mclose"));
    f_mread4 = reinterpret_cast<vopri_mread4_fn>(dlsym(handle, "mread4"));
    f_kvpd_read4 = reinterpret_cast<vopri_kvpd_read4_fn>(dlsym(handle, "kvpd_read4"));
    if (!f_mopen) zur_log_error("Failed to resolve 'mopen'");
    if (!f_mclose) zur_log_error("Failed to resolve 'mclose'");
    if (!f_mread4) zur_log_error("Failed to resolve 'mread4'");
    return handle;
}

int vpd_read_block(vopri_device_t* device, void* destination, uint32_t offset, uint32_t size)
{
    if (!f_kvpd_read4 || !destination) return 1;
    auto* out = static_cast<uint8_t*>(destination);
    for (uint32_t step = 0; step < size; step += 4) {
        uint32_t word = 0;
        const int rc = f_kvpd_read4(device, offset + step, &word);
        if (rc != 0) {
            zur_log_error("LIBKVPD: KVPD_READ4 failed on offset:%d, RC[%d]", static_cast<int>(offset), rc);
            return 1;
        }
        memcpy(out + step, &word, sizeof word);
    }
    return 0;
}

int read_ro_tags_info(vopri_device_t* device, zur_vpd_ro_area_t* area)
{
    if (!area) return 1;
    area->offset = 0;
    area->length = 0;
    uint32_t offset = 0;
    while (offset < zur::device::kVpdWalkLimit) {
        uint8_t bytes[4];
        if (vpd_read_block(device, bytes, offset, sizeof bytes) != 0) return 1;
        const Resource r = zur::device::decode(bytes);
        const uint32_t length = r.header + r.data_length;
        if (r.name == zur::device::kTagEnd) break;
        if (r.name == zur::device::kTagReadOnly) {
            area->offset = offset;
            area->length = length;
        } else if (r.name != zur::device::kTagReadWrite && r.name != zur::device::kTagIdentifier) {
            zur_log_error("LIBKVPD: Unknown TAG %x in offset: %x !", r.name, offset);
            return 1;
        }
        offset += length;
    }
    if (area->length == 0) {
        zur_log_error("KVPD FORMAT ERROR");
        return 1;
    }
    return 0;
}

char* extract_sn(const uint8_t* resource)
{
    if (!resource) return nullptr;
    const Resource r = zur::device::decode(resource);
    const uint32_t end = r.header + r.data_length;
    uint32_t at = r.header;
    // Every keyword (name, length byte, data) must lie inside the resource.
    while (at + 3 <= end) {
        const uint32_t length = resource[at + 2];
        if (at + 3 + length > end) break;
        char* text = static_cast<char*>(calloc(length + 1, 1));
        if (!text) {
            zur_log_error("KVPD MEMORY ERROR");
            return nullptr;
        }
        memcpy(text, resource + at + 3, length);
        if (resource[at] == 'S' && resource[at + 1] == 'N') return text;
        free(text);
        at += length + 3;
    }
    zur_log_error("Failed to find the serial number");
    return nullptr;
}

char* kvpd_get_sn(vopri_device_t* device)
{
    zur_vpd_ro_area_t area = {0, 0};
    if (read_ro_tags_info(device, &area) != 0) return nullptr;
    const uint32_t size = zur::device::rounded_up(area.length);
    auto* buffer = static_cast<uint8_t*>(calloc(size, 1));
    if (!buffer) return nullptr;
    if (vpd_read_block(device, buffer, area.offset, size) != 0) {
        free(buffer);
        return nullptr;
    }
    char* serial = nullptr;
    // The header read again must describe the same resource as the walk
    // found, or the keywords could run past the buffer.
    const Resource again = zur::device::decode(buffer);
    if (again.name == zur::device::kTagReadOnly && again.header + again.data_length == area.length)
        serial = extract_sn(buffer);
    else
        zur_log_error("KVPD FORMAT ERROR");
    free(buffer);
    return serial;
}

char* get_serial_number(const char* device_name)
{
    if (!device_name) return nullptr;
    try {
        return zur::device::read_serial(device_name);
    } catch (...) {
        zur_log_error("Unable to allocate filename string");
        return nullptr;
    }
}
