// The producer's IPC client against a real IPC manager whose loop turns on
// a thread of its own: attach, the hand-over of filled pages into the
// shared ring, a collector restarted mid-run, and detach with statistics.

#include <gtest/gtest.h>

#include <ev.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/run_command.h"
#include "common/zur_log.h"
#include "context/ipc_manager_thread.h"
#include "context/zur_ipc_provider_manager.h"
#include "counters/zur_ipc_provider_client.h"
#include "data/two_type_schema.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema_json.h"

namespace {

size_t Count(const std::string& prefix)
{
    return zur::test::CapturedLog::count_prefix(prefix);
}

class IpcClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/ipcc_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        type_system_ = zur_create_type_system();
        uint8_t index = 0;
        ASSERT_EQ(
            zur_type_system_add_schema_from_serialized_json(type_system_, zur::test::kTwoTypeSchema, &index),
            0);
        ASSERT_EQ(index, 0);
        shm_ = "zur_ipc_test_" + std::to_string(getpid());
    }
    void TearDown() override
    {
        zur_destroy_ipc_provider_client(client_);
        zur_destroy_type_system(type_system_);
        zur_set_log_func(nullptr, 0);
        std::filesystem::remove_all(folder_);
    }
    std::string Manager() const { return folder_ + "/zur_ipc_mngr_sock"; }
    zur_ipc_provider_client_t* MakeClient(int32_t tries, uint64_t timeout_usec)
    {
        zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
            Manager().c_str(), (folder_ + "/zur_ipc_cli_t").c_str(), shm_.c_str(), 8192, 64, 2, timeout_usec,
            tries, 0, "src", "tag");
        return zur_ipc_provider_client_create(config, type_system_, 0);
    }
    // A filled heap page as the producer's own page manager hands it.
    static zur_data_page_t* Filled(uint64_t filled, uint8_t byte)
    {
        zur_page_allocation_t heap{};
        zur_data_page_t* page = zur_create_data_page(64, 8192, &heap);
        std::memset(reinterpret_cast<uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE, byte,
                    8192 - ZUR_DATA_PAGE_HEADER_SIZE);
        page->filled_bytes = filled;
        return page;
    }
    // Bytes of the client's shared page `index`.
    std::string Shared(int index) const
    {
        const std::string name = "/dev/shm/" + shm_ + "_" + std::to_string(index);
        std::string bytes(8192, '\0');
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) return {};
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        return bytes;
    }

    std::string folder_;
    std::string shm_;
    zur_type_system_t* type_system_ = nullptr;
    zur_ipc_provider_client_t* client_ = nullptr;
};

TEST_F(IpcClientTest, WithoutACollectorOneTryFailsAtOnce)
{
    client_ = MakeClient(1, 200000);
    ASSERT_NE(client_, nullptr);
    EXPECT_FALSE(zur_ipc_provider_client_attach(client_));
    EXPECT_EQ(Count("[zur_ipc_provider_client_reattach_if_needed] Cannot reattach on try 1 of 1"), 1u);
    zur_data_page_t* page = Filled(800, 1);
    EXPECT_FALSE(zur_ipc_provider_client_send_data_page(&client_, page));
    zur_destroy_data_page(page);
}

TEST_F(IpcClientTest, FilledBlocksAreHandedOverAndARestartedCollectorGetsTheSamePageAgain)
{
    auto manager = std::make_unique<zur::test::ManagerThread>(Manager());
    ASSERT_TRUE(manager->ok());
    client_ = MakeClient(2, 2000000);
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(zur_ipc_provider_client_attach(client_));
    EXPECT_EQ(Count("[IPC] Not connected to YRN, so schema cannot be sent."), 1u);

    // Only the header: no block travels. One byte more: one whole block.
    struct Case {
        uint64_t filled;
        uint8_t byte;
        const char* delivered;
    } cases[] = {{720, 7, "\t delivered data bytes       = 0"},
                 {721, 9, "\t delivered data bytes       = 64"}};
    // The manager hands page 0 back each time: no consumer keeps it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filled);
        zur_data_page_t* page = Filled(c.filled, c.byte);
        ASSERT_TRUE(zur_ipc_provider_client_send_data_page(&client_, page));
        const std::string shared = Shared(0);
        ASSERT_EQ(shared.size(), 8192u);
        if (c.filled > 720) {
            EXPECT_EQ(shared.substr(720, 64), std::string(64, static_cast<char>(c.byte)));
            EXPECT_NE(shared[784], static_cast<char>(c.byte)) << "one block only";
        }
        zur_destroy_data_page(page);
        zur_ipc_provider_client_dump_stats(client_);
        EXPECT_EQ(Count(c.delivered), 1u);
    }

    // The collector restarts: -2, a new attach, the same page once more.
    manager.reset();
    manager = std::make_unique<zur::test::ManagerThread>(Manager());
    ASSERT_TRUE(manager->ok());
    zur_data_page_t* page = Filled(900, 3);
    ASSERT_TRUE(zur_ipc_provider_client_send_data_page(&client_, page));
    zur_destroy_data_page(page);
    EXPECT_EQ(Count("IPC manager replied with status -2.  Will try to recconect"), 1u);
    EXPECT_EQ(Count("[zur_ipc_provider_client_send_page] Send data after reconnection"), 1u);
    EXPECT_EQ(Count("[request_remote_pm_impl] Attaching to a new IPC manager"), 2u);

    ASSERT_TRUE(zur_ipc_provider_client_detach(client_));
    client_ = nullptr;
    manager->Stop();
    EXPECT_EQ(Count("\t 1 clients detached of 1 attached"), 1u);
    // Three hand-overs, the refused one and the re-attach within it.
    EXPECT_EQ(Count("\t data_send_recv_tries_count = 5"), 1u);
}

