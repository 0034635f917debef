// Context creation from options with recording consumers: the metadata
// storage and its file, the Prometheus exporter's set-up, the exporter
// manager, the IPC socket folder and the ad-hoc runner, and which failures
// make creation return none.

#include <gtest/gtest.h>

#include <cstdio>
#include <sched.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_options_api.h"

namespace fs = std::filesystem;

namespace {

using zur::test::CapturedLog;
using zur::test::ConsumerRecord;
using zur::test::ExporterManagerRecord;

// Files of this process may grow to `bytes` while it lives; a write past
// that fails with EFBIG (the signal it would raise is ignored meanwhile).
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
    // process. Only the soft limit is lowered; with the hard limit untouched, the destructor can
    // raise it again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse: the limit is back before the signal gets its earlier handling, so no
        // write can meet the low limit with the default action in force.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_;
};

// Builds real contexts whose consumers only record what is asked of them, so a test can check
// calls, their order and the number of live storages. Create keeps its result in options_ and
// context_, and TearDown releases whatever they hold last. A test that calls Create more than once
// must therefore call Destroy, release options_ and null it in between, or the earlier objects are
// lost. The context always goes before the options it was made from.
class ConsumerSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // The records outlive a single test, so they are reset here; otherwise calls and refusals
        // from an earlier test would show up in this one.
        ExporterManagerRecord() = {};
        ConsumerRecord() = {};
        std::string pattern = ::testing::TempDir() + "/consumer_setup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("ZUR_HOST_NAME", "node1", 1);
        // Inherited certificate settings would change which log lines the certificate test sees.
        unsetenv("ZUR_SSL_CERT_FILE");
        unsetenv("ZUR_SSL_PRIVATE_KEY_FILE");
    }
    void TearDown() override
    {
        // Null here when creation failed or the test already called Destroy.
        zur_destroy_context(context_);
        zur_release_options(options_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
        unsetenv("ZUR_HOST_NAME");
        unsetenv("ZUR_SSL_CERT_FILE");
        unsetenv("ZUR_SSL_PRIVATE_KEY_FILE");
        fs::remove_all(folder_);
    }

    // A standalone context writing under <folder>/out, with the IPC folder
    // under the temporary folder unless the arguments name one.
    zur_context_t* Create(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"zur_collector", "--standalone", "--stats", "0", "--output", Out()};
        // Looks for the value in any position, so a test's own folder is not overridden; the
        // others stay inside the temporary folder.
        if (std::none_of(extra.begin(), extra.end(),
                         [](const std::string& a) { return a.rfind("ipc-sockets-dir=", 0) == 0; })) {
            args.push_back("-X");
            args.push_back("ipc-sockets-dir=" + folder_ + "/ipc");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        // The closing null pointer is not part of the count, which is taken from args.
        argv.push_back(nullptr);
        options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
        EXPECT_NE(options_, nullptr);
        if (!options_) return nullptr;
        // Starts as true so that the check after creation proves the flag was written, on the
        // failing paths as well.
        bool exit_requested = true;
        context_ = zur_create_context(options_, &exit_requested);
        EXPECT_FALSE(exit_requested);
        return context_;
    }

    void Destroy()
    {
        zur_destroy_context(context_);
        context_ = nullptr;
    }

    std::string Out() const { return folder_ + "/out"; }

    // Keeps the recorded order. Calls with an argument are recorded as name, space, argument, so
    // passing only the name finds them whatever the argument was.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& call : ConsumerRecord().calls)
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }

    std::string folder_;
    zur_options_t* options_ = nullptr;
    zur_context_t* context_ = nullptr;
};

