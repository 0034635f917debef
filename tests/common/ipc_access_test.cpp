// The IPC access setting: option, then ZUR_IPC_GROUP; a group by name or
// number; an unknown one leaves IPC open, said in the log; modes per
// setting and the folder made with them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "common/zur_ipc_access.h"

namespace {

using zur::common::IpcAccess;
using zur::test::CapturedLog;

// The rows share one process, so each round starts from a new dictionary and sets or clears the
// variable; a leftover value would decide the next row. The numbers rely on the host's group
// table: daemon is 1 and root is 0.
TEST(IpcAccess, TheOptionThenTheEnvironmentNameTheGroup)
{
    // Capturing starts before the first lookup because the count after the loop covers the records
    // of all rows.
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    zur_custom_options* dict = zur_dict_create();
    struct Case {
        const char* option; // null: absent
        const char* env;    // null: unset
        bool grouped;
        gid_t group;
    } cases[] = {
        {nullptr, nullptr, false, 0}, {"daemon", nullptr, true, 1},
        {nullptr, "1", true, 1},      {"", "daemon", false, 0}, // an empty option is final
        {"root", "daemon", true, 0},  {nullptr, "no_such_group_zz", false, 0},
    };
    for (const Case& c : cases) {
        zur_dict_delete(dict);
        dict = zur_dict_create();
        if (c.option) zur_dict_add(dict, "ipc-group", c.option);
        if (c.env)
            setenv("ZUR_IPC_GROUP", c.env, 1);
        else
            unsetenv("ZUR_IPC_GROUP");
        const IpcAccess access = zur::common::ResolveIpcAccess(dict);
        EXPECT_EQ(access.grouped, c.grouped) << (c.option ? c.option : "-") << " " << (c.env ? c.env : "-");
        if (c.grouped) {
            EXPECT_EQ(access.group, c.group);
        }
        EXPECT_EQ(access.object_mode(), c.grouped ? 0660u : 0666u);
        // The leading 2 is the set-group-ID bit, so entries made in the folder take its group. The
        // leading 1 is the sticky bit, which stops users from deleting each other's entries in an
        // open folder.
        EXPECT_EQ(access.folder_mode(), c.grouped ? 02770u : 01777u);
    }
    EXPECT_EQ(CapturedLog::count("[IPC] ipc-group 'no_such_group_zz' is not a group of this host; local IPC "
                                 "stays open to every user"),
              1u);
    unsetenv("ZUR_IPC_GROUP");
    zur_dict_delete(dict);
    zur_set_log_func(nullptr, 0);
}

// Giving a folder to group 1 needs root or membership of that group.
TEST(IpcAccess, AFolderIsMadeWithTheModeAndGroupAndAnExistingOneIsLeftAsItIs)
{
    std::string pattern = ::testing::TempDir() + "/ipc_access_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    IpcAccess grouped;
    grouped.grouped = true;
    grouped.group = 1;
    const std::string folder = pattern + "/sockets";
    ASSERT_TRUE(zur::common::PrepareIpcFolder(folder.c_str(), grouped));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The full mode is expected whatever the umask: a bare mkdir with 0770 under umask 022 would
    // leave 0750.
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    EXPECT_EQ(st.st_gid, 1u);
    // Someone else's choice stays.
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    ASSERT_TRUE(zur::common::PrepareIpcFolder(folder.c_str(), IpcAccess()));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // 0750 differs from both modes an IpcAccess gives, so a mode applied again would show.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // A file in the way is no folder.
    const std::string file = pattern + "/file";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_FALSE(zur::common::PrepareIpcFolder(file.c_str(), IpcAccess()));
    std::filesystem::remove_all(pattern);
}

} // namespace
