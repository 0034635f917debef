#include "common/zur_root.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/zur_install_root.h"
#include "common/zur_platform_root.h"

namespace {

using zur::common::InstallRoot;

// Sets or clears ZUR_ROOT for one test and puts the old value back.
class RootSetting {
public:
    explicit RootSetting(const char* value)
    {
        const char* old = getenv("ZUR_ROOT");
        if (old) old_ = old;
        if (value)
            setenv("ZUR_ROOT", value, 1);
        else
            unsetenv("ZUR_ROOT");
    }
    ~RootSetting()
    {
        if (old_)
            setenv("ZUR_ROOT", old_->c_str(), 1);
        else
            unsetenv("ZUR_ROOT");
    }

private:
    std::optional<std::string> old_;
};

std::string RootPath(const char* sub_path)
{
    char* path = zur_get_zur_root_path(sub_path);
    EXPECT_NE(path, nullptr);
    std::string text = path ? path : "";
    free(path);
    return text;
}

TEST(InstallRoot, SettingWithoutTrailingSlashes)
{
    struct Case {
        const char* value;
        const char* root; // null: counts as unset
    };
    const std::vector<Case> cases = {
        {"/opt/t///", "/opt/t"}, {"/opt/t", "/opt/t"}, {"rel/dir/", "rel/dir"}, {"/", nullptr},
        {"///", nullptr},        {"", nullptr},        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto root = InstallRoot::fromSetting(c.value);
        if (c.root) {
            ASSERT_TRUE(root.has_value()) << c.value;
            EXPECT_EQ(*root, c.root);
        } else {
            EXPECT_FALSE(root.has_value()) << (c.value ? c.value : "(null)");
        }
    }
}

TEST(InstallRoot, FolderOfTheLoadedFile)
{
    struct Case {
        const char* file;
        const char* root;
    };
    const std::vector<Case> cases = {
        {"/opt/t/lib/libzur_api.so", "/opt/t"},
        {"/opt/t/bin/x.so", "/opt/t"},
        {"/opt/t/lib64/x.so", "/opt/t/lib64"},
        {"/opt/mylib/x.so", "/opt/mylib"},
        {"/opt/t/lib/lib/x.so", "/opt/t/lib"},
        {"/lib/x.so", "."},
        {"/bin/x", "."},
        {"/x.so", "."},
        {"x.so", "."},
        {"", "."},
        {"lib/x.so", "lib"},
        {"a/lib/x.so", "a"},
        {"./x.so", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstallRoot::fromLibraryPath(c.file), c.root) << c.file;
}

TEST(InstallRoot, SubPaths)
{
    RootSetting setting("/opt/t///");
    EXPECT_EQ(RootPath("/lib/providers"), "/opt/t/lib/providers");
    EXPECT_EQ(RootPath("metadata"), "/opt/t/metadata");
    EXPECT_EQ(RootPath(nullptr), "/opt/t");
    EXPECT_EQ(RootPath(""), "/opt/t");
    // Read again on every call.
    setenv("ZUR_ROOT", "/srv/z", 1);
    EXPECT_EQ(RootPath("lib"), "/srv/z/lib");
}

// This test program holds the code itself, as zur_info does: the root
// comes from the program's real file, found through /proc/self/exe (here
// under the platform seam) with its links resolved.
TEST(InstallRoot, MainProgramTakesTheRealFileOfTheProgram)
{
    namespace fs = std::filesystem;
    RootSetting setting(nullptr);
    std::string pattern = ::testing::TempDir() + "/zur_root_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path base = fs::canonical(pattern);
    fs::create_directories(base / "opt/z/lib");
    fs::create_directories(base / "usr/bin");
    fs::create_directories(base / "proc/self");
    std::ofstream(base / "opt/z/lib/program").put('x');
    // Links on the way: /usr/bin/prog -> /opt/z/lib/program.
    fs::create_symlink(base / "opt/z/lib/program", base / "usr/bin/prog");
    fs::create_symlink(base / "usr/bin/prog", base / "proc/self/exe");
    zur_platform_set_root(base.c_str());
    EXPECT_EQ(InstallRoot::current(), (base / "opt/z").string());
    EXPECT_EQ(RootPath("/lib/providers"), (base / "opt/z/lib/providers").string());
    // Unreadable: the name the loader gives, as before.
    fs::remove(base / "proc/self/exe");
    EXPECT_NE(InstallRoot::current(), (base / "opt/z").string());
    zur_platform_set_root(nullptr);
    fs::remove_all(base);
}

TEST(InstallRoot, StagedLibraryFindsTheStageFolder)
{
    const std::string library = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so.1";
    if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "library not built: " << library;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using RootFunction = char* (*)(const char*);
    auto root_path = reinterpret_cast<RootFunction>(dlsym(handle, "zur_get_zur_root_path"));
    ASSERT_NE(root_path, nullptr);
    for (const char* value : {static_cast<const char*>(nullptr), "/"}) {
        RootSetting setting(value); // unset, or only slashes: from the library's own path
        char* path = root_path("/lib/providers");
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), std::string(ZUR_TEST_STAGE_DIR) + "/lib/providers");
        free(path);
    }
    dlclose(handle);
}

} // namespace