TEST_F(ConsumerSetup, PrometheusFolderDefaultsAndSchemaPath)
{
    // Without its own option, the extended folder falls back to whichever of the other two was
    // given, with an info line saying so. An explicit folder is used as it stands and logs no
    // default, and with no folder at all the setter is not called.
    struct Case {
        std::vector<std::string> args;
        const char* xcset;     // expected, or null for no call
        const char* info_line; // expected line, or null
    } cases[] = {
        {{"--prometheus-cset-dir", "/c"},
         "/c",
         "[context] unspecified extended counter set directory defaults to the cset_dir /c"},
        {{"--prometheus-fset-dir", "/f"},
         "/f",
         "[context] unspecified extended counter set directory defaults to the fset_dir /f"},
        {{"--prometheus-cset-dir", "/c", "--prometheus-fset-dir", "/f", "--prometheus-xcset-dir", "/x"},
         "/x",
         nullptr},
        {{}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xcset ? c.xcset : "none");
        CapturedLog::clear();
        ConsumerRecord() = {};
        std::vector<std::string> args = {"--prometheus", "0.0.0.0:9100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_NE(Create(args), nullptr);
        auto& settings = ConsumerRecord().pt_settings;
        EXPECT_EQ(settings["pt_endpoint"], "0.0.0.0:9100");
        if (c.xcset) {
            EXPECT_EQ(settings["pt_xcset_dir"], c.xcset);
        } else {
            // Uses count because operator[] would insert the missing key and so hide whether the
            // setter ran.
            EXPECT_EQ(settings.count("pt_xcset_dir"), 0u);
        }
        if (c.info_line) {
            EXPECT_EQ(CapturedLog::count(c.info_line), 1u);
        }
        EXPECT_EQ(settings["pt_schema_path"], Out() + "/schema");
        EXPECT_EQ(settings["pt_metadata_storage"], "set");
        EXPECT_EQ(settings["pt_pci_address_label"], "false");
        EXPECT_EQ(CallsStartingWith("pt_create"), std::vector<std::string>{"pt_create"});
        // The start comes after every setter, so the exporter begins serving only once it is fully
        // set up.
        EXPECT_EQ(ConsumerRecord().calls.back(), "pt_start");
        Destroy();
        zur_release_options(options_);
        options_ = nullptr;
    }
}

TEST_F(ConsumerSetup, SpreadWorkloadTurnsTheCpuRotationOnAtTheTick)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The expected result is CPU 1 alone, which needs a second CPU, and a mask limited from
    // outside could leave that CPU out.
    if (online < 2 || CPU_COUNT(&allowed) < online) GTEST_SKIP() << "needs every online CPU allowed";
    // The CPUs a tick leaves its thread on: one CPU when the rotation ran.
    auto cpusAfterTick = [](zur_context_t* context) {
        // Stays -1 if the mask cannot be read, which equals no expected count.
        int count = -1;
        // The tick changes the affinity of the thread it runs on. A thread of its own starts with
        // this thread's mask and takes the change away with it, so the test thread stays unpinned.
        std::thread loop([&] {
            zur_context_collection_tick(context);
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(0, sizeof(set), &set) == 0)
                count = CPU_ISSET(1, &set) ? CPU_COUNT(&set) : 0;
        });
        loop.join();
        return count;
    };
    for (const char* option : {"-W", "--spread-workload"}) {
        SCOPED_TRACE(option);
        ASSERT_NE(Create({option}), nullptr);
        EXPECT_TRUE(context_->spread_workload);
        EXPECT_EQ(cpusAfterTick(context_), 1); // CPU 1 alone, the first step
        Destroy();
        zur_release_options(options_);
        options_ = nullptr;
    }
    ASSERT_NE(Create({}), nullptr);
    EXPECT_FALSE(context_->spread_workload);
    // Without the option the tick must leave the inherited mask whole.
    EXPECT_EQ(cpusAfterTick(context_), CPU_COUNT(&allowed));
}

