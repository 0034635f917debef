#include "common/zur_proc_self.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "common/zur_timestamp.h"

namespace zur::common {

namespace {

constexpr uint64_t kWarnWindowUs = 600000000ull;
constexpr int kMaxCpus = 1024;

const char* skipBlanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

const char* skipField(const char* p)
{
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    return skipBlanks(p);
}

// Opens a file or gives the open-failure warning; null on failure.
FILE* openOrWarn(const std::string& path, uint64_t* warn_ts)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) SelfStats::warnOpenFailure(path, errno, warn_ts);
    return file;
}

} // namespace

int SelfStats::init(zur_proc_stats_t* stats)
{
    if (!stats) return -1;
    const int cpus = get_nprocs();
    if (cpus < 1 || cpus > kMaxCpus) return -1;
    std::memset(stats, 0, sizeof(*stats));
    stats->num_cpus = cpus;
    stats->first_sample = 1;
    return 0;
}

void SelfStats::warnOpenFailure(const std::string& path, int error, uint64_t* warn_ts)
{
    const uint64_t now = zur_take_timestamp();
    if (warn_ts && *warn_ts != 0 && now - *warn_ts < kWarnWindowUs) return;
    if (warn_ts) *warn_ts = now;
    char text[128];
    if (error == EMFILE) {
        struct rlimit limit;
        const unsigned long soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
        zur_log_warning("[proc] RLIMIT_NOFILE reached: cannot open %s (%s); soft limit=%lu", path.c_str(),
                        strerror_r(error, text, sizeof(text)), soft);
    } else if (error == ENFILE) {
        zur_log_warning("[proc] System-wide open file limit reached: cannot open %s (%s)", path.c_str(),
                        strerror_r(error, text, sizeof(text)));
    }
}

float SelfStats::cpuUtilization(zur_proc_stats_t* stats)
{
    if (!stats) return -1;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0;
    {
        FILE* file = openOrWarn(PlatformPath::of("/proc/stat"), &stats->cpu_warn_ts);
        if (!file) return -1;
        const int got = std::fscanf(file, "cpu %llu %llu %llu %llu", &user, &nice, &system, &idle);
        std::fclose(file);
        if (got != 4) return -1;
    }

    unsigned long long utime = 0, stime = 0;
    {
        char logical[64];
        std::snprintf(logical, sizeof(logical), "/proc/%d/stat", static_cast<int>(getpid()));
        FILE* file = openOrWarn(PlatformPath::of(logical), &stats->cpu_warn_ts);
        if (!file) return -1;
        char line[4096];
        const bool read = std::fgets(line, sizeof(line), file) != nullptr;
        std::fclose(file);
        if (!read) return -1;
        const char* p = line;
        if (*p == '-') ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        p = skipBlanks(p);
        // The own name is ours; its first ')' ends it.
        if (*p == '(') {
            p = std::strchr(p, ')');
            if (!p) return -1;
            p = skipBlanks(p + 1);
        }
        for (int i = 0; i < 11; ++i)
            p = skipField(p);
        if (std::sscanf(p, "%llu %llu", &utime, &stime) != 2) return -1;
    }

    const uint64_t machine = user + nice + system + idle;
    const uint64_t process = utime + stime;
    float result = 0;
    if (!stats->first_sample) {
        const uint64_t machine_delta = machine - (stats->user + stats->nice + stats->system + stats->idle);
        const uint64_t process_delta = process - stats->proc_total;
        if (machine_delta >= 10) {
            const double limit = 100.0 * stats->num_cpus;
            double value = static_cast<double>(static_cast<float>(process_delta)) * 100.0 /
                           static_cast<double>(static_cast<float>(machine_delta)) * stats->num_cpus;
            if (value > limit) value = limit;
            result = static_cast<float>(value);
        }
    }
    stats->user = user;
    stats->nice = nice;
    stats->system = system;
    stats->idle = idle;
    stats->proc_utime = utime;
    stats->proc_stime = stime;
    stats->proc_total = process;
    stats->first_sample = 0;
    stats->cpu_warn_ts = 0;
    return result;
}

uint64_t SelfStats::rssKb(zur_proc_stats_t* stats)
{
    const long page_size = sysconf(_SC_PAGESIZE);
    FILE* file = openOrWarn(PlatformPath::of("/proc/self/statm"), stats ? &stats->rss_warn_ts : nullptr);
    if (!file) return 0;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (got != 2) return 0;
    if (stats) stats->rss_warn_ts = 0;
    if (page_size <= 0) return 0;
    return static_cast<uint64_t>(page_size / 1024) * resident;
}

} // namespace zur::common
