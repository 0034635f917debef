#include "common/zur_proc_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_platform_path.h"

namespace zur::common {

namespace {

constexpr size_t kProcPathLimit = 99;
constexpr size_t kStatFieldsNeeded = 21; // state .. vsize
constexpr size_t kStatmFieldsNeeded = 4;
constexpr size_t kStatBytes = 1998;
constexpr size_t kStatmBytes = 198;

// Digits of a field of 1 to 19 characters; anything else gives 0.
uint64_t fieldNumber(std::string_view field)
{
    if (field.empty() || field.size() > 19) return 0;
    uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

int32_t parsePid(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            break;
        value = value * base + digit;
        if (value > 0x7fffffff) break;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string_view withoutLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

void logFieldShortage(size_t found, const char* line)
{
    zur_log_error("Unable to parse line: not enough number of fields %d", static_cast<int>(found));
    zur_log_error("'%s'", line);
}

} // namespace

bool ProcScanner::readLine(const char* name, const char* suffix, char* buffer, size_t size)
{
    if (!name || !suffix || !buffer || size == 0) return false;
    char logical[kProcPathLimit + 1];
    const int n = std::snprintf(logical, sizeof(logical), "/proc/%s%s", name, suffix);
    if (n < 0 || static_cast<size_t>(n) > kProcPathLimit) return false;
    const std::string path = PlatformPath::of(logical);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t total = 0;
    while (total + 1 < size) {
        const ssize_t got = ::read(fd, buffer + total, size - 1 - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    ::close(fd);
    buffer[total] = '\0';
    return total > 0;
}

bool ProcScanner::parseStat(const char* line, zur_proc_info_t* info)
{
    if (!line || !info) return false;
    const char* open = std::strchr(line, '(');
    if (!open) {
        zur_log_error("Wrong line format: cannot find the start of programm name");
        return false;
    }
    const char* close = std::strrchr(open, ')');
    if (!close) {
        zur_log_error("Wrong line format: cannot find the end of programm name");
        return false;
    }
    if (close[1] == '\0') {
        zur_log_error("Too short line");
        return false;
    }

    std::string_view rest = withoutLineEnd(close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::string_view fields[kStatFieldsNeeded];
    size_t found = 0;
    while (!rest.empty() && found < kStatFieldsNeeded) {
        const size_t blank = rest.find(' ');
        fields[found++] = rest.substr(0, blank);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (found < kStatFieldsNeeded) {
        logFieldShortage(found, line);
        return false;
    }

    info->pid = parsePid(std::string_view(line, static_cast<size_t>(open - line)));
    size_t name_length = static_cast<size_t>(close - open - 1);
    if (name_length > ZUR_PROC_NAME_SIZE - 1) name_length = ZUR_PROC_NAME_SIZE - 1;
    std::memcpy(info->name, open + 1, name_length);
    info->name[name_length] = '\0';

    // Line fields 14, 15 and 22 (pid and name are fields 1 and 2).
    info->utime = fieldNumber(fields[11]);
    info->stime = fieldNumber(fields[12]);
    const uint64_t start_time = fieldNumber(fields[19]);
    if (start_time != info->start_time) {
        info->ref_utime = info->utime;
        info->ref_stime = info->stime;
        info->start_time = start_time;
    }
    return true;
}

bool ProcScanner::parseStatm(const char* line, zur_proc_info_t* info)
{
    if (!line || !info) return false;
    std::string_view rest = withoutLineEnd(line);
    std::string_view fields[kStatmFieldsNeeded];
    size_t found = 0;
    while (found < kStatmFieldsNeeded) {
        const size_t begin = rest.find_first_not_of(" \t");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const size_t end = rest.find_first_of(" \t");
        fields[found++] = rest.substr(0, end);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    if (found < kStatmFieldsNeeded) {
        logFieldShortage(found, line);
        return false;
    }
    info->size = fieldNumber(fields[0]);
    info->resident = fieldNumber(fields[1]);
    info->shared = fieldNumber(fields[2]);
    return true;
}

void ProcScanner::scan(zur_proc_info_cb_t on_process, zur_proc_done_cb_t on_done, void* user_data)
{
    const std::string proc = PlatformPath::of("/proc");
    DIR* dir = ::opendir(proc.c_str());
    if (!dir) {
        char text[128];
        zur_log_error("Unable to open /proc, %s", strerror_r(errno, text, sizeof(text)));
        if (on_done) on_done(false, user_data);
        return;
    }
    auto record = std::make_unique<zur_proc_info_t>();
    std::vector<char> stat(kStatBytes + 1);
    std::vector<char> statm(kStatmBytes + 1);
    while (struct dirent* entry = ::readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        if (!readLine(entry->d_name, "/stat", stat.data(), stat.size())) {
            zur_log_debug("Unable to read string from %s/%s/stat", proc.c_str(), entry->d_name);
            continue;
        }
        if (!readLine(entry->d_name, "/statm", statm.data(), statm.size())) {
            zur_log_debug("Unable to read string from %s/%s/statm", proc.c_str(), entry->d_name);
            continue;
        }
        std::memset(record.get(), 0, sizeof(*record));
        record->pid = static_cast<int32_t>(std::atoi(entry->d_name));
        if (parseStat(stat.data(), record.get()) && parseStatm(statm.data(), record.get()) && on_process) {
            on_process(record.get(), user_data);
        }
    }
    ::closedir(dir);
    if (on_done) on_done(true, user_data);
}

bool ProcScanner::readUptime(zur_cpu_uptime_t* uptime)
{
    char text[257];
    const std::string path = PlatformPath::of("/proc/uptime");
    bool ok = false;
    if (uptime) {
        if (FILE* file = std::fopen(path.c_str(), "r")) {
            const size_t got = std::fread(text, 1, sizeof(text) - 1, file);
            std::fclose(file);
            text[got] = '\0';
            char* end = nullptr;
            const double up = std::strtod(text, &end);
            const char* blank = std::strchr(text, ' ');
            if (got > 0 && end != text && blank) {
                uptime->uptime = static_cast<float>(up);
                uptime->idle = static_cast<float>(std::strtod(blank + 1, nullptr));
                ok = true;
            }
        }
    }
    if (!ok) zur_log_error("Unable to read system uptime");
    return ok;
}

} // namespace zur::common