// Restores the calling thread's affinity when it goes out of scope.
class ThreadAffinity {
public:
    // A pid of 0 stands for the calling thread, so the object has to be created and destroyed on
    // the same thread.
    ThreadAffinity() { ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0; }
    ~ThreadAffinity()
    {
        // Skipped if the mask was never read, as saved_ would then be empty.
        if (ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    bool ok() const { return ok_; }
    const cpu_set_t& saved() const { return saved_; }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

TEST_F(ConsumerSetup, SpreadWorkloadRotatesOnlyOverTheCpusTheContextWasCreatedOn)
{
    ThreadAffinity affinity;
    ASSERT_TRUE(affinity.ok());
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &affinity.saved())) allowed.push_back(cpu);
    if (allowed.size() < 5) GTEST_SKIP() << "needs five allowed CPUs";
    // Picks CPUs with a gap between them, so stepping by one CPU number would be caught. With CPUs
    // 0 to 7 allowed the mask is {1, 3, 4} and the ticks must visit 3, 4, 1, 3, 4, 1, 3; the
    // single-CPU mask {2} stays on 2.
    const int a = allowed[1], b = allowed[3], c = allowed[4], d = allowed[2];
    struct Case {
        std::vector<int> mask;
        std::vector<int> visited; // after each tick
    } cases[] = {
        // Ascending from the second CPU of the mask, wrapping around.
        {{a, b, c}, {b, c, a, b, c, a, b}},
        {{d}, {d, d, d}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.mask));
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (int cpu : k.mask)
            CPU_SET(cpu, &mask);
        // The narrow mask is in force only while the context is created and is lifted again before
        // the result is checked. The loop thread then starts with the wide mask, so visiting only
        // the narrow one shows that the context remembered it from creation.
        ASSERT_EQ(sched_setaffinity(0, sizeof(mask), &mask), 0);
        zur_context_t* context = Create({"-W"});
        ASSERT_EQ(sched_setaffinity(0, sizeof(affinity.saved()), &affinity.saved()), 0);
        ASSERT_NE(context, nullptr);
        // The loop runs on a thread with the whole mask, as after taskset.
        std::vector<int> visited;
        std::thread loop([&] {
            // All ticks share one thread, as in the real loop, so each starts from the single-CPU
            // mask the previous one left.
            for (size_t i = 0; i < k.visited.size(); ++i) {
                zur_context_collection_tick(context);
                cpu_set_t set;
                CPU_ZERO(&set);
                // Remains -1 unless the thread is pinned to exactly one CPU, so an unpinned tick
                // shows up in the comparison.
                int on = -1;
                if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) == 1)
                    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                        if (CPU_ISSET(cpu, &set)) on = cpu;
                visited.push_back(on);
            }
        });
        loop.join();
        EXPECT_EQ(visited, k.visited);
        Destroy();
        zur_release_options(options_);
        options_ = nullptr;
    }
}

