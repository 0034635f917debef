// A producer's records travel through local IPC into a data file: a real
// standalone context serves the manager socket, the producers' client
// writes records straight into the shared page and hands it over, the
// context feeds the page in place to its data writer, and the independent
// reader (tests/data/data_file_reader.py) reads the file back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ev.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/run_command.h"
#include "common/zur_child_process.h"
#include "common/zur_json.h"
#include "common/zur_timestamp.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_state.h"
#include "context/zur_options_api.h"
#include "counters/zur_ipc_provider_client.h"
#include "data/page_builder.h"
#include "data/two_type_schema.h"
#include "data/zur_schema_json.h"

namespace {

namespace fs = std::filesystem;

// One counter, as a producer declares it.
const char kCountersSchema[] = R"({"title": "Telvane performance counters collector", "version": "1.5.0",
 "counter_groups": [{"granularity": "NODE", "name": "grp", "provider": "p", "num_counter_sets": 0,
   "num_counters": 1, "counters": [{"name": "c", "description": "", "units": "", "data_type": "UINT64",
   "length": 0, "offset": 0, "hidden": 0, "mandatory": 0, "counting_type": "DELTA",
   "string_format": "DEFAULT", "index": 0}]}]})";

// Leaves at `path` the socket of a collector that died: bound, then closed.
void PlantStaleSocket(const std::string& path)
{
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(stale, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int bound = bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(stale);
    ASSERT_EQ(bound, 0) << path;
}

// The whole text of a file; empty when it cannot be read.
std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts the staged collector with `args`, its output and errors going to
// `log`: 0, or the errno value of the failure. Through ChildProcess, whose
// child makes only system calls, since the test's threads run meanwhile.
int StartCollector(zur::common::ChildProcess& collector, std::vector<std::string> args,
                   const std::string& log)
{
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return errno;
    zur::common::ChildSetup setup;
    setup.argv = std::move(args);
    setup.argv.insert(setup.argv.begin(), std::string(ZUR_TEST_STAGE_DIR) + "/bin/zur_collector");
    setup.stdout_fd = setup.stderr_fd = out;
    const int started = collector.start(setup);
    close(out);
    return started;
}

// A standalone context on a thread of its own, with its data files and
// sockets in a temporary folder.
class IpcEndToEnd : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {})
    {
        if (folder_.empty()) MakeFolder();
        std::vector<std::string> args = {
            "zur_collector", "--standalone",   "--stats", "0",
            "--output",      folder_ + "/out", "-X",      "ipc-sockets-dir=" + folder_ + "/ipc"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
        ASSERT_NE(options_, nullptr);
        bool exit_requested = false;
        context_ = zur_create_context(options_, &exit_requested);
        ASSERT_NE(context_, nullptr);
        ev_async_init(&stop_, [](struct ev_loop* loop, ev_async*, int) { ev_break(loop, EVBREAK_ALL); });
        ev_async_start(context_->loop, &stop_);
        loop_ = std::thread([this] { zur_context_start(context_); });
    }

    void MakeFolder()
    {
        std::string pattern = ::testing::TempDir() + "/ipc_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void Stop()
    {
        if (!context_) return;
        ev_async_send(context_->loop, &stop_);
        loop_.join();
        ev_async_stop(context_->loop, &stop_);
        zur_destroy_context(context_);
        context_ = nullptr;
    }

    void TearDown() override
    {
        Stop();
        if (options_) zur_release_options(options_);
        if (!folder_.empty()) fs::remove_all(folder_);
        zur_set_log_func(nullptr, 0);
    }

    zur_ipc_provider_client_t* Client(zur_type_system_t* types, const std::string& name, const char* source)
    {
        zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
            (folder_ + "/ipc/zur_ipc_mngr_sock").c_str(), (folder_ + "/ipc/zur_ipc_cli_" + name).c_str(),
            ShmName(name).c_str(), 8192, 64, 2, 3000000, 1, 0, source, "e2e_tag");
        return zur_ipc_provider_client_create(config, types, 0);
    }

    static std::string ShmName(const std::string& name)
    {
        return "zur_ipc_" + name + std::to_string(getpid());
    }

    std::vector<std::string> BinFiles() const
    {
        std::vector<std::string> files;
        for (auto& entry : fs::recursive_directory_iterator(folder_ + "/out"))
            if (entry.path().extension() == ".bin") files.push_back(entry.path().string());
        return files;
    }

    // The independent reader's view of one data file.
    static zur::json::Document Read(const std::string& file)
    {
        const std::string text = zur::test::RunCommand(
            "/usr/bin/python3 '" ZUR_TEST_SOURCE_DIR "/tests/data/data_file_reader.py' '" + file + "'");
        auto parsed = zur::json::TryParse(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? (*parsed)[file] : zur::json::Document();
    }

    // The data files this process holds open.
    std::vector<std::string> OpenDataFiles() const
    {
        std::vector<std::string> open;
        const std::string out = fs::canonical(folder_).string() + "/out/";
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(out, 0) == 0 && target.ends_with(".bin")) open.push_back(target);
        }
        return open;
    }

    static std::string Bytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string folder_;
    zur_options_t* options_ = nullptr;
    zur_context_t* context_ = nullptr;
    ev_async stop_{};
    std::thread loop_;
};

