// A delta poll of a 10,000-file collection with nothing new for the
// client, against the floor: a bare walk of the same tree with one stat per
// file.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adhoc/zur_ad_hoc_operations.h"

namespace fs = std::filesystem;

namespace {

// Writes 100 folders of 100 one-byte files, then records them in delta as already delivered, so a
// later poll with that delta should list nothing.
struct Tree {
    Tree()
    {
        char pattern[] = "/tmp/adhoc_delta_bench_XXXXXX";
        folder = mkdtemp(pattern);
        for (int d = 0; d < 100; ++d) {
            const std::string dir = folder + "/" + std::to_string(d);
            fs::create_directories(dir);
            for (int f = 0; f < 100; ++f)
                std::ofstream(dir + "/data_" + std::to_string(f) + ".bin") << "x";
        }
        std::vector<std::string> files;
        // This first call runs while delta is still empty; the paths it lists are the ones stamped
        // below.
        zur::ad_hoc_op::getCollectionFiles(folder, true, delta, files);
        for (const auto& path : files) {
            struct stat info {};
            stat(path.c_str(), &info);
            // The stamp is the size plus the modification time in nanoseconds: 5 s and 7 ns become
            // 5000000007. The cast to 64 bits comes before the multiplication so that the product
            // is computed in that width.
            delta.delivered[path] = {static_cast<uint64_t>(info.st_size),
                                     static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                         info.st_mtim.tv_nsec};
        }
    }
    ~Tree() { fs::remove_all(folder); }

    std::string folder;
    zur::ad_hoc_runner::Context::DeltaDirContext delta;
};

Tree& SharedTree()
{
    // Built on first use and shared by both benchmarks, so they walk the same files; the
    // destructor removes the folder at normal exit.
    static Tree tree;
    return tree;
}

void BM_DeltaPollNothingNew(benchmark::State& state)
{
    Tree& tree = SharedTree();
    for (auto _ : state) {
        std::vector<std::string> files;
        zur::ad_hoc_op::getCollectionFiles(tree.folder, true, tree.delta, files);
        // A listed file would mean that the stamps did not match, and the time would no longer be
        // that of an idle poll.
        if (!files.empty()) state.SkipWithError("unexpected new files");
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DeltaPollNothingNew)->Unit(benchmark::kMillisecond);

void BM_BareWalkWithStat(benchmark::State& state)
{
    Tree& tree = SharedTree();
    for (auto _ : state) {
        size_t count = 0;
        for (const auto& item : fs::recursive_directory_iterator(tree.folder)) {
            struct stat info {};
            // The iterator also yields the 100 folders, which S_ISREG keeps out of the count.
            if (stat(item.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++count;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_BareWalkWithStat)->Unit(benchmark::kMillisecond);

} // namespace