TEST_F(ConsumerSetup, APrometheusFailureFailsCreationAndReleasesTheExporter)
{
    // The xcset case also expects /c: no extended folder is given, so the value defaults to the
    // cset folder before the setter refuses it.
    struct Case {
        const char* refuse; // setter name, "start" or "create"
        const char* line;
    } cases[] = {
        {"pt_endpoint", "[context] Unable to set prometheus endpoint 0.0.0.0:9100"},
        {"pt_cset_dir", "[context] Unable to set prometheus cset_dir /c"},
        {"pt_xcset_dir", "[context] Unable to set prometheus xcset_dir /c"},
        {"pt_ignore_tags", "[context] Unable to set prometheus ignore tags to 'tag*'"},
        {"pt_metadata_storage", "[context] Unable to set metadata storage for prometheus"},
        {"start", "[context] Unable to run prometheus exporter"},
        {"create", "[context] Failed to create prometheus exporter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        CapturedLog::clear();
        ConsumerRecord() = {};
        // Set for each case; "start" and "create" are not setter names, so those two work through
        // the flags below.
        ConsumerRecord().pt_refuse_setter = c.refuse;
        ConsumerRecord().pt_refuse_start = std::string(c.refuse) == "start";
        ConsumerRecord().pt_refuse_create = std::string(c.refuse) == "create";
        EXPECT_EQ(Create({"--prometheus", "0.0.0.0:9100", "--prometheus-cset-dir", "/c",
                          "--prometheus-ignore-tags", "tag*"}),
                  nullptr);
        EXPECT_EQ(CapturedLog::count(c.line), 1u);
        // The general line follows the specific one, so each failure is logged at both levels.
        EXPECT_EQ(CapturedLog::count("[context] Failed to initialize prometheus data exporter"), 1u);
        // A refused create leaves no exporter to destroy. Every later failure must destroy it
        // exactly once, and the metadata storage made earlier has to go too.
        EXPECT_EQ(CallsStartingWith("pt_destroy").size(), std::string(c.refuse) == "create" ? 0u : 1u);
        EXPECT_EQ(ConsumerRecord().md_live, 0);
        // Create returned null and left context_ null, so only the options remain to be released.
        zur_release_options(options_);
        options_ = nullptr;
    }
}

TEST_F(ConsumerSetup, OnlyLoggedPrometheusStepsLetCreationGoOn)
{
    // The type system is an optional step: its refusal is logged, yet the exporter is kept and
    // creation succeeds.
    ConsumerRecord().pt_refuse_setter = "pt_type_system";
    ASSERT_NE(Create({"--prometheus", "0.0.0.0:9100"}), nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Unable to add type-system for prometheus exporter"), 1u);
    EXPECT_NE(context_->pt_exporter, nullptr);
}

TEST_F(ConsumerSetup, CertificateAndKeyGoToTheEnvironment)
{
    // Only the certificate variable has an earlier value, so that one is replaced with a warning
    // while the key takes the plain message.
    setenv("ZUR_SSL_CERT_FILE", "/old/cert.pem", 1);
    ASSERT_NE(Create({"--prometheus", "0.0.0.0:9100", "--prometheus-cert", "/new/cert.pem",
                      "--prometheus-key", "/new/key.pem"}),
              nullptr);
    EXPECT_STREQ(getenv("ZUR_SSL_CERT_FILE"), "/new/cert.pem");
    EXPECT_STREQ(getenv("ZUR_SSL_PRIVATE_KEY_FILE"), "/new/key.pem");
    auto warning = CapturedLog::matching("system variable 'ZUR_SSL_CERT_FILE'");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].first, ZUR_LOG_LEVEL_WARNING);
    EXPECT_EQ(
        warning[0].second,
        "system variable 'ZUR_SSL_CERT_FILE' is set to '/old/cert.pem', will be updated to '/new/cert.pem'");
    EXPECT_EQ(CapturedLog::count("system variable 'ZUR_SSL_PRIVATE_KEY_FILE' set to '/new/key.pem'"), 1u);
}

