#include "device/zur_hardware_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "device_fixture.h"

namespace {

using zur::test::CapturedLog;

std::string cpu_block(int n, const char* vendor, int family, int model, int cores, const char* name)
{
    return "processor\t: " + std::to_string(n) + "\nvendor_id\t: " + vendor +
           "\ncpu family\t: " + std::to_string(family) + "\nmodel\t\t: " + std::to_string(model) +
           "\nmodel name\t: " + name + "\nstepping\t: 7\ncpu cores\t: " + std::to_string(cores) +
           "\nflags\t\t: fpu vme de\n\n";
}

std::string table(const zur_hardware_info_t* info)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    zur_print_hardware_info(info, stream);
    fclose(stream);
    std::string out(buffer, size);
    free(buffer);
    return out;
}

struct InfoDeleter {
    void operator()(zur_hardware_info_t* info) const { zur_free_hardware_info(info); }
};
using InfoPtr = std::unique_ptr<zur_hardware_info_t, InfoDeleter>;

class HardwareInfoTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override { zur_set_log_func(nullptr, -1); }
    zur::test::FixtureRoot host_;
};

TEST_F(HardwareInfoTest, LastProcessorBlockWinsAndTableGolden)
{
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += cpu_block(i, i < 7 ? "OtherVendor" : "GenuineFake", 6, i < 7 ? 85 : 0x8f, i < 7 ? 2 : 4,
                          "Fake CPU @ 2.10GHz");
    host_.write("/proc/cpuinfo", text);
    InfoPtr info(zur_get_hardware_info());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cpu_count, 8u);
    EXPECT_EQ(info->model, 0x8f);
    EXPECT_EQ(info->cpu_cores, 4);
    EXPECT_EQ(table(info.get()), "CPU info            \n"
                                 "Vendor string       : GenuineFake\n"
                                 "Vendor number       : 0\n"
                                 "Model string        : Fake CPU @ 2.10GHz\n"
                                 "Model number        : 143\n"
                                 "CPUID family        : 6\n"
                                 "CPUID model         : 0\n"
                                 "CPUID stepping      : 0\n"
                                 "Cores per socket    : 4\n"
                                 "Number of sockets   : 0\n"
                                 "Total # of 'CPU's   : 8\n");

    json_value_t* json = zur_jsonify_hardware_info(info.get());
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(zur::json::PrettyText(json->document), R"({
    "model": 143,
    "model_string": "Fake CPU @ 2.10GHz",
    "vendor": 0,
    "vendor_string": "GenuineFake",
    "cpuid_family": 6,
    "cpuid_model": 0,
    "cpuid_stepping": 0,
    "cpu_cores": 4,
    "cpu_sockets": 0
})");
    // Read back: the same record except the CPU count.
    InfoPtr back(zur_hardware_info_from_json(json));
    json_value_free(json);
    ASSERT_TRUE(back);
    info->cpu_count = 0;
    EXPECT_EQ(table(back.get()), table(info.get()));
}

TEST_F(HardwareInfoTest, BadNumbersAndMissingTexts)
{
    host_.write("/proc/cpuinfo", "processor : 0\ncpu family : six\n");
    EXPECT_EQ(zur_get_hardware_info(), nullptr);
    host_.write("/proc/cpuinfo", "processor : 0\nmodel : 0x55\nno colon here\ncpu cores : 010\n");
    InfoPtr info(zur_get_hardware_info());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, 0x55);
    EXPECT_EQ(info->cpu_cores, 8); // base prefixes: a leading 0 is octal
    EXPECT_EQ(info->vendor_string, nullptr);
    EXPECT_NE(table(info.get()).find("Vendor string       : (null)\n"), std::string::npos);

    json_value_t* json = zur_jsonify_hardware_info(info.get());
    ASSERT_NE(json, nullptr);
    EXPECT_EQ(zur::json::Member(json->document, "vendor_string"), nullptr);
    EXPECT_EQ(zur_hardware_info_from_json(json), nullptr);
    json_value_free(json);
    EXPECT_EQ(CapturedLog::count(
                  "JSON does not match schema '{\"model_string\" : \"\", \"vendor_string\" : \"\"}'"),
              1u);

    // Numbers are cut to whole numbers; other members are free.
    json = zur::json::NewValue(zur::json::Parse(
        R"({"model_string": "m", "vendor_string": "v", "model": 7.9, "cpu_cores": "4", "extra": 1})"));
    InfoPtr parsed(zur_hardware_info_from_json(json));
    json_value_free(json);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->model, 7);
    EXPECT_EQ(parsed->cpu_cores, 0);
    EXPECT_STREQ(parsed->vendor_string, "v");
    std::filesystem::remove(host_.path("/proc/cpuinfo"));
    EXPECT_EQ(zur_get_hardware_info(), nullptr);
}

TEST(HardwareInfoOnThisHost, DescribesTheRealCpu)
{
    zur_platform_set_root(nullptr);
    InfoPtr info(zur_get_hardware_info());
    ASSERT_TRUE(info);
    const std::string expected =
        zur::test::run_and_read("/usr/bin/python3 -c \"import re; t=open('/proc/cpuinfo').read(); "
                                "print(len(re.findall(r'^processor\\s*:', t, re.M)))\"");
    EXPECT_EQ(std::to_string(info->cpu_count) + "\n", expected);
    EXPECT_GT(info->cpu_count, 0u);
    json_value_t* json = zur_jsonify_hardware_info(info.get());
    ASSERT_NE(json, nullptr);
    if (info->vendor_string && info->model_string) {
        InfoPtr back(zur_hardware_info_from_json(json));
        ASSERT_TRUE(back);
        EXPECT_STREQ(back->model_string, info->model_string);
        EXPECT_EQ(back->cpuid_family, info->cpuid_family);
    }
    json_value_free(json);
}

} // namespace
