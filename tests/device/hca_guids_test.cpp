#include "device/zur_hca_guids.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/zur_data_page.h"

namespace {

// The record is a byte layout: no padding and no terminators, stored six
// times at the end of every page header.
TEST(HcaGuids, RecordIsEightyFourPackedBytes)
{
    zur_hca_guids_t records[2];
    memset(records, 0, sizeof(records));
    memcpy(records[0].hca_name, "mlx5_0_with_20_chars", 20);
    memcpy(records[0].node_guid, "0123456789abcdef", 16);
    memcpy(records[0].port_2_guid, "fedcba9876543210", 16);
    const auto* bytes = reinterpret_cast<const char*>(records);
    EXPECT_EQ(memcmp(bytes, "mlx5_0_with_20_chars0123456789abcdef", 36), 0);
    EXPECT_EQ(memcmp(bytes + 68, "fedcba9876543210", 16), 0);
    EXPECT_EQ(bytes[84], 0);
    EXPECT_EQ(sizeof(records), 168u);
    EXPECT_EQ(offsetof(zur_data_page_t, hca_infos) + 6 * sizeof(zur_hca_guids_t), 720u);
}

} // namespace
