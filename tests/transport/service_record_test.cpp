// The service-record client against a subnet administrator behind the umad
// seam.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/fake_subnet_admin.h"
#include "transport/zur_service_record.h"

namespace {

using zur::test::CapturedLog;
using zur::test::FakeSubnetAdmin;

class ServiceRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::transport::SetSaUmadForTesting(&sa_);
        CapturedLog::install();
    }
    void TearDown() override
    {
        service_record_cleanup(handle_);
        zur::transport::SetSaUmadForTesting(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    service_record_t* Open(const char* name, uint64_t id = 0x10)
    {
        service_record_cleanup(handle_);
        // Short pauses between attempts keep empty answers quick.
        service_record_params_t params{2000, 3, 1000, 1, 0xFFFF, 200, 0};
        EXPECT_EQ(service_record_init(&handle_, name, id, nullptr, 1, &params), 0);
        return handle_;
    }
    FakeSubnetAdmin sa_;
    service_record_t* handle_ = nullptr;
};

TEST_F(ServiceRecordTest, QueriesByExactName)
{
    sa_.table = {FakeSubnetAdmin::Record(1, "Telvane_aggregator", {1, 2, 3}),
                 FakeSubnetAdmin::Record(2, "Telvane_aggregator_x", {4}),
                 FakeSubnetAdmin::Record(3, "Telvane_aggregator", {5, 6})};
    ASSERT_NE(Open("Telvane_aggregator"), nullptr);
    struct Case {
        const char* name;
        std::function<void(FakeSubnetAdmin&)> knob;
        int found;
    };
    const std::vector<Case> cases = {
        {"plain", [](FakeSubnetAdmin&) {}, 2},
        {"another TID first is skipped", [](FakeSubnetAdmin& s) { s.wrong_tid = true; }, 2},
        {"another class first is skipped", [](FakeSubnetAdmin& s) { s.wrong_class = true; }, 2},
        {"another method first is skipped", [](FakeSubnetAdmin& s) { s.wrong_method = true; }, 2},
        {"attribute offset 0 is empty", [](FakeSubnetAdmin& s) { s.zero_attribute_offset = true; }, 2},
        {"MAD status makes it empty", [](FakeSubnetAdmin& s) { s.mad_status = 0x0300; }, 2},
        {"short MAD", [](FakeSubnetAdmin& s) { s.short_answer = true; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.knob(sa_);
        CapturedLog::clear();
        const int sends = sa_.sends;
        service_record_out_t out[8];
        EXPECT_EQ(service_record_query_service(handle_, out, 8, 3), c.found);
        ASSERT_GE(c.found, 2);
        EXPECT_EQ(out[0].service_id, 1u);
        EXPECT_EQ(out[1].service_id, 3u);
        EXPECT_STREQ(out[1].service_name, "Telvane_aggregator");
        EXPECT_EQ(out[1].service_data[0], 2);
        EXPECT_EQ(out[1].service_data[2], 6);
        EXPECT_EQ(out[1].lease, 2000u);
        // A skipped answer uses no retry; an empty or failed one does.
        const bool retried = c.knob && (std::string(c.name).find("empty") != std::string::npos ||
                                        std::string(c.name).find("short") != std::string::npos);
        EXPECT_EQ(sa_.sends - sends, retried ? 2 : 1);
    }
    EXPECT_EQ(CapturedLog::count("SA request failed with status 0x0300"), 0u);
}

TEST_F(ServiceRecordTest, AnswerChecksLogTheirLines)
{
    ASSERT_NE(Open("svc"), nullptr);
    service_record_out_t out[2];
    sa_.mad_status = 0x0300 | (7 << 2);
    service_record_query_service(handle_, out, 2, 1);
    EXPECT_EQ(CapturedLog::count("SA request failed with status 0x031c"), 1u);
    EXPECT_EQ(CapturedLog::count("SA status field: ERR_NO_RECORDS"), 1u);
    EXPECT_EQ(CapturedLog::count(
                  "MAD status: Invalid value in one or more fields of attribute or attribute modifier"),
              1u);
    // A failed table query gets one more pass after the port is queried again.
    sa_.short_answer = true;
    EXPECT_EQ(service_record_query_service(handle_, out, 2, 1), 0);
    EXPECT_EQ(CapturedLog::count("MAD too short: 40 bytes"), 1u);
    EXPECT_EQ(CapturedLog::count("fake_ib0:1 device updated"), 1u);
    for (const auto& line : CapturedLog::snapshot())
        EXPECT_EQ(line.find("OpenSM"), std::string::npos) << line;
}

TEST_F(ServiceRecordTest, RegisterChecksTheDataLengthBeforeAnyMad)
{
    ASSERT_NE(Open("svc", 0xA), nullptr);
    std::vector<uint8_t> data(64, 7);
    EXPECT_EQ(service_record_register_service(handle_, data.data(), 64, nullptr, false), -22);
    EXPECT_EQ(sa_.sends, 0);
    EXPECT_EQ(service_record_register_service(handle_, data.data(), 63, nullptr, false), 0);
    ASSERT_EQ(sa_.table.size(), 1u);
    EXPECT_EQ(sa_.table[0][112], 63);
    // Component mask and SM_Key of the Set, big-endian.
    const std::vector<uint8_t>& set = sa_.requests.back();
    EXPECT_EQ(set[3], 2);
    EXPECT_EQ(set[48 + 3], 0x1f);
    EXPECT_EQ(set[48 + 7], 0xd7);
    EXPECT_EQ(set[36 + 7], 1);
}

TEST_F(ServiceRecordTest, CacheSlotsAndUnregister)
{
    ASSERT_NE(Open("svc", 0xA), nullptr);
    ASSERT_EQ(service_record_register_service(handle_, "a", 1, nullptr, false), 0);
    service_record_t* other = nullptr;
    service_record_params_t params{2000, 3, 1000, 1, 0xFFFF, 200, 0};
    ASSERT_EQ(service_record_init(&other, "svc", 0xB, nullptr, 1, &params), 0);
    // Both handles share the adapter's view; B lives in its own cache.
    ASSERT_EQ(service_record_register_service(other, "b", 1, nullptr, false), 0);
    EXPECT_EQ(sa_.table.size(), 2u);
    EXPECT_EQ(service_record_unregister_service(other, nullptr), 0);
    EXPECT_EQ(sa_.table.size(), 1u);
    EXPECT_EQ(other->dev->cache[0].service_id, 0u);
    EXPECT_EQ(handle_->dev->cache[0].service_id, 0xAu);
    EXPECT_EQ(CapturedLog::count("Service 0x000000000000000b removed from cache 0"), 1u);
    service_record_cleanup(other);
    // Nothing carries this name: nothing to delete.
    ASSERT_NE(Open("nobody"), nullptr);
    EXPECT_EQ(service_record_unregister_service(handle_, nullptr), 0);
}

TEST_F(ServiceRecordTest, RegisterRemovesOthersOfTheName)
{
    sa_.table = {FakeSubnetAdmin::Record(0x99, "svc", {1}), FakeSubnetAdmin::Record(0xA, "svc", {1}, 0x42)};
    ASSERT_NE(Open("svc", 0xA), nullptr);
    ASSERT_EQ(service_record_register_service(handle_, "x", 1, nullptr, true), 0);
    ASSERT_EQ(sa_.table.size(), 1u);
    EXPECT_EQ(sa_.table[0][7], 0xA);
    EXPECT_EQ(CapturedLog::count("Previous SR 0x99 isnot the same as new SR 0xa"), 1u);
}

TEST_F(ServiceRecordTest, GuidVariantFindsThePortByItsPosition)
{
    service_record_t* handle = nullptr;
    ASSERT_EQ(service_record_init_via_guid(&handle, "svc", 1, htobe64(FakeSubnetAdmin::kPortGuid), nullptr),
              0);
    EXPECT_EQ(handle->dev->port_num, 1);
    service_record_cleanup(handle);
    EXPECT_EQ(service_record_init_via_guid(&handle, "svc", 1, 0x1234, nullptr), 1);
    EXPECT_EQ(CapturedLog::count("unable to find requested guid 0x1234"), 1u);
}

TEST_F(ServiceRecordTest, InactivePortAndNoAdapter)
{
    sa_.port_active = false;
    service_record_t* handle = nullptr;
    EXPECT_EQ(service_record_init(&handle, "svc", 1, nullptr, 1, nullptr), -19);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(CapturedLog::count("Port 1 on fake_ib0 is not active"), 1u);
    EXPECT_EQ(CapturedLog::count("Unable to find appropriate hca device  from 1 devices"), 1u);
    // This machine's own umad: an adapter whose port cannot be queried, or none.
    zur::transport::SetSaUmadForTesting(nullptr);
    CapturedLog::clear();
    EXPECT_NE(service_record_init(&handle, "svc", 1, nullptr, 1, nullptr), 0);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
