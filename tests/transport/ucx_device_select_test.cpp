// UCX device selection helpers: spec parsing, candidate lists from a fixture
// sysfs tree (cached first, no duplicates, bond slaves skipped, active ports
// only), cache paths, and the cache file written and read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_platform_root.h"
#include "transport/zur_ucx_device_select.h"

namespace {

TEST(UcxDeviceSpecTest, ParsingTable)
{
    struct Case {
        const char* text;
        bool valid;
        const char* name;
        int port;
    };
    const Case cases[] = {
        {"brx5_0:1", true, "brx5_0", 1},
        {"brx5_0", true, "brx5_0", 1},
        {"  brx5_0 :2", true, "brx5_0", 2},
        {"brx5_0:255x", true, "brx5_0", 255},
        {"brx5_0:0", false, "", 0},
        {"brx5_0:256", false, "", 0},
        {":1", false, "", 0},
        {"   ", false, "", 0},
        {"brx5_0:", false, "", 0},
        {"   :3", false, "", 0},
    };
    for (const Case& c : cases) {
        zur_ucx_device_candidate_t candidate{};
        EXPECT_EQ(zur_ucx_device_parse_spec(c.text, &candidate), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_STREQ(candidate.name, c.name) << c.text;
        EXPECT_EQ(candidate.port, c.port) << c.text;
    }
    zur_ucx_device_candidate_t candidate{"brx5_0", 1};
    char spec[8];
    EXPECT_EQ(zur_ucx_device_candidate_to_spec(&candidate, spec, sizeof(spec)), -1); // "brx5_0:1" needs 9
    char room[80];
    EXPECT_EQ(zur_ucx_device_candidate_to_spec(&candidate, room, sizeof(room)), 8);
    EXPECT_STREQ(room, "brx5_0:1");
}

class UcxDeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::CapturedLog::install();
        std::string pattern = ::testing::TempDir() + "/ucx_select_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        zur_platform_set_root(root_.c_str());
    }
    void TearDown() override
    {
        zur_platform_set_root(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        std::filesystem::remove_all(root_);
    }
    void Port(const std::string& adapter, int port, const std::string& state)
    {
        const std::string dir = root_ + "/sys/class/infiniband/" + adapter + "/ports/" + std::to_string(port);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/state") << state << "\n";
    }
    void NetOf(const std::string& adapter, const std::string& net, bool enslaved)
    {
        std::filesystem::create_directories(root_ + "/sys/class/infiniband/" + adapter + "/device/net/" +
                                            net);
        std::filesystem::create_directories(root_ + "/sys/class/net/" + net);
        if (enslaved) std::ofstream(root_ + "/sys/class/net/" + net + "/master") << "";
    }
    static std::vector<std::string> Specs(zur_ucx_device_list_t* list)
    {
        std::vector<std::string> specs;
        for (size_t i = 0; list && i < list->count; ++i) {
            char spec[80];
            zur_ucx_device_candidate_to_spec(&list->items[i], spec, sizeof(spec));
            specs.emplace_back(spec);
        }
        zur_ucx_device_list_free(list);
        return specs;
    }
    std::string root_;
};

TEST_F(UcxDeviceListTest, CachedFirstThenConfiguredThenActivePorts)
{
    Port("brx5_0", 1, "4: ACTIVE");
    Port("brx5_0", 2, "1: DOWN");
    Port("brx5_1", 1, "4: ACTIVE");
    EXPECT_EQ(Specs(zur_ucx_device_list_build("extra:3,,brx5_0:1,bad:0", "brx5_1:1")),
              (std::vector<std::string>{"brx5_1:1", "extra:3", "brx5_0:1"}));
    EXPECT_EQ(zur::test::CapturedLog::count("[ucx-select] ignoring malformed device spec 'bad:0'"), 1u);
}

TEST_F(UcxDeviceListTest, BondSlavesAreSkipped)
{
    Port("brx5_bond_0", 1, "4: ACTIVE");
    Port("brx5_0", 1, "4: ACTIVE");
    Port("brx5_2", 1, "4: ACTIVE");
    NetOf("brx5_0", "eth0", true);
    NetOf("brx5_2", "eth2", false);
    EXPECT_EQ(Specs(zur_ucx_device_list_build(nullptr, nullptr)),
              (std::vector<std::string>{"brx5_2:1", "brx5_bond_0:1"}));
}

TEST_F(UcxDeviceListTest, NothingUsableGivesNoList)
{
    Port("brx5_0", 1, "1: DOWN");
    EXPECT_EQ(zur_ucx_device_list_build(nullptr, nullptr), nullptr);
    EXPECT_EQ(zur::test::CapturedLog::count("[ucx-select] no usable HCA dev:port candidates found"), 1u);
}

TEST(UcxDeviceCacheTest, PathRules)
{
    struct Case {
        const char* config;
        const char* explicit_path;
        const char* expected;
    };
    const Case cases[] = {
        {"/etc/zur.ini", nullptr, "/etc/ucx_device_selection.ini"},
        {"zur.ini", nullptr, "./ucx_device_selection.ini"},
        {"/zur.ini", nullptr, "//ucx_device_selection.ini"},
        {nullptr, nullptr, "./ucx_device_selection.ini"},
        {"/etc/zur.ini", "/var/cache/x.ini", "/var/cache/x.ini"},
        {"/etc/zur.ini", "", "/etc/ucx_device_selection.ini"},
    };
    for (const Case& c : cases) {
        char path[512];
        ASSERT_TRUE(zur_ucx_device_cache_path(c.config, c.explicit_path, path, sizeof(path)));
        EXPECT_STREQ(path, c.expected);
    }
    char small[8];
    EXPECT_FALSE(zur_ucx_device_cache_path("/etc/zur.ini", nullptr, small, sizeof(small)));
}

TEST(UcxDeviceCacheTest, WrittenAndReadBack)
{
    zur::test::CapturedLog::install();
    std::string pattern = ::testing::TempDir() + "/ucx_cache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/ucx_device_selection.ini";
    ASSERT_TRUE(zur_ucx_device_cache_write(path.c_str(), "brx5_1:1", "rc_verbs,self", "1.5.0"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    EXPECT_EQ(content.rfind(
                  "[ucx_device_selection]\ndevice=brx5_1:1\nucx_tls=rc_verbs,self\nprotocol_version=1.5.0\n"
                  "timestamp=",
                  0),
              0u)
        << content;
    char spec[80];
    ASSERT_TRUE(zur_ucx_device_cache_read(path.c_str(), spec, sizeof(spec)));
    EXPECT_STREQ(spec, "brx5_1:1");
    // A key that only starts with "device" is taken; comments and empty values are passed over.
    std::ofstream(path) << "; device=no\n[ucx_device_selection]\ndevice=\n  device_name = brx5_3:2\r\n";
    ASSERT_TRUE(zur_ucx_device_cache_read(path.c_str(), spec, sizeof(spec)));
    EXPECT_STREQ(spec, "brx5_3:2");
    EXPECT_FALSE(zur_ucx_device_cache_read((pattern + "/none.ini").c_str(), spec, sizeof(spec)));
    EXPECT_FALSE(zur_ucx_device_cache_write(path.c_str(), "", nullptr, nullptr));
    std::filesystem::remove_all(pattern);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

} // namespace
