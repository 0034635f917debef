#include "device/zur_hca_config.h"

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "device_fixture.h"

namespace {

using zur::test::CapturedLog;

class HcaConfigTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override
    {
        zur_dict_delete(options_);
        zur_set_log_func(nullptr, -1);
    }
    zur::test::FixtureRoot host_;
    zur_custom_options* options_ = zur_dict_create();
};

TEST_F(HcaConfigTest, VirtualPortTest)
{
    host_.write("/sys/class/infiniband/brx4_1/ports/1/has_smi", "0\n");
    host_.write("/sys/class/infiniband/brx4_1/ports/2/has_smi", "1\n");
    host_.write("/sys/class/infiniband/brx4_1/ports/3/has_smi", "");
    host_.write("/sys/class/infiniband/brx4_0/ports/1/has_smi", "0\n"); // never virtual by name
    EXPECT_EQ(is_virtual_hca("brx4_1", 1), 1);
    EXPECT_EQ(is_virtual_hca("brx4_1", 2), 0);
    EXPECT_EQ(is_virtual_hca("brx4_1", 4), 0); // no file
    EXPECT_EQ(is_virtual_hca("brx4_0", 1), 0);
    EXPECT_EQ(CapturedLog::snapshot().size(), 0u);
    EXPECT_EQ(is_virtual_hca("brx4_1", 3), -1);
    EXPECT_EQ(CapturedLog::count("Failed to read has_smi file: " +
                                 host_.path("/sys/class/infiniband/brx4_1/ports/3/has_smi") +
                                 " with brx4_1:3"),
              1u);
}

TEST_F(HcaConfigTest, ModesByOptionOrDefault)
{
    struct Case {
        const char* value; // null: the key is absent
        const char* default_mode;
        bool result, sample, init;
        size_t warnings;
    };
    const Case cases[] = {
        {"init", "sample", true, false, true, 0},      {"initialize", "sample", true, false, true, 0},
        {"sample_all", "ignore", true, true, true, 0}, {"ignore", "sample", true, false, false, 0},
        {nullptr, "sample", true, true, true, 0},      {"samp", "ignore", true, false, false, 2},
        {nullptr, "bogus", false, true, true, 2},
    };
    for (const auto& c : cases) {
        zur_dict_delete(options_);
        options_ = zur_dict_create();
        if (c.value) zur_dict_add(options_, "brsk.brx4_0", c.value);
        CapturedLog::clear();
        bool sample = true, init = true;
        EXPECT_EQ(get_hca_config("brsk", "brx4_0", options_, c.default_mode, &sample, &init), c.result)
            << (c.value ? c.value : "(absent)");
        EXPECT_EQ(sample, c.sample) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(init, c.init) << (c.value ? c.value : "(absent)");
        EXPECT_EQ(CapturedLog::count("valid configuration is one of: [init, sample, ignore]"),
                  c.warnings / 2);
    }
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{
                  "Component brsk device brx4_0: 'bogus' - unknown configuration. use default: bogus",
                  "valid configuration is one of: [init, sample, ignore]",
                  "default value: bogus is not a valid configuration, fix the default in the code!"}));
    CapturedLog::clear();
    bool sample = false, init = false;
    EXPECT_TRUE(apply_hca_mode_text("sample", "c", "d", &sample, &init));
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"Component c device d is configured as sample"});
}

} // namespace
