// A remote-provider handler whose table is full: 65,536 runs through the
// stand-in client.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "adhoc/kmv_handler_fixture.h"
#include "prometheus/exporter/zur_kmv_collection_handler.h"

namespace {

using zur::test::CapturedLog;
using KMVCollectionHandlerTest = zur::test::KMVHandlerFixture;

TEST_F(KMVCollectionHandlerTest, AFullTableRefusesARunInsteadOfReusingAnId)
{
    KMVCollectionHandler handler;
    ASSERT_TRUE(handler.isEnabled());
    std::string schema_id;
    uint16_t id = 0;
    for (uint32_t i = 0; i < 65536; ++i) {
        ASSERT_TRUE(handler.runProvider("bare", root_, root_, nullptr, 100, 1, schema_id, id)) << i;
        ASSERT_EQ(id, i);
    }
    KMVCollection* last = handler.getCollection(65535);
    ASSERT_NE(last, nullptr);
    const KMVCollection* zero = handler.getCollection(0);
    CapturedLog::clear();
    EXPECT_FALSE(handler.runProvider("bare", root_, root_, nullptr, 100, 1, schema_id, id));
    EXPECT_TRUE(
        Logged("[kmv_collection_handler] Failed to run provider bare: all 65536 collection ids are taken"));
    EXPECT_EQ(id, 65535);
    EXPECT_EQ(handler.getCollection(0), zero);
    EXPECT_EQ(handler.getCollection(0)->getCollectionDir(), root_ + "/0");
}

} // namespace
