// The IPC manager against an independent Python producer (tests/context/
// ipc_peer.py, written from the datagram tables): attach limits, unknown
// clients, the page hand-over with its header checks, re-attach, detach and
// the type-system cache. No context: pages are checked, not fed.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "common/captured_log.h"
#include "common/run_command.h"
#include "common/zur_ipc_access.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "context/zur_ipc_message.h"
#include "context/zur_ipc_manager_state.h"
#include "context/zur_ipc_provider_manager.h"
#include "data/two_type_schema.h"
#include "transport/loop_pump.h"

namespace {

size_t Count(const std::string& prefix)
{
    return zur::test::CapturedLog::count_prefix(prefix);
}

class IpcManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/ipc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        manager_ =
            zur_ipc_provider_manager_create(nullptr, (folder_ + "/zur_ipc_mngr_sock").c_str(), pump_.loop());
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        zur_ipc_provider_manager_destroy(manager_);
        zur_set_log_func(nullptr, 0);
        std::filesystem::remove_all(folder_);
    }

    std::string Peer(const std::string& scenario, const std::string& extra = "", const std::string& as = "")
    {
        const std::string command = as + "/usr/bin/python3 " + std::string(ZUR_TEST_SOURCE_DIR) +
                                    "/tests/context/ipc_peer.py " + folder_ + " " + std::to_string(getpid()) +
                                    " " + scenario + " " + extra + " 2>&1";
        auto run = std::async(std::launch::async, [command] { return zur::test::RunCommand(command); });
        pump_.RunUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(60));
        return run.get();
    }

    zur::test::LoopPump pump_;
    std::string folder_;
    zur_ipc_provider_manager_t* manager_ = nullptr;
};

