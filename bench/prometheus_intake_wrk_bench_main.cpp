// Page intake of the Prometheus exporter and scrapes under wrk on loopback:
//  1. steady-state intake of pages of 1,000 event records of 128 bytes plus
//     a counters block: allocations per page, net heap growth, records/s
//     on one feeding thread and per thread with two;
//  2. scrape latency with wrk at 4 connections over 10 k cached blocks;
//  3. intake latency per page idle and under four concurrent wrk scrapers;
//  4. when prometheus-node-exporter is installed, samples per CPU-second of
//     both servers under the same wrk load.
// Never a pass/fail gate.
//
//   prometheus_intake_wrk_bench [seconds] [pages]

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "common/zur_child_process.h"
#include "common/zur_log.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"
#include "wrk_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using zur::bench::Field;
using zur::bench::FreePort;
using zur::bench::Run;

// Has to stay a multiple of kRecordsPerBlock: IntakePage writes kRecords / kRecordsPerBlock
// blocks, here 1000 / 250 = 4, while the printed rates count kRecords per page.
constexpr int kRecords = 1000;
constexpr int kRecordsPerBlock = 250; // an events block counts records in one byte
constexpr int kCounters = 20;

// One event type of 16 uint64_t (128 bytes) and a node group of 20 counters.
struct Types {
    // Builds the type system that every page of this benchmark is fed with. The event type is
    // added before the hashes are updated, and the counter group before the offsets and the size
    // are computed, since each of those steps works on what is already there.
    Types()
    {
        types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "bench", 0x00000501, &index);
        // One field of 16 uint64_t values makes a record 16 * 8 = 128 bytes. IntakePage lays out
        // its records as 16 words each and has to change together with this.
        const zur_type_field_info_t fields[] = {{"v", "", "uint64_t", 0, 16}};
        zur_schema_add_type(schema, "rec128", fields, 1, &event_type);
        zur_type_system_update_md5_hashes(types);
        if (!types->counters_schema) types->counters_schema = zur_create_counters_schema();
        // The specs hold c_str() pointers into these strings. All names are therefore added in a
        // first loop, because a growing vector may move its strings, and the vector is static so
        // that the pointers outlive the constructor.
        static std::vector<std::string> names;
        std::vector<zur::test::CounterSpec> specs;
        for (int i = 0; i < kCounters; ++i)
            names.push_back("brx5_1:1:counter_" + std::to_string(i));
        for (const std::string& n : names)
            specs.push_back({n.c_str(), ZUR_DATA_TYPE_UINT64, 0, 0});
        zur_counters_schema_append_group(types->counters_schema,
                                         zur::test::MakeGroup("node", ZUR_GRANULARITY_NODE, specs));
        zur_counters_schema_update_counter_offsets(types->counters_schema);
        types->counters_schema->size = zur_counters_schema_size_of_counters(types->counters_schema);
    }
    ~Types() { zur_destroy_type_system(types); }
    zur_type_system_t* types = nullptr;
    uint8_t event_type = 0;
};

// Counter i gets 1000 * i + 7, so the 20 values run from 7 to 19007, all distinct and none zero.
std::vector<uint64_t> Values()
{
    std::vector<uint64_t> v(kCounters);
    for (int i = 0; i < kCounters; ++i)
        v[i] = 1000u * static_cast<uint64_t>(i) + 7;
    return v;
}

// Builds a page once so that it can be fed many times. Four blocks of 250 records of 128 bytes are
// 128,000 bytes and the counters add 160, which leaves ample room in the 256 KiB page for block
// headers, names and schemas.
std::unique_ptr<zur::test::PageBuilder> IntakePage(Types& t, const std::string& source)
{
    auto page = std::make_unique<zur::test::PageBuilder>(256 * 1024);
    page->source(source, "nic");
    page->adapter(0, "brx5_1", "0002c90300a1b2c3", "0002c90300a1b2c0", "0002c90300a1b2c4",
                  "0002c90300a1b2c5");
    page->schemas(t.types);
    // Holds one block of records, 250 * 16 = 4000 words or 32,000 bytes. The same buffer is
    // written for each block, so the blocks carry identical records.
    std::vector<uint64_t> records(kRecordsPerBlock * 16);
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = i;
    for (int b = 0; b < kRecords / kRecordsPerBlock; ++b)
        page->events(0, t.event_type, kRecordsPerBlock, records.data(), records.size() * sizeof(uint64_t));
    const std::vector<uint64_t> values = Values();
    page->counters(zur::test::kBlockTime, values.data(), values.size() * sizeof(uint64_t));
    return page;
}