TEST_F(IpcClientTest, EventsWrittenStraightIntoTheSharedPageAreHandedOverWhenItIsFull)
{
    client_ = MakeClient(1, 2000000);
    ASSERT_NE(client_, nullptr);
    std::vector<uint64_t> records(3 * 300);
    for (uint64_t i = 0; i < 300; ++i)
        records[3 * i] = i;
    EXPECT_FALSE(zur_ipc_provider_client_write_event(client_, records.data(), 0, 1));
    EXPECT_EQ(Count("Cannot write data - no page available"), 1u);

    zur::test::ManagerThread manager(Manager());
    ASSERT_TRUE(manager.ok());
    ASSERT_TRUE(zur_ipc_provider_client_attach(client_));
    // 300 port records of 24 bytes: 255 and 44 fill the first page, which
    // goes; the last one starts the next (page 0 again: nobody keeps it).
    ASSERT_TRUE(zur_ipc_provider_client_write_event(client_, records.data(), 0, 300));
    EXPECT_EQ(Count("[zur_ipc_provider_client_write_event_impl] num_written 44"), 1u);
    std::string shared = Shared(0);
    ASSERT_EQ(shared.substr(720, 4), "ZURS");
    uint16_t block = 0;
    std::memcpy(&block, shared.data() + 724, 2);
    const size_t first = 720 + block + 16;
    uint64_t node = 0;
    std::memcpy(&node, shared.data() + first, 8);
    EXPECT_EQ(node, 299u);

    // A flush hands the page over with the data source in its header; no
    // records at all is no hand-over.
    zur_source_t source{};
    std::strcpy(source.id, "direct");
    std::strcpy(source.tag, "dt");
    ASSERT_TRUE(zur_ipc_provider_client_write_event_impl(client_, records.data(), 0, 0, true, &source));
    ASSERT_TRUE(zur_ipc_provider_client_write_event_impl(client_, records.data(), 0, 1, true, &source));
    shared = Shared(0);
    EXPECT_STREQ(shared.data() + offsetof(zur_data_page_t, source_id), "direct");
    // Two hand-overs reached the collector.
    EXPECT_EQ(Count("[IPC] [on_send_page] Received page 0 of the page manager"), 2u);

    // A type the schema lacks is refused before anything is written.
    EXPECT_FALSE(zur_ipc_provider_client_write_event(client_, records.data(), 9, 1));
    EXPECT_EQ(Count("Failed to serialize requested data"), 1u);
}

TEST_F(IpcClientTest, AReplyFromAnotherUserIsDropped)
{
    // Root's manager socket, which never answers; another local user sends
    // replies for the first requests.
    const int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Manager().c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0711), 0);
    client_ = MakeClient(1, 300000);
    ASSERT_NE(client_, nullptr);
    const std::string forge = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
                              "import socket, struct\n"
                              "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                              "for rid in range(3):\n"
                              "    b = bytearray(320)\n"
                              "    struct.pack_into(\"<HHIiBxxxQQ\", b, 0, 10003, 0, 0, " +
                              std::to_string(getpid()) +
                              ", 0, 1, rid)\n"
                              "    s.sendto(bytes(b), \"" +
                              folder_ +
                              "/zur_ipc_cli_t\")\n"
                              "print(\"sent\")' 2>&1";
    EXPECT_EQ(zur::test::RunCommand(forge), "sent\n");
    EXPECT_FALSE(zur_ipc_provider_client_attach(client_));
    EXPECT_EQ(Count("[ipc_client] dropping a datagram that does not come from the collector"), 3u);
    close(manager);
}

} // namespace