TEST_F(IpcEndToEnd, RecordsOfAProducerReachTheDataFile)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    Start();
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index), 0);
    zur_ipc_provider_client_t* client = Client(types, "e2e", "e2e_src");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(zur_ipc_provider_client_attach(client));
    // Three port records (node, rx, tx), one hand-over.
    const uint64_t records[] = {0x0a0b0c0d01020304, 5, 6, 0x0a0b0c0d01020305, 7, 8,
                                0x0a0b0c0d01020306, 9, 10};
    zur_source_t source{};
    std::strcpy(source.id, "e2e_src");
    std::strcpy(source.tag, "e2e_tag");
    ASSERT_TRUE(zur_ipc_provider_client_write_event_impl(client, records, 0, 3, true, &source));
    EXPECT_EQ(OpenDataFiles().size(), 1u);
    ASSERT_TRUE(zur_ipc_provider_client_detach(client));
    // The producer left: its file is ended at once, not when the collector stops.
    EXPECT_TRUE(OpenDataFiles().empty()) << testing::PrintToString(OpenDataFiles());
    std::vector<std::string> files = BinFiles();
    ASSERT_EQ(files.size(), 1u) << zur::test::RunCommand("find '" + folder_ + "'");
    EXPECT_EQ(Read(files[0])["file_size"], Read(files[0])["actual_size"]);
    Stop();
    zur_destroy_type_system(types);

    files = BinFiles();
    ASSERT_EQ(files.size(), 1u) << zur::test::RunCommand("find '" + folder_ + "'");
    const auto file = Read(files[0]);
    EXPECT_EQ(file["magic"], "ZURF");
    EXPECT_EQ(file["source_id"], "e2e_src");
    EXPECT_EQ(file["source_tag"], "e2e_tag");
    EXPECT_EQ(file["block_size"], 64.0);
    EXPECT_EQ(file["file_size"], file["actual_size"]);
    ASSERT_TRUE(file["chunk_magics"].is_array());
    EXPECT_EQ(file["chunk_magics"][0], "ZURS");
    // The records themselves, as the producer wrote them.
    const std::string wanted(reinterpret_cast<const char*>(records), sizeof(records));
    EXPECT_NE(Bytes(files[0]).find(wanted), std::string::npos);
}