// A datagram socket bound at the path; -1 when it cannot be.
int BindAt(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The socket path belongs to whoever serves it: a second manager leaves a
// live socket alone, a dead one is replaced, and a manager going away
// removes only the socket it bound itself.
TEST_F(IpcManagerTest, ALiveSocketIsNeverTakenAndOnlyTheOwnIsRemoved)
{
    const std::string path = folder_ + "/zur_ipc_mngr_sock";
    const ino_t live = Inode(path);
    ASSERT_NE(live, 0u);
    EXPECT_TRUE(ipc_ud_socket_in_use(path.c_str()));
    EXPECT_EQ(zur_ipc_provider_manager_create(nullptr, path.c_str(), pump_.loop()), nullptr);
    EXPECT_EQ(Count("[IPC] '" + path + "' is the socket of a running process; refusing to take it over"), 1u);
    EXPECT_EQ(Inode(path), live) << "the first manager keeps its socket";

    // A socket whose process is gone answers no connect and is replaced.
    const std::string dead = folder_ + "/dead_sock";
    const int gone = BindAt(dead);
    ASSERT_GE(gone, 0);
    close(gone);
    EXPECT_FALSE(ipc_ud_socket_in_use(dead.c_str()));
    zur_ipc_provider_manager_t* second = zur_ipc_provider_manager_create(nullptr, dead.c_str(), pump_.loop());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(ipc_ud_socket_in_use(dead.c_str()));
    zur_ipc_provider_manager_destroy(second);
    EXPECT_FALSE(std::filesystem::exists(dead)) << "its own socket goes with it";

    // Someone else bound the path since: destruction leaves that socket.
    ASSERT_EQ(unlink(path.c_str()), 0);
    const int other = BindAt(path);
    ASSERT_GE(other, 0);
    zur_ipc_provider_manager_destroy(manager_);
    manager_ = nullptr;
    EXPECT_TRUE(ipc_ud_socket_in_use(path.c_str()));
    close(other);
}

TEST_F(IpcManagerTest, AttachLimitsAndMalformedRequests)
{
    EXPECT_EQ(Peer("limits"), "319 bytes: no reply\n"
                              "321 bytes: no reply\n"
                              "schema_size 52428801: 10003 -1 0 -1 True\n"
                              "num_pages 256: 10003 -1 0 -1 True\n"
                              "num_pages 0: 10003 -1 0 -1 True\n"
                              "page_size 419430401: 10003 -1 0 -1 True\n"
                              "page_size 719: 10003 -1 0 -1 True\n"
                              "block_size 419430401: 10003 -1 0 -1 True\n"
                              "block_size page-719: 10003 -1 0 -1 True\n"
                              "schema one byte short: 10003 -1 0 -1 True\n"
                              "prefix with slash: 10003 -1 0 -1 True\n"
                              "prefix dot-dot: 10003 -1 0 -1 True\n"
                              "pages missing: 10003 -1 0 -1 True\n"
                              "num_pages 255: 10003 0 True 0\n");
    EXPECT_EQ(Count("[IPC] udp client received 319, expected 320 bytes.  Skipping message"), 1u);
    EXPECT_EQ(Count("[IPC] Received bad num_pages=256"), 1u);
    EXPECT_EQ(Count("[IPC] schema shared memory size less than actual schema size"), 1u);
}

TEST_F(IpcManagerTest, UnknownClientsGetTheirAnswers)
{
    EXPECT_EQ(Peer("unknown"), "ping: 10001 0 0\n"
                               "send_page: 10005 -2 -1\n"
                               "get_page: 10008 -2 0\n"
                               "reserved set: 10008 0 0\n"
                               "type 10012: 10008 0 0\n"
                               "detach: 10010 -2 0\n");
}

TEST_F(IpcManagerTest, PagesAreHandedOverAndARewrittenHeaderIsNotFed)
{
    EXPECT_EQ(Peer("pages"), "attach: 10003 0 0\n"
                             "get_page: 10007 0 0\n"
                             "send_page other pid: 10005 -2 -1\n"
                             "send_page: 10005 0 0\n"
                             "send_page rewritten: 10005 0 0\n"
                             "re-attach: 0 True 0\n"
                             "attach with another manager's stamp: 0 True\n"
                             "detach: 10010 0 0\n"
                             "detach again: 10010 -2 0\n");
    EXPECT_EQ(Count("[IPC] [on_send_page] skipped page export as zur context is not defined"), 1u);
    EXPECT_EQ(Count("[IPC] [on_send_page] page of pid "), 1u);
    EXPECT_EQ(Count("\t 1 clients detached of 3 attached"), 1u);
}

TEST_F(IpcManagerTest, AnotherUsersProcessReplayingAKnownHandleAndPidIsAStranger)
{
    // The folder as the collector makes it: anyone may add a socket.
    ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
    EXPECT_EQ(Peer("replay"), "attach: 0 0\n"
                              "get_page replayed: 10008 -2 0\n"
                              "send_page replayed: 10005 -2 -1\n"
                              "ping replayed: 10001 0 0\n"
                              "get_page by the owner: 10007 0 0\n");
}

TEST_F(IpcManagerTest, IdenticalSchemaTextsShareOneTypeSystem)
{
    const std::string schema = folder_ + "/schema.json";
    std::ofstream(schema) << zur::test::kTwoTypeSchema;
    EXPECT_EQ(Peer("schemas", schema), "schemas: 0:0 0:0 0:0\n");
    EXPECT_EQ(Count("[IPC] found cached ts id = 0"), 1u);
    EXPECT_EQ(Count("[IPC] Not connected to YRN, so schema cannot be sent."), 3u);
}

} // namespace

namespace {

TEST_F(IpcManagerTest, CleanUpsDropGoneClientsAfter900SecondsAndUnusedTypeSystemsAfterSevenDays)
{
    const std::string schema = folder_ + "/schema.json";
    std::ofstream(schema) << zur::test::kTwoTypeSchema;
    // Three clients of a process that ends without detaching; two texts.
    ASSERT_EQ(Peer("schemas", schema), "schemas: 0:0 0:0 0:0\n");
    const uint64_t now = zur_take_timestamp();
    const uint64_t second = 1000000;
    const std::string abandoned = "[IPC] [zur_ipc_provider_manager_remove_abandoned_ipc_clients] cleaning up "
                                  "abandoned manager ";
    const std::string old =
        "[IPC] [zur_ipc_provider_manager_remove_old_type_systems] cleaning up old type system ";

    zur::context::ipc::RemoveAbandonedClients(manager_, now + 800 * second);
    EXPECT_EQ(Count(abandoned), 0u);
    // Still used by their clients.
    zur::context::ipc::RemoveOldTypeSystems(manager_, now + 8 * 86400 * second);
    EXPECT_EQ(Count(old), 0u);

    // A client whose process still runs stays, however old.
    ASSERT_EQ(manager_->clients.size(), 3u);
    const pid_t gone = manager_->clients[1]->credentials.pid;
    manager_->clients[1]->credentials.pid = getpid();
    zur::context::ipc::RemoveAbandonedClients(manager_, now + 901 * second);
    EXPECT_EQ(Count(abandoned), 2u);
    ASSERT_EQ(manager_->clients.size(), 1u);
    manager_->clients[0]->credentials.pid = gone;
    zur::context::ipc::RemoveAbandonedClients(manager_, now + 901 * second);
    EXPECT_EQ(Count(abandoned), 3u);
    EXPECT_EQ(manager_->clients.size(), 0u);
    EXPECT_EQ(manager_->page_managers->count, 0u);

    zur::context::ipc::RemoveOldTypeSystems(manager_, now + 6 * 86400 * second);
    EXPECT_EQ(Count(old), 0u);
    zur::context::ipc::RemoveOldTypeSystems(manager_, now + 8 * 86400 * second);
    EXPECT_EQ(Count(old), 2u);
    EXPECT_TRUE(manager_->cache.empty());
}

} // namespace

