// The page registry over its whole life: 65535 registrations, and the next
// one refused, since its index would be the probe page's.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "transport/registry_fixture.h"
#include "transport/zur_ucp_page_registry.h"

namespace {

using zur::test::RegistryTest;

TEST_F(RegistryTest, TheProbeIndexIsNeverHandedOut)
{
    for (unsigned i = 0; i < ZUR_REMOTE_PAGE_PROBE_INDEX; ++i)
        ASSERT_TRUE(zur_ucp_page_registry_append(registry_, pages_[i % 3])) << i;
    EXPECT_FALSE(zur_ucp_page_registry_append(registry_, pages_[0]));
    EXPECT_EQ(zur_ucp_page_registry_count(registry_), ZUR_REMOTE_PAGE_PROBE_INDEX);
}

} // namespace