// A producer with counters and no event schema: its attach carries the
// counters schema alone, whose id the collector must know to bind it.
TEST_F(IpcEndToEnd, CountersOfACountersOnlyProducerReachTheDataFileAndTheExporter)
{
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    Start({"--prometheus", "0.0.0.0:9100"});
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, kCountersSchema, &index), 0);
    ASSERT_EQ(index, ZUR_MAX_EVENT_SCHEMAS);
    uint8_t id[ZUR_SCHEMA_ID_SIZE];
    ASSERT_TRUE(zur_calc_counters_schema_id(id, types->counters_schema));
    zur_ipc_provider_client_t* client = Client(types, "cnt", "e2e_cnt");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(zur_ipc_provider_client_attach(client))
        << testing::PrintToString(zur::test::CapturedLog::snapshot());

    zur::test::PageBuilder page(8192);
    page.source("e2e_cnt", "e2e_tag");
    page.page()->block_size = 64;
    page.page()->first_timestamp = 1700000000000000ULL;
    page.page()->last_timestamp = 1700000000000001ULL;
    std::memcpy(page.page()->schema_id, id, sizeof(id));
    const uint64_t value = 0x1122334455667788ULL;
    page.counters(1700000000000001ULL, &value, sizeof(value));
    zur::test::ConsumerRecord().calls.clear();
    ASSERT_TRUE(zur_ipc_provider_client_send_data_page(&client, page.page()));
    ASSERT_TRUE(zur_ipc_provider_client_detach(client));
    Stop();
    zur_destroy_type_system(types);

    const auto& calls = zur::test::ConsumerRecord().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pt_export e2e_cnt"), calls.end())
        << testing::PrintToString(calls);
    std::vector<std::string> files = BinFiles();
    ASSERT_EQ(files.size(), 1u) << zur::test::RunCommand("find '" + folder_ + "'");
    const auto file = Read(files[0]);
    EXPECT_EQ(file["source_id"], "e2e_cnt");
    char hex[2 * ZUR_SCHEMA_ID_SIZE + 1];
    for (int i = 0; i < ZUR_SCHEMA_ID_SIZE; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
    EXPECT_EQ(file["counters_schema_id"], hex);
    ASSERT_TRUE(file["chunk_magics"].is_array());
    EXPECT_EQ(file["chunk_magics"][0], "ZURD");
    const std::string wanted(reinterpret_cast<const char*>(&value), sizeof(value));
    EXPECT_NE(Bytes(files[0]).find(wanted), std::string::npos);
}