namespace {

// Producers of other users, by default and under `ipc-group` (the group
// "daemon", gid 1, of which the unprivileged peer is or is not a member).
TEST_F(IpcManagerTest, UnprivilegedProducersAttachByDefaultAndUnderTheIpcGroupOnlyAsMembers)
{
    zur_ipc_provider_manager_destroy(manager_);
    manager_ = nullptr;
    const std::string top = folder_;
    // Others pass through to the folders below.
    ASSERT_EQ(chmod(top.c_str(), 0711), 0);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 ";
    struct Case {
        const char* name;
        bool grouped;
        std::string as;
        const char* answer;
        mode_t folder_mode;
    } cases[] = {
        {"open", false, nobody + "--clear-groups ", "access: 0 0\n", 01777},
        {"grouped", true, nobody + "--clear-groups ", "access: refused\n", 02770},
        {"member", true, nobody + "--groups=1 ", "access: 0 0\n", 02770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zur::common::IpcAccess access;
        access.grouped = c.grouped;
        access.group = 1;
        zur::common::SetCurrentIpcAccess(access);
        folder_ = top + "/" + c.name;
        ASSERT_TRUE(zur::common::PrepareIpcFolder(folder_.c_str(), access));
        struct stat st {};
        ASSERT_EQ(stat(folder_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.folder_mode);
        manager_ =
            zur_ipc_provider_manager_create(nullptr, (folder_ + "/zur_ipc_mngr_sock").c_str(), pump_.loop());
        ASSERT_NE(manager_, nullptr);
        ASSERT_EQ(stat((folder_ + "/zur_ipc_mngr_sock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.grouped ? 0660u : 0666u);
        if (c.grouped) {
            EXPECT_EQ(st.st_gid, 1u);
        }
        EXPECT_EQ(Peer("access", "", c.as), c.answer);
        zur_ipc_provider_manager_destroy(manager_);
        manager_ = nullptr;
    }
    zur::common::SetCurrentIpcAccess(zur::common::IpcAccess());
    folder_ = top;
}

} // namespace

namespace {

// COMMAND_RESULT reads and unlinks only the object named for the client's
// pid and the command id; another object is left untouched.
TEST_F(IpcManagerTest, AForeignResultObjectIsRefusedUntouched)
{
    const std::string victim = "zur_victim_" + std::to_string(getpid());
    const std::string victim_path = "/dev/shm/" + victim;
    std::ofstream(victim_path) << "keep";
    uint64_t id = 0;
    // Submitted once the peer has attached; the peer polls for it.
    std::thread submitter([&] {
        for (int i = 0; i < 6000 && zur::test::CapturedLog::matching("Replying with: page manager").empty();
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        id = zur_ipc_provider_manager_submit_command(manager_, nullptr, 0, "{}");
    });
    const std::string out = Peer("foreign-result", victim);
    submitter.join();
    EXPECT_EQ(out, "result foreign: 10014 -1\nresult own: 10014 0\n");
    EXPECT_EQ(Count("[IPC] [on_command_result] rejected COMMAND_RESULT id="), 1u);
    std::ifstream kept(victim_path);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    std::filesystem::remove(victim_path);
    int32_t status = 0;
    char* result = nullptr;
    ASSERT_TRUE(zur_ipc_provider_manager_take_result(manager_, id, nullptr, &status, &result));
    EXPECT_STREQ(result, "{\"ok\": 1}");
    free(result);
}

} // namespace