TEST_F(ConsumerSetup, ANamedMetadataFileWithoutStorageFailsCreation)
{
    // Naming a file makes the storage a requirement, so the refusal that the next test tolerates
    // ends creation here.
    ConsumerRecord().md_refuse_create = true;
    EXPECT_EQ(Create({"--metadata-file", "/m.json"}), nullptr);
    EXPECT_EQ(CallsStartingWith("md_create"), std::vector<std::string>{"md_create /m.json"});
    EXPECT_EQ(CapturedLog::count("[context] Failed to create metadata storage"), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Failed to initialize metadata storage"), 1u);
}

TEST_F(ConsumerSetup, WithoutFileOrLabelsAMissingStorageIsNoFailure)
{
    ConsumerRecord().md_refuse_create = true;
    ASSERT_NE(Create({}), nullptr);
    EXPECT_EQ(context_->metadata_storage, nullptr);
    // Recorded as plain "create", without "with-storage": the exporter manager is still made, just
    // without a storage.
    EXPECT_EQ(ExporterManagerRecord().calls.front(), "create");
    EXPECT_EQ(CapturedLog::count("[context] Failed to create metadata storage"), 0u);
}

TEST_F(ConsumerSetup, LabelOptionsMakeAStorageAndSetTheLevelLabels)
{
    ASSERT_NE(Create({"--add-pci-address-label"}), nullptr);
    // The record reads file|PCI address|NUMA node. Here no label file is given, the PCI label is
    // on and the NUMA label off; the second half of the test shows the other combination.
    EXPECT_EQ(ConsumerRecord().md_level_labels, "|true|false");
    // Explicit label options go through the one call recorded above, and the alternative call must
    // then not happen.
    EXPECT_EQ(CallsStartingWith("md_level_labels_opts").size(), 0u);
    EXPECT_EQ(ExporterManagerRecord().calls.front(), "create with-storage");
    EXPECT_EQ(CallsStartingWith("rename_hca_label").size(), 1u);
    Destroy();

    // Refused labels destroy the storage and fail creation.
    zur_release_options(options_);
    options_ = nullptr;
    ConsumerRecord() = {};
    ConsumerRecord().md_refuse_level_labels = true;
    CapturedLog::clear();
    EXPECT_EQ(Create({"--level-labels-file", "/l.ini", "-X", "add-numa-node-label=true"}), nullptr);
    EXPECT_EQ(ConsumerRecord().md_level_labels, "/l.ini|false|true");
    // The storage existed by the time the labels were refused, so a count of 0 shows it was
    // released.
    EXPECT_EQ(ConsumerRecord().md_live, 0);
    EXPECT_EQ(CapturedLog::count("[context] Failed to set level labels"), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Failed to initialize metadata storage"), 1u);
}

TEST_F(ConsumerSetup, TheMetadataFileIsLoadedWhenPresentAndSavedUnderTheHostName)
{
    // The file name comes from ZUR_HOST_NAME, which SetUp fixes to node1.
    const std::string path = Out() + "/metadata/node1.metadata.json";
    fs::create_directories(Out() + "/metadata");
    // An existing file is what triggers the load, and its text "old" makes the save that follows
    // visible.
    std::ofstream(path) << "old";
    ConsumerRecord().md_json = "{\"labels\":1}";
    ASSERT_NE(Create({}), nullptr);
    EXPECT_EQ(CallsStartingWith("md_load"), std::vector<std::string>{"md_load " + path});
    std::stringstream content;
    // The temporary stream lives until the end of this statement, long enough for its buffer to be
    // copied.
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "{\"labels\":1}");
    EXPECT_EQ(CallsStartingWith("md_level_labels_opts").size(), 1u);

    // An empty storage leaves the file as it is.
    ConsumerRecord().md_json.clear();
    zur_context_save_metadata_file(context_);
    content.str("");
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "{\"labels\":1}");
    EXPECT_EQ(CapturedLog::count("[context] Serialized metadata JSON is empty, skipping save"), 1u);

    // A write that fails part-way (the disk full: here the file size limit)
    // leaves the old file whole and no temporary file beside it.
    ConsumerRecord().md_json = "{\"labels\":2,\"more\":\"" + std::string(4096, 'x') + "\"}";
    {
        // The JSON is over 4096 bytes, so a limit of 16 stops the write part-way. The limit covers
        // every file of the process, so the block ends it right after the save.
        FileSizeLimit limit(16);
        zur_context_save_metadata_file(context_);
    }
    content.str("");
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), "{\"labels\":1}");
    EXPECT_EQ(CapturedLog::count_prefix("[context] Failed to write metadata file '" + path + "': "), 1u);
    // Counts the folder's entries: one means only the metadata file itself is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Out() + "/metadata"), fs::directory_iterator()), 1);
    // Once it can be written, the new content replaces the old.
    zur_context_save_metadata_file(context_);
    content.str("");
    content << std::ifstream(path).rdbuf();
    EXPECT_EQ(content.str(), ConsumerRecord().md_json);
}