// A producer that stays attached but sends nothing more: the collector's
// periodic check ends its file once the time limit has passed.
TEST_F(IpcEndToEnd, FileOfAQuietProducerEndsAtItsTimeLimit)
{
    Start({"--data-file-time-limit", "1"});
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, kCountersSchema, &index), 0);
    uint8_t id[ZUR_SCHEMA_ID_SIZE];
    ASSERT_TRUE(zur_calc_counters_schema_id(id, types->counters_schema));
    zur_ipc_provider_client_t* client = Client(types, "quiet", "e2e_quiet");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(zur_ipc_provider_client_attach(client));
    zur::test::PageBuilder page(8192);
    page.source("e2e_quiet", "e2e_tag");
    page.page()->block_size = 64;
    page.page()->first_timestamp = page.page()->last_timestamp = zur_take_timestamp();
    std::memcpy(page.page()->schema_id, id, sizeof(id));
    const uint64_t value = 42;
    page.counters(page.page()->first_timestamp, &value, sizeof(value));
    ASSERT_TRUE(zur_ipc_provider_client_send_data_page(&client, page.page()));
    ASSERT_EQ(BinFiles().size(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!OpenDataFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(OpenDataFiles().empty()) << "still open after 30 s";
    const auto file = Read(BinFiles()[0]);
    EXPECT_EQ(file["file_size"], file["actual_size"]) << "the header is rewritten as at rotation";
    EXPECT_EQ(file["file_size"], 256.0 + 64.0);
    ASSERT_TRUE(zur_ipc_provider_client_detach(client));
    zur_destroy_type_system(types);
}

// A second collector (the staged program) on the same sockets folder leaves
// the first one's socket alone: it runs without IPC and says how to move
// it, and once it has stopped the first still serves its producers.
TEST_F(IpcEndToEnd, SecondCollectorOnTheSameFolderRunsWithoutIpc)
{
    const std::string program = std::string(ZUR_TEST_STAGE_DIR) + "/bin/zur_collector";
    if (!fs::exists(program)) GTEST_SKIP() << "zur_collector is not staged";
    Start();
    const std::string log = folder_ + "/second.log";
    const std::string sockets = "ipc-sockets-dir=" + folder_ + "/ipc";
    zur::common::ChildProcess second;
    const int started = StartCollector(second, {"--standalone", "--stats", "0", "-X", sockets}, log);
    ASSERT_EQ(started, 0) << std::strerror(started);
    const std::string expected = "[context] Another collector serves local IPC in '" + folder_ +
                                 "/ipc'; this one runs without IPC. Give it a sockets folder of its own with "
                                 "--extra ipc-sockets-dir=DIR";
    auto text = [&] { return FileText(log); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text().find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !second.waitUntil(std::chrono::steady_clock::now()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(second.pid(), SIGTERM);
    second.wait();
    const std::string written = text();
    EXPECT_NE(written.find("[error] " + expected), std::string::npos) << written;

    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index), 0);
    zur_ipc_provider_client_t* client = Client(types, "first", "e2e_first");
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(zur_ipc_provider_client_attach(client)) << "the first collector's socket is still there";
    EXPECT_TRUE(zur_ipc_provider_client_detach(client));
    zur_destroy_type_system(types);
}

// Two collectors started together on a socket left by a dead one: taking
// the socket over is one step between them, so in every round exactly one
// serves it and the other runs without IPC and says so.
TEST_F(IpcEndToEnd, TwoCollectorsStartingOnAStaleSocketServeItOnce)
{
    const std::string program = std::string(ZUR_TEST_STAGE_DIR) + "/bin/zur_collector";
    if (!fs::exists(program)) GTEST_SKIP() << "zur_collector is not staged";
    ASSERT_NO_FATAL_FAILURE(MakeFolder());
    const std::string ipc = folder_ + "/ipc";
    ASSERT_EQ(mkdir(ipc.c_str(), 0700), 0);
    const std::string path = ipc + "/zur_ipc_mngr_sock";
    const std::string refused = "[error] [context] Another collector serves local IPC in '" + ipc +
                                "'; this one runs without IPC. Give it a sockets folder of its own with "
                                "--extra ipc-sockets-dir=DIR";
    const std::string served = "Created ipc_provider_mgr ";
    const std::string failed = "Could not initialize IPC provider handler.";
    constexpr int kRounds = 150;
    constexpr int kStarters = 2;
    // Rounds that went wrong, by what went wrong, and the first one's logs.
    int several_served = 0;
    int none_served = 0;
    int other_untold = 0;
    std::string first_wrong;
    for (int round = 0; round < kRounds; ++round) {
        // The dead collector's socket: bound, then its process gone.
        unlink(path.c_str());
        ASSERT_NO_FATAL_FAILURE(PlantStaleSocket(path));

        zur::common::ChildProcess collectors[kStarters];
        std::string logs[kStarters];
        for (int i = 0; i < kStarters; ++i) {
            logs[i] = folder_ + "/c" + std::to_string(i) + ".log";
            const int started = StartCollector(collectors[i],
                                               {"--standalone", "--stats", "0", "--output", folder_ + "/out",
                                                "-X", "ipc-sockets-dir=" + ipc},
                                               logs[i]);
            ASSERT_EQ(started, 0) << std::strerror(started);
            // Held while the others start, so that all go on at one moment.
            kill(collectors[i].pid(), SIGSTOP);
        }
        for (auto& collector : collectors)
            kill(collector.pid(), SIGCONT);
        // A collector has decided once its log says how it runs (or it ended).
        std::string written[kStarters];
        bool decided[kStarters] = {};
        int undecided = kStarters;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (undecided > 0 && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < kStarters; ++i) {
                if (decided[i]) continue;
                written[i] = FileText(logs[i]);
                decided[i] = written[i].find(served) != std::string::npos ||
                             written[i].find(failed) != std::string::npos ||
                             written[i].find(refused) != std::string::npos ||
                             collectors[i].waitUntil(std::chrono::steady_clock::now());
                if (decided[i]) --undecided;
            }
            if (undecided > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Killed, the one that served leaves its socket behind as a dead one.
        for (auto& collector : collectors) {
            collector.kill();
            collector.wait();
        }
        ASSERT_EQ(undecided, 0) << "round " << round << ":\n" << FileText(logs[0]);
        int serving = 0;
        bool untold = false;
        for (const std::string& log : written) {
            if (log.find(served) != std::string::npos)
                ++serving;
            else if (log.find(refused) == std::string::npos || log.find(failed) != std::string::npos)
                untold = true;
        }
        int* wrong = serving > 1    ? &several_served
                     : serving == 0 ? &none_served
                     : untold       ? &other_untold
                                    : nullptr;
        if (!wrong) continue;
        ++*wrong;
        if (first_wrong.empty()) {
            first_wrong = "round " + std::to_string(round) + ":";
            for (const std::string& log : written)
                first_wrong += "\n" + log;
        }
    }
    EXPECT_EQ(several_served, 0) << "rounds in which more than one collector served";
    EXPECT_EQ(none_served, 0) << "rounds in which none served";
    EXPECT_EQ(other_untold, 0) << "rounds in which another collector did not say why it runs without IPC";
    EXPECT_TRUE(first_wrong.empty()) << first_wrong;
    // The lock file stays, with the mode of the socket it guards.
    struct stat lock {
    }, sock{};
    ASSERT_EQ(lstat((path + ".lock").c_str(), &lock), 0);
    ASSERT_EQ(lstat(path.c_str(), &sock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 07777, sock.st_mode & 07777);
}

// The sockets folder is every user's: a lock file that is a link or
// another user's is not used (one warning names it), and the collector
// still replaces the dead socket and serves.
TEST_F(IpcEndToEnd, AnUnusableLockFileIsWarnedAboutAndTheCollectorServes)
{
    struct Case {
        const char* name;
        // Plants the lock file; false when this run cannot.
        bool (*plant)(const std::string& lock, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const std::string& lock, const std::string& elsewhere) {
             return symlink(elsewhere.c_str(), lock.c_str()) == 0;
         }},
        {"a file of another user",
         [](const std::string& lock, const std::string&) {
             const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
             const bool made = fd >= 0 && fchmod(fd, 0666) == 0 && fchown(fd, 65534, 65534) == 0;
             if (fd >= 0) close(fd);
             return made;
         }},
    };
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeFolder();
        const std::string ipc = folder_ + "/ipc";
        ASSERT_EQ(mkdir(ipc.c_str(), 0700), 0);
        ASSERT_EQ(chmod(ipc.c_str(), 01777), 0);
        const std::string path = ipc + "/zur_ipc_mngr_sock";
        const std::string lock = path + ".lock";
        const std::string elsewhere = folder_ + "/elsewhere";
        if (!c.plant(lock, elsewhere)) {
            std::cout << "skipped: " << c.name << " cannot be planted here (" << std::strerror(errno)
                      << ")\n";
            fs::remove_all(folder_);
            folder_.clear();
            continue;
        }
        struct stat planted {};
        ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
        // A dead collector's socket.
        ASSERT_NO_FATAL_FAILURE(PlantStaleSocket(path));

        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
        Start();
        size_t warnings = 0;
        for (const auto& record : zur::test::CapturedLog::matching("'" + lock + "'"))
            if (record.first == ZUR_LOG_LEVEL_WARNING) ++warnings;
        EXPECT_EQ(warnings, 1u) << testing::PrintToString(zur::test::CapturedLog::snapshot());
        EXPECT_TRUE(zur::test::CapturedLog::matching("Another collector serves").empty());
        zur_ipc_provider_client_t* client = Client(types, "lk", "e2e_lk");
        ASSERT_NE(client, nullptr);
        EXPECT_TRUE(zur_ipc_provider_client_attach(client)) << "the dead socket was replaced";
        EXPECT_TRUE(zur_ipc_provider_client_detach(client));
        Stop();
        zur_release_options(options_);
        options_ = nullptr;
        // The planted file is left as it was, and nothing was made elsewhere.
        struct stat after {};
        ASSERT_EQ(lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_uid, planted.st_uid);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_FALSE(fs::exists(elsewhere));
        fs::remove_all(folder_);
        folder_.clear();
    }
    zur_destroy_type_system(types);
}

// A refused attach is told whatever the log level: the producer would
// otherwise write pages that reach nobody, silently.
TEST_F(IpcEndToEnd, RefusedAttachIsLoggedAtErrorLevelWithLoggingOff)
{
    Start();
    zur::test::CapturedLog::install(0);
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index), 0);
    zur_ipc_provider_client_t* client = Client(types, "ref", "e2e_ref");
    ASSERT_NE(client, nullptr);
    // A schema object longer than the attach says is refused by the manager.
    const std::string schema = ShmName("ref") + "_schema_e2e_ref";
    const int fd = shm_open(("/" + schema).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    ASSERT_EQ(ftruncate(fd, st.st_size + 1), 0);
    close(fd);
    EXPECT_FALSE(zur_ipc_provider_client_attach(client));
    EXPECT_FALSE(zur_ipc_provider_client_reattach_if_needed(client));
    const auto refused = zur::test::CapturedLog::matching("refused to attach this producer");
    ASSERT_EQ(refused.size(), 1u) << "one record, the second try within 10 s is not told again";
    EXPECT_EQ(refused[0].first, ZUR_LOG_LEVEL_ERROR);
    EXPECT_NE(refused[0].second.find("status -1, ZUR_IPC_ERROR"), std::string::npos) << refused[0].second;
    zur_destroy_ipc_provider_client(client);
    zur_destroy_type_system(types);
}

} // namespace
