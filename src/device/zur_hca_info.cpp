#include "device/zur_hca_info.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_platform_path.h"
#include "common/zur_string_array.h"

namespace zur::device {

namespace {

constexpr int kGuidReadLimit = 40;
constexpr size_t kPathBufferSize = 100;
const char* const kFieldNames[] = {"node_guid", "system_image_guid", "port_1_guid", "port_2_guid"};

bool is_empty(const zur_hca_guids_t& record)
{
    return record.hca_name[0] == '\0';
}

// The platform root as a literal prefix of a printf template.
std::string template_root()
{
    std::string escaped;
    for (char c : common::PlatformPath::root()) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

// The platform root as a literal prefix of a glob pattern.
std::string glob_root()
{
    std::string escaped;
    for (char c : common::PlatformPath::root()) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

thread_local int g_glob_errno = 0;

// A missing class folder means no adapters; other read errors abort.
int glob_error(const char* /*path*/, int error)
{
    if (error == ENOENT || error == ENOTDIR) return 0;
    g_glob_errno = error;
    return 1;
}

bool read_guid_v(char* field, const char* path_template, va_list args)
{
    char* path = zur_vexpand_string_template(path_template, args);
    if (!path) {
        zur_log_warning("HCA info: could not expand template %s", path_template);
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        free(path);
        return false;
    }
    char buffer[kGuidReadLimit];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    const int error = errno;
    close(fd);
    if (n <= 0) {
        zur_log_error("HCA info: failed to read file %s: %s", path, strerror(error));
        free(path);
        return false;
    }
    free(path);
    compress_guid(field, buffer, static_cast<int>(n));
    return true;
}

bool read_guid_into(char* field, const char* path_template, ...) __attribute__((format(printf, 2, 3)));
bool read_guid_into(char* field, const char* path_template, ...)
{
    va_list args;
    va_start(args, path_template);
    const bool ok = read_guid_v(field, path_template, args);
    va_end(args);
    return ok;
}

void fill_record(zur_hca_guids_t& record, const char* name, const std::string& root)
{
    memset(&record, 0, sizeof record);
    const size_t length = strlen(name);
    if (length > ZUR_HCA_NAME_LEN)
        zur_log_warning("HCA info: name %s does not fit %zu buffer", name,
                        static_cast<size_t>(ZUR_HCA_NAME_LEN));
    memcpy(record.hca_name, name, length > ZUR_HCA_NAME_LEN ? ZUR_HCA_NAME_LEN : length);
    const std::string base = root + "/sys/class/infiniband/%s/";
    read_guid_into(record.system_image_guid, (base + "sys_image_guid").c_str(), name);
    read_guid_into(record.node_guid, (base + "node_guid").c_str(), name);
    read_guid_into(record.port_1_guid, (base + "ports/%d/gids/0").c_str(), name, 1);
    read_guid_into(record.port_2_guid, (base + "ports/%d/gids/0").c_str(), name, 2);
}

class GlobList {
public:
    GlobList() { memset(&glob_, 0, sizeof glob_); }
    ~GlobList() { globfree(&glob_); }
    GlobList(const GlobList&) = delete;
    GlobList& operator=(const GlobList&) = delete;
    glob_t* get() { return &glob_; }

private:
    glob_t glob_;
};

void fill_array(zur_hca_guids_t* records, int capacity)
{
    zur_string_array_t* names = zur_init_string_array();
    if (!names) {
        zur_log_error("HCA info: failed to allocate memory for HCA names array");
        return;
    }
    const std::string pattern = glob_root() + "/sys/class/infiniband/*";
    GlobList matches;
    g_glob_errno = 0;
    const int rc = glob(pattern.c_str(), GLOB_MARK, glob_error, matches.get());
    if (rc != 0) {
        if (rc == GLOB_NOSPACE)
            zur_log_error("HCA info: globing ran out of space");
        else if (rc == GLOB_ABORTED)
            zur_log_error("HCA info: globing read failed: %s", strerror(g_glob_errno ? g_glob_errno : errno));
        else
            zur_log_warning("HCA info: globing found no matches of '%s'", pattern.c_str());
        zur_free_string_array(names);
        return;
    }
    for (size_t i = 0; i < matches.get()->gl_pathc; ++i) {
        std::string match = matches.get()->gl_pathv[i];
        if (!match.empty() && match.back() == '/') match.pop_back();
        const size_t slash = match.rfind('/');
        const std::string name = slash == std::string::npos ? match : match.substr(slash + 1);
        if (!zur_append_string_array(&names, name.c_str())) {
            zur_free_string_array(names);
            return;
        }
    }
    size_t fill = names->count;
    if (capacity < 0) capacity = 0;
    if (names->count > static_cast<size_t>(capacity)) {
        zur_log_warning("HCA info: %zu of %zu found HCAs will not fit array of %d elements",
                        static_cast<size_t>(names->count) - static_cast<size_t>(capacity),
                        static_cast<size_t>(names->count), capacity);
        fill = static_cast<size_t>(capacity);
    }
    const std::string root = template_root();
    for (size_t i = 0; i < fill; ++i)
        fill_record(records[i], names->strings[i], root);
    zur_free_string_array(names);
}

bool to_string(const uint64_t* timestamp, const zur_hca_guids_t* records, int count, char** text,
               size_t* length)
{
    json::Document object = json::Document::object();
    if (timestamp) object["timestamp"] = static_cast<double>(*timestamp);
    for (int i = 0; i < count && !is_empty(records[i]); ++i) {
        const zur_hca_guids_t& record = records[i];
        const char* fields[] = {record.node_guid, record.system_image_guid, record.port_1_guid,
                                record.port_2_guid};
        for (int f = 0; f < 4; ++f) {
            if (f == 3 && record.port_2_guid[0] == '\0') continue;
            char path[kPathBufferSize];
            if (snprintf(path, sizeof path, "%.*s.%.*s", ZUR_HCA_NAME_LEN, record.hca_name, 79, kFieldNames[f]) < 0)
                return false;
            const std::string value(fields[f], strnlen(fields[f], ZUR_HCA_GUID_LEN));
            if (!json::DotSet(object, path, json::Document(value)))
                zur_log_error("HCA info: unable to set '%s' field", kFieldNames[f]);
        }
    }
    json::WriteOptions options;
    char* serialized = json::SerializeToCString(object, options);
    if (!serialized) {
        zur_log_error("HCA info: unable serialize json to string");
        return false;
    }
    *text = serialized;
    *length = strlen(serialized);
    return true;
}

} // namespace

} // namespace zur::device

bool compress_guid(char* field, const char* text, int length)
{
    if (length > 20) {
        text += 20;
        length -= 20;
    }
    int written = 0;
    for (int i = 0; i < length && written < ZUR_HCA_GUID_LEN; ++i)
        if (i % 5 != 4) field[written++] = text[i];
    return true;
}

bool read_guid(char* field, const char* path_template, ...)
{
    if (!field || !path_template) return false;
    va_list args;
    va_start(args, path_template);
    const bool ok = zur::device::read_guid_v(field, path_template, args);
    va_end(args);
    return ok;
}

int zur_fill_hca_info_array(zur_hca_guids_t* records, int capacity)
{
    if (!records) return 0;
    try {
        zur::device::fill_array(records, capacity);
    } catch (const std::exception&) {
        zur_log_error("HCA info: failed to allocate memory for HCA names array");
    }
    return 0;
}

void zur_dump_hca_info_array(FILE* stream, const zur_hca_guids_t* records, int count)
{
    if (!stream || !records) return;
    for (int i = 0; i < count; ++i) {
        const zur_hca_guids_t& r = records[i];
        if (zur::device::is_empty(r)) continue;
        fprintf(stream, "info[%d].%-17s = %.*s\n", i, "hca_name", ZUR_HCA_NAME_LEN, r.hca_name);
        fprintf(stream, "info[%d].%-17s = %.*s\n", i, "node_guid", ZUR_HCA_GUID_LEN, r.node_guid);
        fprintf(stream, "info[%d].%-17s = %.*s\n", i, "system_image_guid", ZUR_HCA_GUID_LEN,
                r.system_image_guid);
        fprintf(stream, "info[%d].%-17s = %.*s\n", i, "port_1_guid", ZUR_HCA_GUID_LEN, r.port_1_guid);
        fprintf(stream, "info[%d].%-17s = %.*s\n", i, "port_2_guid", ZUR_HCA_GUID_LEN, r.port_2_guid);
    }
}

bool zur_hca_infos_to_string(const uint64_t* timestamp, const zur_hca_guids_t* records, int count,
                             char** text, size_t* length)
{
    if (!text || !length || (!records && count > 0)) return false;
    try {
        return zur::device::to_string(timestamp, records, count, text, length);
    } catch (const std::exception&) {
        zur_log_error("HCA info: unable to allocate json value");
        return false;
    }
}

void zur_free_hca_infos_string(char* text)
{
    json_free_serialized_string(text);
}

unsigned char* zur_hca_infos_md5(const zur_hca_guids_t* records, int count, unsigned char* digest)
{
    if (!digest) return digest;
    int used = 0;
    while (records && used < count && !zur::device::is_empty(records[used]))
        ++used;
    static const char kNothing = 0;
    const void* bytes = used > 0 ? static_cast<const void*>(records) : &kNothing;
    return zur_MD5(bytes, static_cast<size_t>(used) * sizeof(zur_hca_guids_t), digest);
}