// The same adapter and counter values as IntakePage, but without schemas or events. Pages with
// different `source` names stand for different hosts; a name already fed continues that source.
std::unique_ptr<zur::test::PageBuilder> CountersPage(const std::string& source)
{
    auto page = std::make_unique<zur::test::PageBuilder>(4096);
    page->source(source, "nic");
    page->adapter(0, "brx5_1", "0002c90300a1b2c3", "0002c90300a1b2c0", "0002c90300a1b2c4",
                  "0002c90300a1b2c5");
    const std::vector<uint64_t> values = Values();
    page->counters(zur::test::kBlockTime, values.data(), values.size() * sizeof(uint64_t));
    return page;
}

// Takes the vector by value because it sorts it, so callers keep their order. The index is p * n
// rounded down: for 2000 samples p50 reads element 1000 and p99 element 1980. The clamp to n - 1
// covers p = 1, and an empty input gives 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Per-page intake latencies in microseconds.
std::vector<double> FeedTimed(zur_pt_exporter_t* handle, Types& t, zur::test::PageBuilder& page, int pages)
{
    // Also serves as the warm-up, with the result dropped. The same page is fed each time, and the
    // space is reserved first so that growth of the vector does not disturb the loop between
    // samples.
    std::vector<double> us;
    us.reserve(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        const auto start = Clock::now();
        zur_pt_exporter_export_data_page(handle, page.page(), t.types, nullptr);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return us;
}

// Blocks for the whole run and returns wrk's report. There is one wrk thread per connection,
// --latency adds the percentile lines that Field looks up, and 2>&1 puts error messages into the
// same text.
std::string Wrk(int connections, int seconds, const std::string& url)
{
    return Run("wrk -t" + std::to_string(connections) + " -c" + std::to_string(connections) + " -d" +
               std::to_string(seconds) + "s --latency " + url + " 2>&1");
}

// User plus system CPU seconds of a process.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses, which may itself contain spaces or a
    // ')'. Searching for the last ')' and skipping two characters lands on the third field
    // whatever the name is.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string word;
    double utime = 0, stime = 0;
    // Counting starts at 3 to match the field numbers of proc(5), where 14 is user time and 15 is
    // system time, both in clock ticks. With 100 ticks per second, 250 + 50 ticks give 3.0
    // seconds.
    for (int field = 3; rest >> word; ++field) {
        if (field == 14) utime = std::stod(word);
        if (field == 15) {
            stime = std::stod(word);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sample lines of one scrape of `url`.
long Samples(const std::string& url)
{
    // Comment lines of the exposition format start with '#' and are not counted. The leading "0"
    // keeps stol from throwing when the command printed nothing: "" becomes 0 and "12" still reads
    // as 12.
    return std::stol("0" + Run("curl -s " + url + " | grep -vc '^#'"));
}

void SamplesPerCpuSecond(const char* name, pid_t pid, const std::string& url, int seconds)
{
    // Counted before the first CPU reading, so that the cost of this extra scrape is not charged
    // to the measured run.
    const long samples = Samples(url);
    const double before = CpuSeconds(pid);
    const std::string out = Wrk(4, seconds, url);
    const double cpu = CpuSeconds(pid) - before;
    // wrk's "N requests in T s": the word before the key.
    const auto at = out.find(" requests in");
    // For "\n  5000 requests in 5.01s", `at` is the space after 5000, the backward search stops at
    // the space before it, and the text between is the number. Without any separator find_last_of
    // returns npos, and npos + 1 wraps to 0, the start of the text.
    const auto begin = at == std::string::npos ? at : out.find_last_of(" \n", at - 1) + 1;
    // The result is samples per scrape times scrapes, divided by CPU time: 1000 samples * 5000
    // scrapes / 2.5 CPU s = 2,000,000. A report without the key counts as 0 requests.
    const double requests = at == std::string::npos ? 0 : std::stod("0" + out.substr(begin, at - begin));
    std::printf("%-26s %10ld samples/scrape %10.0f scrapes %8.2f CPU s %14.0f samples/CPU-s  p50 %s p99 %s\n",
                name, samples, requests, cpu, cpu > 0 ? static_cast<double>(samples) * requests / cpu : 0.0,
                Field(out, " 50%  ").c_str(), Field(out, " 99%  ").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // `seconds` is the length of each wrk run; `pages` is the number of pages per intake
    // measurement, and per thread where two threads feed.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int pages = argc > 2 ? std::atoi(argv[2]) : 2000;
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR); // wrk ends its connections with resets
    std::printf("prometheus_intake_wrk_bench: load average at start: %s",
                Run("cut -d' ' -f1-3 /proc/loadavg").c_str());
    // Declared ahead of the pages and exporters because they use its type system; it lives until
    // main returns.
    Types t;

    // 1. Steady-state intake on one feeding thread.
    {
        // This exporter gets no endpoint and is not started, so no scrape competes with the intake
        // measured here.
        zur_pt_exporter_t* handle = zur_create_pt_exporter(nullptr);
        auto page = IntakePage(t, "feeder");
        FeedTimed(handle, t, *page, 200); // warm-up: the source, its cache and the type system
        // Both baselines are read after the page is built and the warm-up is done, so neither of
        // these enters the differences printed below.
        const uint64_t allocations = g_allocations.load();
        const int64_t heap = g_heap_bytes.load();
        const auto start = Clock::now();
        // A plain loop rather than FeedTimed, whose result vector would add an allocation to the
        // count and whose clock reads would add to the time.
        for (int i = 0; i < pages; ++i)
            zur_pt_exporter_export_data_page(handle, page->page(), t.types, nullptr);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("intake, 1 thread: %d pages of %d records of 128 B + %d counters\n", pages, kRecords,
                    kCounters);
        std::printf("  allocations per page   %.2f\n",
                    static_cast<double>(g_allocations.load() - allocations) / pages);
        std::printf("  net heap growth        %lld B over %d pages\n",
                    static_cast<long long>(g_heap_bytes.load() - heap), pages);
        // For example, 2000 pages in 0.5 s are 2000 * 1000 / 0.5 = 4,000,000 records per second
        // and 0.5 * 1e6 / 2000 = 250 us per page.
        std::printf("  records per second     %.3g (%.1f us per page)\n", pages * double(kRecords) / elapsed,
                    elapsed * 1e6 / pages);
        // Two feeding threads, a source each: intake is serialised per exporter.
        std::vector<std::unique_ptr<zur::test::PageBuilder>> own;
        // Both sources are created and warmed up one after the other here, so that the timed part
        // below does not contain their first pages.
        for (int f = 0; f < 2; ++f) {
            own.push_back(IntakePage(t, "feeder" + std::to_string(f)));
            FeedTimed(handle, t, *own.back(), 50);
        }
        const auto both = Clock::now();
        std::vector<std::thread> feeders;
        // `f` is captured by value because the loop changes it while the threads start. `own` can
        // be shared by reference, as it is complete and no longer grows.
        for (int f = 0; f < 2; ++f)
            feeders.emplace_back([&, f] {
                for (int i = 0; i < pages; ++i)
                    zur_pt_exporter_export_data_page(handle, own[f]->page(), t.types, nullptr);
            });
        for (std::thread& f : feeders)
            f.join();
        // Wall time from before the first thread starts until both are joined. Each thread feeds
        // `pages` pages, so the rate below is that of one thread and the total is twice as high.
        const double together = std::chrono::duration<double>(Clock::now() - both).count();
        std::printf("  records per second per thread, 2 threads   %.3g\n",
                    pages * double(kRecords) / together);

        // The counters block alone, to tell per-record costs from per-page ones.
        auto counters = CountersPage("feeder");
        // One page goes in before the baseline, so that whatever the first counters-only page of
        // this source costs is left out. Subtracting the result from the allocations per page
        // above leaves the share of the event records.
        zur_pt_exporter_export_data_page(handle, counters->page(), t.types, nullptr);
        const uint64_t before = g_allocations.load();
        for (int i = 0; i < pages; ++i)
            zur_pt_exporter_export_data_page(handle, counters->page(), t.types, nullptr);
        std::printf("  allocations per page of the counters block alone   %.2f\n",
                    static_cast<double>(g_allocations.load() - before) / pages);
        zur_destroy_pt_exporter(handle);
    }

    // The shell prints the path of wrk, or nothing if it is not found. The intake part needs no
    // wrk and has been printed by now, so the program still ends with success.
    if (Run("command -v wrk").empty()) {
        std::printf("wrk is not installed; the scrape measurements are skipped\n");
        return 0;
    }

    // 2. and 3. A served exporter over 10 k cached blocks, every block served.
    setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "false", 1);
    zur_pt_exporter_t* handle = zur_create_pt_exporter(nullptr);
    // Left set: each source reads it when it is created, by the first page.
    const std::string address = "http://127.0.0.1:" + std::to_string(FreePort());
    // The order matters: the handle is tested before it is used, and the endpoint is set before
    // the start.
    if (!handle || !zur_pt_exporter_set_endpoint(handle, address.c_str()) || !zur_pt_exporter_start(handle)) {
        std::fprintf(stderr, "prometheus_intake_wrk_bench: cannot start the exporter on %s\n",
                     address.c_str());
        return 1;
    }
    // A different source name per page makes 10,000 separate cached blocks, with 10,000 * 20 =
    // 200,000 counter values in total. Reusing one name would update a single source instead.
    for (int i = 0; i < 10000; ++i) {
        auto page = CountersPage("host" + std::to_string(i));
        zur_pt_exporter_export_data_page(handle, page->page(), t.types, nullptr);
    }
    const std::string url = address + "/metrics";
    // Samples performs a complete scrape while the arguments are evaluated, so the first scrape of
    // the full cache happens before wrk is timed.
    std::printf("scrape of 10 k blocks (%ld sample lines), wrk 4 connections, %d s\n", Samples(url), seconds);
    const std::string scrape = Wrk(4, seconds, url);
    std::printf("  transfer/s %s\n", Field(scrape, "Transfer/sec:").c_str());
    std::printf("  requests/s %s  p50 %s  p90 %s  p99 %s\n", Field(scrape, "Requests/sec:").c_str(),
                Field(scrape, " 50%  ").c_str(), Field(scrape, " 90%  ").c_str(),
                Field(scrape, " 99%  ").c_str());
    // wrk prints these lines when something went wrong, so the full report appears only for a run
    // whose figures need a second look.
    if (scrape.find("Non-2xx") != std::string::npos || scrape.find("Socket errors") != std::string::npos)
        std::printf("  wrk reported errors:\n%s\n", scrape.c_str());

    // Adds one more source to the served exporter and warms it up, so that the idle and the loaded
    // runs both measure a source that already exists.
    auto feed = IntakePage(t, "feeder");
    FeedTimed(handle, t, *feed, 200);
    const std::vector<double> idle = FeedTimed(handle, t, *feed, pages);
    // Tells the feeding loop that wrk has ended. `loaded_wrk` needs no lock: the thread writes it
    // before setting the flag, and main reads it after the join.
    std::atomic<bool> done{false};
    std::string loaded_wrk;
    std::thread scrapers([&] {
        loaded_wrk = Wrk(4, seconds, url);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // wrk connected
    std::vector<double> loaded;
    // The length of the wrk run decides how many pages are fed here, not `pages`, so the two
    // printed page counts differ. The flag is tested between batches of 50, which means the last
    // batch can run on briefly after wrk has finished.
    while (!done) {
        std::vector<double> batch = FeedTimed(handle, t, *feed, 50);
        loaded.insert(loaded.end(), batch.begin(), batch.end());
    }
    scrapers.join();
    std::printf("intake per page (us), idle and under 4 wrk scrapers\n");
    std::printf("  idle    pages %6zu  p50 %8.1f  p99 %8.1f\n", idle.size(), Percentile(idle, 0.5),
                Percentile(idle, 0.99));
    std::printf("  loaded  pages %6zu  p50 %8.1f  p99 %8.1f  (p99 ratio %.2f; scrapes/s meanwhile %s)\n",
                loaded.size(), Percentile(loaded, 0.5), Percentile(loaded, 0.99),
                Percentile(loaded, 0.99) / Percentile(idle, 0.99),
                Field(loaded_wrk, "Requests/sec:").c_str());

    // 4. Against Debian's node exporter, same wrk load, CPU time from /proc.
    const char* node_exporter = "/usr/bin/prometheus-node-exporter";
    // X_OK asks whether the file exists and may be executed, so a missing program leads to the
    // skip message and not to a failed start.
    if (::access(node_exporter, X_OK) != 0) {
        std::printf("prometheus-node-exporter is not installed; the comparison is skipped\n");
    } else {
        const std::string node_listen = "127.0.0.1:" + std::to_string(FreePort());
        // The exporter's threads still serve, so the node exporter is started
        // through ChildProcess, whose child makes only system calls.
        zur::common::ChildSetup setup;
        setup.argv = {node_exporter, "--web.listen-address=" + node_listen};
        // It logs every write wrk cuts short; -1 inherits.
        setup.stderr_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        zur::common::ChildProcess node;
        const int started = node.start(setup);
        // The parent's descriptor is closed whether or not the start succeeded; the test skips the
        // -1 of a failed open.
        if (setup.stderr_fd >= 0) ::close(setup.stderr_fd);
        if (started != 0) {
            std::printf("the node exporter did not start: %s\n", std::strerror(started));
            zur_destroy_pt_exporter(handle);
            return 1;
        }
        // A successful start says that the process exists, not that it listens yet. The pause
        // gives it time to open its port before the first curl.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::printf("samples per CPU-second, wrk 4 connections, %d s each\n", seconds);
        SamplesPerCpuSecond("node exporter", node.pid(), "http://" + node_listen + "/metrics", seconds);
        // Here the CPU time is that of the whole benchmark process. Feeding has stopped by now,
        // and curl and wrk run as child processes, whose time is kept in other fields of the stat
        // line.
        SamplesPerCpuSecond("this exporter (in-process)", ::getpid(), url, seconds);
        ::kill(node.pid(), SIGTERM);
        // Collects the child after the signal, so that it neither lingers as a zombie nor outlives
        // the benchmark.
        node.wait();
    }
    zur_destroy_pt_exporter(handle);
    return 0;
}
