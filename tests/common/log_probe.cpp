// Child process for the logger tests: the logger initialises once per
// process from the environment, so each case runs in a fresh process.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_log.h"

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "levels";
    if (mode == "levels") {
        zur_log(3, "error record");
        zur_log(4, "warning record");
        zur_log(5, "notice record");
        zur_log(6, "info record");
        zur_log(7, "debug record");
        return 0;
    }
    if (mode == "threads") {
        const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
        const int records = argc > 3 ? std::atoi(argv[3]) : 1000;
        zur_set_log_level(6);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([t, records] {
                // A long text makes torn lines likely without the mutex.
                const std::string pad(200, static_cast<char>('a' + t % 26));
                for (int i = 0; i < records; ++i) zur_log_info("t%d r%d %s end", t, i, pad.c_str());
            });
        }
        for (auto& th : pool) th.join();
        return 0;
    }
    if (mode == "file") {
        const bool ok = zur_init_file_logger(argv[2], 6);
        zur_log_info("after file init");
        return ok ? 0 : 1;
    }
    return 2;
}
