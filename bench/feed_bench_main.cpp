// Pages per second from the collector feed into data files on tmpfs,
// against plain write(2) of the same bytes into files rotated at the same
// size. The context is a real standalone one with a data writer and the
// placeholder consumers; no provider is loaded, the benchmark hands the
// feed the pages a counters provider would have finished.
//
// After the runs the ratio feed / write(2) is printed for each page size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/zur_timestamp.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_options_api.h"
#include "data/zur_data_file_header.h"
#include "data/zur_data_page.h"
#include "data/zur_data_writer_api.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileSizeLimitMb = 128; // the collector's default
constexpr uint64_t kFileSizeLimit = kFileSizeLimitMb << 20;
constexpr unsigned kFilesKept = 4; // keeps tmpfs use bounded, on both sides

std::string MakeRoot(const char* name)
{
    const std::string root = std::string("/dev/shm/zur_feed_bench_") + name + "_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// A page as a counters provider leaves it: the page manager's layout for
// the size (one block spanning the data area), a counters block filled with
// values up to the last whole record, the tail left for the feed to pad.
zur_data_page_t* MakeCountersPage(uint64_t page_size)
{
    zur_page_allocation_t allocation{};
    const auto block_size = static_cast<uint32_t>(page_size - ZUR_DATA_PAGE_HEADER_SIZE);
    zur_data_page_t* page = zur_create_data_page(block_size, page_size, &allocation);
    if (!page) return nullptr;
    std::strcpy(page->source_id, "0x248a0703009c2e10");
    std::strcpy(page->source_tag, "counters");
    for (size_t i = 0; i < sizeof(page->schema_id); ++i)
        page->schema_id[i] = static_cast<uint8_t>(0xA0 + i);
    auto* data = reinterpret_cast<uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE;
    zur_data_block_set_type(data, ZUR_COUNTERS_BLOCK);
    constexpr size_t kRecord = 200; // bytes of one port's counters
    const size_t records = (block_size - sizeof(zur_data_block_header_t)) / kRecord;
    uint64_t value = 0x9E3779B97F4A7C15ull;
    for (size_t i = sizeof(zur_data_block_header_t);
         i + 8 <= sizeof(zur_data_block_header_t) + records * kRecord; i += 8) {
        value ^= value << 13;
        value ^= value >> 7;
        value ^= value << 17;
        std::memcpy(data + i, &value, 8);
    }
    page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE + sizeof(zur_data_block_header_t) + records * kRecord;
    return page;
}

struct FeedContext {
    std::string root;
    zur_options_t* options = nullptr;
    zur_context_t* context = nullptr;

    explicit FeedContext(const std::string& folder) : root(folder)
    {
        // An empty installation root: no provider plug-in is found.
        fs::create_directories(root + "/install");
        setenv("ZUR_ROOT", (root + "/install").c_str(), 1);
        std::vector<std::string> args = {"zur_collector",
                                         "--standalone",
                                         "--stats",
                                         "0",
                                         "--output",
                                         root + "/data",
                                         "--data-file-size-limit",
                                         std::to_string(kFileSizeLimitMb),
                                         "--runtime-configuration-folder",
                                         root + "/runtime"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        options = zur_get_options(static_cast<int>(args.size()), argv.data());
        if (!options) return;
        bool exit_requested = false;
        context = zur_create_context(options, &exit_requested);
        if (context && context->data_writer)
            zur_data_writer_set_data_size_limit(context->data_writer, kFilesKept * kFileSizeLimit);
    }
    ~FeedContext()
    {
        zur_destroy_context(context);
        zur_release_options(options);
    }
};

void BM_Feed(benchmark::State& state)
{
    const auto page_size = static_cast<uint64_t>(state.range(0));
    zur_data_page_t* page = MakeCountersPage(page_size);
    const uint64_t filled = page ? page->filled_bytes : 0;
    const std::string root = MakeRoot("feed");
    {
        FeedContext feed(root);
        if (!page || !feed.context || !feed.context->data_writer) {
            state.SkipWithError("context or page not created");
        } else {
            for (auto _ : state) {
                // What the page manager does when it hands out a fresh page.
                zur_data_page_update_first_timestamp(page);
                page->last_timestamp = 0;
                page->filled_bytes = filled;
                if (!zur_context_feed_consumers_impl(feed.context, page, feed.context->type_system)) {
                    state.SkipWithError("feed refused the page");
                    break;
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (page_size - ZUR_DATA_PAGE_HEADER_SIZE)));
    zur_destroy_data_page(page);
    fs::remove_all(root);
}

// The same bytes with write(2): a 256-byte header at the start of each file,
// a new file once the size limit is reached, the oldest removed beyond
// kFilesKept.
void BM_PlainWrite(benchmark::State& state)
{
    const auto page_size = static_cast<uint64_t>(state.range(0));
    zur_data_page_t* page = MakeCountersPage(page_size);
    if (!page) {
        state.SkipWithError("page not created");
        return;
    }
    std::memset(reinterpret_cast<uint8_t*>(page) + page->filled_bytes, 0x2D, page_size - page->filled_bytes);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE;
    const size_t length = page_size - ZUR_DATA_PAGE_HEADER_SIZE;
    const std::string root = MakeRoot("plain");
    zur_data_file_header_t header{};
    int fd = -1;
    uint64_t size = kFileSizeLimit;
    unsigned files = 0;
    std::deque<std::string> written;
    for (auto _ : state) {
        if (size >= kFileSizeLimit) {
            if (fd >= 0) close(fd);
            written.push_back(root + "/" + std::to_string(files++) + ".bin");
            if (written.size() > kFilesKept) {
                unlink(written.front().c_str());
                written.pop_front();
            }
            fd = open(written.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
            if (fd < 0 || write(fd, &header, sizeof(header)) != static_cast<ssize_t>(sizeof(header))) {
                state.SkipWithError("file not created");
                break;
            }
            size = sizeof(header);
        }
        if (write(fd, bytes, length) != static_cast<ssize_t>(length)) {
            state.SkipWithError("write failed");
            break;
        }
        size += length;
    }
    if (fd >= 0) close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    zur_destroy_data_page(page);
    fs::remove_all(root);
}

// 16 KiB as `make run` uses, 64 KiB, and the 1 MiB default buffer. The
// kernel's page allocation for tmpfs dominates and drifts with the load of
// the machine: for steady ratios run with repetitions and
// --benchmark_enable_random_interleaving=true.
BENCHMARK(BM_Feed)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainWrite)->Arg(16 << 10)->Arg(64 << 10)->Arg(1 << 20);

// Prints the runs as usual and keeps items/s per run for the ratios: the
// median when repetitions are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const auto found = run.counters.find("items_per_second");
            if (found == run.counters.end()) continue;
            const std::string name = run.run_name.function_name;
            const auto size = std::stoll(run.run_name.args.substr(run.run_name.args.find_first_not_of('/')));
            if (median || !medians_.count({name, size})) rates_[{name, size}] = found->second.value;
            if (median) medians_.insert({name, size});
        }
    }

    void PrintRatios() const
    {
        for (const auto& [key, rate] : rates_) {
            if (key.first != "BM_Feed") continue;
            const auto plain = rates_.find({"BM_PlainWrite", key.second});
            if (plain == rates_.end() || plain->second <= 0) continue;
            std::printf("feed / write(2) at %lld-byte pages: %.0f / %.0f pages/s = %.1f %%\n", key.second,
                        rate, plain->second, 100.0 * rate / plain->second);
        }
    }

private:
    std::map<std::pair<std::string, long long>, double> rates_;
    std::set<std::pair<std::string, long long>> medians_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