TEST_F(ConsumerSetup, AHostNameWithASlashWritesNoMetadataFile)
{
    // Joined to the metadata folder, this name would lead to <out>/escape.metadata.json, one level
    // up, which is the place checked below. No load is attempted either.
    setenv("ZUR_HOST_NAME", "../escape", 1);
    ConsumerRecord().md_json = "{}";
    ASSERT_NE(Create({}), nullptr);
    EXPECT_FALSE(fs::exists(Out() + "/escape.metadata.json"));
    EXPECT_TRUE(CallsStartingWith("md_load").empty());
}

TEST_F(ConsumerSetup, SettingTheStorageReleasesOnlyADifferentOne)
{
    // What a program's zur_app_set_context hook does before creation
    // reaches the metadata step.
    zur_context_t context;
    zur_metadata_storage_t* first = zur_metadata_storage_create(nullptr);
    zur_metadata_storage_t* second = zur_metadata_storage_create(nullptr);
    zur_context_set_metadata_storage(&context, first);
    // The same pointer again must not count as a replacement: releasing it would leave the context
    // holding a freed storage. Both are still alive afterwards.
    zur_context_set_metadata_storage(&context, first);
    EXPECT_EQ(ConsumerRecord().md_live, 2);
    // Replacing the first storage releases it, as the context owns what it was given.
    zur_context_set_metadata_storage(&context, second);
    EXPECT_EQ(ConsumerRecord().md_live, 1);
    EXPECT_EQ(zur_context_get_metadata_storage(&context), second);
    EXPECT_EQ(zur_context_get_metadata_storage(nullptr), nullptr);
    // Setting null releases the last one, so nothing remains when the local context goes out of
    // scope.
    zur_context_set_metadata_storage(&context, nullptr);
    EXPECT_EQ(ConsumerRecord().md_live, 0);
}

TEST_F(ConsumerSetup, DestructionStopsTheExporterBeforeTheStorageGoes)
{
    ASSERT_NE(Create({"--prometheus", "0.0.0.0:9100"}), nullptr);
    // Emptied so that the comparison covers destruction alone.
    ConsumerRecord().calls.clear();
    Destroy();
    // The exporter was handed the storage at set-up, so it has to be stopped and destroyed while
    // the storage still exists.
    EXPECT_EQ(ConsumerRecord().calls, (std::vector<std::string>{"pt_stop", "pt_destroy", "md_destroy"}));
    EXPECT_EQ(ExporterManagerRecord().calls.back(), "delete");
}

TEST_F(ConsumerSetup, AThrowDuringCreationReleasesWhatWasBuilt)
{
    // Memory running out inside a consumer's set-up, after the storage
    // and the exporter manager exist.
    ConsumerRecord().on_call = [](const std::string& call) {
        if (call == "pt_create") throw std::bad_alloc();
    };
    // The label option makes the storage mandatory, so there is one to release when the throw
    // comes. A null result shows the exception is caught inside creation and not passed to the
    // caller.
    EXPECT_EQ(Create({"--prometheus", "0.0.0.0:9100", "-X", "add-pci-address-label=true"}), nullptr);
    // Removed so that the hook cannot throw during later calls.
    ConsumerRecord().on_call = nullptr;
    EXPECT_EQ(ConsumerRecord().md_live, 0);
    // The exporter manager was complete before the throw, so its last recorded call must be its
    // deletion.
    EXPECT_EQ(ExporterManagerRecord().calls.back(), "delete");
    EXPECT_EQ(CapturedLog::count_prefix("[context] zur_create_context: "), 1u);
}

TEST_F(ConsumerSetup, TheIpcFolderIsMadeStickyAndTheManagerServesInIt)
{
    const std::string ipc = folder_ + "/ipc";
    ASSERT_NE(Create({}), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(ipc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Anyone may add a socket; nobody removes another user's.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(CapturedLog::count("IPC sockets dir is '" + ipc + "'"), 1u);
    ASSERT_NE(context_->ipc_manager, nullptr);
    EXPECT_NE(context_->ipc_cleanup_job, nullptr);
    EXPECT_EQ(CapturedLog::count_prefix("Created ipc_provider_mgr "), 1u);
    const std::string socket = ipc + "/zur_ipc_mngr_sock";
    // lstat looks at the entry itself, so a symbolic link in this place would not pass as a
    // socket.
    ASSERT_EQ(lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Connecting to a local socket needs write permission on it, so clients of other users can
    // reach the manager.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(CapturedLog::count("[context] HTTP API is disabled"), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Could not initialize core services.  Running without this "
                                 "functionality"),
              0u);
    Destroy();
    EXPECT_NE(lstat(socket.c_str(), &st), 0) << "the manager removes its socket";
}

TEST_F(ConsumerSetup, AFileInPlaceOfTheManagerSocketIsKeptAndTheCollectorRunsWithoutLocalIpc)
{
    const std::string ipc = folder_ + "/ipc";
    fs::create_directory(ipc);
    const std::string socket = ipc + "/zur_ipc_mngr_sock";
    // Leaves an empty regular file exactly where the manager wants to bind its socket.
    std::FILE* file = std::fopen(socket.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_NE(Create({}), nullptr);
    // No manager means no cleanup job either, and creation still succeeds.
    EXPECT_EQ(context_->ipc_manager, nullptr);
    EXPECT_EQ(context_->ipc_cleanup_job, nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Could not initialize IPC provider handler.  Running without this "
                                 "functionality"),
              1u);
    // The manager must not clear its path by deleting something that is not a socket.
    EXPECT_TRUE(fs::is_regular_file(socket));
}

TEST_F(ConsumerSetup, AnExistingIpcFolderKeepsItsModeAndIsOnlyChecked)
{
    const std::string others = "[context] IPC sockets dir '" + folder_ + "/ipc' (mode ";
    const std::string owner = "[context] IPC sockets dir '" + folder_ + "/ipc' is owned by another user";
    // The mode warning belongs to folders that group or others may write without the sticky bit,
    // 0777 and 0775, where one user could remove another's socket. With 01777 the sticky bit
    // prevents that, and 0755 and 0700 let only the owner write. A foreign owner is reported
    // separately, whatever the mode.
    struct Case {
        mode_t mode;
        uid_t uid; // 0: ours
        bool others_warning;
        bool owner_warning;
    } cases[] = {
        {01777, 0, false, false}, {0777, 0, true, false},  {0775, 0, true, false},
        {0755, 0, false, false},  {0700, 0, false, false}, {01777, 4242, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " uid " + std::to_string(c.uid));
        const std::string ipc = folder_ + "/ipc";
        fs::create_directory(ipc);
        // Set explicitly because the umask trims the mode a new folder gets.
        ASSERT_EQ(chmod(ipc.c_str(), c.mode), 0);
        // A group of -1 leaves the group unchanged.
        if (c.uid != 0 && chown(ipc.c_str(), c.uid, static_cast<gid_t>(-1)) != 0) {
            // The next case creates the folder afresh, so it may not remain when this one is
            // skipped.
            fs::remove(ipc);
            continue; // only a privileged test can hand the folder to another user
        }
        CapturedLog::clear();
        ASSERT_NE(Create({}), nullptr);
        struct stat st {};
        ASSERT_EQ(stat(ipc.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(CapturedLog::count_prefix(others), c.others_warning ? 1u : 0u);
        EXPECT_EQ(CapturedLog::count_prefix(owner), c.owner_warning ? 1u : 0u);
        EXPECT_EQ(CapturedLog::count_prefix("chmod '"), 0u);
        Destroy();
        zur_release_options(options_);
        options_ = nullptr;
        // The socket's lock file stays by design; nothing else may.
        fs::remove(ipc + "/zur_ipc_mngr_sock.lock");
        // Removing a folder that is not empty throws, so a socket or other file left behind fails
        // the test.
        fs::remove(ipc);
    }
}

TEST_F(ConsumerSetup, AnIpcFolderWhoseLinkPointsElsewhereKeepsItsTargetMode)
{
    const std::string target = folder_ + "/target";
    fs::create_directory(target);
    chmod(target.c_str(), 0700);
    // Through the link the folder counts as already existing, so its target must keep 0700 and not
    // receive the 01777 of a newly made folder.
    fs::create_directory_symlink(target, folder_ + "/link");
    ASSERT_NE(Create({"-X", "ipc-sockets-dir=" + folder_ + "/link"}), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(CapturedLog::count_prefix("chmod '"), 0u);
}

TEST_F(ConsumerSetup, ASocketPathThatDoesNotFitIsRefusedNotCut)
{
    // 128 bytes hold the folder, '/', the 17-byte socket name and the NUL.
    const std::string base = folder_ + "/";
    // Leaves 128 - 1 - 1 - 17 = 109 bytes for the folder; if base takes 40 of them, 69 letters are
    // added. The subtraction is unsigned, so base itself may not exceed 109 bytes. One more letter
    // makes the whole path 128 bytes, which leaves no room for the NUL.
    const std::string fits = base + std::string(128 - 1 - 1 - 17 - base.size(), 'a');
    const std::string too_long = fits + "b";
    ASSERT_NE(Create({"-X", "ipc-sockets-dir=" + too_long}), nullptr);
    // The length is checked before the folder is made, so a refusal leaves nothing on disk, while
    // the context itself is still created.
    EXPECT_FALSE(fs::exists(too_long));
    EXPECT_EQ(CapturedLog::count("[context] IPC socket path '" + too_long +
                                 "/zur_ipc_mngr_sock' is longer than 127 bytes"),
              1u);
    Destroy();
    zur_release_options(options_);
    options_ = nullptr;
    ASSERT_NE(Create({"-X", "ipc-sockets-dir=" + fits}), nullptr);
    EXPECT_TRUE(fs::is_directory(fits));
}

TEST_F(ConsumerSetup, AnAdHocRunnerGetsTheHighFrequencyJob)
{
    ASSERT_NE(Create({}), nullptr);
    // Unless told otherwise the recording consumer makes no runner. That is logged twice but is no
    // failure; the job exists only to serve a runner, so there is none.
    EXPECT_EQ(context_->high_frequency_job, nullptr);
    EXPECT_EQ(CapturedLog::count("[context] Failed to initialize ad-hoc runner"), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Could not initialize ad-hoc runner"), 1u);
    Destroy();
    zur_release_options(options_);
    options_ = nullptr;

    ConsumerRecord().adhoc_make_runner = true;
    ASSERT_NE(Create({}), nullptr);
    EXPECT_NE(context_->ad_hoc_runner, nullptr);
    EXPECT_NE(context_->high_frequency_job, nullptr);
    EXPECT_EQ(context_->high_frequency_period_sec, 5.0);
    Destroy();
    // The context owns the runner, so destroying the context destroys it exactly once.
    EXPECT_EQ(ConsumerRecord().adhoc_destroyed, 1);
}

TEST_F(ConsumerSetup, UnregisteringPagesChecksItsArguments)
{
    ASSERT_NE(Create({}), nullptr);
    // Serves only as a pointer that is not null: in standalone mode the call returns before it
    // uses the manager.
    zur_page_manager_t* manager = reinterpret_cast<zur_page_manager_t*>(context_); // never touched
    EXPECT_FALSE(zur_context_unregister_data_pages(nullptr, manager));
    EXPECT_EQ(CapturedLog::count("[context] zur_context_unregister_data_pages: ctx is null"), 1u);
    EXPECT_FALSE(zur_context_unregister_data_pages(context_, nullptr));
    EXPECT_EQ(CapturedLog::count("[context] zur_context_unregister_data_pages: page_manager is null"), 1u);
    // Standalone mode has no registration to undo, so skipping it counts as success, unlike the
    // two null arguments.
    EXPECT_TRUE(zur_context_unregister_data_pages(context_, manager));
    EXPECT_EQ(CapturedLog::count("[context] Skipping data pages unregistration: standalone mode"), 1u);
}

} // namespace
